#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "study/statistics.hpp"

namespace gep::study {

// How well an expression fits the training cases: root mean square error, mean absolute error,
// R² (1 - residual / total sum of squares; none when the targets are all equal) and the largest
// absolute error. None when the expression cannot be evaluated on some case.
struct FitMetrics {
    double rmse = 0;
    double mae = 0;
    std::optional<double> r2;
    double maxError = 0;
};
std::optional<FitMetrics> fitMetrics(const Settings& settings, const std::string& chromosome);

// The expressed size of a chromosome: the nodes of its genes' expressions.
std::int32_t expressedSize(const Settings& settings, const std::string& chromosome);

// A flat table of runs for data frames: the header, then one row per run of every record, each
// after `values` (the values of a sweep point's varied `keys`; none for a batch). Formulas must
// have been added (addFormulas).
std::string runsCsvHeader(const std::vector<std::string>& keys);
std::string runsCsvRows(const std::vector<std::string>& values, const std::vector<SeedRecord>& records,
                        const Settings& settings);

}  // namespace gep::study
