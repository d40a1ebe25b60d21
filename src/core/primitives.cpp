/*
 * Computes the known functions on a single case, and many of them over a whole array of cases,
 * gives their partial derivatives, and builds the symbol table of an experiment. The scalar rules
 * fix which inputs and results count as failures; the array loops report one flag for the whole
 * array, and after false the results may be partly written and must not be used. The derivative
 * functions take the value that the rule computed, so the rule has to run, and succeed, first. The
 * table knownFunctions ties these pieces together by symbol, and makeSymbolTable reads the arities
 * from it.
 */
#include "core/primitives.hpp"

#include "core/cpu.hpp"

#include <algorithm>
#include <cmath>

namespace gep {

namespace {

// A NaN fails both comparisons and an infinity fails one, so neither needs a test of its own. The
// limit lies a little below the largest double, so a few finite values are refused too.
bool withinLimit(double value) { return value >= -valueLimit && value <= valueLimit; }

// The remainder of an infinity or a NaN is NaN, which equals nothing, so neither counts as whole.
// A negative whole number gives -0.0, which does equal 0.0.
bool isWhole(double value) { return std::fmod(value, 1.0) == 0.0; }

std::optional<double> checked(double value) {
    if (!withinLimit(value)) return std::nullopt;
    return value;
}

// Whether every result lies within the value limit (and is a number).
bool allWithinLimit(const double* result, std::int32_t cases) {
    bool inside = true;
    for (std::int32_t k = 0; k < cases; ++k) inside &= result[k] >= -valueLimit && result[k] <= valueLimit;
    return inside;
}

}  // namespace

namespace rules {

std::optional<double> multiply(double x, double y) { return checked(x * y); }
std::optional<double> add(double x, double y) { return checked(x + y); }
std::optional<double> subtract(double x, double y) { return checked(x - y); }

std::optional<double> divide(double x, double y) {
    // Holds for -0.0 as well, since the two zeros compare equal.
    if (y == 0.0) return std::nullopt;
    return checked(x / y);
}

std::optional<double> remainder(double x, double y) {
    if (!isWhole(x) || !isWhole(y)) return std::nullopt;
    // Must come before the casts below, because converting a double outside the range of int32 is
    // undefined. The symmetric bound also keeps out -2147483648, whose remainder by -1 would
    // overflow.
    if (std::fabs(x) > remainderOperandLimit || std::fabs(y) > remainderOperandLimit) return std::nullopt;
    if (y == 0.0) return std::nullopt;
    // Integer remainder truncates toward zero: -7 by 3 gives -1, and 7 by -3 gives 1. A zero
    // remainder comes back as +0.0 whatever the sign of x.
    return static_cast<double>(static_cast<std::int32_t>(x) % static_cast<std::int32_t>(y));
}

std::optional<double> power(double x, double y) {
    if (x == 0.0 && y < 0) return std::nullopt;
    // A negative base has a real power only for a whole exponent: (-2)^3 gives -8, while (-8)^0.5
    // fails. An infinite exponent is not whole either, so it fails here too.
    if (x < 0 && !isWhole(y)) return std::nullopt;
    return checked(std::pow(x, y));
}

std::optional<double> squareRoot(double x, double) {
    if (x < 0) return std::nullopt;
    // Needs no limit check, as the root of a value within the limit is within it. An x of -0.0
    // passes the test above and gives -0.0.
    return std::sqrt(x);
}

std::optional<double> floor(double x, double) { return std::floor(x); }
std::optional<double> ceiling(double x, double) { return std::ceil(x); }

std::optional<double> exponential(double x, double) {
    const double result = std::exp(x);
    // Written as a negation so that a NaN fails along with an overflow: exp(710) is infinite and
    // is refused. There is no lower test, since the result is never negative; exp(-1000)
    // underflows to 0 and succeeds.
    if (!(result <= valueLimit)) return std::nullopt;
    return result;
}

std::optional<double> logarithm(double x, double) {
    // The negated form refuses zero, negative numbers and NaN in one test.
    if (!(x > 0)) return std::nullopt;
    return std::log(x);
}

std::optional<double> sine(double x, double) {
    const double result = std::sin(x);
    // Sine has no value for an infinite x and yields NaN there. Every other result lies between -1
    // and 1, so the limit need not be checked.
    if (std::isnan(result)) return std::nullopt;
    return result;
}

std::optional<double> cosine(double x, double) {
    const double result = std::cos(x);
    if (std::isnan(result)) return std::nullopt;
    return result;
}

std::optional<double> square(double x, double) { return checked(x * x); }
std::optional<double> cube(double x, double) { return checked(x * x * x); }
std::optional<double> hyperbolicTangent(double x, double) { return std::tanh(x); }
std::optional<double> absolute(double x, double) { return std::fabs(x); }

std::optional<double> arcsine(double x, double) {
    if (!(std::fabs(x) <= 1)) return std::nullopt;
    return std::asin(x);
}

std::optional<double> arccosine(double x, double) {
    if (!(std::fabs(x) <= 1)) return std::nullopt;
    return std::acos(x);
}

std::optional<double> tangent(double x, double) {
    const double result = std::tan(x);
    // Catches the NaN from an infinite x. No double falls exactly on a pole, so near π/2 the
    // result is large but finite and passes.
    if (!withinLimit(result)) return std::nullopt;
    return result;
}

std::optional<double> negation(double x, double) { return -x; }

std::optional<double> reciprocal(double x, double) {
    if (x == 0.0) return std::nullopt;
    // The check still matters after the zero test: for x = 1e-309 the quotient overflows to
    // infinity and the case fails.
    return checked(1 / x);
}

// Equal arguments give x. partials::maximum makes the same comparison, so the derivative goes to
// the argument returned here; change the two together, and likewise for the minimum.
std::optional<double> maximum(double x, double y) { return x < y ? y : x; }
std::optional<double> minimum(double x, double y) { return y < x ? y : x; }

// The arithmetic functions have loops of their own, which the compiler can vectorise; they
// compute and check exactly what the scalar rules do. Each is written once, as an inline loop,
// and compiled twice below: for the baseline instructions and for AVX2.
//
// One pass: each result, and whether all of them are within the limit (a NaN is not). The flag
// is a double that is chosen, not branched on, so that the loop runs in vector registers.
template <typename Operation>
[[gnu::always_inline]] inline bool arithmeticLoop(const double* __restrict x, const double* __restrict y,
                                                  double* __restrict result, std::int32_t cases,
                                                  Operation operation) {
    double outside = 0;
    for (std::int32_t k = 0; k < cases; ++k) {
        const double value = operation(x[k], y[k]);
        result[k] = value;
        // Once set, the flag stays set: results 2, NaN, 3 leave it at 0, 1, 1. Every case is
        // computed and stored even after a failure, and an array of zero cases succeeds.
        outside = std::fabs(value) <= valueLimit ? outside : 1.0;
    }
    return outside == 0;
}

// Forced inline so that the loop is compiled with the instruction set of the function that
// contains it. As an ordinary call it would run the same baseline code from multiplyOnCases and
// multiplyOnCasesAvx2.
[[gnu::always_inline]] inline bool multiplyLoop(const double* __restrict x, const double* __restrict y,
                                                double* __restrict result, std::int32_t cases) {
    return arithmeticLoop(x, y, result, cases, [](double a, double b) { return a * b; });
}

[[gnu::always_inline]] inline bool addLoop(const double* __restrict x, const double* __restrict y,
                                           double* __restrict result, std::int32_t cases) {
    return arithmeticLoop(x, y, result, cases, [](double a, double b) { return a + b; });
}

[[gnu::always_inline]] inline bool subtractLoop(const double* __restrict x, const double* __restrict y,
                                                double* __restrict result, std::int32_t cases) {
    return arithmeticLoop(x, y, result, cases, [](double a, double b) { return a - b; });
}

// A zero divisor fails the case; what the division gave there is never read.
[[gnu::always_inline]] inline bool divideLoop(const double* __restrict x, const double* __restrict y,
                                              double* __restrict result, std::int32_t cases) {
    double zero = 0;  // chosen, as in arithmeticLoop
    for (std::int32_t k = 0; k < cases; ++k) zero = y[k] == 0.0 ? 1.0 : zero;
    // When a divisor is zero the && skips the second loop, so nothing is written to result.
    return zero == 0 && arithmeticLoop(x, y, result, cases, [](double a, double b) { return a / b; });
}

[[gnu::always_inline]] inline bool squareRootLoop(const double* __restrict x, double* __restrict result,
                                                  std::int32_t cases) {
    double negative = 0;  // chosen, as in arithmeticLoop
    for (std::int32_t k = 0; k < cases; ++k) {
        negative = x[k] < 0 ? 1.0 : negative;
        // Taken for negative x too, where it stores a NaN; the flag, not the stored value, is what
        // reports the failure.
        result[k] = std::sqrt(x[k]);
    }
    return negative == 0;
}

// Square and cube as the products the scalar rules compute, x * x and (x * x) * x.
[[gnu::always_inline]] inline bool squareLoop(const double* __restrict x, double* __restrict result, std::int32_t cases) {
    // Passing x for both arguments is allowed despite __restrict, because the loop only reads
    // through them.
    return arithmeticLoop(x, x, result, cases, [](double a, double b) { return a * b; });
}

[[gnu::always_inline]] inline bool cubeLoop(const double* __restrict x, double* __restrict result, std::int32_t cases) {
    return arithmeticLoop(x, x, result, cases, [](double a, double) { return a * a * a; });
}

// The unnamed second argument is there to fit the CasesRule signature; it is not read, so it may
// be null.
bool squareOnCases(const double* __restrict x, const double* __restrict, double* __restrict result, std::int32_t cases) {
    return squareLoop(x, result, cases);
}

bool cubeOnCases(const double* __restrict x, const double* __restrict, double* __restrict result, std::int32_t cases) {
    return cubeLoop(x, result, cases);
}

bool multiplyOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result,
                     std::int32_t cases) {
    return multiplyLoop(x, y, result, cases);
}

bool addOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases) {
    return addLoop(x, y, result, cases);
}

