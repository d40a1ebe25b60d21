#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace gep {

using SymbolCode = std::int32_t;
// A symbol is the character that texts write for it (a Unicode code point): a function's ASCII
// character, a variable's letter (see variableSymbol), `constantTerminal`; 0 is none.
using Symbol = char32_t;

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
enum class Algebra {
    sum, difference, product, quotient, power, squareRoot, exponential, logarithm, sine, cosine,
    square, cube, hyperbolicTangent, absolute, arcsine, arccosine, tangent, negation, reciprocal,
    opaque
};

// Everything about one function, in one place: the evaluator, the formula writers and the tree
// drawing read it here. In the text patterns, #1 and #2 are the arguments as they are, @1 and
// @2 the arguments grouped (in parentheses unless a single symbol).
struct Primitive {
    char symbol;
    // The name the field gives it (as the common libraries of symbolic regression spell it), which
    // settings take beside the symbol.
    const char* name;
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
std::optional<double> square(double x, double y);
std::optional<double> cube(double x, double y);
std::optional<double> hyperbolicTangent(double x, double y);
std::optional<double> absolute(double x, double y);
std::optional<double> arcsine(double x, double y);
std::optional<double> arccosine(double x, double y);
std::optional<double> tangent(double x, double y);
std::optional<double> negation(double x, double y);
std::optional<double> reciprocal(double x, double y);
std::optional<double> maximum(double x, double y);
std::optional<double> minimum(double x, double y);
bool squareOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool cubeOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases);
bool squareOnCasesAvx2(const double* __restrict x, const double* __restrict y, double* __restrict result,
                       std::int32_t cases);
bool cubeOnCasesAvx2(const double* __restrict x, const double* __restrict y, double* __restrict result,
                     std::int32_t cases);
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
Partials square(double x, double y, double value);
Partials cube(double x, double y, double value);
Partials hyperbolicTangent(double x, double y, double value);
Partials absolute(double x, double y, double value);
Partials arcsine(double x, double y, double value);
Partials arccosine(double x, double y, double value);
Partials tangent(double x, double y, double value);
Partials negation(double x, double y, double value);
Partials reciprocal(double x, double y, double value);
Partials maximum(double x, double y, double value);
Partials minimum(double x, double y, double value);
Partials flat(double x, double y, double value);
}  // namespace partials

