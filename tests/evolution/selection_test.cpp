#include "evolution/selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

using Fitness = std::array<std::int32_t, populationSize>;

double averageOf(const Fitness& fitness) {
    return std::accumulate(fitness.begin(), fitness.end(), 0) * reciprocalPopulationSize;
}

Fitness fitnessOf(std::initializer_list<std::pair<std::int32_t, std::int32_t>> entries, std::int32_t rest = 0) {
    Fitness fitness;
    fitness.fill(rest);
    for (const auto& [individual, value] : entries) fitness[individual] = value;
    return fitness;
}

struct SlotCase {
    const char* name;
    Fitness fitness;
    std::vector<std::int32_t> first;  // the first entries of the table
    std::vector<std::int32_t> last;   // the last entries of the table
};

TEST(CumulativeSlots, GivesEachIndividualTheWholePartOfItsShare) {
    Fitness ascending;
    std::iota(ascending.begin(), ascending.end(), 0);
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
        const SlotTable slots = cumulativeSlots(c.fitness, averageOf(c.fitness));
        EXPECT_EQ(std::vector<std::int32_t>(slots.begin(), slots.begin() + static_cast<long>(c.first.size())), c.first)
            << c.name;
        EXPECT_EQ(std::vector<std::int32_t>(slots.end() - static_cast<long>(c.last.size()), slots.end()), c.last)
            << c.name;
    }
}

TEST(CumulativeSlots, MapsDrawsToTheirOwners) {
    const Fitness fitness = fitnessOf({{28, 10}, {29, 20}});
    const SlotTable slots = cumulativeSlots(fitness, averageOf(fitness));
    EXPECT_EQ(selectedIndividual(slots, 1), 28);
    EXPECT_EQ(selectedIndividual(slots, 100), 28);
    EXPECT_EQ(selectedIndividual(slots, 101), 29);
    EXPECT_EQ(selectedIndividual(slots, 300), 29);

    Fitness ascending;
    std::iota(ascending.begin(), ascending.end(), 0);
    const SlotTable table = cumulativeSlots(ascending, averageOf(ascending));
    for (std::int32_t draw = 1; draw <= table[29]; ++draw) ASSERT_NE(selectedIndividual(table, draw), 1);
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
        Fitness fitness;
        const std::int32_t top = randomInRange(generator, 1, 1000);
        for (std::int32_t& value : fitness) value = randomInRange(generator, 0, top) * randomInRange(generator, 0, 1);
        fitness[static_cast<std::size_t>(randomInRange(generator, 0, 29))] = top;
        tables.push_back(fitness);
    }
    std::int32_t lowest = selectionSlots;
    for (const Fitness& fitness : tables) {
        lowest = std::min(lowest, cumulativeSlots(fitness, averageOf(fitness))[populationSize - 1]);
    }
    EXPECT_GT(lowest, selectionSlots - populationSize);
}

// Row i of the population is told apart by its head codes.
Population numberedPopulation() {
    Population population = testing::populationOf("+aaaaaaaaaa +aaaaaaaaaa +aaaaaaaaaa +aaaaaaaaaa");
    for (std::int32_t row = 0; row < populationSize; ++row) {
        population.codes[row][1] = row / 25 + 1;
        population.codes[row][2] = row / 5 % 5 + 1;
        population.codes[row][3] = row % 5 + 1;
    }
    return population;
}

TEST(SelectPopulation, CopiesTheRowsThatTheDrawsSelectAndRecordsTheBest) {
    Population population = numberedPopulation();
    const Population before = population;
    Scores scores;
    scores.fitness.fill(100);  // individual i owns the draws 10i + 1 to 10i + 10
    scores.bestFitness = 100;
    scores.bestIndex = 29;
    const std::vector<std::int32_t> selected = {3, 3, 0, 29, 7, 3, 12, 12, 1, 2, 4, 5, 6, 8, 9,
                                                10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    std::vector<std::int32_t> raw;
    for (std::int32_t individual : selected) raw.push_back(10 * individual + 5);
    raw.insert(raw.begin() + 1, 301);  // a draw above the table is rejected
    testing::Replay replay(raw);
    GenerationRecord record{};
    StagingBuffer staging{};

    const double average = selectPopulation(4, scores, population, record, staging, replay.generator);

    EXPECT_EQ(average, 100.0);
    EXPECT_TRUE(replay.usedUp());
    for (std::int32_t row = 0; row < populationSize; ++row) {
        EXPECT_EQ(population.codes[row], before.codes[selected[static_cast<std::size_t>(row)]]) << row;
    }
    EXPECT_EQ(population.symbols, before.symbols);
    EXPECT_EQ(record[4].bestFitness, 100.0);
    EXPECT_EQ(record[4].bestChromosome, before.symbols[29]);
    EXPECT_EQ(record[3].bestFitness, 0.0);
}

TEST(SelectPopulation, ChangesNothingWhenEveryIndividualScoresZero) {
    Population population = numberedPopulation();
    const Population before = population;
    Scores scores;
    scores.bestIndex = 29;
    RandomGenerator generator;
    GenerationRecord record{};
    StagingBuffer staging{};
    EXPECT_EQ(selectPopulation(0, scores, population, record, staging, generator), 0.0);
    EXPECT_EQ(population.codes, before.codes);
    EXPECT_EQ(record[0].bestChromosome, SymbolRow{});
    EXPECT_EQ(generator.drawn, 0u);
}

TEST(TransferElite, PutsThePreviousBestIntoRowZeroFromGenerationOne) {
    Population population = numberedPopulation();
    GenerationRecord record{};
    clearGenerationRecord(record);
    record[6].bestChromosome = testing::symbolsOf("*-+/aaaaaaa ///+aaaaaaa +*a-aaaaaaa --aaaaaaaaa");

    transferElite(0, record, population);
    EXPECT_EQ(population.codes, numberedPopulation().codes);

    transferElite(7, record, population);
    EXPECT_EQ(population.symbols[0], record[6].bestChromosome);
    EXPECT_EQ(population.codes[0], testing::codesOf("*-+/aaaaaaa ///+aaaaaaa +*a-aaaaaaa --aaaaaaaaa"));
    EXPECT_EQ(population.codes[1], numberedPopulation().codes[1]);
}

}  // namespace
}  // namespace gep
