/*
 * Collects the models that the runs left, measures them on the training cases and, where there are
 * any, the test cases, and picks one from the front of complexity against error. The steps lean on
 * each other's order: frontOf makes a single pass that is right only for candidates sorted as
 * paretoCandidates sorts them, and selectModel takes the front's last point as its lowest error.
 * Test metrics are carried along but take no part in the choice.
 */
#include "study/analysis/pareto.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace gep::study {

std::vector<ParetoPoint> paretoCandidates(const std::vector<SeedRecord>& records, const Settings& settings) {
    std::vector<ParetoPoint> candidates;
    std::set<Chromosome> seen;
    const auto offer = [&](std::uint32_t seed, std::size_t run, const Chromosome& model,
                           const std::optional<LinearScaling>& scaling, const std::string& formula) {
        // Marked as seen before it is measured, so a chromosome that fails below is not measured
        // again when another run offers it.
        if (model.empty() || !seen.insert(model).second) return;
        const std::optional<FitMetrics> train = fitMetrics(settings, model, settings.trainingCases, scaling);
        if (!train || !std::isfinite(train->rmse)) return;
        ParetoPoint point{seed, run, model, scaling, formula, modelComplexity(settings, model), *train, std::nullopt};
        if (!settings.testCases.targets.empty()) point.test = fitMetrics(settings, model, settings.testCases, scaling);
        candidates.push_back(std::move(point));
    };
    for (const SeedRecord& record : records) {
        for (std::size_t run = 0; run < record.runs.size(); ++run) {
            const RunRecord& each = record.runs[run];
            // The best goes first because the first offer wins, and only it brings a formula;
            // archived models enter with an empty one.
            offer(record.seed, run, each.best, each.bestScaling, each.bestFormula);
            for (const ArchivedModel& model : each.archive) offer(record.seed, run, model.model, model.scaling, {});
        }
    }
    // By complexity, then RMSE; a stable sort keeps the records' order among equals.
    std::stable_sort(candidates.begin(), candidates.end(), [](const ParetoPoint& x, const ParetoPoint& y) {
        return x.complexity != y.complexity ? x.complexity < y.complexity : x.train.rmse < y.train.rmse;
    });
    return candidates;
}

std::vector<ParetoPoint> frontOf(const std::vector<ParetoPoint>& candidates, const Settings& settings) {
    const ErrorTolerance tolerance = errorTolerance(settings);
    std::vector<ParetoPoint> front;
    for (const ParetoPoint& point : candidates) {
        // The last point kept has the lowest error so far, so comparing with it is enough. Given
        // (complexity, RMSE) of (3, 0.5), (5, 0.5) and (7, 0.2), the second is dropped.
        if (front.empty() || lowerBeyond(point.train.rmse, front.back().train.rmse, tolerance)) front.push_back(point);
    }
    return front;
}

std::vector<ParetoPoint> paretoFront(const std::vector<SeedRecord>& records, const Settings& settings) {
    return frontOf(paretoCandidates(records, settings), settings);
}

std::optional<std::size_t> selectModel(const std::vector<ParetoPoint>& front, ModelSelection selection,
                                       const Settings& settings) {
    if (front.empty()) return std::nullopt;
    if (selection == ModelSelection::accuracy) return front.size() - 1;
    const ErrorTolerance tolerance = errorTolerance(settings);
    // An error counted as at least the exact error, so that logarithms stay finite (and, where the
    // targets are all 0, at least the smallest double).
    const double floor = std::max(tolerance.absolute, std::numeric_limits<double>::denorm_min());
    const auto counted = [&](double rmse) { return std::max(rmse, floor); };
    std::size_t chosen = 0;
    if (selection == ModelSelection::bic) {
        // The rows counted by their weights (shares of the largest), so that a row of weight 0
        // takes no part here either.
        double n = 0;
        for (std::size_t k = 0; k < settings.trainingCases.targets.size(); ++k) n += settings.trainingCases.weightOf(k);
        double lowest = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < front.size(); ++k) {
            const double rmse = counted(front[k].train.rmse);
            // With n = 100 each node costs ln(100), about 4.6, which a lower error must earn back.
            // The strict comparison below leaves ties to the simpler model.
            const double criterion = n * (2 * std::log(rmse)) + front[k].complexity * std::log(n);
            if (criterion < lowest) {
                lowest = criterion;
                chosen = k;
            }
        }
        return chosen;
    }
    const double lowest = front.back().train.rmse;
    double largestDrop = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < front.size(); ++k) {
        // With a lowest RMSE of 0.2 the limit is 0.3, so a point at 0.35 is passed over. It still
        // serves as the neighbour from which the next point's drop is measured.
        if (lowerBeyond(1.5 * lowest, front[k].train.rmse, tolerance)) continue;
        double drop = 0;
        if (k > 0) {
            const double nodes = front[k].complexity - front[k - 1].complexity;
            // Complexity rises strictly along the front, so `nodes` is at least 1. Going from 0.4
            // to 0.2 over two nodes gives ln(2) / 2, about 0.35.
            drop = (std::log(counted(front[k - 1].train.rmse)) - std::log(counted(front[k].train.rmse))) / nodes;
        }
        if (drop > largestDrop) {
            largestDrop = drop;
            chosen = k;
        }
    }
    return chosen;
}

}  // namespace gep::study
