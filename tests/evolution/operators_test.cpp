#include "evolution/operators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "population/chromosome_text.hpp"
#include "support/test_support.hpp"

namespace gep {
namespace {

using testing::codesOf;
using testing::Replay;
using testing::textOf;

const std::string R = "+a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa";
const std::string A = "+a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa";
const std::string B = "*-+/aaaaaaa ///+aaaaaaa +*a-aaaaaaa --aaaaaaaaa";
const std::string allTerminals = "aaaaaaaaaaa aaaaaaaaaaa aaaaaaaaaaa aaaaaaaaaaa";

const Settings& settings = defaultSettings();

std::vector<std::int32_t> picksOf(std::int32_t count, RandomGenerator& generator) {
    PickList picks;
    pickDistinct(count, settings.population, generator, picks);
    return picks.entries;
}

// The codes of a chromosome's text, which must be valid.
std::vector<SymbolCode> chromosomeRowOf(const Settings& shape, const std::string& text) {
    Chromosome chromosome;
    const auto error = readChromosome(shape, text, chromosome);
    EXPECT_FALSE(error) << *error;
    return chromosome.codes;
}

// A row of the population as text.
std::string rowText(const Population& population, std::int32_t row) { return textOf(population.codeRow(row)); }


TEST(PickDistinct, SpendsARepeatedDrawWithoutReplacingIt) {
    {
        Replay replay({7, 7, 3, 20});
        EXPECT_EQ(picksOf(3, replay.generator), (std::vector<std::int32_t>{7, 3, 20}));
        EXPECT_TRUE(replay.usedUp());
    }
    {
        Replay replay({12, 4, 29, 4, 0, 17, 8});
        EXPECT_EQ(picksOf(6, replay.generator), (std::vector<std::int32_t>{12, 4, 29, 0, 17, 8}));
        EXPECT_TRUE(replay.usedUp());
    }
    {
        Replay replay({0, 0, 30, 1});  // the first draw is taken whatever it is; 30 is out of range
        EXPECT_EQ(picksOf(2, replay.generator), (std::vector<std::int32_t>{0, 1}));
        EXPECT_TRUE(replay.usedUp());
    }
}

// Small populations keep their picks as bits, larger ones as a list: both spend the same draws.
TEST(PickDistinct, PicksAsOneDrawAfterAnotherWouldOnEitherSideOfSixtyFourIndividuals) {
    for (std::int32_t population : {2, 30, 64, 65, 200}) {
        for (std::int32_t count : {1, population / 2, population}) {
            RandomGenerator generator;
            seedRandom(generator, 4242);
            RandomGenerator reference;
            reference.sampler = Sampler::scalar;
            seedRandom(reference, 4242);
            std::vector<std::int32_t> expected;
            while (static_cast<std::int32_t>(expected.size()) < count) {
                const std::int32_t drawn = randomInRange(reference, 0, population - 1);
                if (std::find(expected.begin(), expected.end(), drawn) == expected.end()) expected.push_back(drawn);
            }
            PickList picks;
            pickDistinct(count, population, generator, picks);
            EXPECT_EQ(picks.entries, expected) << count << " of " << population;
            EXPECT_EQ(generator.drawn, reference.drawn) << count << " of " << population;
        }
    }
}

// A population of R with individual `row` holding `text`; the other rows hold only terminals.
Population withRow(std::int32_t row, const std::string& text) {
    Population population = testing::populationOf(allTerminals);
    testing::setRow(population, row, text);
    return population;
}

struct MutationCase {
    std::int32_t point;
    std::int32_t individual;
    std::int32_t position;  // -1 when the point falls on a tail
};

TEST(MutatePopulation, ChangesOnlyHeadPositions) {
    const MutationCase cases[] = {{1, 0, 0}, {1320, 29, -1}, {45, 1, 0}, {50, 1, -1}, {16, 0, 15}, {17, 0, -1}};
    for (const MutationCase& c : cases) {
        Population population = testing::populationOf(B);
        std::vector<std::int32_t> raw(60, 1320);
        raw[0] = c.point;
        if (c.position >= 0) raw.push_back(3);  // the code draw: 3 is "-"
        Replay replay(raw);
        OperatorBuffers buffers(settings);
        mutatePopulation(settings, population, buffers, replay.generator);
        EXPECT_TRUE(replay.usedUp()) << c.point;
        Population expected = testing::populationOf(B);
        if (c.position >= 0) expected.codeRow(c.individual)[static_cast<std::size_t>(c.position)] = 3;
        EXPECT_EQ(population.codes, expected.codes) << c.point;
    }
}

TEST(MutatePopulation, RedrawsUntilTheCodeDiffersAndSeesEarlierChanges) {
    Population population = testing::populationOf(A);
    testing::setRow(population, 2, B);
    std::vector<std::int32_t> raw(60, 1320);
    raw[0] = 93;   // individual 2, head position 4 of gene 0, which holds "a"
    raw[1] = 93;   // the same position again, now "+"
    raw.insert(raw.end(), {5, 5, 2, 2, 4});
    Replay replay(raw);
    OperatorBuffers buffers(settings);
    mutatePopulation(settings, population, buffers, replay.generator);
    EXPECT_TRUE(replay.usedUp());
    EXPECT_EQ(rowText(population, 2), "*-+//aaaaaa ///+aaaaaaa +*a-aaaaaaa --aaaaaaaaa");
    EXPECT_EQ(rowText(population, 1), textOf(codesOf(A)));
}

TEST(MutatePopulation, WorkedExample) {
    Population population = testing::populationOf(A);
    testing::setRow(population, 2, B);
    std::vector<std::int32_t> raw(60, 1320);
    raw[0] = 93;
    raw.insert(raw.end(), {5, 5, 2});
    Replay replay(raw);
    OperatorBuffers buffers(settings);
    mutatePopulation(settings, population, buffers, replay.generator);
    EXPECT_TRUE(replay.usedUp());
    EXPECT_EQ(rowText(population, 2), "*-+/+aaaaaa ///+aaaaaaa +*a-aaaaaaa --aaaaaaaaa");
}

// With two terminals and tail mutation, the head points draw first, in point order, then the tail
// points, each drawing a terminal until it differs (and seeing what an earlier draw left there).
TEST(MutatePopulation, DrawsTailPointsAfterHeadPointsUnderTailMutation) {
    ExperimentConfig config;
    config.cases = {U"ab", {1, 2, 3, 4}, {1, 2}};
    config.tailMutation = true;
    const Settings twoTerminals = testing::settingsOf(config);
    ASSERT_TRUE(twoTerminals.mutateTails);
    const std::string row = "+a*ababbaba -ab/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa";
    std::vector<std::int32_t> raw(60, 1320);  // the last cell, a tail, holding "a"
    raw[0] = 6;                               // the first tail cell of individual 0, "a"
    raw[1] = 1;                               // its root, "+"
    raw.push_back(3);                         // the root draws "-"
    raw.insert(raw.end(), {5, 6});            // the tail cell draws "a" (the same) and then "b"
    for (int flip = 0; flip < 58; ++flip) raw.push_back(flip % 2 == 0 ? 6 : 5);
    Replay replay(raw);
    Population population = testing::populationOf(row, twoTerminals);
    OperatorBuffers buffers(twoTerminals);
    mutatePopulation(twoTerminals, population, buffers, replay.generator);
    EXPECT_TRUE(replay.usedUp());
    EXPECT_EQ(textOf(population.codeRow(0), twoTerminals), "-a*abbbbaba -ab/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa");
    EXPECT_EQ(textOf(population.codeRow(29), twoTerminals), textOf(codesOf(row, twoTerminals), twoTerminals));

    // One terminal: tails have nothing else to draw, and the fixed experiment's rule stands.
    config.cases = ExperimentConfig{}.cases;
    EXPECT_FALSE(testing::settingsOf(config).mutateTails);
}

struct TranspositionCase {
    const char* name;
    std::string before;
    std::vector<std::int32_t> draws;  // the draws for individual 5
    std::string after;
};

using Operator = void (*)(const Settings&, Population&, OperatorBuffers&, RandomGenerator&);

// Individual 5 is picked first, then individuals 8 and 9, which hold only terminals; each is
// rewritten in place and no other row changes.
void expectTransposition(Operator transposition, const TranspositionCase& c,
                         const std::vector<std::int32_t>& drawsForTerminalRows) {
    std::vector<std::int32_t> raw = {5, 8, 9};
    raw.insert(raw.end(), c.draws.begin(), c.draws.end());
    for (int k = 0; k < 2; ++k) raw.insert(raw.end(), drawsForTerminalRows.begin(), drawsForTerminalRows.end());
    Replay replay(raw);
    Population population = withRow(5, c.before);
    testing::setRow(population, 6, B);
    OperatorBuffers buffers(settings);
    transposition(settings, population, buffers, replay.generator);
    EXPECT_TRUE(replay.usedUp()) << c.name;
    EXPECT_EQ(rowText(population, 5), c.after) << c.name;
    EXPECT_EQ(rowText(population, 8), textOf(codesOf(allTerminals))) << c.name;
    EXPECT_EQ(rowText(population, 6), textOf(codesOf(B))) << c.name;
}

TEST(RootTransposition, CopiesARunThatStartsWithAFunctionToTheRoot) {
    const TranspositionCase cases[] = {
        {"g 1, s 12, L 3", R, {1, 12, 3}, "+a*aaaaaaaa /*a-aaaaaaa *+aaaaaaaaa /a-aaaaaaaa"},
        {"g 2, s 24: no function, no length", R, {2, 24}, R},
        {"g 2, s 23, L 2", R, {2, 23, 2}, "+a*aaaaaaaa -aa/*aaaaaa +a*+aaaaaaa /a-aaaaaaaa"},
        {"last head position not scanned", "*aaa+aaaaaa *aaa+aaaaaa *aaa+aaaaaa *aaa+aaaaaa", {0, 1},
         "*aaa+aaaaaa *aaa+aaaaaa *aaa+aaaaaa *aaa+aaaaaa"},
        {"g 3, s 34, L 1", R, {3, 34, 1}, "+a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa -/a-aaaaaaa"},
    };
    for (const TranspositionCase& c : cases) expectTransposition(rootTransposition, c, {0, 1});
}

TEST(InsertionTransposition, CopiesAnyRunToRightAfterTheRoot) {
    const TranspositionCase cases[] = {
        {"g 2, t 1, L 2", R, {2, 1, 23, 2}, "+a*aaaaaaaa -aa/*aaaaaa *a*+aaaaaaa /a-aaaaaaaa"},
        {"g 0, t 9, L 3", R, {0, 9, 1, 3}, "+aa-aaaaaaa -aa/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa"},
        {"g 1, t 11, L 3: taken before the change", R, {1, 11, 12, 3},
         "+a*aaaaaaaa --aaaaaaaaa *+aaaaaaaaa /a-aaaaaaaa"},
        // The insertion point of gene 3 is always 34, and its draw is still made: 134 reduces to 34.
        {"g 3, t 40, L 1", R, {3, 40, 134, 1}, "+a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa /aa-aaaaaaa"},
    };
    for (const TranspositionCase& c : cases) expectTransposition(insertionTransposition, c, {0, 0, 1, 1});
}

TEST(GeneTransposition, MovesAWholeGeneToTheFront) {
    const TranspositionCase cases[] = {
        {"G 1", R, {1}, "-aa/*aaaaaa +a*aaaaaaaa *+aaaaaaaaa /a-aaaaaaaa"},
        {"G 2", R, {2}, "*+aaaaaaaaa +a*aaaaaaaa -aa/*aaaaaa /a-aaaaaaaa"},
        {"G 3 after a rejected 0", R, {0, 3}, "/a-aaaaaaaa +a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa"},
    };
    for (const TranspositionCase& c : cases) expectTransposition(geneTransposition, c, {1});
}

struct RecombinationCase {
    std::int32_t draw;
    std::string first;
    std::string second;
};


// Individuals 12 and 4 form the first pair; the pairs (29, 0) and (17, 8) hold only terminals.
TEST(Recombination, OnePointExchangesEverythingFromThePointOn) {
    const RecombinationCase cases[] = {
        {15, "+a*aaaaaaaa -aa/aaaaaaa +*a-aaaaaaa --aaaaaaaaa", "*-+/aaaaaaa ///+*aaaaaa *+aaaaaaaaa /a-aaaaaaaa"},
        {1, "+-+/aaaaaaa ///+aaaaaaa +*a-aaaaaaa --aaaaaaaaa", "*a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa"},
        {43, A, B},
    };
    for (const RecombinationCase& c : cases) {
        Population population = withRow(12, A);
        testing::setRow(population, 4, B);
        Replay replay({12, 4, 29, 4, 0, 17, 8, c.draw, 43, 20});
        OperatorBuffers buffers(settings);
        onePointRecombination(settings, population, buffers, replay.generator);
        EXPECT_TRUE(replay.usedUp()) << c.draw;
        EXPECT_EQ(rowText(population, 12), c.first) << c.draw;
        EXPECT_EQ(rowText(population, 4), c.second) << c.draw;
    }
}

TEST(Recombination, GeneExchangesOneGeneOfEachPair) {
    Population population = withRow(0, A);
    testing::setRow(population, 1, B);
    testing::setRow(population, 20, B);
    std::vector<std::int32_t> raw;
    for (std::int32_t k = 0; k < 14; ++k) raw.push_back(k);
    raw.insert(raw.end(), {2, 0, 1, 2, 3, 0, 1});
    Replay replay(raw);
    OperatorBuffers buffers(settings);
    geneRecombination(settings, population, buffers, replay.generator);
    EXPECT_TRUE(replay.usedUp());
    EXPECT_EQ(rowText(population, 0), "+a*aaaaaaaa -aa/*aaaaaa +*a-aaaaaaa /a-aaaaaaaa");
    EXPECT_EQ(rowText(population, 1), "*-+/aaaaaaa ///+aaaaaaa *+aaaaaaaaa --aaaaaaaaa");
    EXPECT_EQ(rowText(population, 20), textOf(codesOf(B)));  // not picked
}

// Two genes of head 4 (tail and Dc 5) with three constants 0, 0.25, ..., 1 each, and `mutation`
// points.
Settings constantSettings(std::int64_t mutation = 60) {
    ExperimentConfig config;
    config.genes = 2;
    config.head = 4;
    config.constantCount = 3;
    config.constantLow = 0;
    config.constantHigh = 1;
    config.constantStep = 0.25;
    config.dcInversion = {1, {}};
    config.dcTransposition = {1, {}};
    config.constantMutation = {1, {}};
    config.mutation = {mutation, {}};
    return testing::settingsOf(config);
}


// Each operator on constants, with its draws (pick, gene, then its own) given: only its cells of
// the picked individual change.
TEST(ConstantOperators, RewriteTheirCellsOfThePickedIndividual) {
    const Settings constants = constantSettings();
    const std::string row = "+a?aaaaaa01212*?aa?aaaa21002|0,0.25,0.5|1,0.75,0.5";
    const struct {
        Operator apply;
        std::vector<std::int32_t> raw;
        std::int32_t picked;
        std::string expected;
    } cases[] = {
        // Dc inversion of gene 1 from 0 to 3.
        {dcInversion, {2, 1, 0, 3}, 2, "+a?aaaaaa01212*?aa?aaaa00122|0,0.25,0.5|1,0.75,0.5"},
        // Dc transposition in gene 0: the stretch of 2 from 1, inserted at 0, the rest cut.
        {dcTransposition, {1, 0, 1, 2, 0}, 1, "+a?aaaaaa12012*?aa?aaaa21002|0,0.25,0.5|1,0.75,0.5"},
        // Constant 2 of gene 0 becomes k = 4.
        {constantMutation, {3, 0, 2, 4}, 3, "+a?aaaaaa01212*?aa?aaaa21002|0,0.25,1|1,0.75,0.5"},
    };
    for (const auto& c : cases) {
        Population population(constants);
        const std::vector<SymbolCode> codes = chromosomeRowOf(constants, row);
        for (std::int32_t individual = 0; individual < population.rows; ++individual) {
            std::copy(codes.begin(), codes.end(), population.codeRow(individual).begin());
        }
        Replay replay(c.raw);
        OperatorBuffers buffers(constants);
        c.apply(constants, population, buffers, replay.generator);
        EXPECT_TRUE(replay.usedUp()) << c.expected;
        for (std::int32_t individual = 0; individual < population.rows; ++individual) {
            EXPECT_EQ(chromosomeText(constants, population.codeRow(individual), population.refined), individual == c.picked ? c.expected : row)
                << c.expected;
        }
    }
}

// Mutation reaches heads, tails and Dc, never the constants: point x is numbered over the
// 2 x 14 heads, tails and Dc of each row.
TEST(ConstantOperators, MutationRedrawsHeadAndTailPointsAndDrawsANewIndexForADcPoint) {
    const Settings constants = constantSettings(3);
    Population population(constants);
    const std::vector<SymbolCode> codes = chromosomeRowOf(constants, "+a?aaaaaa01212*?aa?aaaa21002|0,0.25,0.5|1,0.75,0.5");
    std::copy(codes.begin(), codes.end(), population.codeRow(0).begin());
    // Points 2 (head of gene 0), 11 (Dc cell 1 of gene 0) and 6 (tail cell 1 of gene 0): the head
    // point draws symbols of "*+-/a?" until one differs from "a" (5): 5, then 2 ("+"); the tail
    // point terminals until one differs from "a": 6 ("?"); the Dc point draws 2.
    Replay replay({2, 11, 6, 5, 2, 6, 2});
    OperatorBuffers buffers(constants);
    mutatePopulation(constants, population, buffers, replay.generator);
    EXPECT_TRUE(replay.usedUp());
    EXPECT_EQ(chromosomeText(constants, population.codeRow(0), population.refined), "++?aa?aaa02212*?aa?aaaa21002|0,0.25,0.5|1,0.75,0.5");
}

// Every exchange length of one-point recombination, from the whole row less its first cell to
// the last cell alone, on rows that all differ: the in-place exchange (four cells at a time, the
// last four overlapping) exchanges exactly the cells from the point on.
TEST(Recombination, OnePointExchangesTheCellsFromEveryPoint) {
    // (Tails hold functions too, so that no two paired rows share a cell.)
    Population numbered = testing::populationOf(A, settings);
    for (std::int32_t row = 0; row < settings.population; ++row) {
        for (std::int32_t cell = 0; cell < numbered.length; ++cell) {
            numbered.codeRow(row)[static_cast<std::size_t>(cell)] = 1 + (3 * row + cell) % 5;
        }
    }
    for (std::int32_t point = 1; point <= numbered.length - 1; ++point) {
        Population inPlace = numbered;
        Population expected = numbered;
        const std::vector<std::int32_t> raw = {12, 4, 29, 4, 0, 17, 8, point, 43 - point % 3, point % 7 + 1};
        Replay replay(raw);
        OperatorBuffers buffers(settings);
        onePointRecombination(settings, inPlace, buffers, replay.generator);
        ASSERT_TRUE(replay.usedUp());
        for (const auto& [first, second, at] : {std::tuple{12, 4, point}, std::tuple{29, 0, 43 - point % 3},
                                                std::tuple{17, 8, point % 7 + 1}}) {
            std::swap_ranges(expected.codeRow(first).begin() + at, expected.codeRow(first).end(),
                             expected.codeRow(second).begin() + at);
        }
        ASSERT_EQ(inPlace.codes, expected.codes) << "point " << point;
    }
}

// An operator whose count is zero draws nothing at all, not even its picks.
TEST(ApplyOperators, DrawsNothingForOperatorsSwitchedOff) {
    ExperimentConfig config;
    for (OperatorStrength* strength : {&config.mutation, &config.rootTransposition, &config.insertionTransposition,
                                       &config.geneTransposition, &config.onePointRecombination,
                                       &config.geneRecombination}) {
        strength->count = 0;
    }
    const Settings off = testing::settingsOf(config);
    Population population = testing::populationOf(A, off);
    const Population before = population;
    RandomGenerator generator;
    OperatorBuffers buffers(off);
    applyOperators(off, population, buffers, generator);
    EXPECT_EQ(generator.drawn, 0u);
    EXPECT_EQ(population, before);
}

}  // namespace
}  // namespace gep

