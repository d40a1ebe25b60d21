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

// A model on the front of complexity against training error: a run's best individual.
struct ParetoPoint {
    std::uint32_t seed = 0;
    std::size_t run = 0;
    const RunRecord* record = nullptr;  // its chromosome and formula
    std::int32_t complexity = 0;        // modelComplexity
    FitMetrics train;
    std::optional<FitMetrics> test;  // with held-out cases, when it can be evaluated on them
};

// Every run's best individual that can be evaluated on every training case, each chromosome once
// (its first run in the records), by complexity and then training RMSE: what the front is chosen
// from. The points refer to `records`, which must outlive them.
std::vector<ParetoPoint> paretoCandidates(const std::vector<SeedRecord>& records, const Settings& settings);

// The front of candidates as paretoCandidates orders them.
std::vector<ParetoPoint> frontOf(const std::vector<ParetoPoint>& candidates);

// The Pareto front of the runs' best individuals (settings with the training data): those that no
// other is at least as simple as and strictly more accurate than (lower training RMSE), and no
// other is simpler than and at least as accurate as. By complexity, the simplest first, so the
// training RMSE falls along the front; of individuals equal in both, the first of the records (the
// lower seed, then the earlier run). An individual that cannot be evaluated on every training case
// is not on it. The points refer to `records`, which must outlive them.
std::vector<ParetoPoint> paretoFront(const std::vector<SeedRecord>& records, const Settings& settings);

// How a model is chosen from a front: the most accurate (the last point), or the knee: of the
// points whose training RMSE is at most 1.5 times the lowest, the one with the largest drop of
// ln(RMSE) per added node from the point before it on the front (the first point has no drop: 0;
// a drop to an RMSE of 0 is infinite), ties to the simpler. None for an empty front.
enum class ModelSelection { accuracy, best };
std::optional<std::size_t> selectModel(const std::vector<ParetoPoint>& front, ModelSelection selection);

}  // namespace gep::study
