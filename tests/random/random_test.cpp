#include "random/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

using testing::Replay;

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

using testing::SamplerChoice;

RandomGenerator generatorFor(const SamplerChoice& choice, std::uint32_t seed) {
    RandomGenerator generator;
    generator.sampler = choice.sampler;
    generator.target = choice.target;
    seedRandom(generator, seed);
    return generator;
}

class EverySampler : public ::testing::TestWithParam<SamplerChoice> {};

TEST_P(EverySampler, FollowsTheGeneratorFromKnownSeeds) {
    RandomGenerator generator = generatorFor(GetParam(), 1);
    std::vector<std::int32_t> drawn;
    for (int k = 0; k < 5; ++k) drawn.push_back(nextRandom(generator));
    EXPECT_EQ(drawn, (std::vector<std::int32_t>{41, 18467, 6334, 26500, 19169}));

    seedRandom(generator, 0);
    drawn.clear();
    for (int k = 0; k < 3; ++k) drawn.push_back(nextRandom(generator));
    EXPECT_EQ(drawn, (std::vector<std::int32_t>{38, 7719, 21238}));
    EXPECT_EQ(generator.drawn, 3u);
    EXPECT_EQ(currentState(generator), 0xD2F65B55u);
}

// Every class, reduced through the whole modulus chain raw number by raw number.
TEST_P(EverySampler, AgreesWithTheModulusChainOverLongSequences) {
    const std::pair<std::int32_t, std::int32_t> bounds[] = {{1, 4},    {5, 5},     {0, 29},    {1, 300},
                                                            {1, 1320}, {15, 9999}, {0, 32767}, {100, 20000}};
    for (const auto& [lo, hi] : bounds) {
        RandomGenerator generator = generatorFor(GetParam(), 31337);
        RandomGenerator raw = generatorFor({Sampler::scalar, SimdTarget::portable}, 31337);
        for (int k = 0; k < 5000; ++k) {
            std::int32_t expected;
            do expected = reduceByChain(nextRandom(raw), hi);
            while (expected < lo || expected > hi);
            ASSERT_EQ(randomInRange(generator, lo, hi), expected) << lo << ".." << hi << " call " << k;
        }
        EXPECT_EQ(currentState(generator), raw.state);
        EXPECT_EQ(generator.drawn, raw.drawn);
    }
}

// Long random sequences of single draws, runs and streams of draws, with bounds at every class edge, against the
// scalar sampler: the same numbers and the same count of raw numbers drawn after every call.
TEST_P(EverySampler, DrawsWhatTheScalarSamplerDrawsForAnySequenceOfCalls) {
    const std::int32_t edges[] = {0, 1, 2, 8, 9, 10, 11, 98, 99, 100, 101, 998, 999, 1000, 1001,
                                  9998, 9999, 10000, 10001, 20000, 32766, 32767, 32768, 32769};
    for (std::uint32_t seed : {0u, 1u, 777u, 4294967295u}) {
        RandomGenerator generator = generatorFor(GetParam(), seed);
        RandomGenerator reference = generatorFor({Sampler::scalar, SimdTarget::portable}, seed);
        std::mt19937 choose(seed);
        std::vector<std::int32_t> run, expected;
        for (int call = 0; call < 3000; ++call) {
            const std::int32_t hi = choose() % 2 == 0 ? edges[choose() % std::size(edges)]
                                                      : static_cast<std::int32_t>(choose() % 32769);
            // Narrow ranges high in a class are rare to hit; keep them to a few per sequence.
            const std::int32_t width = hi <= 1000 || choose() % 8 == 0 ? hi : hi / 4;
            const std::int32_t lo = std::min(rawRandomMax, hi - static_cast<std::int32_t>(choose() % (width + 1)));
            const std::size_t length = choose() % 3 == 0 ? choose() % 70 : 1;
            run.assign(length, -1);
            expected.resize(length);
            for (std::int32_t& x : expected) x = randomInRange(reference, lo, hi, -7);
            const std::uint32_t way = choose() % 3;
            if (length == 1 && way == 0) {
                run[0] = randomInRange(generator, lo, hi, -7);
            } else if (way == 1 || hi > rawRandomMax + 1 || length == 0) {
                randomRunInRange(generator, lo, hi, run, -7);
            } else {
                std::size_t taken = 0;
                drawWhile(generator, lo, hi, [&](std::int32_t x) {
                    run[taken++] = x;
                    return taken < length;
                });
            }
            ASSERT_EQ(run, expected) << "seed " << seed << ", call " << call << ": " << lo << ".." << hi;
            ASSERT_EQ(generator.drawn, reference.drawn) << "seed " << seed << ", call " << call;
        }
        EXPECT_EQ(currentState(generator), reference.state);
    }
}

