#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "expression/evaluate.hpp"

namespace gep {

struct Scores {
    std::array<std::int32_t, populationSize> fitness{};
    std::int32_t bestFitness = 0;
    std::int32_t bestIndex = 0;
    bool operator==(const Scores&) const = default;
};

// The error of one fitness case: the distance of `value` from `target`, counted as none when
// it is at most the absolute error and as 100 when it is above 100 (or not a number). A case
// adds the whole part of 100 minus its error to the fitness.
inline double caseError(double target, double value) {
    const double distance = std::fabs(target - value);
    const double capped = distance <= perCaseCeiling ? distance : perCaseCeiling;
    return distance <= absoluteError ? 0.0 : capped;
}

// The fitness of one valid individual from its ten case values.
std::int32_t fitnessOfCases(const std::array<double, numberOfFitnessCases>& values);

// Sets the best fitness and its individual from the fitness values; among equal fitnesses the
// later individual wins, so an all-zero generation gives individual 29.
void findBest(Scores& scores);

// Scores every individual and finds the best.
void scoreFitness(const Evaluation& evaluation, Scores& scores);

}  // namespace gep
