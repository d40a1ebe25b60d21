#include "expression/fitness.hpp"

#include <algorithm>

namespace gep {

std::int32_t fitnessOfCases(const Settings& settings, const double* values) {
    const double ceiling = settings.perCaseCeiling;
    std::int32_t total = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.cases; ++fitnessCase) {
        const double error = caseError(settings, settings.target(fitnessCase), values[fitnessCase]);
        total = static_cast<std::int32_t>((ceiling - error) + total);
    }
    return total;
}

std::int32_t fitnessByWholeParts(const Settings& settings, const double* sums) {
    if (settings.cases % 2 != 0) return fitnessOfCases(settings, sums);
    PairFitness fitness(settings);
    const double* targets = settings.config.cases.targets.data();
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.cases; fitnessCase += 2) {
        fitness.add(loadPair(targets + fitnessCase), loadPair(sums + fitnessCase));
    }
    return fitness.fitness(settings, sums);
}

void findBest(Scores& scores) {
    // Kept in registers and chosen without a branch, which the fitness values would mispredict.
    std::int32_t best = 0;
    std::int32_t bestIndex = 0;
    for (std::size_t individual = 0; individual < scores.fitness.size(); ++individual) {
        const std::int32_t fitness = scores.fitness[individual];
        const bool atLeast = fitness >= best;
        best = atLeast ? fitness : best;
        bestIndex = atLeast ? static_cast<std::int32_t>(individual) : bestIndex;
    }
    scores.bestFitness = best;
    scores.bestIndex = bestIndex;
}

void scoreFitness(const Settings& settings, const Evaluation& evaluation, Scores& scores) {
    std::fill(scores.fitness.begin(), scores.fitness.end(), 0);
    for (std::int32_t individual = 0; individual < settings.population; ++individual) {
        if (evaluation.status[static_cast<std::size_t>(individual)] == statusValid) {
            scores.fitness[static_cast<std::size_t>(individual)] = fitnessOfCases(settings, evaluation.sums(individual));
        }
    }
    findBest(scores);
}

}  // namespace gep
