#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gep {

using SymbolCode = std::int32_t;
using Symbol = char;

// Results outside plus or minus this bound, and results that are not a number, are errors.
inline constexpr double valueLimit = 1.797693e308;
// Both arguments of the remainder must lie within plus or minus this bound.
inline constexpr double remainderOperandLimit = 2147483647.0;

// How the evaluator computes a function on one case: its value, or nothing where it fails (y is
// 0 for a function of one argument).
using ScalarRule = std::optional<double> (*)(double x, double y);
// The same on many cases at once, giving every case the scalar rule's value to the last bit;
// false when it fails on one. `y` is null for a function of one argument.
using CasesRule = bool (*)(const double* __restrict x, const double* __restrict y, double* __restrict result,
                           std::int32_t cases);
// Rules over many cases from a vector math library, by function symbol: within a unit in the
// last place of the exact values rather than the standard library's own bits (null for a
// function it does not compute). Only scoring by error takes them.
using VectorRuleLookup = CasesRule (*)(Symbol symbol);

// The partial derivatives of a function at (x, y), whose value there is `value` (dy is 0 for a
// function of one argument); 0 where the function is flat or has no derivative (floor, ceiling,
// remainder). Least-squares fitting of constants differentiates expressions with them.
struct Partials {
    double dx = 0;
    double dy = 0;
};
using PartialRule = Partials (*)(double x, double y, double value);

// What a function is in algebra, for simplifying formulas; `opaque` has no algebraic form and is
// kept as it is around its simplified arguments.
enum class Algebra { sum, difference, product, quotient, power, squareRoot, exponential, logarithm, sine, cosine, opaque };

// Everything about one function, in one place: the evaluator, the formula writers and the tree
// drawing read it here. In the text patterns, #1 and #2 are the arguments as they are, @1 and
// @2 the arguments grouped (in parentheses unless a single symbol).
struct Primitive {
    char symbol;
    std::int32_t arity;
    const char* meaning;    // in words
    const char* failsWhen;  // when the evaluator gives an error
    ScalarRule apply;
    PartialRule partials;
    CasesRule applyOnCases;
    // Infix and SymPy: an operator written between its arguments (with this precedence: 1 for
    // + and -, 2 for * and /), or a call with the pattern of each.
    std::int32_t precedence;  // 3 for a call
    const char* infix;        // the operator, or the call's pattern
    const char* sympy;
    // LaTeX: the operator between its arguments (none for a pattern), or the pattern.
    const char* latexOperator;
    const char* latex;
    Algebra algebra;
    const char* dot;  // the label of its node in a tree drawing
    // The same over many cases in 256-bit vector registers, for processors with AVX2 (the same
    // values: these functions are exact in IEEE arithmetic); none where there is no such loop.
    CasesRule applyOnCasesAvx2 = nullptr;
};

namespace rules {
std::optional<double> multiply(double x, double y);
std::optional<double> add(double x, double y);
std::optional<double> subtract(double x, double y);
std::optional<double> divide(double x, double y);
std::optional<double> remainder(double x, double y);
std::optional<double> power(double x, double y);
std::optional<double> squareRoot(double x, double y);
std::optional<double> floor(double x, double y);
std::optional<double> ceiling(double x, double y);
std::optional<double> exponential(double x, double y);
std::optional<double> logarithm(double x, double y);
std::optional<double> sine(double x, double y);
std::optional<double> cosine(double x, double y);
bool multiplyOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool addOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool subtractOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool divideOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool powerOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool multiplyOnCasesAvx2(const double* __restrict x, const double* __restrict y, double* __restrict result,
                         std::int32_t cases);
bool addOnCasesAvx2(const double* __restrict x, const double* __restrict y, double* __restrict result,
                    std::int32_t cases);
bool subtractOnCasesAvx2(const double* __restrict x, const double* __restrict y, double* __restrict result,
                         std::int32_t cases);
bool divideOnCasesAvx2(const double* __restrict x, const double* __restrict y, double* __restrict result,
                       std::int32_t cases);
bool squareRootOnCasesAvx2(const double* __restrict x, const double* __restrict y, double* __restrict result,
                           std::int32_t cases);
bool squareRootOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool exponentialOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool logarithmOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
// Any scalar rule, case by case.
template <ScalarRule rule>
bool caseByCase(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases) {
    for (std::int32_t k = 0; k < cases; ++k) {
        const std::optional<double> value = rule(x[k], y ? y[k] : 0.0);
        if (!value) return false;
        result[k] = *value;
    }
    return true;
}
}  // namespace rules

namespace partials {
Partials multiply(double x, double y, double value);
Partials add(double x, double y, double value);
Partials subtract(double x, double y, double value);
Partials divide(double x, double y, double value);
Partials power(double x, double y, double value);
Partials squareRoot(double x, double y, double value);
Partials exponential(double x, double y, double value);
Partials logarithm(double x, double y, double value);
Partials sine(double x, double y, double value);
Partials cosine(double x, double y, double value);
Partials flat(double x, double y, double value);
}  // namespace partials

