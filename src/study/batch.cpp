#include "study/batch.hpp"

#include <algorithm>
#include <optional>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <thread>

#include "experiment/run_driver.hpp"

namespace gep::study {

namespace {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

nlohmann::json optionalJson(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json perGenerationJson(const PerGeneration& values) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& value : values) list.push_back(optionalJson(value));
    return list;
}

template <typename Value>
std::array<Value, numberOfGenerations> perGenerationFrom(const nlohmann::json& list) {
    if (!list.is_array() || list.size() != numberOfGenerations) throw std::runtime_error("expected 50 values");
    std::array<Value, numberOfGenerations> values{};
    for (std::size_t g = 0; g < numberOfGenerations; ++g) values[g] = list[g].get<Value>();
    return values;
}

nlohmann::json seedJson(const SeedRecord& record) {
    nlohmann::json runs = nlohmann::json::array();
    for (const RunRecord& run : record.runs) {
        runs.push_back({{"first_success", run.firstSuccess ? nlohmann::json(*run.firstSuccess) : nlohmann::json(nullptr)},
                        {"generations", run.generations}});
    }
    return {{"seed", record.seed},
            {"success_count", record.successCount()},
            {"runs", runs},
            {"best_fitness_sum", record.bestFitnessSum},
            {"average_fitness_sum", record.averageFitnessSum},
            {"runs_reaching", record.runsReaching}};
}

SeedRecord seedFrom(const nlohmann::json& json) {
    SeedRecord record;
    record.seed = json.at("seed").get<std::uint32_t>();
    for (const auto& run : json.at("runs")) {
        RunRecord parsed;
        const auto& first = run.at("first_success");
        if (!first.is_null()) {
            const auto generation = first.get<std::int32_t>();
            if (generation < 0 || generation >= numberOfGenerations) throw std::runtime_error("bad generation");
            parsed.firstSuccess = generation;
        }
        parsed.generations = run.at("generations").get<std::int32_t>();
        record.runs.push_back(parsed);
    }
    record.bestFitnessSum = perGenerationFrom<double>(json.at("best_fitness_sum"));
    record.averageFitnessSum = perGenerationFrom<double>(json.at("average_fitness_sum"));
    record.runsReaching = perGenerationFrom<std::int32_t>(json.at("runs_reaching"));
    return record;
}

std::string percent(double share) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << share * 100 << " %";
    return text.str();
}

}  // namespace

void runUnattended(std::uint32_t seed, const ExperimentObserver& observer) {
    ExperimentOptions options;
    options.observer = &observer;
    options.withoutResultsFile = true;
    options.answer = 'y';
    NullBuffer sink;
    std::ostream quiet(&sink);
    std::istringstream noInput;
    runExperiment(seed, ExperimentIo{noInput, quiet, quiet}, options);
}

SeedRecord runSeed(std::uint32_t seed) {
    SeedRecord record;
    record.seed = seed;
    record.runs.resize(numberOfRuns);
    // The current run's last pass of each generation (generation 0 may be passed several times).
    PerGeneration best{}, average{};
    ExperimentObserver observer;
    observer.runStarted = [&](std::int32_t) {
        best.fill(std::nullopt);
        average.fill(std::nullopt);
    };
    observer.afterSelection = [&](const ExperimentState& state, std::int32_t, std::int32_t generation) {
        best[static_cast<std::size_t>(generation)] = state.scores.bestFitness;
        average[static_cast<std::size_t>(generation)] = state.averageFitness;
    };
    observer.runEnded = [&](const ExperimentState& state, std::int32_t run, bool) {
        RunRecord& runRecord = record.runs[static_cast<std::size_t>(run)];
        runRecord.firstSuccess = firstPerfectGeneration(state.record);
        for (std::size_t g = 0; g < numberOfGenerations; ++g) {
            if (!best[g]) continue;
            runRecord.generations = static_cast<std::int32_t>(g) + 1;
            record.bestFitnessSum[g] += *best[g];
            record.averageFitnessSum[g] += *average[g];
            ++record.runsReaching[g];
        }
    };
    runUnattended(seed, observer);
    return record;
}

std::vector<SeedRecord> runBatch(std::uint32_t first, std::uint32_t last, unsigned jobs,
                                 const std::function<void(std::uint64_t)>& progress) {
    const std::uint64_t count = static_cast<std::uint64_t>(last) - first + 1;
    std::vector<SeedRecord> records(count);
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};
    const unsigned workers = static_cast<unsigned>(std::clamp<std::uint64_t>(jobs, 1, count));
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < workers; ++k) {
        threads.emplace_back([&] {
            for (std::uint64_t index = next++; index < count; index = next++) {
                records[index] = runSeed(static_cast<std::uint32_t>(first + index));
                ++done;
            }
        });
    }
    if (progress) {
        while (done < count) {
            progress(done);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        progress(done);
    }
    for (std::thread& thread : threads) thread.join();
    return records;
}

