#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "study/analysis/chromosome.hpp"
#include "study/render/formula.hpp"

// What the writers of formulas and trees share: a gene's nodes as a tree, and a gene as infix
// the way the engine computes it.
namespace gep::study {

// One gene's grid, with the first child of each cell by the order in which a level hands out
// its children.
struct GeneTree {
    GeneTree(const DecodedChromosome& decoded, std::int32_t gene) : nodes(decoded.genes[static_cast<std::size_t>(gene)]) {}
    Symbol symbol(std::int32_t node) const {
        return node < nodes.size() ? nodes.symbols[static_cast<std::size_t>(node)] : emptyCell;
    }
    std::int32_t child(std::int32_t node) const { return nodes.firstArgument[static_cast<std::size_t>(node)]; }
    // The constant of a constant terminal's node.
    double constant(std::int32_t node) const { return nodes.constants[static_cast<std::size_t>(node)]; }
    const GeneNodes& nodes;
};

// The precedence of a cell: its function's, or that of a single symbol.
int precedence(Symbol symbol);

// `text` in parentheses unless it is a single symbol.
std::string grouped(const std::string& text, FormulaStyle style);

// A pattern of the table of functions with its arguments: #k as it is, @k grouped.
std::string filled(const char* pattern, const std::vector<std::string>& arguments, FormulaStyle style);

// The function of the table with this algebraic meaning.
const Primitive& primitiveFor(Algebra algebra);

// Each variable's name as a formula writes it: its column's name, or its terminal's letter.
std::vector<std::string> variableTexts(const Settings& settings, FormulaStyle style);

struct InfixPrinter {
    const GeneTree& tree;
    FormulaStyle style;
    const SymbolTable& table;
    const std::vector<std::string>& names;  // of the variables, as written
    // In the order the engine computes: a right argument of the same precedence is grouped even
    // under an associative operator, a*(b*c) rather than a*b*c, which rounds differently.
    bool engineOrder = false;

    std::string operator()(std::int32_t node) const {
        const Symbol symbol = tree.symbol(node);
        const Primitive* primitive = primitiveOf(symbol);
        if (!primitive) {
            if (symbol == constantTerminal) {
                // A negative constant in parentheses, wherever it stands.
                const double value = tree.constant(node);
                const std::string text = shortestNumber(value);
                return value < 0 ? grouped(text, style) : text;
            }
            const std::int32_t variable = table.variableOf(symbol);
            return variable >= 0 ? names[static_cast<std::size_t>(variable)] : symbolText(symbol);
        }
        const std::int32_t child = tree.child(node);
        std::vector<std::string> arguments = {(*this)(child)};
        if (primitive->arity == 2) arguments.push_back((*this)(child + 1));
        const char* operatorText = style == FormulaStyle::latex
                                       ? primitive->latexOperator
                                       : (primitive->precedence < 3 ? primitive->infix : nullptr);
        if (!operatorText) return call(*primitive, arguments, style);
        // Parentheses only where precedence asks for them: an argument that binds less, and on
        // the right one that binds as much when the operator is not associative.
        const int own = primitive->precedence;
        const int left = precedence(tree.symbol(child));
        const int right = precedence(tree.symbol(child + 1));
        const bool associative = primitive->algebra == Algebra::sum || primitive->algebra == Algebra::product;
        std::string x = left < own ? grouped(arguments[0], style) : arguments[0];
        std::string y = right < own || (right == own && (!associative || engineOrder)) ? grouped(arguments[1], style)
                                                                                         : arguments[1];
        return x + operatorText + y;
    }

    // A function written as a call (or, in LaTeX, by its pattern) with the texts of its arguments.
    static std::string call(const Primitive& primitive, const std::vector<std::string>& arguments, FormulaStyle style) {
        const char* pattern = style == FormulaStyle::latex   ? primitive.latex
                              : style == FormulaStyle::sympy ? primitive.sympy
                                                             : primitive.infix;
        return filled(pattern, arguments, style);
    }
};

}  // namespace gep::study
