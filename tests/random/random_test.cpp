#include "random/random.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

using testing::Replay;

TEST(NextRandom, FollowsTheGeneratorFromKnownSeeds) {
    RandomGenerator generator;
    seedRandom(generator, 1);
    std::vector<std::int32_t> drawn;
    for (int k = 0; k < 5; ++k) drawn.push_back(nextRandom(generator));
    EXPECT_EQ(drawn, (std::vector<std::int32_t>{41, 18467, 6334, 26500, 19169}));

    seedRandom(generator, 0);
    drawn.clear();
    for (int k = 0; k < 3; ++k) drawn.push_back(nextRandom(generator));
    EXPECT_EQ(drawn, (std::vector<std::int32_t>{38, 7719, 21238}));
    EXPECT_EQ(generator.drawn, 3u);
}

TEST(ModulusChain, ComesDownToTheLastModulusForEveryRawNumberAndClass) {
    for (std::int32_t hi : {-1, 0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 32768}) {
        for (std::int32_t raw = 0; raw <= rawRandomMax; ++raw) {
            ASSERT_EQ(reduceRaw(raw, chainModulus(hi)), reduceByChain(raw, hi)) << "hi " << hi << " raw " << raw;
        }
    }
}

TEST(ModulusChain, ReducesStepByStep) {
    EXPECT_EQ(reduceByChain(12345, 29), 45);
    EXPECT_EQ(reduceByChain(30229, 29), 29);
    EXPECT_EQ(reduceByChain(32767, 5000), 2767);
    EXPECT_EQ(reduceByChain(32767, 5), 7);
    EXPECT_EQ(reduceByChain(32767, 20000), 32767);
}

struct RangeCase {
    std::int32_t lo, hi;
    std::vector<std::int32_t> raw;  // every number is used up by the call
    std::int32_t expected;
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << "randomInRange(" << c.lo << ", " << c.hi << ")"; }

class RandomInRangeCases : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RandomInRangeCases, RejectsReducedValuesOutsideTheRange) {
    const RangeCase& c = GetParam();
    Replay replay(c.raw);
    EXPECT_EQ(randomInRange(replay.generator, c.lo, c.hi), c.expected);
    EXPECT_TRUE(replay.usedUp());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, RandomInRangeCases,
    ::testing::Values(RangeCase{0, 29, {12345, 30229}, 29},              // 45 rejected, 229 then 29 accepted
                      RangeCase{1, 4, {10, 5, 9, 32767, 3}, 3},           // 0, 5, 9 and 7 rejected
                      RangeCase{5, 5, {4, 16, 32765}, 5},                 // only a last digit 5 will do
                      RangeCase{0, 0, {0}, 0},                            // the first draw may be 0
                      RangeCase{1, 1320, {1321, 0, 31320}, 1320},         // 31320 becomes 1320 at the first modulus
                      RangeCase{10000, 32768, {9999, 32767}, 32767}),     // unreduced raw numbers
    [](const auto& test) {
        return "from" + std::to_string(test.param.lo) + "to" + std::to_string(test.param.hi);
    });

// The draw loop keeps the generator in registers and divides by each class's constant; it must
// agree with reducing the same raw numbers one by one through the modulus chain.
TEST(RandomInRange, AgreesWithTheModulusChainOverLongSequences) {
    const std::pair<std::int32_t, std::int32_t> bounds[] = {{1, 4},    {5, 5},     {0, 29},    {1, 300},
                                                            {1, 1320}, {15, 9999}, {0, 32767}, {100, 20000}};
    for (const auto& [lo, hi] : bounds) {
        RandomGenerator generator;
        seedRandom(generator, 31337);
        RandomGenerator raw = generator;
        for (int k = 0; k < 5000; ++k) {
            std::int32_t expected;
            do expected = reduceByChain(nextRandom(raw), hi);
            while (expected < lo || expected > hi);
            ASSERT_EQ(randomInRange(generator, lo, hi), expected) << lo << ".." << hi << " call " << k;
        }
        EXPECT_EQ(generator.state, raw.state);
        EXPECT_EQ(generator.drawn, raw.drawn);
    }
}

TEST(RandomInRange, ReturnsTheFallbackWithoutDrawingAboveTheLargestBound) {
    RandomGenerator generator;
    seedRandom(generator, 99);
    EXPECT_EQ(randomInRange(generator, 1, 40000, 17), 17);
    EXPECT_EQ(generator.state, 99u);
    EXPECT_EQ(generator.drawn, 0u);
}

TEST(RandomInRange, NeverReturnsTheUpperBoundThatRawNumbersCannotReach) {
    RandomGenerator generator;
    seedRandom(generator, 7);
    for (int k = 0; k < 2000; ++k) {
        const std::int32_t x = randomInRange(generator, 32760, 32768);
        ASSERT_GE(x, 32760);
        ASSERT_LE(x, 32767);
    }
}

}  // namespace
}  // namespace gep
