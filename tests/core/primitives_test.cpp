#include "core/primitives.hpp"

#include "core/cpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <limits>
#include <vector>

namespace gep {
namespace {

// Every function of the table gives the same on many cases at once as case by case, to the last
// bit, and fails on a block exactly when it fails on one of its cases.
TEST(Primitives, EveryFunctionGivesTheSameOnManyCasesAsOnOne) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {0.0,  -0.0, 1,    -1,   2.5,    -2.5,  3,     7,      -7,     0.5,
                                        1e-300, 1e300, -1e300, 709, 710, 2147483647, 3e9, 1.797693e308, inf, -inf};
    for (const Primitive& primitive : knownFunctions) {
        SCOPED_TRACE(std::string(1, primitive.symbol));
        for (double x : values) {
            for (double y : values) {
                const std::optional<double> one = primitive.apply(x, y);
                // The case among 37 cases that all succeed, first, in the middle and last, so
                // that vector loops meet it in their body and in their remainder; by the plain
                // loop, and by the AVX2 loop where there is one and the processor has AVX2.
                const double filler = primitive.apply(2.0, 1.0) ? 2.0 : 0.5;
                ASSERT_TRUE(primitive.apply(filler, 1.0));
                std::vector<double> xs(37, filler), ys(37, 1.0);
                for (std::size_t at : {0, 20, 36}) {
                    xs[at] = x;
                    ys[at] = y;
                }
                std::vector<CasesRule> rules = {primitive.applyOnCases};
                if (primitive.applyOnCasesAvx2 && bestSimdTarget() == SimdTarget::avx2) {
                    rules.push_back(primitive.applyOnCasesAvx2);
                }
                for (const CasesRule rule : rules) {
                    std::vector<double> results(37);
                    const bool many = rule(xs.data(), primitive.arity == 2 ? ys.data() : nullptr, results.data(), 37);
                    EXPECT_EQ(many, one.has_value()) << x << ", " << y;
                    if (!one || !many) continue;
                    for (std::size_t at : {0, 20, 36}) {
                        EXPECT_EQ(std::memcmp(&results[at], &*one, sizeof(double)), 0) << x << ", " << y << " at " << at;
                    }
                }
            }
        }
        EXPECT_EQ(primitiveOf(primitive.symbol), &primitive);
        EXPECT_EQ(functionArity(primitive.symbol), primitive.arity);
        EXPECT_TRUE(primitive.arity == 1 || primitive.arity == 2);
        EXPECT_FALSE(isTerminalName(primitive.symbol)) << "a function's symbol must not be a terminal's";
    }
    EXPECT_EQ(primitiveOf('a'), nullptr);
    EXPECT_EQ(functionArity('a'), -1);
}

// The functions beyond arithmetic and the elementary functions: their values, and the cases
// where each fails (beyond the limit, outside its domain).
TEST(Primitives, FieldFunctionsHaveTheirValuesAndDomains) {
    const double pi = std::acos(-1.0);
    struct Case {
        char symbol;
        double x, y;
        std::optional<double> value;
    };
    const Case cases[] = {
        {'W', -3, 0, 9},           {'W', 1e155, 0, std::nullopt}, {'K', -2, 0, -8},
        {'K', 1e103, 0, std::nullopt}, {'K', -1e103, 0, std::nullopt}, {'H', 0.5, 0, std::tanh(0.5)},
        {'H', 1e300, 0, 1},        {'A', -2.5, 0, 2.5},           {'A', -0.0, 0, 0},
        {'I', 1, 0, pi / 2},       {'I', -0.5, 0, std::asin(-0.5)}, {'I', 1.0000000000000002, 0, std::nullopt},
        {'J', -1, 0, pi},          {'J', 0, 0, pi / 2},           {'J', -1.5, 0, std::nullopt},
        {'N', 0.25, 0, std::tan(0.25)}, {'N', 1e300, 0, std::tan(1e300)}, {'G', 3, 0, -3},
        {'V', 4, 0, 0.25},         {'V', 0, 0, std::nullopt},     {'V', -0.0, 0, std::nullopt},
        {'V', 1e-310, 0, std::nullopt}, {'X', 2, 3, 3},           {'X', -1, -4, -1},
        {'Y', 2, 3, 2},            {'Y', -1, -4, -4},
    };
    for (const Case& c : cases) {
        const Primitive* primitive = primitiveOf(c.symbol);
        ASSERT_NE(primitive, nullptr) << c.symbol;
        const std::optional<double> value = primitive->apply(c.x, c.y);
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.symbol << " at " << c.x;
        if (value) {
            EXPECT_EQ(*value, *c.value) << c.symbol << " at " << c.x;
        }
    }
}

// The symbols of a set are coded in the order they are listed, whatever that order.
TEST(Primitives, CodesFollowTheOrderOfTheSet) {
    const SymbolTable table = makeSymbolTable(U"SC+*", U"ab");
    EXPECT_EQ(symbolToCode(table, 'S'), 1);
    EXPECT_EQ(symbolToCode(table, 'C'), 2);
    EXPECT_EQ(symbolToCode(table, '*'), 4);
    EXPECT_EQ(symbolToCode(table, 'b'), 6);
    EXPECT_EQ(table.largestArity, 2);
    EXPECT_EQ(knownFunctionSymbols(), "* + - / % P Q F T E L S C W K H A I J N G V X Y");
}

// Every function's partial derivatives, which fitting carries through expressions, agree with
// central differences of its own rule wherever the rule is defined around the point (floor,
// ceiling and the remainder are flat between their jumps).
TEST(Primitives, PartialDerivativesAgreeWithFiniteDifferences) {
    const double xs[] = {-2.3, -0.7, 0.4, 1.3, 2.9, 6.1};
    const double ys[] = {-1.7, 0.6, 1.9, 3.2};
    for (const Primitive& primitive : knownFunctions) {
        SCOPED_TRACE(std::string(1, primitive.symbol));
        int checked = 0;
        for (const double x : xs) {
            for (const double y : primitive.arity == 2 ? std::vector<double>(std::begin(ys), std::end(ys))
                                                       : std::vector<double>{0.0}) {
                const std::optional<double> value = primitive.apply(x, y);
                if (!value) continue;
                const Partials exact = primitive.partials(x, y, *value);
                const auto difference = [&](double dx, double dy) -> std::optional<double> {
                    const double h = 1e-6 * std::max(1.0, std::fabs(dx != 0 ? x : y));
                    const std::optional<double> up = primitive.apply(x + dx * h, y + dy * h);
                    const std::optional<double> down = primitive.apply(x - dx * h, y - dy * h);
                    if (!up || !down) return std::nullopt;
                    return (*up - *down) / (2 * h);
                };
                const auto expectClose = [&](std::optional<double> estimate, double derivative, const char* which) {
                    if (!estimate) return;
                    EXPECT_NEAR(derivative, *estimate, 1e-5 * std::max(1.0, std::fabs(*estimate)))
                        << which << " at x = " << x << ", y = " << y;
                    ++checked;
                };
                expectClose(difference(1, 0), exact.dx, "d/dx");
                if (primitive.arity == 2) expectClose(difference(0, 1), exact.dy, "d/dy");
            }
        }
        // The remainder is defined on whole numbers only, where a difference cannot be taken.
        if (primitive.symbol != '%') {
            EXPECT_GT(checked, 0);
        }
    }
}

}  // namespace
}  // namespace gep
