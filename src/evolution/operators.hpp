#pragma once

#include <cstdint>
#include <vector>

#include "evolution/picks.hpp"
#include "population/population.hpp"
#include "random/random.hpp"

namespace gep {

// The working lists of the operators: picks, mutation points and the parts of a row set aside,
// set up once. Every operator rewrites the rows it picks in place.
struct OperatorBuffers {
    PickList picks;
    std::vector<std::int32_t> mutationPoints;
    std::vector<std::int32_t> headPoints;  // the mutation points that lie in heads
    // Per cell of the code array read row after row: 1 in a head, 0 in a tail (made when first needed).
    std::vector<std::uint8_t> headCells;
    // The part of a row that an operator rewriting the row in place sets aside.
    std::vector<SymbolCode> rowPart;
    // With constants: per mutation point less 1, its cell in the code array and what it is
    // (made when first needed); the points in tails and in Dc cells; an insertion's transposon.
    std::vector<std::int32_t> pointCells;
    std::vector<CellKind> pointKinds;
    std::vector<std::int32_t> tailPoints;
    std::vector<std::int32_t> dcPoints;
    std::vector<SymbolCode> transposon;

    OperatorBuffers() = default;
    explicit OperatorBuffers(const Settings&) {}
};

// Point mutation, in place: the points are drawn first, then each head point gets a symbol
// other than the one it holds; tail points change nothing. With constants the points reach the
// Dc cells too (never the constants): after the head points each tail point gets a terminal
// other than the one it holds, and then each Dc point, in order, draws an index from 0 to
// count - 1.
void mutatePopulation(const Settings& settings, Population& population, OperatorBuffers& buffers,
                      RandomGenerator& generator);

void rootTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator);
void insertionTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                            RandomGenerator& generator);
// Individuals picked as the transpositions pick them; for each in pick order a gene, a start
// from 0 to h - 2 and an end from start + 1 to h - 1 are drawn, and that gene's head positions
// from start to end are reversed.
void inversion(const Settings& settings, Population& population, OperatorBuffers& buffers, RandomGenerator& generator);
// The operators on constants, each on individuals picked as the transpositions pick them; per
// individual in pick order a gene is drawn first. Dc inversion: a start from 0 to t - 2 and an
// end from start + 1 to t - 1 of the Dc, reversed. Dc transposition: a start from 0 to t - 1, a
// length from 1 to t - start and a place from 0 to t - 1; the stretch is inserted at the place,
// the Dc from there moving towards its end and what passes the end dropped. Constant mutation:
// a constant from 0 to count - 1, and its new k from 0 to the largest.
void dcInversion(const Settings& settings, Population& population, OperatorBuffers& buffers, RandomGenerator& generator);
void dcTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                     RandomGenerator& generator);
void constantMutation(const Settings& settings, Population& population, OperatorBuffers& buffers,
                      RandomGenerator& generator);
void geneTransposition(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator);
void onePointRecombination(const Settings& settings, Population& population, OperatorBuffers& buffers,
                           RandomGenerator& generator);
void geneRecombination(const Settings& settings, Population& population, OperatorBuffers& buffers,
                       RandomGenerator& generator);

// The operators in their fixed order (inversion right after mutation, then those on constants).
// An operator whose count is 0 draws nothing at all.
void applyOperators(const Settings& settings, Population& population, OperatorBuffers& buffers,
                    RandomGenerator& generator);

}  // namespace gep