bool subtractOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result,
                     std::int32_t cases) {
    return subtractLoop(x, y, result, cases);
}

bool divideOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result,
                   std::int32_t cases) {
    return divideLoop(x, y, result, cases);
}

bool powerOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result,
                  std::int32_t cases) {
    for (std::int32_t k = 0; k < cases; ++k) {
        // The same domain tests as in the scalar power. The first failing case ends the loop, with
        // only the earlier results written; overflow is left to the single pass over the results
        // at the end.
        if ((x[k] == 0.0 && y[k] < 0) || (x[k] < 0 && !isWhole(y[k]))) return false;
        result[k] = std::pow(x[k], y[k]);
    }
    return allWithinLimit(result, cases);
}

bool squareRootOnCases(const double* __restrict x, const double* __restrict, double* __restrict result,
                       std::int32_t cases) {
    return squareRootLoop(x, result, cases);
}

// The same loops compiled for AVX2 (plain copies where the build has no AVX2 kernels; they are
// then never chosen).
#if GEP_AVX2_KERNELS
#define GEP_AVX2_TARGET [[gnu::target("avx2")]]
#else
#define GEP_AVX2_TARGET
#endif

// May be called only on a processor that has AVX2, as the compiler is free to use those
// instructions anywhere in the body. The same holds for the other functions with this suffix.
GEP_AVX2_TARGET bool multiplyOnCasesAvx2(const double* __restrict x, const double* __restrict y,
                                         double* __restrict result, std::int32_t cases) {
    return multiplyLoop(x, y, result, cases);
}

