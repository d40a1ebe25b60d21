#include "study/analysis/pareto.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace gep::study {

std::vector<ParetoPoint> paretoCandidates(const std::vector<SeedRecord>& records, const Settings& settings) {
    std::vector<ParetoPoint> candidates;
    std::set<Chromosome> seen;
    for (const SeedRecord& record : records) {
        for (std::size_t run = 0; run < record.runs.size(); ++run) {
            const RunRecord& each = record.runs[run];
            if (each.best.empty() || !seen.insert(each.best).second) continue;
            const std::optional<FitMetrics> train = fitMetrics(settings, each.best, settings.trainingCases, each.bestScaling);
            if (!train || !std::isfinite(train->rmse)) continue;
            ParetoPoint point{record.seed, run, &each, modelComplexity(settings, each.best), *train, std::nullopt};
            if (!settings.testCases.targets.empty()) {
                point.test = fitMetrics(settings, each.best, settings.testCases, each.bestScaling);
            }
            candidates.push_back(std::move(point));
        }
    }
    // By complexity, then RMSE; a stable sort keeps the records' order among equals.
    std::stable_sort(candidates.begin(), candidates.end(), [](const ParetoPoint& x, const ParetoPoint& y) {
        return x.complexity != y.complexity ? x.complexity < y.complexity : x.train.rmse < y.train.rmse;
    });
    return candidates;
}

std::vector<ParetoPoint> frontOf(const std::vector<ParetoPoint>& candidates) {
    std::vector<ParetoPoint> front;
    for (const ParetoPoint& point : candidates) {
        if (front.empty() || point.train.rmse < front.back().train.rmse) front.push_back(point);
    }
    return front;
}

std::vector<ParetoPoint> paretoFront(const std::vector<SeedRecord>& records, const Settings& settings) {
    return frontOf(paretoCandidates(records, settings));
}

std::optional<std::size_t> selectModel(const std::vector<ParetoPoint>& front, ModelSelection selection) {
    if (front.empty()) return std::nullopt;
    if (selection == ModelSelection::accuracy) return front.size() - 1;
    const double lowest = front.back().train.rmse;
    std::size_t chosen = 0;
    double largestDrop = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < front.size(); ++k) {
        if (!(front[k].train.rmse <= 1.5 * lowest)) continue;
        double drop = 0;
        if (k > 0) {
            const double nodes = front[k].complexity - front[k - 1].complexity;
            drop = front[k].train.rmse == 0 ? std::numeric_limits<double>::infinity()
                                            : (std::log(front[k - 1].train.rmse) - std::log(front[k].train.rmse)) / nodes;
        }
        if (drop > largestDrop) {
            largestDrop = drop;
            chosen = k;
        }
    }
    return chosen;
}

}  // namespace gep::study
