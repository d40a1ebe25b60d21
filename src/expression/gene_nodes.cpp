#include "expression/gene_nodes.hpp"

#include <algorithm>

#include "expression/decode.hpp"

namespace gep {

std::int32_t GeneNodes::arity(std::int32_t node) const {
    return std::max(functionArity(symbols[static_cast<std::size_t>(node)]), 0);
}

void readGeneConstants(const Settings& settings, const SymbolCode* gene, std::span<const SymbolCode> table,
                       GeneNodes& nodes) {
    nodes.constants.assign(nodes.symbols.size(), 0.0);
    std::int32_t constants = 0;
    for (std::size_t node = 0; node < nodes.symbols.size() && constants < settings.dcLength; ++node) {
        if (nodes.symbols[node] == constantTerminal) nodes.constants[node] = geneConstant(settings, gene, table, constants++);
    }
}

}  // namespace gep
