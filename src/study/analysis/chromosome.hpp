#pragma once

#include <span>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "expression/decode.hpp"
#include "expression/gene_nodes.hpp"

namespace gep::study {

// Why `text` is not a chromosome of the configuration (its length in symbols of the set, only
// terminals in the tails; with constants its Dc and constants), or nothing when it is one.
std::optional<std::string> chromosomeError(const Settings& settings, const std::string& text);

// The row of codes of a chromosome's text; std::invalid_argument when chromosomeError finds fault.
std::vector<SymbolCode> chromosomeRow(const Settings& settings, const std::string& text);

// A chromosome decoded on its own, as individual 0: its grids (the value grid holding the
// constants of its constant terminals) and the nodes of each gene.
struct DecodedChromosome {
    ExpressionGrid grid;
    ValueGrid values;
    std::vector<GeneNodes> genes;  // each gene's expression, as formulas and trees read it
};
DecodedChromosome decodeChromosome(const Settings& settings, std::span<const SymbolCode> chromosome);

}  // namespace gep::study
