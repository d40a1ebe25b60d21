#include "expression/gene_nodes.hpp"

#include <algorithm>

#include "expression/decode.hpp"

namespace gep {

std::int32_t GeneNodes::arity(std::int32_t node) const {
    return std::max(functionArity(symbols[static_cast<std::size_t>(node)]), 0);
}

void readGeneNodes(const Settings& settings, const SymbolCode* gene, GeneNodes& nodes) {
    nodes.symbols.clear();
    nodes.firstArgument.clear();
    nodes.constants.clear();
    std::int32_t next = 1;  // the node that the next argument is
    std::int32_t constants = 0;
    for (std::int32_t position = 0; position < next && position < settings.expressionLength; ++position) {
        const Symbol symbol = codeToSymbol(settings.symbols, gene[position]);
        nodes.symbols.push_back(symbol);
        nodes.firstArgument.push_back(next);
        next += std::max(settings.symbols.arityOf(symbol), 0);
        const bool constant = symbol == constantTerminal && constants < settings.dcLength;
        nodes.constants.push_back(constant ? geneConstant(settings, gene, constants++) : 0.0);
    }
}

}  // namespace gep
