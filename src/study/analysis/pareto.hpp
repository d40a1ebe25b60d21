#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "study/analysis/fit_metrics.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

// A model on the front of complexity against training error: a run's best individual, or a model
// of its archive.
struct ParetoPoint {
    std::uint32_t seed = 0;
    std::size_t run = 0;
    Chromosome model;
    std::optional<LinearScaling> scaling;  // under linear scaling, the a and b it is scaled by
    std::string formula;                   // infix, once written (addFrontFormulas)
    std::int32_t complexity = 0;           // modelComplexity
    FitMetrics train;
    std::optional<FitMetrics> test;  // with held-out cases, when it can be evaluated on them
};

// Every run's best individual and every model of the runs' archives that can be evaluated on
// every training case, each chromosome once (its first run in the records, a run's best before
// its archive), by complexity and then training RMSE: what the front is chosen from.
std::vector<ParetoPoint> paretoCandidates(const std::vector<SeedRecord>& records, const Settings& settings);

// The front of candidates as paretoCandidates orders them: the
// points that no other is at least as simple as and more accurate than beyond the tolerance of
// errors (errorTolerance), so that of models of equal error within it the simplest is on it.
// By complexity, the simplest first, so the training RMSE falls along the front; of individuals
// equal in both, the first of the records (the lower seed, then the earlier run).
std::vector<ParetoPoint> frontOf(const std::vector<ParetoPoint>& candidates, const Settings& settings);

// The front of the records (settings with the training data). A model that cannot be evaluated
// on every training case is not on it.
std::vector<ParetoPoint> paretoFront(const std::vector<SeedRecord>& records, const Settings& settings);

// How a model is chosen from a front:
// - accuracy: the most accurate (the last point: of models of equal error within the tolerance,
//   the simplest);
// - best: the knee: of the points whose training RMSE is at most 1.5 times the lowest (within the
//   tolerance, so that when the lowest is 0 every exact model is one), the one with the largest
//   drop of ln(RMSE) per added node from the point before it on the front, an RMSE counted as at
//   least the tolerance's exact error (the first point has no drop: 0), ties to the simpler;
// - bic: the lowest Bayesian information criterion, n ln(MSE) + k ln(n), for n training cases
//   (the sum of their weights, with weights), k the complexity and the MSE at least the square of
//   the tolerance's exact error.
// None for an empty front.
enum class ModelSelection { accuracy, best, bic };
std::optional<std::size_t> selectModel(const std::vector<ParetoPoint>& front, ModelSelection selection,
                                       const Settings& settings);

}  // namespace gep::study
