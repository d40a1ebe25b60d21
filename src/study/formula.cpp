/*
 * Turns a chromosome into formulas in infix, SymPy or LaTeX notation and into a Graphviz tree, and
 * explains why a text is not a valid chromosome. Decoding fills a grid of symbols per gene;
 * GeneTree adds where each cell's children start, and the printer, the size estimate and the GiNaC
 * builder all walk it recursively from level 0, slot 0. Simplifying first estimates its cost, then
 * works on the sum of the genes under a lock, and falls back to the genes as written when the sum
 * is too large or has no suitable form. Decoding does not look at the codes it obtains, so text
 * from outside needs chromosomeError first.
 */
#include "study/formula.hpp"

#include <ginac/ginac.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <filesystem>

#include "core/text.hpp"
#include "study/output.hpp"
#include <stdexcept>
#include <string_view>

namespace gep::study {

namespace {

// One gene's grid, with the first child of each cell by the order in which a level hands out
// its children.
struct GeneTree {
    // Keeps a pointer into the grid's cells, not a copy, so the grid must outlive the tree.
    GeneTree(const ExpressionGrid& grid, std::int32_t gene)
        : cells(grid.gene(0, gene)), levels(grid.levels), slots(grid.slots),
          first(static_cast<std::size_t>(levels * slots)) {
        // Children are handed out from left to right, so a cell's first child is the total arity
        // of the cells before it on its level. For a level holding +, a, * the entries are 0, 2,
        // 2: the + takes slots 0 and 1 below, the * takes 2 and 3.
        for (std::int32_t level = 0; level < levels; ++level) {
            std::int32_t cursor = 0;
            for (std::int32_t slot = 0; slot < slots; ++slot) {
                first[static_cast<std::size_t>(level * slots + slot)] = cursor;
                const std::int32_t arity = functionArity(cell(level, slot));
                if (arity > 0) cursor += arity;
            }
        }
    }
    // Positions past the last level or slot read as empty, which lets treeDot look one level below
    // the deepest one. Negative positions are not covered.
    char cell(std::int32_t level, std::int32_t slot) const {
        return level < levels && slot < slots ? cells[level * slots + slot] : emptyCell;
    }
    // Unlike cell(), this has no range check: the position must lie within the grid. A second
    // child is at the next slot.
    std::int32_t child(std::int32_t level, std::int32_t slot) const {
        return first[static_cast<std::size_t>(level * slots + slot)];
    }
    const char* cells;
    // Declared before `first`, whose size the constructor computes from them; members are
    // initialized in the order of declaration.
    std::int32_t levels, slots;
    std::vector<std::int32_t> first;
};

// How a function without an operator is written in each style: a call `name(x)`, `name(x,y)`.
const char* functionName(char symbol, FormulaStyle style) {
    // A null result tells InfixPrinter that the symbol is written between its operands instead.
    const bool sympy = style == FormulaStyle::sympy;
    switch (symbol) {
        case 'Q': return "sqrt";
        case 'F': return "floor";
        case 'T': return sympy ? "ceiling" : "ceil";
        case 'E': return "exp";
        case 'L': return sympy ? "log" : "ln";
        case '%': return sympy ? "Mod" : "mod";
        case 'P': return sympy ? "Pow" : "pow";
        default: return nullptr;
    }
}

// Terminals and function calls fall in the highest class, so as operands they get no parentheses.
int precedence(char symbol) {
    switch (symbol) {
        case '+': case '-': return 1;
        case '*': case '/': return 2;
        default: return 3;
    }
}

struct InfixPrinter {
    const GeneTree& tree;
    FormulaStyle style;

