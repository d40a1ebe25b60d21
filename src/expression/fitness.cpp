#include "expression/fitness.hpp"

namespace gep {

std::int32_t fitnessOfCases(const std::array<double, numberOfFitnessCases>& values) {
    std::int32_t total = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < numberOfFitnessCases; ++fitnessCase) {
        const double error = caseError(fitnessCaseTarget[fitnessCase], values[fitnessCase]);
        total = static_cast<std::int32_t>((perCaseCeiling - error) + total);
    }
    return total;
}

void findBest(Scores& scores) {
    scores.bestFitness = 0;
    scores.bestIndex = 0;
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        if (scores.fitness[individual] >= scores.bestFitness) {
            scores.bestFitness = scores.fitness[individual];
            scores.bestIndex = individual;
        }
    }
}

void scoreFitness(const Evaluation& evaluation, Scores& scores) {
    scores.fitness.fill(0);
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        if (evaluation.status[individual] == statusValid) {
            scores.fitness[individual] = fitnessOfCases(evaluation.caseSums[individual]);
        }
    }
    findBest(scores);
}

}  // namespace gep
