#pragma once

#include <array>
#include <cstdint>

#include "expression/evaluate.hpp"

namespace gep {

struct Scores {
    std::array<std::int32_t, populationSize> fitness{};
    std::int32_t bestFitness = 0;
    std::int32_t bestIndex = 0;
    bool operator==(const Scores&) const = default;
};

// What one fitness case adds to a fitness when the individual's value is `value`: the whole part
// of 100 minus the case error, where a miss of at most the absolute error counts as none.
double caseError(double target, double value);

// The fitness of one valid individual from its ten case values.
std::int32_t fitnessOfCases(const std::array<double, numberOfFitnessCases>& values);

// Scores every individual and finds the best; among equal fitnesses the later individual wins.
void scoreFitness(const Evaluation& evaluation, Scores& scores);

}  // namespace gep
