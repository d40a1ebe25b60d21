#include "study/runs_table.hpp"

#include <cmath>

#include "expression/evaluate.hpp"
#include "study/config_file.hpp"
#include "study/formula.hpp"

namespace gep::study {

namespace {

// A CSV field: in quotes, inner quotes doubled, when it holds a comma, a quote or a line break.
std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string number(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? shortestNumber(*value) : std::string();
}

}  // namespace

std::optional<FitMetrics> fitMetrics(const Settings& settings, const std::string& chromosome) {
    const ExpressionGrid grid = decodeChromosome(settings, chromosomeRow(chromosome));
    ValueGrid values(1, settings);
    const FitnessCases& cases = settings.config.cases;
    const auto variables = static_cast<std::size_t>(settings.variables);
    double squares = 0, absolute = 0, largest = 0, targetSum = 0;
    for (std::int32_t k = 0; k < settings.cases; ++k) {
        const auto value =
            evaluateOnCase(settings, grid, values, 0, cases.inputs.data() + static_cast<std::size_t>(k) * variables);
        if (!value) return std::nullopt;
        const double error = settings.target(k) - *value;
        squares += error * error;
        absolute += std::fabs(error);
        largest = std::max(largest, std::fabs(error));
        targetSum += settings.target(k);
    }
    const double n = settings.cases;
    const double mean = targetSum / n;
    double total = 0;
    for (std::int32_t k = 0; k < settings.cases; ++k) total += (settings.target(k) - mean) * (settings.target(k) - mean);
    FitMetrics metrics;
    metrics.rmse = std::sqrt(squares / n);
    metrics.mae = absolute / n;
    if (total > 0) metrics.r2 = 1 - squares / total;
    metrics.maxError = largest;
    return metrics;
}

std::int32_t expressedSize(const Settings& settings, const std::string& chromosome) {
    const ExpressionGrid grid = decodeChromosome(settings, chromosomeRow(chromosome));
    std::int32_t size = 0;
    for (char cell : grid.cells) size += cell != emptyCell ? 1 : 0;
    return size;
}

std::string runsCsvHeader(const std::vector<std::string>& keys) {
    std::string header;
    for (const std::string& key : keys) header += field(key) + ",";
    return header + "seed,run,first_success,best_fitness,best_generation,rmse,mae,r2,max_error,size,chromosome,formula\n";
}

std::string runsCsvRows(const std::vector<std::string>& values, const std::vector<SeedRecord>& records,
                        const Settings& settings) {
    std::string rows;
    std::string prefix;
    for (const std::string& value : values) prefix += field(value) + ",";
    for (const SeedRecord& record : records) {
        for (std::size_t run = 0; run < record.runs.size(); ++run) {
            const RunRecord& each = record.runs[run];
            std::optional<FitMetrics> metrics;
            std::string size;
            if (!each.bestChromosome.empty()) {
                metrics = fitMetrics(settings, each.bestChromosome);
                size = std::to_string(expressedSize(settings, each.bestChromosome));
            }
            rows += prefix + std::to_string(record.seed) + "," + std::to_string(run) + "," +
                    (each.firstSuccess ? std::to_string(*each.firstSuccess) : std::string()) + "," +
                    std::to_string(each.bestFitness) + "," + std::to_string(each.bestGeneration) + "," +
                    number(metrics ? std::optional(metrics->rmse) : std::nullopt) + "," +
                    number(metrics ? std::optional(metrics->mae) : std::nullopt) + "," +
                    number(metrics ? metrics->r2 : std::nullopt) + "," +
                    number(metrics ? std::optional(metrics->maxError) : std::nullopt) + "," + size + "," +
                    field(each.bestChromosome) + "," + field(each.bestFormula) + "\n";
        }
    }
    return rows;
}

}  // namespace gep::study
