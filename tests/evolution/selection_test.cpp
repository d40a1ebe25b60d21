#include "evolution/selection.hpp"
#include "expression/gene_nodes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

const Settings& settings = defaultSettings();
using Fitness = std::vector<std::int32_t>;

double averageOf(const Fitness& fitness) {
    Scores scores(settings);
    scores.fitness = fitness;
    return averageFitness(settings, scores);
}

Fitness fitnessOf(std::initializer_list<std::pair<std::int32_t, std::int32_t>> entries, std::int32_t rest = 0) {
    Fitness fitness(30, rest);
    for (const auto& [individual, value] : entries) fitness[static_cast<std::size_t>(individual)] = value;
    return fitness;
}

std::vector<std::int32_t> slotsOf(const Fitness& fitness) {
    std::vector<std::int32_t> slots(fitness.size());
    cumulativeSlots(settings, fitness, averageOf(fitness), slots);
    return slots;
}

Fitness ascendingFitness() {
    Fitness ascending(30);
    std::iota(ascending.begin(), ascending.end(), 0);
    return ascending;
}

struct SlotCase {
    const char* name;
    Fitness fitness;
    std::vector<std::int32_t> first;  // the first entries of the table
    std::vector<std::int32_t> last;   // the last entries of the table
};

TEST(CumulativeSlots, GivesEachIndividualTheWholePartOfItsShare) {
    const Fitness ascending = ascendingFitness();
    const SlotCase cases[] = {
        {"all 100", fitnessOf({}, 100), {10, 20, 30}, {280, 290, 300}},
        {"10 and 20 at the end", fitnessOf({{28, 10}, {29, 20}}), {0, 0, 0}, {0, 100, 300}},
        {"fitness i", ascending, {0, 0, 1, 3, 5, 8, 12, 16}, {247, 266, 286}},
        {"3 and 999", fitnessOf({{29, 999}}, 3), {0, 0, 0}, {0, 0, 275}},
        // Dividing by the total instead of R times A would give 48 for individual 1.
        {"divisor R times A",
         {0, 1000, 2, 600, 2, 0, 800, 6, 5, 100, 5, 500, 2, 0, 200, 800, 700, 100, 4, 600, 5, 1, 6, 100, 100, 0, 4, 4, 4, 600},
         {0, 47, 47, 75},
         {261, 289}},
    };
    for (const SlotCase& c : cases) {
        const std::vector<std::int32_t> slots = slotsOf(c.fitness);
        EXPECT_EQ(std::vector<std::int32_t>(slots.begin(), slots.begin() + static_cast<long>(c.first.size())), c.first)
            << c.name;
        EXPECT_EQ(std::vector<std::int32_t>(slots.end() - static_cast<long>(c.last.size()), slots.end()), c.last)
            << c.name;
    }
}

// Small whole numbers make shares that fall a rounding error short of a whole number, which the
// running total then rounds up: a population of three with 10 slots each (30 in all).
TEST(CumulativeSlots, RoundsUpWhereTheRunningTotalDoes) {
    ExperimentConfig config;
    config.population = 3;
    config.onePointRecombination.count = 1;
    config.geneRecombination.count = 1;
    const Settings three = testing::settingsOf(config);
    struct Row {
        Fitness fitness;
        std::vector<std::int32_t> slots;
    };
    const std::vector<Row> rows = {
        {{1, 6, 3}, {2, 19, 28}},   // 8.999... + 19 rounds to 28
        {{2, 5, 3}, {5, 20, 29}},   // 14.999... + 5 rounds to 20
        {{3, 5, 1}, {9, 25, 28}},
        {{16, 19, 15}, {9, 20, 29}},  // only the last share, the one left over from pairs, rounds up
        {{10, 10, 10}, {10, 20, 30}},
    };
    for (const Row& row : rows) {
        Scores scores(three);
        scores.fitness = row.fitness;
        std::vector<std::int32_t> slots(3);
        cumulativeSlots(three, row.fitness, averageFitness(three, scores), slots);
        EXPECT_EQ(slots, row.slots) << row.fitness[0] << " " << row.fitness[1] << " " << row.fitness[2];
    }
}

TEST(CumulativeSlots, MapsDrawsToTheirOwners) {
    const Fitness fitness = fitnessOf({{28, 10}, {29, 20}});
    const std::vector<std::int32_t> slots = slotsOf(fitness);
    EXPECT_EQ(selectedIndividual(slots, 1), 28);
    EXPECT_EQ(selectedIndividual(slots, 100), 28);
    EXPECT_EQ(selectedIndividual(slots, 101), 29);
    EXPECT_EQ(selectedIndividual(slots, 300), 29);

    const std::vector<std::int32_t> table = slotsOf(ascendingFitness());
    for (std::int32_t draw = 1; draw <= table[29]; ++draw) {
        const std::int32_t owner = selectedIndividual(table, draw);
        ASSERT_NE(owner, 1);
        ASSERT_TRUE(draw <= table[static_cast<std::size_t>(owner)] && (owner == 0 || draw > table[static_cast<std::size_t>(owner - 1)]));
    }
}

