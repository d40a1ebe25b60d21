#include "expression/gene_nodes.hpp"

#include <algorithm>

#include "expression/decode.hpp"

namespace gep {

std::int32_t GeneNodes::arity(std::int32_t node) const {
    return std::max(functionArity(symbols[static_cast<std::size_t>(node)]), 0);
}

void readGeneConstants(const Settings& settings, const SymbolCode* gene, std::span<const double> table,
                       GeneNodes& nodes) {
    nodes.constants.assign(nodes.symbols.size(), 0.0);
    std::int32_t constants = 0;
    for (std::size_t node = 0; node < nodes.symbols.size() && constants < settings.dcLength; ++node) {
        if (nodes.symbols[node] == constantTerminal) nodes.constants[node] = geneConstant(settings, gene, table, constants++);
    }
}

bool evaluateGeneNodes(const Settings& settings, const GeneNodes& nodes, const double* const* variables,
                       std::size_t count, NodeEvaluator& evaluator, double* out) {
    const auto size = static_cast<std::size_t>(nodes.size());
    // Only grown: shrinking and growing again would clear the room each time.
    if (evaluator.values.size() < size * nodeBlockCases) evaluator.values.resize(size * nodeBlockCases);
    evaluator.at.assign(size, nullptr);
    std::vector<const double*>& at = evaluator.at;
    for (std::size_t node = size; node-- > 0;) {
        const Symbol symbol = nodes.symbols[node];
        const std::int32_t variable = settings.symbols.variableOf(symbol);
        if (variable >= 0) {
            at[node] = variables[variable];
            continue;
        }
        // The root's values go straight to `out`.
        double* result = node == 0 ? out : evaluator.values.data() + node * nodeBlockCases;
        if (symbol == constantTerminal) {
            std::fill(result, result + count, nodes.constants[node]);
            at[node] = result;
            continue;
        }
        const auto argument = static_cast<std::size_t>(nodes.firstArgument[node]);
        const double* x = at[argument];
        const double* y = settings.symbols.arityOf(symbol) == 2 ? at[argument + 1] : nullptr;
        const CasesRule rule = casesRuleOf(*primitiveOf(symbol), evaluator.target, evaluator.vectorRules);
        if (!rule(x, y, result, static_cast<std::int32_t>(count))) return false;
        at[node] = result;
    }
    if (at[0] != out) std::copy(at[0], at[0] + count, out);
    return true;
}

}  // namespace gep
