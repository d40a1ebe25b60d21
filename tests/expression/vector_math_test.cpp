#include "expression/vector_math.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace gep {
namespace {

// How many representable doubles lie between a and b (0 when both are the same number).
std::int64_t unitsApart(double a, double b) {
    const auto ordered = [](double value) {
        const auto bits = std::bit_cast<std::int64_t>(value);
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    return std::llabs(ordered(a) - ordered(b));
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double smallest = std::numeric_limits<double>::denorm_min();

// Every function with a vector rule, against its scalar rule: on each argument alone, it fails
// exactly where the scalar rule fails, and otherwise gives a value within two units in the last
// place of the standard library's (each is within one of the exact value); on all of them at
// once, each case has the value it has alone, wherever it lies among them.
TEST(VectorRules, FailWhereTheScalarRulesFailAndAgreeToTheLastPlaces) {
    if (!vectorRuleOf('S')) GTEST_SKIP() << "no vector math library on this build or processor";
    std::vector<double> first = {0.0, -0.0, 1.0, -1.0, 0.5, 3.141592653589793, -7.5, 1e-300, smallest, -smallest,
                                 2.2e-308, 1e22, -1e300, 1e11, 9.9e11, 1e12, -3e13, 1e14, 2e15, 1e16, 709.78, 709.79, -708.4, -745.2, -746.0, 1e308, infinity,
                                 -infinity, notANumber, 2.0, -2.0, 0.1, 1e6, 123456.789, -3.0};
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> spread(-40.0, 40.0);
    for (int k = 0; k < 4000; ++k) first.push_back(k % 2 ? spread(random) : std::exp(spread(random) * (k % 3 ? 1 : 8)) * (k % 4 ? 1 : -1));
    std::vector<double> second(first.size());
    for (std::size_t k = 0; k < second.size(); ++k) {
        // Whole exponents, halves, negatives and the edges, against every kind of base.
        const double choices[] = {2.0, -3.0, 0.5, -0.5, 0.0, 1e3, -1e3, 7.25, infinity, notANumber, 1.0, -1.0};
        second[k] = k < 40 ? choices[k % 12] : spread(random) / 4;
    }
    for (const char symbol : {'S', 'C', 'E', 'L', 'P'}) {
        const CasesRule vector = vectorRuleOf(symbol);
        ASSERT_NE(vector, nullptr) << symbol;
        const Primitive& primitive = *primitiveOf(symbol);
        const bool binary = primitive.arity == 2;
        std::vector<double> valid, validSecond, expected;
        for (std::size_t k = 0; k < first.size(); ++k) {
            const double x = first[k];
            const double y = binary ? second[k] : 0.0;
            const std::optional<double> exact = primitive.apply(x, y);
            double value = 0;
            const bool computed = vector(&x, binary ? &y : nullptr, &value, 1);
            ASSERT_EQ(computed, exact.has_value()) << symbol << '(' << x << ", " << y << ") = " << value;
            if (!exact) continue;
            EXPECT_LE(unitsApart(value, *exact), 2) << symbol << '(' << x << ", " << y << "): " << value << " against " << *exact;
            valid.push_back(x);
            validSecond.push_back(y);
            expected.push_back(value);
        }
        ASSERT_GT(valid.size(), 500u) << symbol;
        // All at once, from every start (so that each case falls in every lane and in the padded tail).
        for (std::size_t start = 0; start < 5; ++start) {
            const auto count = static_cast<std::int32_t>(valid.size() - start);
            std::vector<double> values(static_cast<std::size_t>(count));
            ASSERT_TRUE(vector(valid.data() + start, binary ? validSecond.data() + start : nullptr, values.data(), count));
            for (std::size_t k = 0; k < values.size(); ++k) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(values[k]), std::bit_cast<std::uint64_t>(expected[start + k]))
                    << symbol << " case " << k << " from " << start;
            }
        }
        // One failing case anywhere fails them all.
        std::vector<double> withFailure = valid;
        withFailure[withFailure.size() / 2] = symbol == 'L' ? -1.0 : (symbol == 'P' ? 0.0 : infinity);
        std::vector<double> exponents = validSecond;
        if (binary) exponents[exponents.size() / 2] = -1.0;
        std::vector<double> values(valid.size());
        EXPECT_FALSE(vector(withFailure.data(), binary ? exponents.data() : nullptr, values.data(),
                            static_cast<std::int32_t>(values.size())))
            << symbol;
    }
    EXPECT_EQ(vectorRuleOf('+'), nullptr);
    EXPECT_EQ(vectorRuleOf('Q'), nullptr);
}

}  // namespace
}  // namespace gep