// Tables of every size around the groups of four and the switch to halving beyond 64 entries, with
// repeated entries (individuals that own no slot): every draw's owner is the number of entries
// below it, the last individual for a draw past the table.
TEST(CumulativeSlots, FindsTheOwnersOfManyDrawsInTablesOfAnySize) {
    for (const std::size_t size : {1, 2, 3, 4, 5, 31, 63, 64, 65, 100}) {
        std::vector<std::int32_t> table(size);
        for (std::size_t entry = 0; entry < size; ++entry) table[entry] = static_cast<std::int32_t>(3 * (entry / 2) + 1);
        std::vector<std::int32_t> draws;
        for (std::int32_t draw = 1; draw <= table.back() + 1; ++draw) draws.push_back(draw);
        for (const SimdTarget target : supportedSimdTargets()) {
            std::vector<std::int32_t> owners(draws.size(), -1);
            selectedIndividuals(table, draws, owners, target);
            for (std::size_t at = 0; at < draws.size(); ++at) {
                const auto below = std::count_if(table.begin(), table.end(), [&](std::int32_t entry) { return entry < draws[at]; });
                ASSERT_EQ(owners[at], std::min<std::int32_t>(static_cast<std::int32_t>(below), static_cast<std::int32_t>(size) - 1))
                    << simdTargetName(target) << ", " << size << " entries, draw " << draws[at];
                ASSERT_EQ(selectedIndividual(table, draws[at]), owners[at]);
            }
        }
    }
}

// The roulette draw needs at least one slot. The shares add up to 300 and each of the 30 entries
// loses less than one slot to truncation, so whenever the total fitness is positive the last
// entry is above 270, far from the bound of 1 that the draw needs. Worst cases and random tables:
TEST(CumulativeSlots, AlwaysLeavesTheDrawRoomWheneverAnyoneScores) {
    std::vector<Fitness> tables = {fitnessOf({{0, 1}}), fitnessOf({{29, 1}}), fitnessOf({}, 1000),
                                   fitnessOf({{29, 999}}, 3), fitnessOf({{0, 1000}}, 3)};
    RandomGenerator generator;
    seedRandom(generator, 5);
    for (int k = 0; k < 20000; ++k) {
        Fitness fitness(30);
        const std::int32_t top = randomInRange(generator, 1, 1000);
        for (std::int32_t& value : fitness) value = randomInRange(generator, 0, top) * randomInRange(generator, 0, 1);
        fitness[static_cast<std::size_t>(randomInRange(generator, 0, 29))] = top;
        tables.push_back(fitness);
    }
    std::int32_t lowest = settings.rouletteSlots;
    for (const Fitness& fitness : tables) lowest = std::min(lowest, slotsOf(fitness).back());
    EXPECT_GT(lowest, settings.rouletteSlots - settings.population);
}

// Row i of the population is told apart by its head codes.
Population numberedPopulation() {
    Population population = testing::populationOf("+aaaaaaaaaa +aaaaaaaaaa +aaaaaaaaaa +aaaaaaaaaa");
    for (std::int32_t row = 0; row < population.rows; ++row) {
        population.codeRow(row)[1] = row / 25 + 1;
        population.codeRow(row)[2] = row / 5 % 5 + 1;
        population.codeRow(row)[3] = row % 5 + 1;
    }
    return population;
}


