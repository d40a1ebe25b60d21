#pragma once

#include <span>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "expression/decode.hpp"
#include "expression/evaluate.hpp"
#include "expression/gene_nodes.hpp"

namespace gep::study {

// Why `text` is not a chromosome of the configuration (its length in symbols of the set, only
// terminals in the tails; with constants its Dc and constants), or nothing when it is one. Text
// copied from a CSV output may keep the ' that guards a chromosome beginning with - or +: it is
// read as the chromosome itself (withoutSpreadsheetGuard), here and in chromosomeRow.
std::optional<std::string> chromosomeError(const Settings& settings, const std::string& text);

// The row of codes of a chromosome's text; std::invalid_argument when chromosomeError finds fault.
Chromosome chromosomeRow(const Settings& settings, const std::string& text);

// A chromosome decoded on its own, as individual 0: its grids (the value grid holding the
// constants of its constant terminals), the nodes of each gene and, under linear scaling, its
// scaling: `scaling` where it is known (the a and b its run scaled it by), otherwise fitted on the
// settings' training cases.
struct DecodedChromosome {
    ExpressionGrid grid;
    ValueGrid values;
    std::vector<GeneNodes> genes;  // each gene's expression, as formulas and trees read it
    LinearScaling scaling;
};
DecodedChromosome decodeChromosome(const Settings& settings, const Chromosome& chromosome,
                                   const std::optional<LinearScaling>& scaling = std::nullopt);

// The predictions of a decoded chromosome on `rows` rows of `inputs` (row after row, one value
// per variable): its values, scaled, each row's as it has it on its own; NaN on a row where it
// cannot be evaluated. The values are those a generation scores (under scoring by error, with
// the vector math library's functions).
std::vector<double> predictionsOf(const Settings& settings, const DecodedChromosome& decoded, const double* inputs,
                                  std::size_t rows);

}  // namespace gep::study
