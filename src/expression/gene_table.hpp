#pragma once

#include <array>
#include <cstdint>

#include "expression/fitness.hpp"

namespace gep {

// Every gene that a population can hold has six terminals in its tail and one of five codes at
// each of its five head positions: 5^5 = 3125 genes. Their values on the ten fitness cases
// depend on nothing but their symbols, so they are computed once, by decoding and evaluating
// each gene exactly as a generation does, and then looked up.
inline constexpr std::int32_t possibleGenes = 3125;

struct GeneOutcome {
    std::array<double, numberOfFitnessCases> values{};
    bool valid = false;
};

using GeneTable = std::array<GeneOutcome, possibleGenes>;

// The table, built on first use and shared, read-only, by every caller.
const GeneTable& geneTable();

// The table index of gene `gene` of `row`, or -1 when the gene is not of the form above.
std::int32_t geneIndex(const CodeRow& row, std::int32_t gene);

// Sets the statuses, case sums and scores of the whole population from the gene table, with
// the same results as decoding, evaluating and scoring it. Gene results are not filled in.
// Returns false, having changed nothing, when a row holds a gene that is not in the table.
bool scorePopulationFromTable(const Population& population, Evaluation& evaluation, Scores& scores);

}  // namespace gep
