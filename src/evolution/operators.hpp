#pragma once

#include <array>
#include <cstdint>

#include "population/population.hpp"
#include "random/random.hpp"

namespace gep {

inline constexpr std::int32_t maximumPicks = 14;

// Distinct individuals in the order in which they were drawn.
struct PickList {
    std::array<std::int32_t, maximumPicks> entries{};
    std::int32_t size = 0;

    bool contains(std::int32_t individual) const;
};

// Draws individuals until `count` distinct ones have come up; a repeated draw is spent.
PickList pickDistinct(std::int32_t count, RandomGenerator& generator);

// Completes the staging array with the rows of the individuals not in `picks`, then copies the
// whole array into the code array.
void commitStaging(const PickList& picks, StagingBuffer& staging, Population& population);
void commitStaging(const PickList& picks, WideStagingBuffer& staging, Population& population);

inline constexpr std::int32_t mutationPointCount = 60;
inline constexpr std::int32_t populationPositions = populationSize * chromosomeLength;

// Point mutation of 60 positions of the whole population, in place; tail points change nothing.
void mutatePopulation(Population& population, RandomGenerator& generator);

inline constexpr std::array<std::int32_t, 3> rootTransposonLengths = {1, 2, 3};
inline constexpr std::array<std::int32_t, 3> insertionTransposonLengths = {1, 2, 3};

void rootTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator);
void insertionTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator);
void geneTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator);

void onePointRecombination(Population& population, StagingBuffer& staging, RandomGenerator& generator);
void geneRecombination(Population& population, StagingBuffer& staging, RandomGenerator& generator);

// The staging arrays of the six operators, one each.
struct OperatorBuffers {
    WideStagingBuffer rootTransposition{};
    WideStagingBuffer insertionTransposition{};
    WideStagingBuffer geneTransposition{};
    StagingBuffer onePointRecombination{};
    StagingBuffer geneRecombination{};
};

// The six operators in their fixed order.
void applyOperators(Population& population, OperatorBuffers& buffers, RandomGenerator& generator);

}  // namespace gep
