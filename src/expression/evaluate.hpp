#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "expression/decode.hpp"

namespace gep {

// Results outside plus or minus this bound, and results that are not a number, are errors.
inline constexpr double valueLimit = 1.797693e308;
// Both arguments of the remainder must lie within plus or minus this bound.
inline constexpr double remainderOperandLimit = 2147483647.0;

inline constexpr char statusValid = 'T';
inline constexpr char statusError = 'E';

struct Evaluation {
    std::array<char, populationSize> status{};  // IndividualStatus, one per individual
    std::array<std::array<std::array<double, numberOfFitnessCases>, genesPerChromosome>, populationSize>
        geneResults{};
    std::array<std::array<double, numberOfFitnessCases>, populationSize> caseSums{};
};

// The value of `symbol` applied to x (and y for two arguments), or nothing when the computation
// fails. `symbol` must be a function the decoder knows.
std::optional<double> applyFunction(char symbol, double x, double y);

// Evaluates one gene grid bottom-up for the case whose terminal values are already filled in.
// Writes the function cells of `values`. A missing argument is an error, like a failing function.
std::optional<double> evaluateGene(const GeneGrid& cells, GeneValues& values);

// Adds the four gene values of every valid individual into its case sums.
void sumGenes(Evaluation& evaluation);

void evaluatePopulation(const ExpressionGrid& expressions, ValueGrid& values, Evaluation& evaluation);

}  // namespace gep