TEST(SelectPopulation, CopiesTheRowsThatTheDrawsSelectAndRecordsTheBest) {
    Population population = numberedPopulation();
    const Population before = population;
    Scores scores(settings);
    std::fill(scores.fitness.begin(), scores.fitness.end(), 100);  // individual i owns the draws 10i + 1 to 10i + 10
    scores.bestFitness = 100;
    scores.bestIndex = 29;
    const std::vector<std::int32_t> selected = {3, 3, 0, 29, 7, 3, 12, 12, 1, 2, 4, 5, 6, 8, 9,
                                                10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    std::vector<std::int32_t> raw;
    for (std::int32_t individual : selected) raw.push_back(10 * individual + 5);
    raw.insert(raw.begin() + 1, 301);  // a draw above the table is rejected
    testing::Replay replay(raw);
    GenerationRecord record(settings);
    SelectionBuffers buffers(settings);

    const double average =
        selectPopulation(settings, 4, scores, population, record, buffers, replay.generator);

    EXPECT_EQ(average, 100.0);
    EXPECT_TRUE(replay.usedUp());
    for (std::int32_t row = 0; row < population.rows; ++row) {
        const auto expected = before.codeRow(selected[static_cast<std::size_t>(row)]);
        const auto actual = population.codeRow(row);
        EXPECT_TRUE(std::equal(actual.begin(), actual.end(), expected.begin())) << row;
    }
    EXPECT_EQ(record.bestFitness[4], 100.0);
    const auto best = before.codeRow(29);
    EXPECT_TRUE(std::equal(best.begin(), best.end(), record.chromosome(4).begin()));
    EXPECT_EQ(record.bestFitness[3], 0.0);
}

TEST(SelectPopulation, ChangesNothingWhenEveryIndividualScoresZero) {
    Population population = numberedPopulation();
    const Population before = population;
    Scores scores(settings);
    scores.bestIndex = 29;
    RandomGenerator generator;
    GenerationRecord record(settings);
    SelectionBuffers buffers(settings);
    EXPECT_EQ(selectPopulation(settings, 0, scores, population, record, buffers, generator), 0.0);
    EXPECT_EQ(population.codes, before.codes);
    EXPECT_EQ(record.chromosome(0)[0], 0);
    EXPECT_EQ(generator.drawn, 0u);
}

TEST(TransferElite, PutsThePreviousBestIntoRowZeroFromGenerationOne) {
    Population population = numberedPopulation();
    GenerationRecord record(settings);
    clearGenerationRecord(record);
    const auto codes = testing::codesOf("*-+/aaaaaaa ///+aaaaaaa +*a-aaaaaaa --aaaaaaaaa");
    std::copy(codes.begin(), codes.end(), record.chromosome(6).begin());

    transferElite(0, record, population);
    EXPECT_EQ(population.codes, numberedPopulation().codes);

    transferElite(7, record, population);
    EXPECT_TRUE(std::equal(codes.begin(), codes.end(), population.codeRow(0).begin()));
    const Population numbered = numberedPopulation();
    EXPECT_TRUE(std::equal(numbered.codeRow(1).begin(), numbered.codeRow(1).end(), population.codeRow(1).begin()));
}

}  // namespace
}  // namespace gep

namespace gep {
namespace {

// Tournaments, against the rule written out: for each new row in turn, tournament size
// individuals drawn with randomInRange(0, N - 1); the fittest wins, the first drawn among equals.
// With parsimony p, a contestant wins when it is fitter by p or more, or within less than p and
// smaller (fewer expressed nodes over its genes).
TEST(Tournament, TheFittestOfEachDrawWinsTheFirstAmongEqualsOrTheSmallerUnderParsimony) {
    for (const double parsimony : {0.0, 1.0, 2.5}) {
        for (std::int64_t size : {1, 2, 3, 7}) {
            ExperimentConfig config;
            config.selection = "tournament";
            config.tournamentSize = size;
            config.parsimony = parsimony;
            const Settings tournament = testing::settingsOf(config);
            std::vector<std::int32_t> fitness(30);
            for (std::size_t k = 0; k < fitness.size(); ++k) fitness[k] = static_cast<std::int32_t>((k * 7) % 5);
            RandomGenerator generator;
            seedRandom(generator, 2026);
            Population population(tournament);
            initPopulation(tournament, population, generator);
            std::vector<std::int32_t> nodes(30, 0);
            for (std::int32_t individual = 0; individual < 30; ++individual) {
                for (std::int32_t gene = 0; gene < tournament.genes; ++gene) {
                    GeneNodes read;
                    readGeneNodes(tournament, population.codeRow(individual).data() + gene * tournament.geneLength, {}, read);
                    nodes[static_cast<std::size_t>(individual)] += read.size();
                }
            }
            RandomGenerator replica = generator;
            SelectionBuffers buffers(tournament);
            tournamentOwners(tournament, fitness, population, buffers, generator);
            for (std::size_t row = 0; row < 30; ++row) {
                std::int32_t winner = -1;
                for (std::int64_t k = 0; k < size; ++k) {
                    const std::int32_t drawn = randomInRange(replica, 0, 29);
                    if (winner < 0) {
                        winner = drawn;
                        continue;
                    }
                    const double ahead = fitness[static_cast<std::size_t>(drawn)] - fitness[static_cast<std::size_t>(winner)];
                    const bool smaller = nodes[static_cast<std::size_t>(drawn)] < nodes[static_cast<std::size_t>(winner)];
                    if (parsimony == 0 ? ahead > 0 : ahead >= parsimony || (std::fabs(ahead) < parsimony && smaller)) {
                        winner = drawn;
                    }
                }
                EXPECT_EQ(buffers.owners[row], winner) << "parsimony " << parsimony << ", size " << size << ", row " << row;
            }
            EXPECT_EQ(generator.drawn, replica.drawn);
        }
    }
    // Parsimony compares contestants: roulette refuses it.
    ExperimentConfig roulette;
    roulette.parsimony = 1;
    EXPECT_THROW(resolveConfig(roulette), ConfigError);
}

}  // namespace
}  // namespace gep