nlohmann::json summaryJson(const Summary& summary) {
    nlohmann::json distribution = nlohmann::json::array();
    for (std::int64_t runs : summary.firstSuccesses) distribution.push_back(runs);
    return {
        {"seeds", {{"first", summary.firstSeed}, {"last", summary.lastSeed}, {"count", summary.seeds}}},
        {"runs", summary.runs},
        {"success_rate",
         {{"mean", summary.meanSuccessRate},
          {"confidence_95", {optionalJson(summary.confidenceLow), optionalJson(summary.confidenceHigh)}},
          {"standard_deviation", optionalJson(summary.standardDeviation)},
          {"lowest", summary.lowestSuccessRate},
          {"highest", summary.highestSuccessRate}}},
        {"cumulative_success", summary.cumulativeSuccess},
        {"computational_effort",
         {{"z", successProbabilityTarget},
          {"population_size", populationSize},
          {"effort", summary.computationalEffort ? nlohmann::json(*summary.computationalEffort) : nlohmann::json(nullptr)},
          {"generation",
           summary.effortGeneration ? nlohmann::json(*summary.effortGeneration) : nlohmann::json(nullptr)}}},
        {"first_success_by_generation", distribution},
        {"runs_without_success", summary.runsWithoutSuccess},
        {"mean_best_fitness", perGenerationJson(summary.meanBestFitness)},
        {"mean_average_fitness", perGenerationJson(summary.meanAverageFitness)},
    };
}

nlohmann::json batchJson(const std::vector<SeedRecord>& records, const Summary& summary) {
    nlohmann::json seeds = nlohmann::json::array();
    for (const SeedRecord& record : records) seeds.push_back(seedJson(record));
    return {{"format", "gep-study batch 1"},
            {"seeds", {{"first", summary.firstSeed}, {"last", summary.lastSeed}}},
            {"records", seeds},
            {"summary", summaryJson(summary)}};
}

std::vector<SeedRecord> mergeBatches(const std::vector<nlohmann::json>& batches, const std::vector<std::string>& names) {
    struct Range {
        std::uint32_t first, last;
        std::string name;
    };
    std::vector<Range> ranges;
    std::vector<SeedRecord> records;
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const nlohmann::json& batch = batches[k];
        try {
            if (batch.at("format") != "gep-study batch 1") throw std::runtime_error("unknown format");
            const Range range{batch.at("seeds").at("first").get<std::uint32_t>(),
                              batch.at("seeds").at("last").get<std::uint32_t>(), names[k]};
            std::vector<SeedRecord> own;
            for (const auto& seed : batch.at("records")) own.push_back(seedFrom(seed));
            for (const SeedRecord& record : own) {
                if (record.seed < range.first || record.seed > range.last) throw std::runtime_error("seed outside range");
            }
            if (own.size() != static_cast<std::size_t>(range.last - range.first) + 1) {
                throw std::runtime_error("records missing for some seeds");
            }
            ranges.push_back(range);
            records.insert(records.end(), own.begin(), own.end());
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(names[k] + " is not a batch file of gep-study (" + error.what() + ")");
        } catch (const nlohmann::json::exception& error) {
            throw std::runtime_error(names[k] + " is not a batch file of gep-study (" + error.what() + ")");
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& x, const Range& y) { return x.first < y.first; });
    for (std::size_t k = 1; k < ranges.size(); ++k) {
        if (ranges[k].first <= ranges[k - 1].last) {
            throw std::runtime_error("the seed ranges of " + ranges[k - 1].name + " (" +
                                     std::to_string(ranges[k - 1].first) + ".." + std::to_string(ranges[k - 1].last) +
                                     ") and " + ranges[k].name + " (" + std::to_string(ranges[k].first) + ".." +
                                     std::to_string(ranges[k].last) + ") overlap");
        }
    }
    std::sort(records.begin(), records.end(), [](const SeedRecord& x, const SeedRecord& y) { return x.seed < y.seed; });
    return records;
}

std::string summaryText(const Summary& summary) {
    std::ostringstream text;
    text << "Seeds " << summary.firstSeed << ".." << summary.lastSeed << ": " << summary.seeds << " experiments, "
         << summary.runs << " runs\n";
    text << "Success rate: mean " << percent(summary.meanSuccessRate);
    if (summary.confidenceLow) {
        text << ", 95 % confidence interval " << percent(*summary.confidenceLow) << " to "
             << percent(*summary.confidenceHigh);
    }
    text << "\n";
    text << "Spread over seeds: ";
    if (summary.standardDeviation) text << "standard deviation " << percent(*summary.standardDeviation) << ", ";
    text << "lowest " << percent(summary.lowestSuccessRate) << ", highest " << percent(summary.highestSuccessRate)
         << "\n";
    text << "Computational effort (z = 0.99, M = " << populationSize << "): ";
    if (summary.computationalEffort) {
        text << *summary.computationalEffort << " individuals, at generation " << *summary.effortGeneration << "\n";
    } else {
        text << "none (no run succeeded)\n";
    }
    text << "\ngeneration  P(M, i)   first successes\n";
    for (std::size_t g = 0; g < numberOfGenerations; ++g) {
        char line[64];
        std::snprintf(line, sizeof line, "%10zu  %7.4f  %16lld\n", g, summary.cumulativeSuccess[g],
                      static_cast<long long>(summary.firstSuccesses[g]));
        text << line;
    }
    text << "runs without success: " << summary.runsWithoutSuccess << "\n";
    return text.str();
}

}  // namespace gep::study