GEP_AVX2_TARGET bool addOnCasesAvx2(const double* __restrict x, const double* __restrict y, double* __restrict result,
                                    std::int32_t cases) {
    return addLoop(x, y, result, cases);
}

GEP_AVX2_TARGET bool subtractOnCasesAvx2(const double* __restrict x, const double* __restrict y,
                                         double* __restrict result, std::int32_t cases) {
    return subtractLoop(x, y, result, cases);
}

GEP_AVX2_TARGET bool divideOnCasesAvx2(const double* __restrict x, const double* __restrict y,
                                       double* __restrict result, std::int32_t cases) {
    return divideLoop(x, y, result, cases);
}

GEP_AVX2_TARGET bool squareRootOnCasesAvx2(const double* __restrict x, const double* __restrict,
                                           double* __restrict result, std::int32_t cases) {
    return squareRootLoop(x, result, cases);
}

GEP_AVX2_TARGET bool squareOnCasesAvx2(const double* __restrict x, const double* __restrict, double* __restrict result,
                                       std::int32_t cases) {
    return squareLoop(x, result, cases);
}

GEP_AVX2_TARGET bool cubeOnCasesAvx2(const double* __restrict x, const double* __restrict, double* __restrict result,
                                     std::int32_t cases) {
    return cubeLoop(x, result, cases);
}

