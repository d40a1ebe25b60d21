#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "core/config.hpp"
#include "population/population.hpp"

namespace gep {

// Constants fitted by least squares (constants.optimise = "lm"). Before a generation is scored,
// every individual, in row order, has the constants its expression reads fitted to the training
// targets by Levenberg-Marquardt: the parameters are the constant cells that its expressed
// constant terminals name (a cell named twice is one parameter), in the order the genes' nodes
// first read them, and under linear scaling a and b after them (starting from their fitted
// values). The residuals are prediction - target on every training case; the derivatives are
// exact, carried through the expression's nodes by forward differentiation (each function's
// partial derivatives are in its table entry). At most `fitIterations` steps, each one
// Jacobian. The fitted constants are written back (a point of the grid as its k, any other
// finite value into the population's table) only when the individual can be evaluated on every
// case with them and its sum of squared errors (with a and b fitted again) is below the one it
// had; otherwise it keeps its constants. Individuals that cannot be evaluated, that read no
// constant, or that have more parameters than there are cases are left as they are.
//
// The outcome depends on nothing but the rows and the settings, so that a seed gives the same
// experiment whatever else runs beside it. When `cancelled` is set and becomes true, fitting
// stops at the next individual or step (the population partly fitted, for a caller that stops).
//
// Returns the evaluations of models on the training cases that fitting made: the error before
// and after, and each evaluation of the residuals or of the residuals with their derivatives. A
// model met again in the generation takes its first copy's constants and costs none. At most
// `allowance` of them: a model is fitted only when what is left pays for its errors and a step,
// a fit ends before a step that could go past, and the individuals after keep their constants.
std::uint64_t refineConstants(const Settings& settings, Population& population,
                              const std::atomic<bool>* cancelled = nullptr,
                              std::uint64_t allowance = unlimitedEvaluations);

// What fitting did to one row.
struct Refinement {
    std::int32_t parameters = 0;  // 0 when the row was left as it is
    double before = 0;            // its sum of squared errors before and after
    double after = 0;
    bool changed = false;  // the constants were written back
    std::uint64_t evaluations = 0;  // of the model on the training cases
};

// Fits the constants of one row whose refined cells name values of `table` (the row's own or its
// population's), appending the values it writes back to `table`.
Refinement refineRow(const Settings& settings, std::span<SymbolCode> row, std::vector<double>& table,
                      std::uint64_t allowance = unlimitedEvaluations);

// A row's linked values on the training cases, and their derivatives by each constant its
// expression reads ([constant][case], in fitting's order of parameters, a and b left out), as
// fitting computes them: by the pass of the normal solver (`dependent`: only the derivatives each
// node depends on) or of the QR solver; at the constants `at`, or the row's own when it is empty.
struct ModelDerivatives {
    std::vector<double> constants;
    std::vector<double> values;
    std::vector<double> gradient;
    bool evaluated = false;  // false where the row fails on a case
};
ModelDerivatives modelDerivatives(const Settings& settings, std::span<SymbolCode> row,
                                  std::span<const double> table, bool dependent,
                                  std::span<const double> at = {});

}  // namespace gep
