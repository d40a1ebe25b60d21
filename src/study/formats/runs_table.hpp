#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "study/analysis/fit_metrics.hpp"
#include "study/analysis/pareto.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

// A flat table of runs for data frames: the header, then one row per run of every record, each
// after `values` (the values of a sweep point's varied `keys`; none for a batch). Formulas must
// have been added (addFormulas).
std::string runsCsvHeader(const std::vector<std::string>& keys);
std::string runsCsvRows(const std::vector<std::string>& values, const std::vector<SeedRecord>& records,
                        const Settings& settings);

// A Pareto front as CSV, simplest first: size (its complexity), the training and test RMSE and R²
// (empty where there are none), formula, chromosome, seed and run.
std::string paretoCsv(const std::vector<ParetoPoint>& front, const Settings& settings);

// For records in which no run succeeded: the `most` runs' best models of the lowest training RMSE
// (equals in the order of seeds and runs), each with its errors on the training cases, its test R²,
// its size and its formula, as lines for the batch's summary; empty when no best can be
// evaluated on every training case.
std::string bestRunsText(const std::vector<SeedRecord>& records, const Settings& settings, std::size_t most = 5);

}  // namespace gep::study
