#pragma once

#include <cstdint>
#include <vector>

#include "evolution/staging.hpp"
#include "population/population.hpp"
#include "random/random.hpp"

namespace gep {

// The working arrays of the six operators: a staging array each, and the lists of picks and
// mutation points, set up once.
struct OperatorBuffers {
    WideStagingBuffer rootTransposition;
    WideStagingBuffer insertionTransposition;
    WideStagingBuffer geneTransposition;
    StagingBuffer onePointRecombination;
    StagingBuffer geneRecombination;
    PickList picks;
    std::vector<std::int32_t> mutationPoints;
    std::vector<std::int32_t> headPoints;  // the mutation points that lie in heads
    // Per cell of the code array read row after row: 1 in a head, 0 in a tail (made when first needed).
    std::vector<std::uint8_t> headCells;
    // The part of a row that an operator rewriting the row in place sets aside.
    std::vector<SymbolCode> rowPart;

    OperatorBuffers() = default;
    explicit OperatorBuffers(const Settings& settings)
        : rootTransposition(settings),
          insertionTransposition(settings),
          geneTransposition(settings),
          onePointRecombination(settings),
          geneRecombination(settings) {}
};

// Point mutation, in place: the points are drawn first, then each head point gets a symbol
// other than the one it holds; tail points change nothing.
void mutatePopulation(const Settings& settings, Population& population, OperatorBuffers& buffers,
                      RandomGenerator& generator);

template <typename StagingPolicy>
void rootTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator);
template <typename StagingPolicy>
void insertionTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                            RandomGenerator& generator);
// Individuals picked as the transpositions pick them; for each in pick order a gene, a start
// from 0 to h - 2 and an end from start + 1 to h - 1 are drawn, and that gene's head positions
// from start to end are reversed.
template <typename StagingPolicy>
void inversion(const Settings& settings, Population& population, OperatorBuffers& buffers, RandomGenerator& generator);
template <typename StagingPolicy>
void geneTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator);
template <typename StagingPolicy>
void onePointRecombination(const Settings& settings, Population& population, OperatorBuffers& buffers,
                           RandomGenerator& generator);
template <typename StagingPolicy>
void geneRecombination(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator);

// The operators in their fixed order (inversion right after mutation). An operator whose count
// is 0 draws nothing at all.
template <typename StagingPolicy>
void applyOperators(const Settings& settings, Population& population, OperatorBuffers& buffers,
                    RandomGenerator& generator);

}  // namespace gep