#undef GEP_AVX2_TARGET

bool exponentialOnCases(const double* __restrict x, const double* __restrict, double* __restrict result,
                        std::int32_t cases) {
    for (std::int32_t k = 0; k < cases; ++k) {
        const double value = std::exp(x[k]);
        // Tested before the store, so result holds valid values up to the failing case and is
        // untouched from there on.
        if (!(value <= valueLimit)) return false;
        result[k] = value;
    }
    return true;
}

bool logarithmOnCases(const double* __restrict x, const double* __restrict, double* __restrict result,
                      std::int32_t cases) {
    for (std::int32_t k = 0; k < cases; ++k) {
        if (!(x[k] > 0)) return false;
        result[k] = std::log(x[k]);
    }
    return true;
}

}  // namespace rules

std::string knownFunctionSymbols() {
    std::string symbols;
    for (const Primitive& primitive : knownFunctions) {
        // The separator goes before each symbol but the first, which leaves no space at the end.
        if (!symbols.empty()) symbols += ' ';
        symbols += primitive.symbol;
    }
    return symbols;
}

SymbolTable makeSymbolTable(std::u32string_view functions, std::u32string_view terminals) {
    SymbolTable table;
    // Functions go before terminals because codes are positions plus one, and isFunction only
    // compares a code with the number of functions. With functions "+*" and terminals "ab?", + is
    // 1, * is 2, a is 3, b is 4 and ? is 5.
    table.characters.assign(functions);
    table.characters.append(terminals);
    table.functions = static_cast<std::int32_t>(functions.size());
    table.terminals = static_cast<std::int32_t>(terminals.size());
    table.arity.fill(-1);
    table.variable.fill(-1);
    // Covers every known function, not just the selected ones, so an arity does not show that a
    // symbol belongs to this table; a nonzero code does.
    for (const Primitive& primitive : knownFunctions) {
        table.arity[static_cast<unsigned char>(primitive.symbol)] = static_cast<std::int8_t>(primitive.arity);
    }
    std::size_t wide = 0;
    for (Symbol terminal : terminals) {
        // Sizes the wide tables by the highest slot in use: U+0102 has slot 2 and needs three
        // entries. A character that is no variable's terminal has slot SIZE_MAX and would index
        // outside them, which is why the terminals must be checked beforehand.
        if (terminal >= 0x80) wide = std::max(wide, SymbolTable::wideSlot(terminal) + 1);
    }
    table.wideVariable.assign(wide, -1);
    table.wideCodes.assign(wide, 0);
    // One entry more than there are characters, so that code 0, which means none, can be looked up
    // as well.
    table.characterOf.assign(table.characters.size() + 1, 0);
    // Runs backwards so that the first of several equal characters writes its code last and keeps
    // it: in "++a" the symbol + ends with code 1. Testing before decrementing lets the unsigned
    // index stop at 0, also for an empty table.
    for (std::size_t entry = table.characters.size(); entry-- > 0;) {
        const Symbol symbol = table.characters[entry];
        const auto code = static_cast<SymbolCode>(entry + 1);
        if (symbol < 0x80) {
            table.codes[symbol] = code;
        } else {
            table.wideCodes[SymbolTable::wideSlot(symbol)] = code;
        }
        table.characterOf[entry + 1] = symbol;
    }
    for (Symbol function : functions) table.largestArity = std::max(table.largestArity, functionArity(function));
    for (std::size_t v = 0; v < terminals.size(); ++v) {
        const Symbol terminal = terminals[v];
        // The variable is the position among the terminals, not the place of the letter in the
        // alphabet: with terminals "ac", c is variable 1. The constant's terminal belongs to no
        // variable and keeps -1.
        const std::int32_t variable = terminal == constantTerminal ? -1 : static_cast<std::int32_t>(v);
        if (terminal < 0x80) {
            table.arity[terminal] = 0;
            table.variable[terminal] = variable;
        } else {
            // No arity is stored for these; arityOf infers 0 from a variable that is not negative.
            table.wideVariable[SymbolTable::wideSlot(terminal)] = variable;
        }
    }
    return table;
}