namespace gep {
namespace {

// Inversion, against the rule written out: the individuals are picked as the transpositions pick
// them, then for each in pick order a gene, a start from 0 to h - 2 and an end from start + 1 to
// h - 1 are drawn and that gene's head positions start to end are reversed.
TEST(Inversion, ReversesAHeadSegmentOfOneGeneInPickOrder) {
    ExperimentConfig config;
    config.inversion = {5, {}};
    config.head = 7;
    config.functions = "*+-/Q";
    const Settings inverted = testing::settingsOf(config);
    for (Operator apply : {static_cast<Operator>(inversion)}) {
        for (std::uint32_t seed : {1u, 77u, 4096u}) {
            RandomGenerator generator;
            seedRandom(generator, seed);
            Population population(inverted);
            initPopulation(inverted, population, generator);
            Population expected = population;
            RandomGenerator replica = generator;
            OperatorBuffers buffers(inverted);
            apply(inverted, population, buffers, generator);

            PickList picks;
            pickDistinct(inverted.inversions, inverted.population, replica, picks);
            for (std::int32_t individual : picks.entries) {
                const std::int32_t gene = randomInRange(replica, 0, inverted.genes - 1);
                const std::int32_t start = randomInRange(replica, 0, inverted.head - 2);
                const std::int32_t end = randomInRange(replica, start + 1, inverted.head - 1);
                const auto row = expected.codeRow(individual);
                const std::int32_t h = gene * inverted.geneLength;
                std::reverse(row.begin() + h + start, row.begin() + h + end + 1);
            }
            EXPECT_EQ(generator.drawn, replica.drawn) << seed;
            EXPECT_EQ(population.codes, expected.codes) << seed;
        }
    }
}

}  // namespace
}  // namespace gep
