#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/config.hpp"
#include "core/cpu.hpp"
#include "population/population.hpp"

namespace gep {

// A gene's expression as a list of nodes, breadth first: read from the gene's codes, the nodes
// are its first positions (one symbol, then as many more as the arities ask), and the arguments
// of node i are the nodes from firstArgument[i] on, one per argument. Read once per gene, this is
// what the gene-value cache evaluates and what formulas and trees are written from; the level
// grids hold the same nodes, level after level.
struct GeneNodes {
    std::vector<Symbol> symbols;
    std::vector<std::int32_t> firstArgument;
    std::vector<double> constants;  // with constants: a constant terminal's constant, 0 for other nodes

    std::int32_t size() const { return static_cast<std::int32_t>(symbols.size()); }
    std::int32_t arity(std::int32_t node) const;
};

// With constants: gives each constant terminal of the nodes of a gene (its codes from `gene`)
// its constant, the k-th taking the one that the gene's k-th Dc cell names (`table`: the values
// of refined constants, see constantOf).
void readGeneConstants(const Settings& settings, const SymbolCode* gene, std::span<const double> table,
                       GeneNodes& nodes);

// How the nodes of genes are computed over blocks of cases: the functions' rules for many cases
// (AVX2's where `target` has them, and with `vectorRules` the vector math library's before
// those), and scratch kept from one gene to the next.
struct NodeEvaluator {
    SimdTarget target = bestSimdTarget();
    VectorRuleLookup vectorRules = nullptr;
    std::vector<double> values;     // [node][case] of a block
    std::vector<const double*> at;  // where each node's values are
};

// The rule `primitive` is computed by over many cases: the vector math library's where
// `vectorRules` has one, otherwise AVX2's where `target` has them, otherwise the plain one.
inline CasesRule casesRuleOf(const Primitive& primitive, SimdTarget target, VectorRuleLookup vectorRules) {
    if (vectorRules) {
        if (const CasesRule vector = vectorRules(primitive.symbol)) return vector;
    }
    return target == SimdTarget::avx2 && primitive.applyOnCasesAvx2 ? primitive.applyOnCasesAvx2 : primitive.applyOnCases;
}

// The cases the nodes of a gene are computed on at once, at most.
inline constexpr std::size_t nodeBlockCases = 1024;

// The values of a gene (its `nodes`) on `count` cases (at most nodeBlockCases), variable v's
// values at `variables[v]`, into `out`; false where a function fails on one of the cases.
//
// A gene read level by level is its own breadth-first order: the nodes of its expression are its
// first positions, and the arguments of the function at node i are the nodes that follow all the
// arguments of the functions before it. Evaluating the nodes from the last to the first applies
// every function to the values of its arguments, exactly as the level grids do (the grids hold
// the same nodes, level after level), so the values are the same to the last bit; each case is
// computed on its own, so blocks of any size give the same values.
bool evaluateGeneNodes(const Settings& settings, const GeneNodes& nodes, const double* const* variables,
                       std::size_t count, NodeEvaluator& evaluator, double* out);

// Reads the expression of a gene, whose codes start at `gene`, never beyond its tail, and with
// constants the constants of its constant terminals (`constants` stays empty without them).
inline void readGeneNodes(const Settings& settings, const SymbolCode* gene, std::span<const double> table,
                          GeneNodes& nodes) {
    nodes.symbols.clear();
    nodes.firstArgument.clear();
    std::int32_t next = 1;  // the node that the next argument is
    for (std::int32_t position = 0; position < next && position < settings.expressionLength; ++position) {
        const Symbol symbol = codeToSymbol(settings.symbols, gene[position]);
        nodes.symbols.push_back(symbol);
        nodes.firstArgument.push_back(next);
        next += settings.symbols.arityOf(symbol);  // -1 for a character outside the set: no further node
    }
    if (settings.constants > 0) {
        readGeneConstants(settings, gene, table, nodes);
    } else {
        nodes.constants.clear();
    }
}

// The number of nodes of a gene's expression, as readGeneNodes reads them.
inline std::int32_t expressedLength(const Settings& settings, const SymbolCode* gene) {
    std::int32_t next = 1;
    std::int32_t position = 0;
    for (; position < next && position < settings.expressionLength; ++position) {
        next += settings.symbols.arityOf(codeToSymbol(settings.symbols, gene[position]));
    }
    return position;
}

// The expressed size of a chromosome: the nodes of its genes' expressions.
inline std::int32_t expressedSize(const Settings& settings, std::span<const SymbolCode> chromosome) {
    std::int32_t size = 0;
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        size += expressedLength(settings, chromosome.data() + gene * settings.geneLength);
    }
    return size;
}

}  // namespace gep
