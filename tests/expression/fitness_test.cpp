#include "expression/fitness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_support.hpp"

namespace gep {
namespace {

std::array<double, numberOfFitnessCases> targetsWithMiss(std::int32_t fitnessCase, double miss) {
    std::array<double, numberOfFitnessCases> values = fitnessCaseTarget;
    values[fitnessCase] += miss;
    return values;
}

TEST(FitnessOfCases, AddsTheWholePartOfEachCaseScore) {
    EXPECT_EQ(fitnessOfCases(fitnessCaseTarget), 1000);
    EXPECT_EQ(fitnessOfCases(targetsWithMiss(9, 0.5)), 999);
    EXPECT_EQ(fitnessOfCases(targetsWithMiss(3, -37.25)), 962);
    EXPECT_EQ(fitnessOfCases(targetsWithMiss(0, 99.5)), 900);
    EXPECT_EQ(fitnessOfCases(targetsWithMiss(4, 100)), 900);
    EXPECT_EQ(fitnessOfCases(targetsWithMiss(4, 150)), 900);
    EXPECT_EQ(fitnessOfCases(targetsWithMiss(4, std::numeric_limits<double>::infinity())), 900);
}

TEST(CaseError, CountsAMissOfExactlyTheAbsoluteErrorAsNone) {
    EXPECT_EQ(caseError(0.01, 0.0), 0.0);
    const double justAbove = std::nextafter(0.01, 1.0);
    EXPECT_EQ(caseError(justAbove, 0.0), justAbove);
    EXPECT_EQ(static_cast<std::int32_t>(100 - caseError(justAbove, 0.0)), 99);
    EXPECT_EQ(caseError(0.0, 100.0), 100.0);
    EXPECT_EQ(caseError(0.0, -150.0), 100.0);
    EXPECT_EQ(caseError(0.0, std::nan("")), 100.0);
}

TEST(ScoreFitness, ScoresThePolynomialPerfectlyAgainstTheStoredTargets) {
    const Population population = testing::populationOf("***aaaaaaaa **aaaaaaaaa *aaaaaaaaaa +a-aaaaaaaa");
    ExpressionGrid expressions{};
    ValueGrid values{};
    Evaluation evaluation;
    Scores scores;
    decodePopulation(population, expressions, values);
    evaluatePopulation(expressions, values, evaluation);
    scoreFitness(evaluation, scores);
    EXPECT_EQ(scores.fitness[0], 1000);
    EXPECT_EQ(scores.bestFitness, 1000);
    EXPECT_EQ(scores.bestIndex, 29);
}

TEST(ScoreFitness, GivesErrorsNothingAndTiesToTheLaterIndividual) {
    Evaluation evaluation;
    evaluation.status.fill(statusError);
    for (auto& sums : evaluation.caseSums) sums = fitnessCaseTarget;
    Scores scores;
    scoreFitness(evaluation, scores);
    EXPECT_EQ(scores.fitness, (std::array<std::int32_t, populationSize>{}));
    EXPECT_EQ(scores.bestFitness, 0);
    EXPECT_EQ(scores.bestIndex, 29);

    evaluation.status.fill(statusValid);
    for (auto& sums : evaluation.caseSums) sums = targetsWithMiss(0, 500);
    evaluation.caseSums[4] = targetsWithMiss(2, 1.5);
    evaluation.caseSums[17] = targetsWithMiss(7, 1.5);
    scoreFitness(evaluation, scores);
    EXPECT_EQ(scores.fitness[0], 900);
    EXPECT_EQ(scores.bestFitness, 998);
    EXPECT_EQ(scores.bestIndex, 17);
}

}  // namespace
}  // namespace gep
