#pragma once

#include <cstdint>
#include <vector>

#include "core/config.hpp"

namespace gep {

// A gene's expression as a list of nodes, breadth first: read from the gene's codes, the nodes
// are its first positions (one symbol, then as many more as the arities ask), and the arguments
// of node i are the nodes from firstArgument[i] on, one per argument. Read once per gene, this is
// what the gene-value cache evaluates and what formulas and trees are written from; the level
// grids hold the same nodes, level after level.
struct GeneNodes {
    std::vector<Symbol> symbols;
    std::vector<std::int32_t> firstArgument;
    std::vector<double> constants;  // a constant terminal's constant, 0 for any other node

    std::int32_t size() const { return static_cast<std::int32_t>(symbols.size()); }
    std::int32_t arity(std::int32_t node) const;
};

// Reads the expression of a gene, whose codes start at `gene`, never beyond its tail; the k-th
// constant terminal takes the constant that the gene's k-th Dc cell names.
void readGeneNodes(const Settings& settings, const SymbolCode* gene, GeneNodes& nodes);

}  // namespace gep
