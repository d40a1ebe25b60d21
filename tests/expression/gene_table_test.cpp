#include "expression/gene_table.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "evolution/run.hpp"
#include "support/test_support.hpp"

namespace gep {
namespace {

// Random well-formed populations scored from the cache and by the literal steps: the same
// statuses, case sums, fitness and best, for a configuration with a direct table and for one
// whose genes are remembered by their expressed codes; round after round with the instructions
// of each target this machine runs.
TEST(GeneValueCache, ScoresAsTheLiteralStepsDo) {
    const std::vector<SimdTarget> targets = supportedSimdTargets();
    ExperimentConfig many;
    many.functions = "*+-/%PQFTEL";
    many.head = 6;
    many.cases = {U"xy", {1, 2, -3, 0.5, 0, 7, 2.5, -1}, {3, -1, 7, 2}};
    // Other links and measures, on the general path.
    ExperimentConfig linked = many;
    linked.linking = "/";
    linked.measure = "r2";
    ExperimentConfig hits = many;
    hits.linking = "P";
    hits.measure = "hits";
    ExperimentConfig rmse = ExperimentConfig{};
    rmse.linking = "*";
    rmse.measure = "rmse";
    ExperimentConfig scaled = ExperimentConfig{};
    scaled.linearScaling = true;
    ExperimentConfig scaledMany = many;
    scaledMany.linearScaling = true;
    for (const ExperimentConfig& config : {ExperimentConfig{}, many, linked, hits, rmse, scaled, scaledMany}) {
        const Settings settings = testing::settingsOf(config);
        ExperimentState literal(settings);
        ExperimentState fast(settings);
        EXPECT_EQ(fast.geneValues.direct, config.functions == ExperimentConfig{}.functions && config.head == 5);
        seedRandom(literal.generator, 99);
        for (int round = 0; round < 200; ++round) {
            initPopulation(settings, literal.population, literal.generator);
            fast.population = literal.population;
            fast.geneValues.evaluator.target = targets[static_cast<std::size_t>(round) % targets.size()];
            scoreGeneration(settings, literal);
            ASSERT_TRUE(scorePopulationFromCache(settings, fast.geneValues, fast.population, fast.evaluation,
                                                 fast.scores));
            ASSERT_EQ(fast.scores, literal.scores) << round;
            ASSERT_EQ(fast.evaluation.status, literal.evaluation.status) << round;
            ASSERT_EQ(fast.evaluation.caseSums, literal.evaluation.caseSums) << round;
        }
    }
}

// Many cases, taken in blocks, and a budget that holds only a few dozen remembered genes: the
// cache stays within its budget, forgetting genes as it goes, and still scores as the literal
// steps do.
TEST(GeneValueCache, StaysWithinItsBudgetWithTheSameResults) {
    ExperimentConfig config;
    config.functions = "*+-/%PQFTEL";
    config.head = 6;
    config.cacheMib = 1;
    config.cases.variables = U"x";
    config.cases.inputs.clear();
    config.cases.targets.clear();
    for (int k = 0; k < 3000; ++k) {  // two whole blocks of cases and a part of one
        config.cases.inputs.push_back(-7.5 + 0.005 * k);
        config.cases.targets.push_back(k % 13);
    }
    const Settings settings = testing::settingsOf(config);
    ExperimentState literal(settings);
    ExperimentState fast(settings);
    ASSERT_FALSE(fast.geneValues.direct);
    seedRandom(literal.generator, 7);
    std::size_t forgotten = 0;
    for (int round = 0; round < 20; ++round) {
        initPopulation(settings, literal.population, literal.generator);
        fast.population = literal.population;
        const std::size_t before = fast.geneValues.remembered.size();
        scoreGeneration(settings, literal);
        ASSERT_TRUE(scorePopulationFromCache(settings, fast.geneValues, fast.population, fast.evaluation, fast.scores));
        forgotten += fast.geneValues.remembered.size() < before ? 1 : 0;
        ASSERT_LE(fast.geneValues.rememberedBytes, fast.geneValues.budgetBytes) << round;
        // Memory is taken as genes are remembered: at most the budget and one block.
        const std::size_t blockBytes = fast.geneValues.entriesPerBlock * 3000 * sizeof(double);
        ASSERT_LE(fast.geneValues.rememberedBlocks.size() * blockBytes, fast.geneValues.budgetBytes + blockBytes) << round;
        ASSERT_EQ(fast.scores, literal.scores) << round;
        ASSERT_EQ(fast.evaluation.status, literal.evaluation.status) << round;
        ASSERT_EQ(fast.evaluation.caseSums, literal.evaluation.caseSums) << round;
    }
    EXPECT_GT(forgotten, 0u);  // the budget was reached, and the genes met again were computed again
}

// A row outside the form of a chromosome is not scored from the cache, and nothing is changed.
TEST(GeneValueCache, RefusesRowsOutsideTheFormOfAChromosome) {
    const Settings& settings = defaultSettings();
    ExperimentState state(settings);
    state.population = testing::populationOf("+aaaaaaaaaa *aaaaaaaaaa -aaaaaaaaaa /aaaaaaaaaa");
    std::fill(state.scores.fitness.begin(), state.scores.fitness.end(), 7);
    // Every position of the first, a middle and the last row, with codes outside its bounds:
    // also codes that are in bounds in their low 16 bits (65537 is 1, 65541 the terminal). With
    // the instructions of every target this machine runs.
    for (const SimdTarget target : supportedSimdTargets()) {
        state.geneValues.evaluator.target = target;
        for (const std::int32_t row : {0, 12, 29}) {
            for (std::int32_t position = 0; position < 44; ++position) {
                const bool inHead = position % 11 < 5;
                const std::vector<SymbolCode> bad = inHead ? std::vector<SymbolCode>{0, 6, -1, 65537, INT32_MIN, INT32_MAX}
                                                           : std::vector<SymbolCode>{1, 4, 0, 6, 65541, INT32_MIN};
                for (const SymbolCode code : bad) {
                    Population population = state.population;
                    population.codeRow(row)[static_cast<std::size_t>(position)] = code;
                    EXPECT_FALSE(scorePopulationFromCache(settings, state.geneValues, population, state.evaluation, state.scores))
                        << simdTargetName(target) << ", row " << row << ", position " << position << ", code " << code;
                }
            }
        }
    }
    Population functionInTail = state.population;
    functionInTail.codeRow(3)[8] = 1;
    EXPECT_FALSE(scorePopulationFromCache(settings, state.geneValues, functionInTail, state.evaluation, state.scores));
    EXPECT_EQ(state.scores.fitness, std::vector<std::int32_t>(30, 7));
    // The fast scoring falls back on the literal steps for such a population.
    state.population = functionInTail;
    scoreGenerationFast(settings, state);
    ExperimentState literal(settings);
    literal.population = functionInTail;
    scoreGeneration(settings, literal);
    EXPECT_EQ(state.scores, literal.scores);
}

}  // namespace
}  // namespace gep
