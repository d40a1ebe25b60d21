#include "expression/gene_nodes.hpp"

#include <algorithm>
#include <cmath>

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

namespace {

bool symbolIsConstant(const GeneNodes& nodes, std::size_t node) { return nodes.symbols[node] == constantTerminal; }

// An arithmetic function of one argument's values and a constant, the constant first or second:
// the values and the failures of the function's rule on the constant's values, case by case.
template <typename Operation>
[[gnu::always_inline]] inline bool withConstantLoop(const double* __restrict x, double constant, bool constantFirst,
                                                    double* __restrict result, std::int32_t cases, Operation operation) {
    double outside = 0;  // chosen, not branched on, so that the loops run in vector registers
    if (constantFirst) {
        for (std::int32_t k = 0; k < cases; ++k) {
            const double value = operation(constant, x[k]);
            result[k] = value;
            outside = std::fabs(value) <= valueLimit ? outside : 1.0;
        }
    } else {
        for (std::int32_t k = 0; k < cases; ++k) {
            const double value = operation(x[k], constant);
            result[k] = value;
            outside = std::fabs(value) <= valueLimit ? outside : 1.0;
        }
    }
    return outside == 0;
}

GEP_AVX2_CLONES bool withConstant(Algebra algebra, const double* __restrict x, double constant, bool constantFirst,
                                  double* __restrict result, std::int32_t cases) {
    switch (algebra) {
        case Algebra::sum:
            return withConstantLoop(x, constant, constantFirst, result, cases, [](double a, double b) { return a + b; });
        case Algebra::difference:
            return withConstantLoop(x, constant, constantFirst, result, cases, [](double a, double b) { return a - b; });
        case Algebra::product:
            return withConstantLoop(x, constant, constantFirst, result, cases, [](double a, double b) { return a * b; });
        case Algebra::quotient: {
            // A zero divisor fails the case.
            if (!constantFirst && constant == 0.0) return false;
            double zero = 0;
            for (std::int32_t k = 0; constantFirst && k < cases; ++k) zero = x[k] == 0.0 ? 1.0 : zero;
            return zero == 0 &&
                   withConstantLoop(x, constant, constantFirst, result, cases, [](double a, double b) { return a / b; });
        }
        default: break;
    }
    return false;
}

// Whether a function is one that withConstant computes.
bool takesConstants(const Primitive& primitive) {
    return primitive.algebra == Algebra::sum || primitive.algebra == Algebra::difference ||
           primitive.algebra == Algebra::product || primitive.algebra == Algebra::quotient;
}

}  // namespace

bool evaluateGeneNodes(const Settings& settings, const GeneNodes& nodes, const double* const* variables,
                       std::size_t count, NodeEvaluator& evaluator, double* out) {
    const auto size = static_cast<std::size_t>(nodes.size());
    // Only grown: shrinking and growing again would clear the room each time.
    if (evaluator.values.size() < size * nodeBlockCases) evaluator.values.resize(size * nodeBlockCases);
    evaluator.at.assign(size, nullptr);
    std::vector<const double*>& at = evaluator.at;
    // The values of an argument, computed before its function (the nodes after it); a constant's
    // are written out only here, where a function needs them as values: the four arithmetic
    // functions take one constant as it is.
    const auto valuesOf = [&](std::size_t node) {
        if (!at[node]) {
            double* values = evaluator.values.data() + node * nodeBlockCases;
            std::fill(values, values + count, nodes.constants[node]);
            at[node] = values;
        }
        return at[node];
    };
    const auto cases = static_cast<std::int32_t>(count);
    for (std::size_t node = size; node-- > 0;) {
        const Symbol symbol = nodes.symbols[node];
        const std::int32_t variable = settings.symbols.variableOf(symbol);
        if (variable >= 0) {
            at[node] = variables[variable];
            continue;
        }
        if (symbol == constantTerminal) continue;  // at[node] stays null until its values are needed
        // The root's values go straight to `out`.
        double* result = node == 0 ? out : evaluator.values.data() + node * nodeBlockCases;
        const auto argument = static_cast<std::size_t>(nodes.firstArgument[node]);
        const Primitive& primitive = *primitiveOf(symbol);
        if (primitive.arity == 2 && takesConstants(primitive)) {
            const bool firstConstant = symbolIsConstant(nodes, argument);
            const bool secondConstant = symbolIsConstant(nodes, argument + 1);
            if (firstConstant != secondConstant) {
                const std::size_t constant = firstConstant ? argument : argument + 1;
                const double* x = firstConstant ? at[argument + 1] : at[argument];
                if (!withConstant(primitive.algebra, x, nodes.constants[constant], firstConstant, result, cases)) return false;
                at[node] = result;
                continue;
            }
        }
        const double* x = valuesOf(argument);
        const double* y = primitive.arity == 2 ? valuesOf(argument + 1) : nullptr;
        const CasesRule rule = casesRuleOf(primitive, evaluator.target, evaluator.vectorRules);
        if (!rule(x, y, result, cases)) return false;
        at[node] = result;
    }
    if (!at[0]) {  // a gene that is a constant
        std::fill(out, out + count, nodes.constants[0]);
        return true;
    }
    if (at[0] != out) std::copy(at[0], at[0] + count, out);
    return true;
}

}  // namespace gep