    // Builds the text bottom up: the operands are written first, and each parent decides from
    // their symbols whether to wrap them. The second operand is read only for symbols with two
    // arguments, since the next slot otherwise belongs to another cell or to none.
    std::string operator()(std::int32_t level, std::int32_t slot) const {
        const char symbol = tree.cell(level, slot);
        const std::int32_t arity = functionArity(symbol);
        if (arity <= 0) return std::string(1, symbol);
        const std::int32_t child = tree.child(level, slot);
        std::string x = (*this)(level + 1, child);
        // Division is not in this branch, as \frac separates its parts without parentheses. A
        // product of a and a+a becomes a \cdot \left(a+a\right).
        if (style == FormulaStyle::latex && (symbol == '+' || symbol == '-' || symbol == '*')) {
            // Parentheses only where precedence asks for them, as in infix.
            std::string y = (*this)(level + 1, child + 1);
            const char left = tree.cell(level + 1, child);
            const char right = tree.cell(level + 1, child + 1);
            if (precedence(left) < precedence(symbol)) x = "\\left(" + x + "\\right)";
            if (precedence(right) < precedence(symbol) || (precedence(right) == precedence(symbol) && symbol == '-')) {
                y = "\\left(" + y + "\\right)";
            }
            return x + (symbol == '*' ? " \\cdot " : std::string(1, symbol)) + y;
        }
        // Has to come before the name lookup below, which would otherwise write calls such as
        // ln(x) into LaTeX.
        if (style == FormulaStyle::latex) return latex(symbol, x, arity == 2 ? (*this)(level + 1, child + 1) : "");
        // For -7 and 3 this gives sign(-7)*Mod(7,3) = -1, where Mod(-7,3) would be 2.
        if (symbol == '%' && style == FormulaStyle::sympy) {
            // The evaluator's remainder has the sign of x (the quotient truncated toward zero);
            // SymPy's Mod has the sign of y, so the remainder is written from magnitudes.
            return "(sign(" + x + ")*Mod(Abs(" + x + "),Abs(" + (*this)(level + 1, child + 1) + ")))";
        }
        if (const char* name = functionName(symbol, style)) {
            std::string call(name);
            call.append("(").append(x);
            if (arity == 2) call.append(",").append((*this)(level + 1, child + 1));
            return call.append(")");
        }
        // The left operand needs parentheses only when it binds more loosely, as in (a+a)*a. On
        // the right, equal precedence matters too after - and /: a-(a-a) and a/(a*a) keep theirs,
        // while a+(a-a) is written a+a-a.
        const char left = tree.cell(level + 1, child);
        const char right = tree.cell(level + 1, child + 1);
        std::string y = (*this)(level + 1, child + 1);
        if (precedence(left) < precedence(symbol)) x = "(" + x + ")";
        const bool rightBinds = precedence(right) < precedence(symbol) ||
                                (precedence(right) == precedence(symbol) && (symbol == '-' || symbol == '/'));
        if (rightBinds) y = "(" + y + ")";
        return x + symbol + y;
    }

