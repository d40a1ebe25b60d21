/*
 * Turns seed records into CSV text, a header line and rows whose fields line up with it one for
 * one. Both put the sweep point's fields first and then the same sixteen columns, so a column
 * added to one must go in at the same place in the other. The fit metrics are not read from the
 * records but computed here from the best chromosome's text, and whatever is unknown becomes an
 * empty field, which keeps the later columns in place.
 */
#include "study/runs_table.hpp"

#include <cmath>

#include "study/config_file.hpp"

namespace gep::study {

namespace {

// A CSV field: in quotes, inner quotes doubled, when it holds a comma, a quote or a line break.
std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// An absent, infinite or NaN value gives an empty field, so no "inf" or "nan" text reaches the
// table.
std::string number(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? shortestNumber(*value) : std::string();
}

// RMSE, MAE, R² and the largest error; empty fields where there are none.
std::string metricsFields(const std::optional<FitMetrics>& metrics) {
    // Three commas part four empty fields, as many as the full line below has.
    if (!metrics) return ",,,";
    return number(metrics->rmse) + "," + number(metrics->mae) + "," + number(metrics->r2) + "," +
           number(metrics->maxError);
}

}  // namespace

std::string runsCsvHeader(const std::vector<std::string>& keys) {
    std::string header;
    for (const std::string& key : keys) header += field(key) + ",";
    return header +
           "seed,run,first_success,best_fitness,best_generation,train_rmse,train_mae,train_r2,train_max_error,"
           "test_rmse,test_mae,test_r2,test_max_error,size,chromosome,formula\n";
}

std::string runsCsvRows(const std::vector<std::string>& values, const std::vector<SeedRecord>& records,
                        const Settings& settings) {
    std::string rows;
    std::string prefix;
    // These must match the header's `keys` in number and order, or the columns after them shift.
    for (const std::string& value : values) prefix += field(value) + ",";
    for (const SeedRecord& record : records) {
        for (std::size_t run = 0; run < record.runs.size(); ++run) {
            const RunRecord& each = record.runs[run];
            // Seven commas stand for eight empty fields, four training and four test metrics; a
            // run without a best chromosome keeps them, and its size stays empty.
            std::string metrics = ",,,,,,,";
            std::string size;
            if (!each.bestChromosome.empty()) {
                metrics = metricsFields(fitMetrics(settings, each.bestChromosome, settings.config.cases)) + "," +
                          (settings.testCases.targets.empty()
                               ? std::string(",,,")
                               : metricsFields(fitMetrics(settings, each.bestChromosome, settings.testCases)));
                size = std::to_string(expressedSize(settings, each.bestChromosome));
            }
            rows += prefix + std::to_string(record.seed) + "," + std::to_string(run) + "," +
                    (each.firstSuccess ? std::to_string(*each.firstSuccess) : std::string()) + "," +
                    std::to_string(each.bestFitness) + "," + std::to_string(each.bestGeneration) + "," + metrics +
                    "," + size + "," +
                    field(each.bestChromosome) + "," + field(each.bestFormula) + "\n";
        }
    }
    return rows;
}

}  // namespace gep::study
