#include "expression/fitness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

const Settings& settings = defaultSettings();

std::vector<double> targetsWithMiss(std::int32_t fitnessCase, double miss) {
    std::vector<double> values = settings.trainingCases.targets;
    values[static_cast<std::size_t>(fitnessCase)] += miss;
    return values;
}

TEST(FitnessOfCases, AddsTheWholePartOfEachCaseScore) {
    EXPECT_EQ(fitnessOfCases(settings, settings.trainingCases.targets.data()), 1000);
    EXPECT_EQ(fitnessOfCases(settings, targetsWithMiss(9, 0.5).data()), 999);
    EXPECT_EQ(fitnessOfCases(settings, targetsWithMiss(3, -37.25).data()), 962);
    EXPECT_EQ(fitnessOfCases(settings, targetsWithMiss(0, 99.5).data()), 900);
    EXPECT_EQ(fitnessOfCases(settings, targetsWithMiss(4, 100).data()), 900);
    EXPECT_EQ(fitnessOfCases(settings, targetsWithMiss(4, 150).data()), 900);
    EXPECT_EQ(fitnessOfCases(settings, targetsWithMiss(4, std::numeric_limits<double>::infinity()).data()), 900);
}

TEST(CaseError, CountsAMissOfExactlyTheAbsoluteErrorAsNone) {
    EXPECT_EQ(caseError(settings, 0.01, 0.0), 0.0);
    const double justAbove = std::nextafter(0.01, 1.0);
    EXPECT_EQ(caseError(settings, justAbove, 0.0), justAbove);
    EXPECT_EQ(static_cast<std::int32_t>(100 - caseError(settings, justAbove, 0.0)), 99);
    EXPECT_EQ(caseError(settings, 0.0, 100.0), 100.0);
    EXPECT_EQ(caseError(settings, 0.0, -150.0), 100.0);
    EXPECT_EQ(caseError(settings, 0.0, std::nan("")), 100.0);
}

TEST(ScoreFitness, ScoresThePolynomialPerfectlyAgainstTheStoredTargets) {
    const Population population = testing::populationOf("***aaaaaaaa **aaaaaaaaa *aaaaaaaaaa +a-aaaaaaaa");
    ExpressionGrid expressions(settings);
    ValueGrid values(settings);
    Evaluation evaluation(settings);
    Scores scores(settings);
    decodePopulation(settings, population, expressions, values);
    evaluatePopulation(settings, expressions, values, evaluation);
    scoreFitness(settings, evaluation, scores);
    EXPECT_EQ(scores.fitness[0], 1000);
    EXPECT_EQ(scores.bestFitness, 1000);
    EXPECT_EQ(scores.bestIndex, 29);
}

TEST(ScoreFitness, GivesErrorsNothingAndTiesToTheLaterIndividual) {
    Evaluation evaluation(settings);
    auto setSums = [&](std::int32_t individual, const std::vector<double>& values) {
        std::copy(values.begin(), values.end(), evaluation.sums(individual));
    };
    std::fill(evaluation.status.begin(), evaluation.status.end(), IndividualStatus::error);
    for (std::int32_t i = 0; i < settings.population; ++i) setSums(i, settings.trainingCases.targets);
    Scores scores(settings);
    scoreFitness(settings, evaluation, scores);
    EXPECT_EQ(scores.fitness, std::vector<std::int32_t>(30, 0));
    EXPECT_EQ(scores.bestFitness, 0);
    EXPECT_EQ(scores.bestIndex, 29);

    std::fill(evaluation.status.begin(), evaluation.status.end(), IndividualStatus::valid);
    for (std::int32_t i = 0; i < settings.population; ++i) setSums(i, targetsWithMiss(0, 500));
    setSums(4, targetsWithMiss(2, 1.5));
    setSums(17, targetsWithMiss(7, 1.5));
    scoreFitness(settings, evaluation, scores);
    EXPECT_EQ(scores.fitness[0], 900);
    EXPECT_EQ(scores.bestFitness, 998);
    EXPECT_EQ(scores.bestIndex, 17);
}

// A ceiling of 7 per case over three cases: the maximum is 21 and each case adds the whole part
// of 7 minus its error.
TEST(FitnessOfCases, FollowsTheConfiguredCeilingAndError) {
    ExperimentConfig config;
    config.cases = {U"a", {1, 2, 3}, {1, 2, 3}};
    config.perCaseCeiling = 7;
    config.absoluteError = 0.5;
    const Settings three = testing::settingsOf(config);
    EXPECT_EQ(three.maximumFitness, 21);
    const std::vector<double> values = {1.5, 4.25, 300};
    EXPECT_EQ(fitnessOfCases(three, values.data()), 7 + 4 + 0);
}