    // LaTeX, with every argument of an operator in parentheses where it is not a single symbol.
    static std::string latex(char symbol, const std::string& x, const std::string& y) {
        // The length is counted in bytes, so only a one-byte operand stays bare: \ln a, but \ln
        // \left(a+a\right).
        auto grouped = [](const std::string& text) { return text.size() == 1 ? text : "\\left(" + text + "\\right)"; };
        switch (symbol) {
            case 'Q': return "\\sqrt{" + x + "}";
            case 'F': return "\\lfloor " + x + " \\rfloor";
            case 'T': return "\\lceil " + x + " \\rceil";
            case 'E': return "e^{" + x + "}";
            case 'L': return "\\ln " + grouped(x);
            // The remainder with the sign of x, which a bare \bmod leaves open.
            case '%':
                return "\\operatorname{sgn}\\left(" + x + "\\right)\\left(\\left|" + x + "\\right| \\bmod \\left|" + y +
                       "\\right|\\right)";
            case 'P': return "{" + grouped(x) + "}^{" + y + "}";
            case '/': return "\\frac{" + x + "}{" + y + "}";
            case '*': return grouped(x) + " \\cdot " + grouped(y);
            default: return grouped(x) + std::string(1, symbol) + grouped(y);
        }
    }
};

// Functions without an algebraic form here, and sums too large to simplify.
struct NoAlgebraicForm {};

// An upper estimate of what simplifying a subtree takes: the terms of its numerator and
// denominator once expanded, and for one variable their degrees (which bound the terms too).
// A power whose exponent becomes a number is counted as that many products, at most the
// exponent's leaves.
struct SizeEstimate {
    // The defaults describe a leaf such as a, read as a/1: one term above and one below, of
    // degrees 1 and 0. They are doubles, so a huge estimate grows to infinity instead of wrapping
    // around.
    double numeratorTerms = 1, denominatorTerms = 1;
    double numeratorDegree = 1, denominatorDegree = 0;
    double leaves = 1;
    // A leaf has one term in its numerator and one in its denominator, hence 2.
    double largest = 2;  // the most terms of any subtree
};

// The estimate of `symbol` applied to x (and y for two arguments).
SizeEstimate combined(char symbol, const SizeEstimate& x, const SizeEstimate& y, bool oneVariable) {
    const bool binary = functionArity(symbol) == 2;
    SizeEstimate size;
    size.leaves = x.leaves + (binary ? y.leaves : 0);
    switch (symbol) {
        case '+': case '-':
            size.numeratorTerms = x.numeratorTerms * y.denominatorTerms + y.numeratorTerms * x.denominatorTerms;
            size.denominatorTerms = x.denominatorTerms * y.denominatorTerms;
            size.numeratorDegree = std::max(x.numeratorDegree + y.denominatorDegree, y.numeratorDegree + x.denominatorDegree);
            size.denominatorDegree = x.denominatorDegree + y.denominatorDegree;
            break;
        case '*':
            size.numeratorTerms = x.numeratorTerms * y.numeratorTerms;
            size.denominatorTerms = x.denominatorTerms * y.denominatorTerms;
            size.numeratorDegree = x.numeratorDegree + y.numeratorDegree;
            size.denominatorDegree = x.denominatorDegree + y.denominatorDegree;
            break;
        case '/':
            size.numeratorTerms = x.numeratorTerms * y.denominatorTerms;
            size.denominatorTerms = x.denominatorTerms * y.numeratorTerms;
            size.numeratorDegree = x.numeratorDegree + y.denominatorDegree;
            size.denominatorDegree = x.denominatorDegree + y.numeratorDegree;
            break;
        case 'P':
            // The leaves of y stand in for the exponent's value. A negative exponent would swap
            // numerator and denominator, so both get the larger side: with two terms over one and
            // two leaves in the exponent, each is estimated at 2^2 = 4.
            size.numeratorTerms = std::pow(std::max(x.numeratorTerms, x.denominatorTerms), y.leaves);
            size.denominatorTerms = size.numeratorTerms;
            size.numeratorDegree = std::max(x.numeratorDegree, x.denominatorDegree) * y.leaves;
            size.denominatorDegree = size.numeratorDegree;
            break;
        default:  // a function of one argument is one term of its own
            size.numeratorDegree = 1;
            break;
    }
    // A polynomial of degree d in one variable has at most d+1 terms. For (a+a)*(a+a) the product
    // rule gives 4 terms, and degree 2 lowers that to 3.
    if (oneVariable) {
        size.numeratorTerms = std::min(size.numeratorTerms, size.numeratorDegree + 1);
        size.denominatorTerms = std::min(size.denominatorTerms, size.denominatorDegree + 1);
    }
    // Keeps the maximum over the whole subtree, because a root of a large sum is one term itself
    // but the sum still has to be built. For one argument, y is a placeholder and its size must
    // not count.
    size.largest = std::max({x.largest, binary ? y.largest : 0.0, size.numeratorTerms + size.denominatorTerms});
    return size;
}

// Visits the same children as ExpressionBuilder, without touching GiNaC, so it can run before the
// lock is taken.
SizeEstimate estimateSize(const GeneTree& tree, std::int32_t level, std::int32_t slot, bool oneVariable) {
    const char symbol = tree.cell(level, slot);
    const std::int32_t arity = functionArity(symbol);
    // Leaves end the recursion with the default estimate.
    if (arity <= 0) return {};
    const std::int32_t child = tree.child(level, slot);
    const SizeEstimate x = estimateSize(tree, level + 1, child, oneVariable);
    const SizeEstimate y = arity == 2 ? estimateSize(tree, level + 1, child + 1, oneVariable) : SizeEstimate{};
    return combined(symbol, x, y, oneVariable);
}

// Holds references only, so the tree, the variables and the symbol table must live as long as the
// builder.
struct ExpressionBuilder {
    const GeneTree& tree;
    const std::vector<GiNaC::symbol>& variables;
    const SymbolTable& table;

