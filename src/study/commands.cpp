#include "study/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "experiment/report.hpp"
#include "experiment/run_driver.hpp"
#include "study/batch.hpp"
#include "study/chart.hpp"
#include "study/config_file.hpp"
#include "study/formula.hpp"

namespace gep::study {

int runCommand(std::uint32_t seed, const std::optional<std::string>& resultsFile, char answer, std::ostream& out,
               std::ostream& errors, const Settings& settings) {
    ExperimentOptions options;
    options.settings = &settings;
    options.results = resultsFile ? ResultsFile::named(*resultsFile) : ResultsFile::none();
    options.answer = answer;
    std::istringstream noInput;
    return runExperiment(seed, ExperimentIo{noInput, out, errors}, options);
}

int showCommand(const std::string& chromosome, std::ostream& out, std::ostream& errors, const Settings& settings) {
    if (const auto error = chromosomeError(settings, chromosome)) {
        errors << "Invalid chromosome: " << *error << ".\n";
        return exitInvalidInput;
    }
    const std::vector<Symbol> row = chromosomeRow(chromosome);
    const ExpressionGrid grid = decodeChromosome(settings, row);

    out << "Expression tree:\n+\n++\n";
    for (std::int32_t level = 0; level < grid.levels; ++level) out << levelLine(grid, 0, level) << '\n';
    out << '\n';
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        out << "Gene " << gene << ": " << geneInfix(grid, gene) << '\n';
    }

    // The fitness exactly as a generation scores it, with the chromosome in every row.
    auto state = std::make_unique<ExperimentState>(settings);
    for (std::int32_t individual = 0; individual < state->population.rows; ++individual) {
        const auto codes = state->population.codeRow(individual);
        std::copy(row.begin(), row.end(), state->population.symbolRow(individual).begin());
        std::transform(row.begin(), row.end(), codes.begin(),
                       [&](Symbol symbol) { return symbolToCode(settings.symbols, symbol); });
    }
    scoreGeneration(settings, *state);

    const auto formula = simplifiedFormula(settings, row);
    out << "Formula: " << (formula ? *formula : "invalid for evaluation (division by zero for every a)") << '\n';
    out << "Fitness: " << state->scores.fitness[0];
    if (state->evaluation.status[0] != statusValid) out << " (invalid for evaluation on a fitness case)";
    out << '\n';
    return 0;
}

std::optional<SeedRange> parseSeedRange(const std::string& text) {
    const auto dots = text.find("..");
    if (dots == std::string::npos) return std::nullopt;
    auto parse = [](const std::string& digits) -> std::optional<std::uint32_t> {
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const unsigned long long value = std::stoull(digits);
        if (value > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    };
    const auto first = parse(text.substr(0, dots));
    const auto last = parse(text.substr(dots + 2));
    if (!first || !last || *first > *last) return std::nullopt;
    return SeedRange{*first, *last};
}

namespace {

int writeSummaryOutputs(const std::vector<SeedRecord>& records, const Settings& settings, const SummaryOutputs& outputs,
                        std::ostream& out, std::ostream& errors) {
    const Summary summary = summarize(records, settings.population, settings.generations);
    out << summaryText(summary);
    int status = 0;
    if (outputs.json) {
        std::ofstream file(*outputs.json, std::ios::binary | std::ios::trunc);
        file << batchJson(records, summary, settings).dump() << '\n';
        file.close();
        if (!file) {
            errors << "Error: cannot write " << *outputs.json << ".\n";
            status = 1;
        }
    }
    if (outputs.chart) {
        if (const auto error = drawChart(summary, *outputs.chart)) {
            errors << "Error: " << *error << ".\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace

int batchCommand(SeedRange seeds, unsigned jobs, const SummaryOutputs& outputs, bool showProgress, std::ostream& out,
                 std::ostream& errors, const Settings& settings) {
    const std::uint64_t count = static_cast<std::uint64_t>(seeds.last) - seeds.first + 1;
    if (count > maximumBatchSeeds) {
        errors << "Error: a batch runs at most " << maximumBatchSeeds << " seeds; split the range and merge the "
               << "batches.\n";
        return exitInvalidInput;
    }
    const auto start = std::chrono::steady_clock::now();
    std::function<void(std::uint64_t)> progress;
    if (showProgress) {
        progress = [&](std::uint64_t done) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int width = 30;
            const int filled = static_cast<int>(width * done / count);
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.resize(width, '.');
            char line[160];
            if (done > 0 && done < count) {
                std::snprintf(line, sizeof line, "\r[%s] %llu/%llu seeds, about %.0f s left ", bar.c_str(),
                              static_cast<unsigned long long>(done), static_cast<unsigned long long>(count),
                              elapsed / static_cast<double>(done) * static_cast<double>(count - done));
            } else {
                std::snprintf(line, sizeof line, "\r[%s] %llu/%llu seeds             ", bar.c_str(),
                              static_cast<unsigned long long>(done), static_cast<unsigned long long>(count));
            }
            errors << line << (done == count ? "\n" : "") << std::flush;
        };
    }
    const std::vector<SeedRecord> records = runBatch(seeds.first, seeds.last, jobs, settings, progress);
    return writeSummaryOutputs(records, settings, outputs, out, errors);
}

int mergeCommand(const std::vector<std::string>& files, const SummaryOutputs& outputs, std::ostream& out,
                 std::ostream& errors) {
    std::vector<nlohmann::json> batches;
    for (const std::string& name : files) {
        std::ifstream file(name, std::ios::binary);
        if (!file) {
            errors << "Error: cannot read " << name << ".\n";
            return exitInvalidInput;
        }
        nlohmann::json batch = nlohmann::json::parse(file, nullptr, false);
        if (batch.is_discarded()) {
            errors << "Error: " << name << " is not JSON.\n";
            return exitInvalidInput;
        }
        batches.push_back(std::move(batch));
    }
    try {
        const MergedBatches merged = mergeBatches(batches, files);
        return writeSummaryOutputs(merged.records, merged.settings, outputs, out, errors);
    } catch (const std::runtime_error& error) {
        errors << "Error: " << error.what() << ".\n";
        return exitInvalidInput;
    }
}

}  // namespace gep::study
