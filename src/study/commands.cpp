#include "study/commands.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "experiment/report.hpp"
#include "experiment/run_driver.hpp"
#include "study/batch.hpp"
#include "study/chart.hpp"
#include "study/formula.hpp"

namespace gep::study {

int runCommand(std::uint32_t seed, const std::optional<std::string>& resultsFile, char answer, std::ostream& out,
               std::ostream& errors) {
    ExperimentOptions options;
    options.resultsFile = resultsFile;
    options.withoutResultsFile = !resultsFile.has_value();
    options.answer = answer;
    std::istringstream noInput;
    return runExperiment(seed, ExperimentIo{noInput, out, errors}, options);
}

int showCommand(const std::string& chromosome, std::ostream& out, std::ostream& errors) {
    if (const auto error = chromosomeError(chromosome)) {
        errors << "Invalid chromosome: " << *error << ".\n";
        return exitInvalidInput;
    }
    const SymbolRow row = chromosomeRow(chromosome);
    const auto grids = decodeChromosome(row);

    out << "Expression tree:\n+\n++\n";
    for (std::int32_t level = 0; level < gridLevels; ++level) {
        for (const GeneGrid& cells : grids) {
            for (char cell : cells[level]) {
                if (cell != emptyCell) out << cell;
            }
        }
        out << '\n';
    }
    out << '\n';
    for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
        out << "Gene " << gene << ": " << geneInfix(grids[gene]) << '\n';
    }

    // The fitness exactly as a generation scores it.
    Population population;
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        population.symbols[individual] = row;
        for (std::int32_t position = 0; position < chromosomeLength; ++position) {
            population.codes[individual][position] = symbolToCode(row[position]);
        }
    }
    auto expressions = std::make_unique<ExpressionGrid>();
    auto values = std::make_unique<ValueGrid>();
    auto evaluation = std::make_unique<Evaluation>();
    Scores scores;
    decodePopulation(population, *expressions, *values);
    evaluatePopulation(*expressions, *values, *evaluation);
    scoreFitness(*evaluation, scores);

    const auto formula = simplifiedFormula(row);
    out << "Formula: " << (formula ? *formula : "invalid for evaluation (division by zero for every a)") << '\n';
    out << "Fitness: " << scores.fitness[0];
    if (evaluation->status[0] != statusValid) out << " (invalid for evaluation on a fitness case)";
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

int writeSummaryOutputs(const std::vector<SeedRecord>& records, const SummaryOutputs& outputs, std::ostream& out,
                        std::ostream& errors) {
    const Summary summary = summarize(records);
    out << summaryText(summary);
    int status = 0;
    if (outputs.json) {
        std::ofstream file(*outputs.json, std::ios::binary | std::ios::trunc);
        file << batchJson(records, summary).dump() << '\n';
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
                 std::ostream& errors) {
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
    const std::vector<SeedRecord> records = runBatch(seeds.first, seeds.last, jobs, progress);
    return writeSummaryOutputs(records, outputs, out, errors);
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
        return writeSummaryOutputs(mergeBatches(batches, files), outputs, out, errors);
    } catch (const std::runtime_error& error) {
        errors << "Error: " << error.what() << ".\n";
        return exitInvalidInput;
    }
}

}  // namespace gep::study
