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

// How a staged operator uses its staging array. `wholeBuffer` clears it, fills the rows of the
// picked individuals, completes it with every other row and copies all of it back.
// `pickedRows` leaves out the clearing and the other rows and copies back only the picked rows,
// which the operator writes completely: the code array comes out the same, with less copying.
enum class StagingMode { wholeBuffer, pickedRows };

// Completes the staging array with the rows of the individuals not in `picks`, then copies the
// whole array into the code array; in `pickedRows` mode it copies back only the picked rows.
void commitStaging(const PickList& picks, StagingBuffer& staging, Population& population,
                   StagingMode mode = StagingMode::wholeBuffer);
void commitStaging(const PickList& picks, WideStagingBuffer& staging, Population& population,
                   StagingMode mode = StagingMode::wholeBuffer);

inline constexpr std::int32_t mutationPointCount = 60;
inline constexpr std::int32_t populationPositions = populationSize * chromosomeLength;

// Point mutation of 60 positions of the whole population, in place; tail points change nothing.
void mutatePopulation(Population& population, RandomGenerator& generator);

inline constexpr std::array<std::int32_t, 3> rootTransposonLengths = {1, 2, 3};
inline constexpr std::array<std::int32_t, 3> insertionTransposonLengths = {1, 2, 3};

void rootTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator,
                       StagingMode mode = StagingMode::wholeBuffer);
void insertionTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator,
                            StagingMode mode = StagingMode::wholeBuffer);
void geneTransposition(Population& population, WideStagingBuffer& staging, RandomGenerator& generator,
                       StagingMode mode = StagingMode::wholeBuffer);

void onePointRecombination(Population& population, StagingBuffer& staging, RandomGenerator& generator,
                           StagingMode mode = StagingMode::wholeBuffer);
void geneRecombination(Population& population, StagingBuffer& staging, RandomGenerator& generator,
                       StagingMode mode = StagingMode::wholeBuffer);

// The staging arrays of the six operators, one each.
struct OperatorBuffers {
    WideStagingBuffer rootTransposition{};
    WideStagingBuffer insertionTransposition{};
    WideStagingBuffer geneTransposition{};
    StagingBuffer onePointRecombination{};
    StagingBuffer geneRecombination{};
};

// The six operators in their fixed order.
void applyOperators(Population& population, OperatorBuffers& buffers, RandomGenerator& generator,
                    StagingMode mode = StagingMode::wholeBuffer);

}  // namespace gep