// A draw, a stream or a run whose accepted number is the first one beyond the numbers produced at first,
// at every offset from the end of the buffer.
TEST_P(EverySampler, DrawsAcrossTheEndOfTheBuffer) {
    // The raw number just past the first buffer, for seed 2028; unreduced, since it is above 9999.
    RandomGenerator probe = generatorFor({Sampler::scalar, SimdTarget::portable}, 2028);
    std::int32_t beyond = 0;
    for (std::uint32_t k = 0; k <= aheadCapacity; ++k) beyond = nextRandom(probe);
    ASSERT_GE(beyond, 10000);
    for (std::uint32_t left = 0; left <= scanLanes + 1; ++left) {
        for (int way : {0, 1, 2}) {  // a single draw, a stream, a run of two
            RandomGenerator generator = generatorFor(GetParam(), 2028);
            RandomGenerator reference = generatorFor({Sampler::scalar, SimdTarget::portable}, 2028);
            for (std::uint32_t k = 0; k + left < aheadCapacity; ++k) {
                ASSERT_EQ(nextRandom(generator), nextRandom(reference));
            }
            std::vector<std::int32_t> drawn(way == 2 ? 2 : 1), expected(drawn.size());
            for (std::int32_t& x : expected) x = randomInRange(reference, beyond, beyond);
            if (way == 0) drawn[0] = randomInRange(generator, beyond, beyond);
            if (way == 1) drawWhile(generator, beyond, beyond, [&](std::int32_t x) { return (drawn[0] = x) < 0; });
            if (way == 2) randomRunInRange(generator, beyond, beyond, drawn);
            EXPECT_EQ(drawn, expected) << left << " left";
            EXPECT_EQ(generator.drawn, reference.drawn) << left << " left";
            EXPECT_EQ(currentState(generator), reference.state) << left << " left";
        }
    }
}

TEST_P(EverySampler, LogsEveryCallOfARun) {
    RandomGenerator generator = generatorFor(GetParam(), 5);
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    generator.callLog = &calls;
    std::vector<std::int32_t> drawn(3);
    randomRunInRange(generator, 1, 300, drawn);
    randomRunInRange(generator, 1, 40000, drawn, 9);
    EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::int32_t>>(3, {1, 300})));
    EXPECT_EQ(drawn, (std::vector<std::int32_t>{9, 9, 9}));
}

INSTANTIATE_TEST_SUITE_P(Samplers, EverySampler, ::testing::ValuesIn(testing::samplerChoices()),
                         [](const auto& test) { return testing::nameOf(test.param); });

TEST(RandomInRange, NeverReturnsTheUpperBoundThatRawNumbersCannotReach) {
    RandomGenerator generator;
    seedRandom(generator, 7);
    for (int k = 0; k < 2000; ++k) {
        const std::int32_t x = randomInRange(generator, 32760, 32768);
        ASSERT_GE(x, 32760);
        ASSERT_LE(x, 32767);
    }
}

// The wide sampler's numbers are the standard mt19937_64's, seeded with the seed: its first three
// for seed 1 are 2469588189546311528, 2516265689700432462 and 8323445853463659930.
TEST(WideSampler, DrawsAnyBoundFromTheStandardGenerator) {
    RandomGenerator generator;
    generator.sampler = Sampler::wide;
    seedRandom(generator, 1);
    EXPECT_EQ(randomInRange(generator, 1, 40000, 17), 31529);            // no fallback above 32768
    EXPECT_EQ(randomInRange(generator, 0, 2147483646), 1760567022);     // the whole range of int32
    EXPECT_EQ(randomInRange(generator, 5, 5), 5);                        // one number however small
    EXPECT_EQ(generator.drawn, 3u);

    // Runs and draws while asked give what as many single draws give.
    RandomGenerator single = generator;
    std::vector<std::int32_t> run(50);
    randomRunInRange(generator, 1, 70000, run);
    std::vector<std::int32_t> taken;
    drawWhile(generator, 0, 99999, [&](std::int32_t x) {
        taken.push_back(x);
        return taken.size() < 20;
    });
    for (std::int32_t x : run) EXPECT_EQ(x, randomInRange(single, 1, 70000));
    for (std::int32_t x : taken) EXPECT_EQ(x, randomInRange(single, 0, 99999));
    EXPECT_EQ(generator.drawn, single.drawn);
}

}  // namespace
}  // namespace gep