    GiNaC::ex operator()(std::int32_t level, std::int32_t slot) const {
        const char symbol = tree.cell(level, slot);
        // Variables are recognized before any child is looked up, which is what ends the
        // recursion. The index from the table must match the order in which `variables` was
        // filled.
        const std::int32_t variable = table.variableOf(symbol);
        if (variable >= 0) return variables[static_cast<std::size_t>(variable)];
        const std::int32_t child = tree.child(level, slot);
        const GiNaC::ex x = (*this)(level + 1, child);
        switch (symbol) {
            case 'Q': return GiNaC::sqrt(x);
            case 'E': return GiNaC::exp(x);
            case 'L': return GiNaC::log(x);
            default: break;
        }
        // Rounding functions such as F and T end here, since they take one argument and have no
        // case above. The exception unwinds the whole build, and simplifiedFormula then writes the
        // genes unsimplified.
        if (functionArity(symbol) != 2) throw NoAlgebraicForm{};
        const GiNaC::ex y = (*this)(level + 1, child + 1);
        switch (symbol) {
            case '*': return x * y;
            case '+': return x + y;
            case '-': return x - y;
            case '/': return x / y;  // GiNaC throws on a division by an exact zero
            case 'P': return GiNaC::pow(x, y);
            default: throw NoAlgebraicForm{};
        }
    }
};

// A polynomial in a with its terms by falling degree.
std::string numberText(const GiNaC::ex& number, FormulaStyle style) {
    std::ostringstream text;
    if (style == FormulaStyle::latex) text << GiNaC::latex;
    text << number;
    return text.str();
}

// A polynomial in one variable with its terms by falling degree, in `style`.
std::string polynomialText(const GiNaC::ex& polynomial, const GiNaC::symbol& a, const std::string& name,
                           FormulaStyle style) {
    // Coefficients can be read by degree only after products are multiplied out.
    const GiNaC::ex expanded = polynomial.expand();
    std::string text;
    // Runs down to the lowest power present, so a^3+a stops at degree 1.
    for (int degree = expanded.degree(a); degree >= expanded.ldegree(a); --degree) {
        const GiNaC::ex coefficient = expanded.coeff(a, degree);
        // Powers missing in between have a zero coefficient, such as a^2 in a^3+a, and must not
        // leave a term.
        if (coefficient.is_zero()) continue;
        std::ostringstream term;
        if (degree == 0) {
            term << numberText(coefficient, style);
        } else {
            // A coefficient of 1 or -1 is left out except for its sign: -1 at degree 2 gives -a^2,
            // while 3 gives 3*a^2.
            if (coefficient == -1) term << '-';
            else if (coefficient != 1) term << numberText(coefficient, style) << (style == FormulaStyle::latex ? " " : "*");
            term << name;
            if (degree > 1) {
                if (style == FormulaStyle::latex) term << "^{" << degree << '}';
                else term << (style == FormulaStyle::sympy ? "**" : "^") << degree;
            }
        }
        const std::string piece = term.str();
        // A negative term brings its own sign, so the pieces a^2 and -a join to a^2-a, not a^2+-a.
        if (!text.empty() && piece.front() != '-') text += '+';
        text += piece;
    }
    // The zero polynomial has no term left after the loop, as for a-a, and still needs a text.
    return text.empty() ? "0" : text;
}

}  // namespace

namespace {

// The characters of a UTF-8 text, each as its bytes; a byte that does not begin a whole character
// is a character of its own, written as \xNN.
std::vector<std::string> charactersOf(const std::string& text) {
    std::vector<std::string> characters;
    for (std::size_t k = 0; k < text.size();) {
        const auto lead = static_cast<unsigned char>(text[k]);
        // The high bits of the first byte give the length: 0xC3 shifted right by 5 is 6, so two
        // bytes. A continuation byte or 0xFF matches no pattern and gives 0.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // The length is checked against the end of the text first, so the loop below does not read
        // beyond a character that is cut off. Each following byte must start with the bits 10.
        bool whole = length > 0 && k + length <= text.size();
        for (std::size_t c = 1; whole && c < length; ++c) whole = (static_cast<unsigned char>(text[k + c]) >> 6) == 0x2;
        if (whole) {
            characters.push_back(text.substr(k, length));
            k += length;
        } else {
            char escaped[8];
            // The escape is four characters long, so chromosomeError cannot take it for a symbol
            // of one byte.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
            characters.emplace_back(escaped);
            // Skips just the bad byte, so a whole character right after it is still recognized.
            ++k;
        }
    }
    return characters;
}

}  // namespace

// Writes the genes unsimplified, joined by +. Two genes give (a*a)+(a), while a single one stays
// a*a without outer parentheses.
std::string genesInfix(const Settings& settings, const ExpressionGrid& grid, FormulaStyle style) {
    std::string text;
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        if (gene > 0) text.push_back('+');
        if (settings.genes > 1) text.push_back('(');
        text.append(geneInfix(grid, gene, style));
        if (settings.genes > 1) text.push_back(')');
    }
    return text;
}

