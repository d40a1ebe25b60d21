#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "expression/evaluate.hpp"

namespace gep {

struct Scores {
    std::vector<std::int32_t> fitness;
    std::int32_t bestFitness = 0;
    std::int32_t bestIndex = 0;

    Scores() = default;
    explicit Scores(const Settings& settings) : fitness(static_cast<std::size_t>(settings.population)) {}
    bool operator==(const Scores&) const = default;
};

// The error of one fitness case: the distance of `value` from `target`, counted as none when
// it is at most the absolute error and as the per-case ceiling when it is above it (or not a
// number). A case adds the whole part of the ceiling minus its error to the fitness.
inline double caseError(const Settings& settings, double target, double value) {
    const double ceiling = settings.perCaseCeiling;
    const double distance = std::fabs(target - value);
    const double capped = distance <= ceiling ? distance : ceiling;
    return distance <= settings.absoluteError ? 0.0 : capped;
}

// The fitness of one valid individual from its case values.
std::int32_t fitnessOfCases(const Settings& settings, const double* values);

// Sets the best fitness and its individual from the fitness values; among equal fitnesses the
// later individual wins, so an all-zero generation gives the last individual.
void findBest(Scores& scores);

// Scores every individual and finds the best.
void scoreFitness(const Settings& settings, const Evaluation& evaluation, Scores& scores);

}  // namespace gep
