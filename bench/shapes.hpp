#pragma once

// Settings that several benchmarks share: one individual on its own, and the regression
// preset's shape of model on a cubic.

#include <cmath>
#include <cstdint>

#include "core/config.hpp"

namespace bench {

// A population of one, with no operator that acts on several individuals.
inline void loneIndividual(gep::ExperimentConfig& config) {
    config.population = 1;
    for (gep::OperatorStrength* strength :
         {&config.rootTransposition, &config.insertionTransposition, &config.geneTransposition,
          &config.onePointRecombination, &config.geneRecombination, &config.dcInversion, &config.dcTransposition,
          &config.constantMutation}) {
        *strength = {0, {}};
    }
}

// One individual of the preset's shape (three genes of head 4, two constants a gene, fitted, the
// RMSE under linear scaling) on `rows` evenly spaced x of [-1, 1] and 2.5 x^3 - 0.7 x plus a
// ripple that no such model fits, with the function set `functions`.
inline gep::ExperimentConfig presetShapedConfig(std::int64_t rows, const char* functions) {
    gep::ExperimentConfig config;
    config.cases = {U"x", {}, {}};
    for (std::int64_t k = 0; k < rows; ++k) {
        const double x = -1 + 2.0 * static_cast<double>(k) / static_cast<double>(rows - 1);
        config.cases.inputs.push_back(x);
        config.cases.targets.push_back(2.5 * x * x * x - 0.7 * x + 0.05 * std::sin(40 * x));
    }
    config.functions = functions;
    loneIndividual(config);
    config.genes = 3;
    config.head = 4;
    config.constantCount = 2;
    config.measure = "rmse";
    config.linearScaling = true;
    config.constantOptimiser = "lm";
    return config;
}

}  // namespace bench