// Reports only the first problem found: the length before any symbol, then the positions from left
// to right, counted from 0.
std::optional<std::string> chromosomeError(const Settings& settings, const std::string& text) {
    const std::string& symbols = settings.symbols.characters;
    // Relies on the symbol table listing its functions before its terminals.
    const std::string terminals = symbols.substr(static_cast<std::size_t>(settings.symbols.functions));
    auto spelled = [](const std::string& set) {
        std::string list;
        for (char c : set) {
            if (!list.empty()) list.push_back(' ');
            list.push_back(c);
        }
        return list;
    };
    const std::vector<std::string> characters = charactersOf(text);
    // Counts characters rather than bytes, so the number in the message agrees with what the user
    // sees for text beyond ASCII.
    if (characters.size() != static_cast<std::size_t>(settings.chromosomeLength)) {
        return "a chromosome has " + std::to_string(settings.chromosomeLength) + " symbols, not " +
               std::to_string(characters.size());
    }
    for (std::size_t position = 0; position < characters.size(); ++position) {
        const std::string& character = characters[position];
        // Code 0 stands for a character outside the symbol table; longer characters get it without
        // a lookup.
        const SymbolCode code = character.size() == 1 ? symbolToCode(settings.symbols, character[0]) : 0;
        if (code == 0) {
            return "position " + std::to_string(position) + " holds '" + character + "', which is not one of " +
                   spelled(symbols);
        }
        // The remainder is the place within the gene, and places from `head` on are the tail. With
        // a head of 5 and genes of 11 symbols, position 17 is place 6 of gene 1, where a function
        // is refused. The head may hold functions and terminals alike.
        if (static_cast<std::int32_t>(position) % settings.geneLength >= settings.head &&
            settings.symbols.isFunction(code)) {
            return "position " + std::to_string(position) + " is in the tail of gene " +
                   std::to_string(position / static_cast<std::size_t>(settings.geneLength)) + ", which holds only " +
                   spelled(terminals);
        }
    }
    return std::nullopt;
}

// Takes each byte as a symbol, which fits text that chromosomeError accepts, as its characters are
// one byte each.
std::vector<Symbol> chromosomeRow(const std::string& text) { return {text.begin(), text.end()}; }

// Builds a grid for one chromosome, so readers of the result use chromosome index 0.
ExpressionGrid decodeChromosome(const Settings& settings, const std::vector<Symbol>& chromosome) {
    std::vector<SymbolCode> codes;
    for (char symbol : chromosome) codes.push_back(symbolToCode(settings.symbols, symbol));
    ExpressionGrid grid(1, settings);
    // decodeGene takes a place for values as well; they are dropped here because only the symbols
    // are needed.
    ValueGrid values(1, settings);
    // Cells outside a gene's tree have to read as empty, since treeDot draws a node for every
    // other cell.
    std::fill(grid.cells.begin(), grid.cells.end(), emptyCell);
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        decodeGene(settings.symbols, {settings.levels, settings.slots}, chromosome.data(), codes.data(),
                   static_cast<std::int32_t>(chromosome.size()), gene * settings.geneLength, grid.gene(0, gene),
                   values.gene(0, gene));
    }
    return grid;
}

std::string geneInfix(const ExpressionGrid& grid, std::int32_t gene, FormulaStyle style) {
    const GeneTree tree(grid, gene);
    return InfixPrinter{tree, style}(0, 0);
}