// Whole parts added side by side give the fitness of the chain from case to case, also where a
// case's fraction is so near 1 that the chain's running total rounds up to the next whole number.
TEST(FitnessByWholeParts, GivesTheFitnessOfTheChain) {
    ExperimentConfig config;
    config.cases = {U"a", {1, 2, 3, 4}, {0, 0, 0, 0}};  // each value is its own distance
    const Settings four = testing::settingsOf(config);
    const double justBelow99 = 1 + 0x1p-46;  // a share of 99 - 2^-46
    struct Row {
        std::vector<double> values;
        std::int32_t fitness;
    };
    const std::vector<Row> rows = {
        {{0, 0, 0, 0}, 400},
        {{0.5, 1.5, 150, std::nan("")}, 99 + 98 + 0 + 0},
        {{0.01, std::nextafter(0.01, 1.0), -3.25, std::numeric_limits<double>::infinity()}, 100 + 99 + 96 + 0},
        {{0, 0, 0, justBelow99}, 399},  // 300 + (99 - 2^-46) rounds to 399
        {{justBelow99, 0, 0, 0}, 398},  // 99 - 2^-46 alone is below 99
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fitnessOfCases(four, row.values.data()), row.fitness) << row.values[3];
        EXPECT_EQ(fitnessByWholeParts(four, row.values.data()), row.fitness) << row.values[3];
    }

    // An odd number of cases, and totals that can reach 2^22, take the chain.
    config.cases = {U"a", {1, 2, 3}, {1, 2, 3}};
    config.perCaseCeiling = 7;
    config.absoluteError = 0.5;
    const std::vector<double> three = {1.5, 4.25, 300};
    EXPECT_EQ(fitnessByWholeParts(testing::settingsOf(config), three.data()), 7 + 4 + 0);
    config.cases = {U"a", {1, 2}, {0, 0}};
    config.perCaseCeiling = 1 << 21;
    const std::vector<double> near = {0x1p-30, 3.75};
    EXPECT_EQ(fitnessByWholeParts(testing::settingsOf(config), near.data()), (1 << 21) + (1 << 21) - 4);
    // Totals of 2^25: a share of 2^24 - 2^-29 after 2^24 ties to 2^25 in the chain, though its
    // fraction is further from 1 than the whole parts look for.
    config.cases = {U"a", {1, 2}, {0, 0}};
    config.perCaseCeiling = 1 << 24;
    config.absoluteError = 0;
    const std::vector<double> two = {0, 0x1p-29};
    EXPECT_EQ(fitnessByWholeParts(testing::settingsOf(config), two.data()), 1 << 25);
}

}  // namespace
}  // namespace gep

namespace gep {
namespace {

Settings measured(const char* measure) {
    ExperimentConfig config;
    config.measure = measure;
    config.cases = {U"a", {1, 2, 3, 4}, {1, 2, 4, 8}};
    return testing::settingsOf(config);
}

// Targets 1 2 4 8 against values 1 2.5 4 6, with C = 100, e = 0.01 and a maximum of 400, each
// measure worked by hand.
TEST(FitnessMeasures, ScoreAsDefined) {
    const std::vector<double> values = {1, 2.5, 4, 6};
    const std::vector<double> exact = {1, 2, 4, 8};
    const std::vector<double> close = {1.005, 2.005, 4.005, 8.005};
    const std::vector<double> flat = {3, 3, 3, 3};
    const std::vector<double> infinite = {1, 2, 4, std::numeric_limits<double>::infinity()};
    struct Row {
        const char* measure;
        std::int32_t values, exact, close, flat, infinite;
    };
    const Row rows[] = {
        // 100 + 99.5 (truncated to 199) + 100 + 98
        {"absolute", 397, 400, 400, 98 + 99 + 99 + 95, 300},
        // errors in percent: 0, 25, 0, 25
        {"relative", 350, 400, 396, 162, 300},
        {"hits", 200, 400, 400, 0, 300},
        // R = sqrt(4.25 / 4): 400 / 2.0308
        {"rmse", 196, 400, 398, 105, 0},
        // the squared correlation 19.375^2 / (28.75 x 13.6875) = 0.9539
        {"r2", 381, 400, 400, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.measure);
        const Settings of = measured(row.measure);
        EXPECT_EQ(fitnessOfCases(of, values.data()), row.values);
        EXPECT_EQ(fitnessOfCases(of, exact.data()), row.exact);
        EXPECT_EQ(fitnessOfCases(of, close.data()), row.close);
        EXPECT_EQ(fitnessOfCases(of, flat.data()), row.flat);
        EXPECT_EQ(fitnessOfCases(of, infinite.data()), row.infinite);
        EXPECT_EQ(fitnessByWholeParts(of, values.data()), row.values);
    }
}

// A solution: under absolute and hits the maximum fitness; under the others the best individual
// within the absolute error of every target, whatever its fitness.
TEST(FitnessMeasures, ASolutionIsWithinTheErrorOnEveryCase) {
    for (const char* measure : {"absolute", "hits", "relative", "rmse", "r2"}) {
        SCOPED_TRACE(measure);
        const Settings of = measured(measure);
        Evaluation evaluation(of);
        std::fill(evaluation.status.begin(), evaluation.status.end(), IndividualStatus::valid);
        const std::vector<double> close = {1.005, 2.005, 4.005, 8.005};
        std::copy(close.begin(), close.end(), evaluation.sums(7));
        Scores scores(of);
        scores.fitness[7] = fitnessOfCases(of, close.data());
        findBest(scores);
        markSolution(of, evaluation, scores);
        EXPECT_EQ(scores.bestIndex, 7);
        EXPECT_TRUE(scores.bestSolves) << scores.bestFitness;
        evaluation.status[7] = IndividualStatus::error;
        markSolution(of, evaluation, scores);
        const bool byMaximum = std::string(measure) == "absolute" || std::string(measure) == "hits";
        EXPECT_EQ(scores.bestSolves, byMaximum);
    }
}

}  // namespace
}  // namespace gep