namespace partials {
Partials multiply(double x, double y, double) { return {y, x}; }
Partials add(double, double, double) { return {1, 1}; }
Partials subtract(double, double, double) { return {1, -1}; }
// The second is -x / y^2 rewritten with the quotient at hand: for x = 6, y = 2 the value is 3, and
// the partials are 0.5 and -1.5.
Partials divide(double, double y, double value) { return {1 / y, -value / y}; }
Partials power(double x, double y, double value) {
    // y x^(y - 1), and x^y ln x where the logarithm is defined.
    return {y * std::pow(x, y - 1), x > 0 ? value * std::log(x) : 0.0};
}
// 1 / (2 sqrt(x)) through the known root: x = 16 has value 4 and gives 0.125. At x = 0 the slope
// is infinite, and 0 stands in for it.
Partials squareRoot(double, double, double value) { return {value > 0 ? 0.5 / value : 0.0, 0}; }
Partials exponential(double, double, double value) { return {value, 0}; }
Partials logarithm(double x, double, double) { return {1 / x, 0}; }
Partials sine(double x, double, double) { return {std::cos(x), 0}; }
Partials cosine(double x, double, double) { return {-std::sin(x), 0}; }
Partials square(double x, double, double) { return {2 * x, 0}; }
Partials cube(double x, double, double) { return {3 * (x * x), 0}; }
// Uses the identity 1 - tanh(x)^2, which spares a second call; the tangent below does the same
// with 1 + tan(x)^2.
Partials hyperbolicTangent(double, double, double value) { return {1 - value * value, 0}; }
// The slope jumps from -1 to 1 at zero, where 0 is given.
Partials absolute(double x, double, double) { return {x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0, 0}; }
// 1 / sqrt(1 - x^2), and 0 at the ends of the domain, where it has no finite value.
Partials arcsine(double x, double, double) {
    // For x = 0.6 the root is about 0.8 and the slope about 1.25; the arccosine has the same slope
    // negated.
    const double root = std::sqrt(1 - x * x);
    return {root > 0 ? 1 / root : 0.0, 0};
}
Partials arccosine(double x, double, double) {
    const double root = std::sqrt(1 - x * x);
    return {root > 0 ? -1 / root : 0.0, 0};
}
Partials tangent(double, double, double value) { return {1 + value * value, 0}; }
Partials negation(double, double, double) { return {-1, 0}; }
// -1 / x^2 is minus the square of the value: x = 4 has value 0.25 and gives -0.0625.
Partials reciprocal(double, double, double value) { return {-(value * value), 0}; }
// The argument that gives the value; the first where they are equal.
Partials maximum(double x, double y, double) { return x < y ? Partials{0, 1} : Partials{1, 0}; }
Partials minimum(double x, double y, double) { return y < x ? Partials{0, 1} : Partials{1, 0}; }
// Serves floor and ceiling, which are constant between their steps, and the remainder, which is
// defined on whole numbers only.
Partials flat(double, double, double) { return {0, 0}; }
}  // namespace partials

}  // namespace gep