// Returns nothing only when building or normalizing the sum throws a standard error such as a
// division by zero. The flag `simplified` is optional and turns false only where the size estimate
// stops the work.
std::optional<std::string> simplifiedFormula(const Settings& settings, const std::vector<Symbol>& chromosome,
                                             FormulaStyle style, bool* simplified) {
    const ExpressionGrid grid = decodeChromosome(settings, chromosome);
    if (simplified) *simplified = true;
    // Beyond a size, simplifying could take minutes and gigabytes: the genes are written as
    // they are.
    {
        const bool oneVariable = settings.config.cases.variables.size() == 1;
        // The genes are added as their sum is built: gene 0, then each one added to it.
        SizeEstimate sum = estimateSize(GeneTree(grid, 0), 0, 0, oneVariable);
        for (std::int32_t gene = 1; gene < settings.genes; ++gene) {
            sum = combined('+', sum, estimateSize(GeneTree(grid, gene), 0, 0, oneVariable), oneVariable);
        }
        // The second comparison is negated so that a NaN, for which every comparison is false,
        // also counts as too large. An estimate that has grown to infinity is refused as well.
        if (sum.leaves > mostSimplifiedLeaves || !(sum.largest <= mostSimplifiedTerms)) {
            if (simplified) *simplified = false;
            return genesInfix(settings, grid, style);
        }
    }
    // GiNaC keeps global state: one formula at a time.
    static std::mutex ginac;
    // Declared before the symbols and expressions, so it is released only after they are
    // destroyed, and they share GiNaC's state until then.
    const std::lock_guard<std::mutex> lock(ginac);
    std::vector<GiNaC::symbol> variables;
    // GiNaC tells symbols apart by object, not by name, so the genes must share this one vector;
    // separate symbols called a would not cancel each other.
    for (char name : settings.config.cases.variables) variables.emplace_back(std::string(1, name));
    try {
        GiNaC::ex sum = 0;
        for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
            const GeneTree tree(grid, gene);
            sum += ExpressionBuilder{tree, variables, settings.symbols}(0, 0);
        }
        // normal() cancels common factors, so a/(a*a+a) becomes 1/(a+1); numer_denom() then
        // returns the two parts as a list, numerator first.
        const GiNaC::ex lowest = sum.normal();
        const GiNaC::ex fraction = lowest.numer_denom();
        // Several variables, or functions such as sqrt, have no canonical order of terms here:
        // the genes are written as they are, which is the same in every process.
        if (variables.size() != 1 || !fraction.op(0).is_polynomial(variables[0]) ||
            !fraction.op(1).is_polynomial(variables[0])) {
            // Takes the same way out as a function without a GiNaC form, ending in the
            // unsimplified genes.
            throw NoAlgebraicForm{};
        }
        const GiNaC::symbol& a = variables[0];
        const std::string name(1, settings.config.cases.variables[0]);
        const GiNaC::ex denominator = fraction.op(1).expand();
        // A constant denominator goes into the coefficients: 3*a+1/2 rather than (6*a+1)/(2).
        if (GiNaC::is_a<GiNaC::numeric>(denominator)) return polynomialText(lowest, a, name, style);
        // Both parts are wrapped even when short, so 1/(a+1) is written (1)/(a+1). LaTeX needs no
        // parentheses because \frac groups them.
        const std::string numerator = polynomialText(fraction.op(0), a, name, style);
        const std::string below = polynomialText(denominator, a, name, style);
        if (style == FormulaStyle::latex) return "\\frac{" + numerator + "}{" + below + "}";
        return "(" + numerator + ")/(" + below + ")";
    } catch (const NoAlgebraicForm&) {
        return genesInfix(settings, grid, style);
    } catch (const std::domain_error&) {
        return std::nullopt;  // a division by an expression that is zero for every a
    } catch (const std::runtime_error&) {
        // std::domain_error is a logic error and not a runtime error, so neither handler covers
        // the other. Errors such as std::overflow_error arrive here.
        return std::nullopt;
    }
}

// Any empty result becomes the same fixed text; callers that must tell it from a formula should
// use simplifiedFormula.
std::string readableFormula(const Settings& settings, const std::vector<Symbol>& chromosome, FormulaStyle style) {
    return simplifiedFormula(settings, chromosome, style).value_or("undefined (division by zero)");
}

// Quotes and backslashes get a backslash in front, because either would change how a quoted DOT
// string is read.
std::string dotText(std::string_view text) {
    std::string quotedText = "\"";
    for (std::string_view character : utf8Characters(text)) {
        if (character == "\"" || character == "\\") quotedText += '\\';
        quotedText += characterName(character);
    }
    return quotedText + "\"";
}