// Every function the evaluator knows. A function set is a selection of these, in any order;
// adding a function is one entry here.
inline constexpr std::array<Primitive, 13> knownFunctions = {{
    {'*', 2, "x × y", "the result is beyond ±1.797693e308", rules::multiply, partials::multiply, rules::multiplyOnCases, 2, "*", "*",
     " \\cdot ", nullptr, Algebra::product, "*", rules::multiplyOnCasesAvx2},
    {'+', 2, "x + y", "the result is beyond ±1.797693e308", rules::add, partials::add, rules::addOnCases, 1, "+", "+", "+", nullptr,
     Algebra::sum, "+", rules::addOnCasesAvx2},
    {'-', 2, "x − y", "the result is beyond ±1.797693e308", rules::subtract, partials::subtract, rules::subtractOnCases, 1, "-", "-", "-",
     nullptr, Algebra::difference, "-", rules::subtractOnCasesAvx2},
    {'/', 2, "x ÷ y", "y is zero, or the result is beyond the limit", rules::divide, partials::divide, rules::divideOnCases, 2, "/", "/",
     nullptr, "\\frac{#1}{#2}", Algebra::quotient, "/", rules::divideOnCasesAvx2},
    {'%', 2, "remainder of whole x by whole y, the quotient truncated toward zero (the sign of x)",
     "x or y is not whole or beyond ±2147483647, or y is 0", rules::remainder, partials::flat, rules::caseByCase<rules::remainder>, 3,
     "mod(#1,#2)",
     // The evaluator's remainder has the sign of x (the quotient truncated toward zero);
     // SymPy's Mod and a bare \bmod have the sign of y, so it is written from magnitudes.
     "(sign(#1)*Mod(Abs(#1),Abs(#2)))", nullptr,
     "\\operatorname{sgn}\\left(#1\\right)\\left(\\left|#1\\right| \\bmod \\left|#2\\right|\\right)", Algebra::opaque,
     "mod"},
    {'P', 2, "x to the power y", "x is 0 and y < 0; x < 0 and y is not whole; the result is beyond the limit",
     rules::power, partials::power, rules::powerOnCases, 3, "pow(#1,#2)", "Pow(#1,#2)", nullptr, "{@1}^{#2}", Algebra::power, "pow"},
    {'Q', 1, "square root", "x < 0", rules::squareRoot, partials::squareRoot, rules::squareRootOnCases, 3, "sqrt(#1)", "sqrt(#1)", nullptr,
     "\\sqrt{#1}", Algebra::squareRoot, "sqrt", rules::squareRootOnCasesAvx2},
    {'F', 1, "floor", "never", rules::floor, partials::flat, rules::caseByCase<rules::floor>, 3, "floor(#1)", "floor(#1)", nullptr,
     "\\lfloor #1 \\rfloor", Algebra::opaque, "floor"},
    {'T', 1, "ceiling", "never", rules::ceiling, partials::flat, rules::caseByCase<rules::ceiling>, 3, "ceil(#1)", "ceiling(#1)",
     nullptr, "\\lceil #1 \\rceil", Algebra::opaque, "ceil"},
    {'E', 1, "e to the power x", "the result is beyond the limit", rules::exponential, partials::exponential, rules::exponentialOnCases, 3,
     "exp(#1)", "exp(#1)", nullptr, "e^{#1}", Algebra::exponential, "exp"},
    {'L', 1, "natural logarithm", "x ≤ 0", rules::logarithm, partials::logarithm, rules::logarithmOnCases, 3, "ln(#1)", "log(#1)", nullptr,
     "\\ln @1", Algebra::logarithm, "ln"},
    {'S', 1, "sine", "the result is not a number (x is infinite)", rules::sine, partials::sine, rules::caseByCase<rules::sine>, 3,
     "sin(#1)", "sin(#1)", nullptr, "\\sin @1", Algebra::sine, "sin"},
    {'C', 1, "cosine", "the result is not a number (x is infinite)", rules::cosine, partials::cosine, rules::caseByCase<rules::cosine>, 3,
     "cos(#1)", "cos(#1)", nullptr, "\\cos @1", Algebra::cosine, "cos"},
}};

// By character: the place of its function in knownFunctions, or -1.
inline constexpr std::array<std::int8_t, 256> primitiveIndex = [] {
    std::array<std::int8_t, 256> index{};
    index.fill(-1);
    for (std::size_t k = 0; k < knownFunctions.size(); ++k) {
        index[static_cast<unsigned char>(knownFunctions[k].symbol)] = static_cast<std::int8_t>(k);
    }
    return index;
}();

// The known function of a symbol, or null for any other character.
constexpr const Primitive* primitiveOf(char symbol) {
    const std::int8_t index = primitiveIndex[static_cast<unsigned char>(symbol)];
    return index < 0 ? nullptr : &knownFunctions[static_cast<std::size_t>(index)];
}

