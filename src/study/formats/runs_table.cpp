#include "population/chromosome_text.hpp"
#include "study/formats/runs_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "study/io/config_file.hpp"
#include "study/render/formula.hpp"

namespace gep::study {

namespace {

// Whether a cell is a number as a CSV reader takes it ("-1.5", "+2", "1e-3").
bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// A CSV field: in quotes, inner quotes doubled, when it holds a comma, a quote or a line break.
// A text that a spreadsheet would take for a formula (beginning with =, +, -, @, a tab or a
// carriage return, and not a number) is written after a ' so that it stays text; numbers stay
// numbers.
std::string field(const std::string& given) {
    const bool formulaLike = !given.empty() && spreadsheetFormulaStarts.find(given.front()) != std::string_view::npos &&
                             !isNumber(given);
    const std::string text = formulaLike ? "'" + given : given;
    if (!formulaLike && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string number(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? shortestNumber(*value) : std::string();
}

// RMSE, MAE, R² and the largest error; empty fields where there are none.
std::string metricsFields(const std::optional<FitMetrics>& metrics) {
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
           "test_rmse,test_mae,test_r2,test_max_error,size,evaluations,chromosome,formula\n";
}

std::string runsCsvRows(const std::vector<std::string>& values, const std::vector<SeedRecord>& records,
                        const Settings& settings) {
    std::string rows;
    std::string prefix;
    for (const std::string& value : values) prefix += field(value) + ",";
    for (const SeedRecord& record : records) {
        for (std::size_t run = 0; run < record.runs.size(); ++run) {
            const RunRecord& each = record.runs[run];
            std::string metrics = ",,,,,,,";
            std::string size;
            if (!each.best.empty()) {
                metrics = metricsFields(fitMetrics(settings, each.best, settings.trainingCases, each.bestScaling)) + "," +
                          (settings.testCases.targets.empty()
                               ? std::string(",,,")
                               : metricsFields(fitMetrics(settings, each.best, settings.testCases, each.bestScaling)));
                size = std::to_string(modelComplexity(settings, each.best));
            }
            rows += prefix + std::to_string(record.seed) + "," + std::to_string(run) + "," +
                    (each.firstSuccess ? std::to_string(*each.firstSuccess) : std::string()) + "," +
                    std::to_string(each.bestFitness) + "," + std::to_string(each.bestGeneration) + "," + metrics +
                    "," + size + "," + (each.evaluations ? std::to_string(*each.evaluations) : std::string()) + "," +
                    field(each.best.empty() ? std::string() : chromosomeText(settings, each.best)) + "," + field(each.bestFormula) + "\n";
        }
    }
    return rows;
}

std::string paretoCsv(const std::vector<ParetoPoint>& front, const Settings& settings) {
    std::string table = "size,train_rmse,train_r2,test_rmse,test_r2,formula,chromosome,seed,run\n";
    for (const ParetoPoint& point : front) {
        const auto fit = [](const std::optional<FitMetrics>& metrics) {
            return metrics ? number(metrics->rmse) + "," + number(metrics->r2) : std::string(",");
        };
        table += std::to_string(point.complexity) + "," + fit(point.train) + "," + fit(point.test) + "," +
                 field(point.formula) + "," + field(chromosomeText(settings, point.model)) +
                 "," + std::to_string(point.seed) + "," + std::to_string(point.run) + "\n";
    }
    return table;
}

std::string bestRunsText(const std::vector<SeedRecord>& records, const Settings& settings, std::size_t most) {
    struct Ranked {
        const RunRecord* run;
        std::uint32_t seed;
        std::size_t index;
        FitMetrics train;
    };
    std::vector<Ranked> ranked;
    for (const SeedRecord& record : records) {
        for (std::size_t run = 0; run < record.runs.size(); ++run) {
            const RunRecord& each = record.runs[run];
            if (each.best.empty()) continue;
            const std::optional<FitMetrics> train = fitMetrics(settings, each.best, settings.trainingCases, each.bestScaling);
            if (train && std::isfinite(train->rmse)) ranked.push_back({&each, record.seed, run, *train});
        }
    }
    if (ranked.empty()) return {};
    // The lowest training RMSE first; equals in the order of seeds and runs.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) { return x.train.rmse < y.train.rmse; });
    if (ranked.size() > most) ranked.resize(most);
    std::string text = "\nNo run succeeded. The runs' best models of the lowest training RMSE:\n";
    for (const Ranked& each : ranked) {
        // The error to four significant digits, R² as the summary writes it.
        char rmse[32];
        std::snprintf(rmse, sizeof rmse, "%.4g", each.train.rmse);
        text += "seed " + std::to_string(each.seed) + ", run " + std::to_string(each.index) + ": train RMSE " + rmse +
                ", R² " + r2Text(each.train.r2);
        // The test R² as the record holds it (a merge checks it where the held-out cases are at hand).
        if (each.run->testR2) text += "; test R² " + r2Text(each.run->testR2);
        text += "; " + std::to_string(modelComplexity(settings, each.run->best)) + " nodes: " +
                readableFormula(settings, each.run->best, FormulaStyle::infix, each.run->bestScaling) + "\n";
    }
    return text;
}

}  // namespace gep::study