// Every function the evaluator knows. A function set is a selection of these, in any order;
// adding a function is one entry here.
inline constexpr std::array<Primitive, 24> knownFunctions = {{
    {'*', "mul", 2, "x × y", "the result is beyond ±1.797693e308", rules::multiply, partials::multiply, rules::multiplyOnCases, 2, "*", "*",
     " \\cdot ", nullptr, Algebra::product, "×", rules::multiplyOnCasesAvx2},
    {'+', "add", 2, "x + y", "the result is beyond ±1.797693e308", rules::add, partials::add, rules::addOnCases, 1, "+", "+", "+", nullptr,
     Algebra::sum, "+", rules::addOnCasesAvx2},
    {'-', "sub", 2, "x − y", "the result is beyond ±1.797693e308", rules::subtract, partials::subtract, rules::subtractOnCases, 1, "-", "-", "-",
     nullptr, Algebra::difference, "−", rules::subtractOnCasesAvx2},
    {'/', "div", 2, "x ÷ y", "y is zero, or the result is beyond the limit", rules::divide, partials::divide, rules::divideOnCases, 2, "/", "/",
     nullptr, "\\frac{#1}{#2}", Algebra::quotient, "÷", rules::divideOnCasesAvx2},
    {'%', "mod", 2, "remainder of whole x by whole y, the quotient truncated toward zero (the sign of x)",
     "x or y is not whole or beyond ±2147483647, or y is 0", rules::remainder, partials::flat, rules::caseByCase<rules::remainder>, 3,
     "mod(#1,#2)",
     // The evaluator's remainder has the sign of x (the quotient truncated toward zero);
     // SymPy's Mod and a bare \bmod have the sign of y, so it is written from magnitudes.
     "(sign(#1)*Mod(Abs(#1),Abs(#2)))", nullptr,
     "\\operatorname{sgn}\\left(#1\\right)\\left(\\left|#1\\right| \\bmod \\left|#2\\right|\\right)", Algebra::opaque,
     "mod"},
    {'P', "pow", 2, "x to the power y", "x is 0 and y < 0; x < 0 and y is not whole; the result is beyond the limit",
     rules::power, partials::power, rules::powerOnCases, 3, "pow(#1,#2)", "Pow(#1,#2)", nullptr, "{@1}^{#2}", Algebra::power, "pow"},
    {'Q', "sqrt", 1, "square root", "x < 0", rules::squareRoot, partials::squareRoot, rules::squareRootOnCases, 3, "sqrt(#1)", "sqrt(#1)", nullptr,
     "\\sqrt{#1}", Algebra::squareRoot, "sqrt", rules::squareRootOnCasesAvx2},
    {'F', "floor", 1, "floor", "never", rules::floor, partials::flat, rules::caseByCase<rules::floor>, 3, "floor(#1)", "floor(#1)", nullptr,
     "\\lfloor #1 \\rfloor", Algebra::opaque, "floor"},
    {'T', "ceil", 1, "ceiling", "never", rules::ceiling, partials::flat, rules::caseByCase<rules::ceiling>, 3, "ceil(#1)", "ceiling(#1)",
     nullptr, "\\lceil #1 \\rceil", Algebra::opaque, "ceil"},
    {'E', "exp", 1, "e to the power x", "the result is beyond the limit", rules::exponential, partials::exponential, rules::exponentialOnCases, 3,
     "exp(#1)", "exp(#1)", nullptr, "e^{#1}", Algebra::exponential, "exp"},
    {'L', "log", 1, "natural logarithm", "x ≤ 0", rules::logarithm, partials::logarithm, rules::logarithmOnCases, 3, "ln(#1)", "log(#1)", nullptr,
     "\\ln @1", Algebra::logarithm, "ln"},
    {'S', "sin", 1, "sine", "the result is not a number (x is infinite)", rules::sine, partials::sine, rules::caseByCase<rules::sine>, 3,
     "sin(#1)", "sin(#1)", nullptr, "\\sin @1", Algebra::sine, "sin"},
    {'C', "cos", 1, "cosine", "the result is not a number (x is infinite)", rules::cosine, partials::cosine, rules::caseByCase<rules::cosine>, 3,
     "cos(#1)", "cos(#1)", nullptr, "\\cos @1", Algebra::cosine, "cos"},
    {'W', "square", 1, "x × x", "the result is beyond the limit", rules::square, partials::square, rules::squareOnCases, 3, "@1^2",
     "@1**2", nullptr, "{@1}^{2}", Algebra::square, "square", rules::squareOnCasesAvx2},
    {'K', "cube", 1, "x × x × x", "the result is beyond the limit", rules::cube, partials::cube, rules::cubeOnCases, 3, "@1^3",
     "@1**3", nullptr, "{@1}^{3}", Algebra::cube, "cube", rules::cubeOnCasesAvx2},
    {'H', "tanh", 1, "hyperbolic tangent", "never", rules::hyperbolicTangent, partials::hyperbolicTangent,
     rules::caseByCase<rules::hyperbolicTangent>, 3, "tanh(#1)", "tanh(#1)", nullptr, "\\tanh @1", Algebra::hyperbolicTangent, "tanh"},
    {'A', "abs", 1, "absolute value", "never", rules::absolute, partials::absolute, rules::caseByCase<rules::absolute>, 3, "abs(#1)",
     "Abs(#1)", nullptr, "\\left|#1\\right|", Algebra::absolute, "abs"},
    {'I', "asin", 1, "arcsine", "|x| > 1", rules::arcsine, partials::arcsine, rules::caseByCase<rules::arcsine>, 3, "asin(#1)",
     "asin(#1)", nullptr, "\\arcsin @1", Algebra::arcsine, "asin"},
    {'J', "acos", 1, "arccosine", "|x| > 1", rules::arccosine, partials::arccosine, rules::caseByCase<rules::arccosine>, 3,
     "acos(#1)", "acos(#1)", nullptr, "\\arccos @1", Algebra::arccosine, "acos"},
    {'N', "tan", 1, "tangent", "the result is not a number (x is infinite)", rules::tangent, partials::tangent,
     rules::caseByCase<rules::tangent>, 3, "tan(#1)", "tan(#1)", nullptr, "\\tan @1", Algebra::tangent, "tan"},
    {'G', "neg", 1, "−x", "never", rules::negation, partials::negation, rules::caseByCase<rules::negation>, 3, "(-@1)", "(-@1)",
     nullptr, "\\left(-@1\\right)", Algebra::negation, "neg"},
    {'V', "inv", 1, "1 ÷ x", "x is zero, or the result is beyond the limit", rules::reciprocal, partials::reciprocal,
     rules::caseByCase<rules::reciprocal>, 3, "(1/@1)", "(1/@1)", nullptr, "\\frac{1}{#1}", Algebra::reciprocal, "inv"},
    {'X', "max", 2, "the larger of x and y", "never", rules::maximum, partials::maximum, rules::caseByCase<rules::maximum>, 3,
     "max(#1,#2)", "Max(#1,#2)", nullptr, "\\max\\left(#1, #2\\right)", Algebra::opaque, "max"},
    {'Y', "min", 2, "the smaller of x and y", "never", rules::minimum, partials::minimum, rules::caseByCase<rules::minimum>, 3,
     "min(#1,#2)", "Min(#1,#2)", nullptr, "\\min\\left(#1, #2\\right)", Algebra::opaque, "min"},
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
constexpr const Primitive* primitiveOf(Symbol symbol) {
    if (symbol >= 0x80) return nullptr;
    const std::int8_t index = primitiveIndex[static_cast<unsigned char>(symbol)];
    return index < 0 ? nullptr : &knownFunctions[static_cast<std::size_t>(index)];
}

// The arity of a known function's symbol, or -1 for any other character.
constexpr std::int32_t functionArity(Symbol symbol) {
    const Primitive* primitive = primitiveOf(symbol);
    return primitive ? primitive->arity : -1;
}

// The symbols of every known function, in the table's order: "* + - / % P Q F T E L S C W K ...".
std::string knownFunctionSymbols();

// A variable's terminal: the letters a to z for the first 26 variables, then the 128 letters of
// Latin Extended-A (U+0100 Ā to U+017F ſ), then the characters from U+4E00 (the CJK ideographs)
// up to U+10FFFF, the surrogates U+D800 to U+DFFF left out. A chromosome stays one character a
// cell and every text UTF-8; the number of variables is bounded by memory long before by these.
inline constexpr std::size_t letterVariables = 26;
inline constexpr std::size_t latinVariables = letterVariables + 128;
inline constexpr Symbol wideStart = 0x4E00;
inline constexpr Symbol surrogatesStart = 0xD800;
inline constexpr Symbol surrogatesEnd = 0xE000;  // the first character after them
inline constexpr Symbol lastCharacter = 0x10FFFF;
inline constexpr std::size_t mostVariables =
    latinVariables + (surrogatesStart - wideStart) + (lastCharacter + 1 - surrogatesEnd);

// The variable whose terminal is `symbol` in column order (the inverse of variableSymbol), or -1
// for a character that is no variable's terminal.
constexpr std::int64_t variableOrdinal(Symbol symbol) {
    if (symbol >= 'a' && symbol <= 'z') return symbol - 'a';
    if (symbol >= 0x100 && symbol <= 0x17F) return static_cast<std::int64_t>(letterVariables) + (symbol - 0x100);
    if (symbol >= wideStart && symbol < surrogatesStart) return static_cast<std::int64_t>(latinVariables) + (symbol - wideStart);
    if (symbol >= surrogatesEnd && symbol <= lastCharacter) {
        return static_cast<std::int64_t>(latinVariables) + (surrogatesStart - wideStart) + (symbol - surrogatesEnd);
    }
    return -1;
}
constexpr bool isTerminalName(Symbol symbol) { return variableOrdinal(symbol) >= 0; }
constexpr Symbol variableSymbol(std::size_t variable) {
    if (variable < letterVariables) return static_cast<Symbol>('a' + variable);
    if (variable < latinVariables) return static_cast<Symbol>(0x100 + (variable - letterVariables));
    const std::size_t wide = variable - latinVariables;
    if (wide < surrogatesStart - wideStart) return static_cast<Symbol>(wideStart + wide);
    return static_cast<Symbol>(surrogatesEnd + (wide - (surrogatesStart - wideStart)));
}

// A symbol as texts write it (UTF-8), appended to `text`.
inline void appendSymbolText(std::string& text, Symbol symbol) {
    const auto point = static_cast<std::uint32_t>(symbol);
    const auto byte = [&](std::uint32_t value) { text.push_back(static_cast<char>(value)); };
    if (point < 0x80) {
        byte(point);
    } else if (point < 0x800) {
        byte(0xC0u | (point >> 6));
        byte(0x80u | (point & 0x3Fu));
    } else if (point < 0x10000) {
        byte(0xE0u | (point >> 12));
        byte(0x80u | ((point >> 6) & 0x3Fu));
        byte(0x80u | (point & 0x3Fu));
    } else {
        byte(0xF0u | (point >> 18));
        byte(0x80u | ((point >> 12) & 0x3Fu));
        byte(0x80u | ((point >> 6) & 0x3Fu));
        byte(0x80u | (point & 0x3Fu));
    }
}
inline std::string symbolText(Symbol symbol) {
    std::string text;
    appendSymbolText(text, symbol);
    return text;
}
inline std::string symbolsText(std::u32string_view symbols) {
    std::string text;
    for (Symbol symbol : symbols) appendSymbolText(text, symbol);
    return text;
}
// Symbols of ASCII characters only, as symbols.
inline std::u32string asciiSymbols(std::string_view characters) {
    return {characters.begin(), characters.end()};
}

// The symbol that a character of a text (one UTF-8 character) writes: an ASCII character or a
// variable's terminal, or 0 for anything else (and for text that is not one UTF-8 character in
// its shortest form).
inline Symbol symbolOfText(std::string_view character) {
    const std::optional<char32_t> point = codePointOf(character);
    if (!point) return 0;
    return *point < 0x80 || isTerminalName(*point) ? *point : 0;
}

// The terminal that stands for a random numerical constant of its gene; the k-th of a gene's
// expression read breadth first takes the constant that the gene's k-th Dc cell names.
inline constexpr Symbol constantTerminal = U'?';

// The symbols of one experiment. The functions come first, with the codes 1 to F, then the
// terminals, F + 1 to F + T; code c is `characters[c - 1]`. Terminal F + 1 + v stands for
// variable v of the fitness cases; with constants the last terminal is `constantTerminal`.
struct SymbolTable {
    std::u32string characters;
    std::int32_t functions = 0;
    std::int32_t terminals = 0;
    std::int32_t largestArity = 0;
    // By ASCII character: the arity of every known function and of this table's terminals, -1 for
    // anything else; the variable of a terminal, -1 for anything else; its code in this table, 0
    // for a character outside it.
    std::array<std::int8_t, 128> arity{};
    std::array<std::int32_t, 128> variable{};
    std::array<SymbolCode, 128> codes{};
    // The same for the terminals beyond ASCII, by their variableOrdinal less letterVariables:
    // the variable, -1 for none (arity 0 where there is one); the code.
    std::vector<std::int32_t> wideVariable;
    std::vector<SymbolCode> wideCodes;
    // By code: its character, 0 for code 0.
    std::vector<Symbol> characterOf;

    std::int32_t size() const { return functions + terminals; }
    bool isFunction(SymbolCode code) const { return code >= 1 && code <= functions; }
    std::int32_t arityOf(Symbol symbol) const {
        if (symbol < 0x80) return arity[symbol];
        return variableOf(symbol) >= 0 ? 0 : -1;
    }
    std::int32_t variableOf(Symbol symbol) const {
        if (symbol < 0x80) return variable[symbol];
        const std::size_t wide = wideSlot(symbol);
        return wide < wideVariable.size() ? wideVariable[wide] : -1;
    }
    SymbolCode codeOf(Symbol symbol) const {
        if (symbol < 0x80) return codes[symbol];
        const std::size_t wide = wideSlot(symbol);
        return wide < wideCodes.size() ? wideCodes[wide] : 0;
    }
    // The place of a terminal beyond ASCII in the wide tables (past their end for anything else).
    static std::size_t wideSlot(Symbol symbol) {
        const std::int64_t ordinal = variableOrdinal(symbol);
        return ordinal < static_cast<std::int64_t>(letterVariables) ? SIZE_MAX
                                                                     : static_cast<std::size_t>(ordinal) - letterVariables;
    }
    bool operator==(const SymbolTable&) const = default;
};

// The table of the functions `functions` (known function symbols) and the terminals
// `terminals` (variables' terminals and `constantTerminal`). The caller has checked both.
SymbolTable makeSymbolTable(std::u32string_view functions, std::u32string_view terminals);

// The character of a code, or 0 for a code outside the table.
inline Symbol codeToSymbol(const SymbolTable& table, SymbolCode code) {
    return static_cast<std::uint32_t>(code) < table.characterOf.size() ? table.characterOf[static_cast<std::size_t>(code)] : 0;
}

// The code of a character (the first table entry that holds it), or 0 for a character outside
// the table.
inline SymbolCode symbolToCode(const SymbolTable& table, Symbol symbol) { return table.codeOf(symbol); }

}  // namespace gep
