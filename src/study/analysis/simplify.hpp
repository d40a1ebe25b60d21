#pragma once

#include <cstdint>
#include <optional>

#include "core/config.hpp"
#include "expression/evaluate.hpp"
#include "population/population.hpp"

namespace gep::study {

// A model as simplified, and the evaluations on the training cases that simplifying it made.
struct SimplifiedModel {
    Chromosome model;
    std::optional<LinearScaling> scaling;
    std::uint64_t evaluations = 0;
};

// The model with what the training data cannot see cut (subtrees that serve as well as one of
// their arguments or, with fitted constants, as a constant), its fitted constants, and under
// linear scaling its a and b, written with as few
// significant digits as the data allow: each constant cell in turn, in the chromosome's order,
// takes 0, or else the value of the fewest digits (1 to 16), where the training RMSE stays within the
// tolerance of errors (errorTolerance) of the model's own (a and b fitted again meanwhile); then a
// and b take 0 and 1 where they serve as well (the other fitted again), else their fewest digits.
// What the data cannot tell apart is so left out of the formula: 2.5*t*p for a fit of
// 2.500000000000001*t*p+4e-15. The expression itself is the model's; a model that cannot be
// evaluated on every training case is returned as it is.
SimplifiedModel simplifyModel(const Settings& settings, const Chromosome& model,
                              const std::optional<LinearScaling>& scaling);

// `value` rounded to `digits` significant decimal digits, as the nearest double.
double withDigits(double value, int digits);

}  // namespace gep::study
