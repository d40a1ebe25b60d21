#include "study/formula.hpp"

#include <ginac/ginac.h>

#include <sstream>
#include <stdexcept>
#include <string_view>

namespace gep::study {

namespace {

constexpr std::string_view functionSymbols = "*+-/";

// The first child of each cell of a grid, by the order in which a level hands out its children.
std::array<std::array<std::int32_t, gridSlots>, gridLevels> firstChildren(const GeneGrid& cells) {
    std::array<std::array<std::int32_t, gridSlots>, gridLevels> first{};
    for (std::int32_t level = 0; level < gridLevels; ++level) {
        std::int32_t cursor = 0;
        for (std::int32_t slot = 0; slot < gridSlots; ++slot) {
            first[level][slot] = cursor;
            const std::int32_t arity = arityOf(cells[level][slot]);
            if (arity > 0) cursor += arity;
        }
    }
    return first;
}

int precedence(char symbol) {
    switch (symbol) {
        case '+': case '-': return 1;
        case '*': case '/': return 2;
        default: return 3;
    }
}

struct InfixPrinter {
    const GeneGrid& cells;
    std::array<std::array<std::int32_t, gridSlots>, gridLevels> first;

    std::string operator()(std::int32_t level, std::int32_t slot) const {
        const char symbol = cells[level][slot];
        if (arityOf(symbol) != 2) return std::string(1, symbol);
        const std::int32_t child = first[level][slot];
        const char left = cells[level + 1][child];
        const char right = cells[level + 1][child + 1];
        std::string x = (*this)(level + 1, child);
        std::string y = (*this)(level + 1, child + 1);
        if (precedence(left) < precedence(symbol)) x = "(" + x + ")";
        const bool rightBinds = precedence(right) < precedence(symbol) ||
                                (precedence(right) == precedence(symbol) && (symbol == '-' || symbol == '/'));
        if (rightBinds) y = "(" + y + ")";
        return x + symbol + y;
    }
};

struct ExpressionBuilder {
    const GeneGrid& cells;
    std::array<std::array<std::int32_t, gridSlots>, gridLevels> first;
    const GiNaC::symbol& a;

    GiNaC::ex operator()(std::int32_t level, std::int32_t slot) const {
        const char symbol = cells[level][slot];
        if (symbol == 'a') return a;
        const std::int32_t child = first[level][slot];
        const GiNaC::ex x = (*this)(level + 1, child);
        const GiNaC::ex y = (*this)(level + 1, child + 1);
        switch (symbol) {
            case '*': return x * y;
            case '+': return x + y;
            case '-': return x - y;
            case '/': return x / y;  // GiNaC throws on a division by an exact zero
            default: throw std::invalid_argument("not a symbol of the experiment");
        }
    }
};

// A polynomial in a with its terms by falling degree.
std::string polynomialText(const GiNaC::ex& polynomial, const GiNaC::symbol& a) {
    const GiNaC::ex expanded = polynomial.expand();
    std::string text;
    for (int degree = expanded.degree(a); degree >= expanded.ldegree(a); --degree) {
        const GiNaC::ex coefficient = expanded.coeff(a, degree);
        if (coefficient.is_zero()) continue;
        std::ostringstream term;
        if (degree == 0) {
            term << coefficient;
        } else {
            if (coefficient == -1) term << '-';
            else if (coefficient != 1) term << coefficient << '*';
            term << 'a';
            if (degree > 1) term << '^' << degree;
        }
        std::string piece = term.str();
        if (!text.empty() && piece.front() != '-') text += '+';
        text += piece;
    }
    return text.empty() ? "0" : text;
}

}  // namespace

std::optional<std::string> chromosomeError(const std::string& text) {
    if (text.size() != static_cast<std::size_t>(chromosomeLength)) {
        return "a chromosome has " + std::to_string(chromosomeLength) + " symbols, not " +
               std::to_string(text.size());
    }
    for (std::size_t position = 0; position < text.size(); ++position) {
        const char symbol = text[position];
        if (symbol != 'a' && functionSymbols.find(symbol) == std::string_view::npos) {
            return "position " + std::to_string(position) + " holds '" + std::string(1, symbol) +
                   "', which is not one of * + - / a";
        }
        if (static_cast<std::int32_t>(position) % geneLength >= headLength && symbol != 'a') {
            return "position " + std::to_string(position) + " is in the tail of gene " +
                   std::to_string(position / geneLength) + ", which holds only a";
        }
    }
    return std::nullopt;
}

SymbolRow chromosomeRow(const std::string& text) {
    SymbolRow row{};
    for (std::size_t k = 0; k < row.size() && k < text.size(); ++k) row[k] = text[k];
    return row;
}

std::array<GeneGrid, genesPerChromosome> decodeChromosome(const SymbolRow& chromosome) {
    CodeRow codes{};
    for (std::size_t k = 0; k < codes.size(); ++k) codes[k] = symbolToCode(chromosome[k]);
    std::array<GeneGrid, genesPerChromosome> grids;
    for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
        for (auto& level : grids[gene]) level.fill(emptyCell);
        GeneValues values{};
        decodeGene(chromosome.data(), codes.data(), gene, grids[gene], values);
    }
    return grids;
}

std::string geneInfix(const GeneGrid& cells) {
    return InfixPrinter{cells, firstChildren(cells)}(0, 0);
}

std::optional<std::string> simplifiedFormula(const SymbolRow& chromosome) {
    const GiNaC::symbol a("a");
    try {
        GiNaC::ex sum = 0;
        for (const GeneGrid& cells : decodeChromosome(chromosome)) {
            sum += ExpressionBuilder{cells, firstChildren(cells), a}(0, 0);
        }
        const GiNaC::ex lowest = sum.normal();
        const GiNaC::ex fraction = lowest.numer_denom();
        const GiNaC::ex denominator = fraction.op(1).expand();
        // A constant denominator goes into the coefficients: 3*a+1/2 rather than (6*a+1)/(2).
        if (GiNaC::is_a<GiNaC::numeric>(denominator)) return polynomialText(lowest, a);
        std::string quotient = "(";
        quotient.append(polynomialText(fraction.op(0), a)).append(")/(");
        return quotient.append(polynomialText(denominator, a)).append(")");
    } catch (const std::domain_error&) {
        return std::nullopt;  // a division by an expression that is zero for every a
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::string readableFormula(const SymbolRow& chromosome) {
    return simplifiedFormula(chromosome).value_or("undefined (division by zero)");
}

}  // namespace gep::study