// The arity of a known function's symbol, or -1 for any other character.
constexpr std::int32_t functionArity(char symbol) {
    const Primitive* primitive = primitiveOf(symbol);
    return primitive ? primitive->arity : -1;
}

// The symbols of every known function, in the table's order: "* + - / % P Q F T E L S C".
std::string knownFunctionSymbols();

// A variable's terminal: the letters a to z for the first 26 variables, then the bytes 0x80 to
// 0xFF for 128 more. Texts write such a byte 0x80 + k as the letter U+0100 + k (Latin
// Extended-A: Ā ā Ă ă ...), so that every text stays UTF-8 and a chromosome one character a cell.
inline constexpr std::size_t letterVariables = 26;
inline constexpr std::size_t mostVariables = letterVariables + 128;
constexpr bool isTerminalName(char symbol) {
    return (symbol >= 'a' && symbol <= 'z') || static_cast<unsigned char>(symbol) >= 0x80;
}
constexpr char variableSymbol(std::size_t variable) {
    return variable < letterVariables ? static_cast<char>('a' + variable)
                                      : static_cast<char>(0x80 + (variable - letterVariables));
}

// A symbol as texts write it (UTF-8), appended to `text`.
inline void appendSymbolText(std::string& text, char symbol) {
    const auto byte = static_cast<unsigned char>(symbol);
    if (byte < 0x80) {
        text.push_back(symbol);
        return;
    }
    const unsigned point = 0x100u + (byte - 0x80u);
    text.push_back(static_cast<char>(0xC0u | (point >> 6)));
    text.push_back(static_cast<char>(0x80u | (point & 0x3Fu)));
}
inline std::string symbolText(char symbol) {
    std::string text;
    appendSymbolText(text, symbol);
    return text;
}
inline std::string symbolsText(std::string_view symbols) {
    std::string text;
    for (char symbol : symbols) appendSymbolText(text, symbol);
    return text;
}

// The symbol that a character of a text (one UTF-8 character) writes, or '\0' for none.
inline char symbolOfText(std::string_view character) {
    if (character.size() == 1) return static_cast<unsigned char>(character[0]) < 0x80 ? character[0] : '\0';
    if (character.size() != 2) return '\0';
    const auto lead = static_cast<unsigned char>(character[0]);
    const auto trail = static_cast<unsigned char>(character[1]);
    const unsigned point = ((lead & 0x1Fu) << 6) | (trail & 0x3Fu);
    if ((lead & 0xE0u) != 0xC0u || (trail & 0xC0u) != 0x80u || point < 0x100u || point > 0x17Fu) return '\0';
    return static_cast<char>(0x80u + (point - 0x100u));
}

// The terminal that stands for a random numerical constant of its gene; the k-th of a gene's
// expression read breadth first takes the constant that the gene's k-th Dc cell names.
inline constexpr char constantTerminal = '?';

// The symbols of one experiment. The functions come first, with the codes 1 to F, then the
// terminals, F + 1 to F + T; code c is `characters[c - 1]`. Terminal F + 1 + v stands for
// variable v of the fitness cases; with constants the last terminal is `constantTerminal`.
struct SymbolTable {
    std::string characters;
    std::int32_t functions = 0;
    std::int32_t terminals = 0;
    std::int32_t largestArity = 0;
    // By character: the arity of every known function and of this table's terminals, -1 for
    // anything else; the variable of a terminal, -1 for anything else.
    std::array<std::int8_t, 256> arity{};
    std::array<std::int16_t, 256> variable{};
    // By character: its code in this table, 0 for a character outside it.
    std::array<SymbolCode, 256> codes{};
    // By code: its character, '\0' for 0 and the codes beyond the table.
    std::array<Symbol, 256> characterOf{};

    std::int32_t size() const { return functions + terminals; }
    bool isFunction(SymbolCode code) const { return code >= 1 && code <= functions; }
    std::int32_t arityOf(char symbol) const { return arity[static_cast<unsigned char>(symbol)]; }
    std::int32_t variableOf(char symbol) const { return variable[static_cast<unsigned char>(symbol)]; }
    bool operator==(const SymbolTable&) const = default;
};

// The table of the functions `functions` (known function symbols) and the terminals
// `terminals` (lowercase letters). The caller has checked both.
SymbolTable makeSymbolTable(std::string_view functions, std::string_view terminals);

// The character of a code, or '\0' for a code outside the table.
inline Symbol codeToSymbol(const SymbolTable& table, SymbolCode code) {
    return static_cast<std::uint32_t>(code) < table.characterOf.size() ? table.characterOf[static_cast<std::size_t>(code)]
                                                                       : '\0';
}

// The code of a character (the first table entry that holds it), or 0 for a character outside
// the table.
inline SymbolCode symbolToCode(const SymbolTable& table, Symbol symbol) {
    return table.codes[static_cast<unsigned char>(symbol)];
}

}  // namespace gep