std::string treeDot(const Settings& settings, const std::vector<Symbol>& chromosome) {
    const ExpressionGrid grid = decodeChromosome(settings, chromosome);
    std::ostringstream dot;
    // ordering=out keeps children in the order their edges are written; without it the operands of
    // a-b could be drawn the wrong way round.
    dot << "digraph chromosome {\n"
           "  ordering=out;\n  forcelabels=true;\n"
           "  node [shape=circle, fontname=\"sans\", fontsize=12, width=0.35, fixedsize=true];\n"
           "  edge [arrowhead=none, fontname=\"sans\", fontsize=10];\n";
    // Nodes and edges must form their names through the same function, since DOT silently creates
    // a new node for a name it has not met. Gene 0, level 1, slot 2 is g0l1s2.
    auto id = [](std::int32_t gene, std::int32_t level, std::int32_t slot) {
        return "g" + std::to_string(gene) + "l" + std::to_string(level) + "s" + std::to_string(slot);
    };
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        const GeneTree tree(grid, gene);
        for (std::int32_t level = 0; level < grid.levels; ++level) {
            for (std::int32_t slot = 0; slot < grid.slots; ++slot) {
                const char symbol = tree.cell(level, slot);
                if (symbol == emptyCell) continue;
                dot << "  " << id(gene, level, slot) << " [label=" << dotText(std::string(1, symbol));
                // A lone gene is named beside its root; linked genes on the edges that link them.
                if (level == 0 && settings.genes == 1) dot << ", xlabel=" << dotText("gene 0");
                dot << "];\n";
                const std::int32_t arity = functionArity(symbol);
                for (std::int32_t k = 0; k < arity; ++k) {
                    // An edge to an empty cell would make DOT draw a node that was never declared.
                    if (tree.cell(level + 1, tree.child(level, slot) + k) == emptyCell) continue;
                    dot << "  " << id(gene, level, slot) << " -> " << id(gene, level + 1, tree.child(level, slot) + k)
                        << ";\n";
                }
            }
        }
    }
    // The genes are added in order: ((gene 0 + gene 1) + gene 2) + ...
    std::string sum = id(0, 0, 0);
    // Each link node adds one gene to the sum so far. For three genes, sum1 points to the roots of
    // genes 0 and 1, then sum2 to sum1 and the root of gene 2. A single gene gets no link node.
    for (std::int32_t gene = 1; gene < settings.genes; ++gene) {
        const std::string link = "sum" + std::to_string(gene);
        dot << "  " << link << " [label=\"+\", style=filled, fillcolor=\"#e8e8e8\"];\n";
        dot << "  " << link << " -> " << sum;
        // Only the first link has gene 0 directly on its left; later ones lead to an earlier sum,
        // so that edge stays unlabelled.
        if (gene == 1) dot << " [label=" << dotText("gene 0") << "]";
        dot << ";\n  " << link << " -> " << id(gene, 0, 0) << " [label=" << dotText("gene " + std::to_string(gene))
            << "];\n";
        sum = link;
    }
    dot << "}\n";
    return dot.str();
}

// The extension is compared exactly, so .SVG is refused. The path itself is checked only once the
// format is known to be one of the three.
std::optional<PathError> treePathError(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension != ".svg" && extension != ".pdf" && extension != ".png") {
        return PathError{"a tree is drawn as .svg, .pdf or .png, not as " + printable(path), exitInvalidInput};
    }
    return outputPathError(path);
}

// Returns the message of what went wrong, or nothing on success. The path is checked before the
// chromosome is decoded, so a bad name costs no drawing.
std::optional<std::string> drawTree(const Settings& settings, const std::vector<Symbol>& chromosome,
                                    const std::string& path) {
    if (auto error = treePathError(path)) return error->message;
    const std::string extension = std::filesystem::path(path).extension().string();
    // The last choice can only mean .svg, because treePathError has already turned away other
    // extensions. A new format has to be added in both places.
    const std::string format = extension == ".pdf" ? "-Tpdf" : extension == ".png" ? "-Tpng" : "-Tsvg";
    return renderOutput(path, {"dot", format}, treeDot(settings, chromosome), "graphviz to draw trees");
}

}  // namespace gep::study
