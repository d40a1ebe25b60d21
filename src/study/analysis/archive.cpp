/*
 * Keeps a vector of models sorted by complexity, with errors falling as complexity rises. The
 * tolerance comes from the weighted training targets, and lowerBeyond applies it both to admit a
 * model and to drop others. Both binary searches rely on that order, so additions go through
 * offerToArchive.
 */
#include "study/analysis/archive.hpp"

#include <algorithm>
#include <cmath>

namespace gep::study {

ErrorTolerance errorTolerance(const Settings& settings) {
    const FitnessCases& cases = settings.trainingCases;
    double squares = 0, weights = 0;
    for (std::size_t k = 0; k < cases.targets.size(); ++k) {
        const double weight = cases.weightOf(k);
        squares += weight * (cases.targets[k] * cases.targets[k]);
        weights += weight;
    }
    const double rms = weights > 0 ? std::sqrt(squares / weights) : 0.0;
    // An overflowed or NaN root mean square would make the bound useless, so it becomes 0.
    return {equalErrorsRelative, std::isfinite(rms) ? exactRelativeError * rms : 0.0};
}

bool lowerBeyond(double x, double y, const ErrorTolerance& tolerance) {
    if (!(x < y)) return false;
    // Here y is the larger error, so testing it alone covers x too.
    if (y <= tolerance.absolute) return false;  // both count as exact
    // With relative 1e-6 and y = 2, x must be more than 0.000002 lower.
    return y - x > tolerance.relative * y;
}

bool entersArchive(const ModelArchive& archive, std::int32_t complexity, double error, const ErrorTolerance& tolerance) {
    if (!std::isfinite(error)) return false;
    // The errors fall along the archive: the last model at most as complex is the most accurate
    // of those.
    const auto after = std::upper_bound(archive.begin(), archive.end(), complexity,
                                        [](std::int32_t c, const ArchivedModel& model) { return c < model.complexity; });
    // An archived model of equal complexity is compared too, so a tie keeps the older one.
    return after == archive.begin() || lowerBeyond(error, std::prev(after)->error, tolerance);
}

void offerToArchive(ModelArchive& archive, ArchivedModel model, const ErrorTolerance& tolerance) {
    if (!entersArchive(archive, model.complexity, model.error, tolerance)) return;
    const auto at = std::lower_bound(archive.begin(), archive.end(), model.complexity,
                                     [](const ArchivedModel& each, std::int32_t c) { return each.complexity < c; });
    // The dominated models form one run starting at the first of equal or greater complexity; the
    // scan stops at the first clearly more accurate one.
    auto end = at;
    while (end != archive.end() && !lowerBeyond(end->error, model.error, tolerance)) ++end;
    const auto place = archive.erase(at, end);
    archive.insert(place, std::move(model));
}

}  // namespace gep::study
