/*
 * Runs the experiment over a range of seeds on several threads, turns the outcome into JSON and
 * console text, and joins stored batches back into one set of records. Observer callbacks collect
 * a seed's figures while its runs proceed, and each worker thread fills its own slots of a shared
 * record list. Stored batches carry their configuration text and seed range beside the records.
 * Merging relies on these to refuse batches of different configurations or with overlapping seeds,
 * and returns the records sorted by seed.
 */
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
#include "study/config_file.hpp"

namespace gep::study {

namespace {

// Swallows output while reporting success: overflow hands the character back and xsputn claims all
// n characters, so a stream on top of it never enters a failed state.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A missing value becomes JSON null rather than 0, so that "no value" stays distinct from a
// measured zero.
nlohmann::json optionalJson(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json perGenerationJson(const PerGeneration& values) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& value : values) list.push_back(optionalJson(value));
    return list;
}

// Reads a stored list that must hold exactly one entry per generation; with 50 generations, 49 or
// 51 entries are refused. An entry that cannot be converted to Value, such as null for a number,
// makes the JSON library throw its own exception type, which mergeBatches catches separately.
template <typename Value>
std::vector<Value> perGenerationFrom(const nlohmann::json& list, std::int32_t generations) {
    if (!list.is_array() || list.size() != static_cast<std::size_t>(generations)) {
        throw std::runtime_error("expected " + std::to_string(generations) + " values per generation");
    }
    std::vector<Value> values;
    for (const auto& value : list) values.push_back(value.get<Value>());
    return values;
}

// The keys written here are the ones seedFrom looks up, so the two must change together. The
// exception is success_count, which seedFrom does not read: the runs themselves carry that
// information.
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

// Rebuilds a record from what seedJson wrote. A run gets only its first success and its generation
// count; its other fields keep their defaults. A missing key throws, because at() is used
// throughout.
SeedRecord seedFrom(const nlohmann::json& json, std::int32_t generations) {
    SeedRecord record;
    record.seed = json.at("seed").get<std::uint32_t>();
    for (const auto& run : json.at("runs")) {
        RunRecord parsed;
        const auto& first = run.at("first_success");
        // Null means that the run never succeeded and leaves firstSuccess empty. A number must be
        // a valid zero-based generation: with 50 generations, 0 to 49 pass and 50 is refused.
        if (!first.is_null()) {
            const auto generation = first.get<std::int32_t>();
            if (generation < 0 || generation >= generations) throw std::runtime_error("bad generation");
            parsed.firstSuccess = generation;
        }
        parsed.generations = run.at("generations").get<std::int32_t>();
        record.runs.push_back(parsed);
    }
    record.bestFitnessSum = perGenerationFrom<double>(json.at("best_fitness_sum"), generations);
    record.averageFitnessSum = perGenerationFrom<double>(json.at("average_fitness_sum"), generations);
    record.runsReaching = perGenerationFrom<std::int32_t>(json.at("runs_reaching"), generations);
    return record;
}

// Expects a share from 0 to 1 and scales it itself: 0.9852 gives "98.52 %".
std::string percent(double share) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << share * 100 << " %";
    return text.str();
}

}  // namespace

// Runs one seed's experiment with no console: output is discarded, input is at its end from the
// start, and no results file is asked for. What the experiment finds reaches the caller through
// the observer alone.
void runUnattended(std::uint32_t seed, const Settings& settings, const ExperimentObserver& observer) {
    ExperimentOptions options;
    // The options hold pointers, not copies, so settings and observer must stay alive until
    // runExperiment returns.
    options.settings = &settings;
    options.observer = &observer;
    options.results = ResultsFile::none();
    options.answer = 'y';
    NullBuffer sink;
    std::ostream quiet(&sink);
    std::istringstream noInput;
    runExperiment(seed, ExperimentIo{noInput, quiet, quiet}, options);
}

// Gathers one seed's record from three callbacks: a run's start clears the per-generation buffers,
// each scored pass writes into them, and the run's end adds them to the sums. The vectors get
// their full size beforehand because the callbacks index into them directly.
SeedRecord runSeed(std::uint32_t seed, const Settings& settings) {
    const auto generations = static_cast<std::size_t>(settings.generations);
    SeedRecord record;
    record.seed = seed;
    record.runs.resize(static_cast<std::size_t>(settings.runs));
    record.bestFitnessSum.assign(generations, 0.0);
    record.averageFitnessSum.assign(generations, 0.0);
    record.runsReaching.assign(generations, 0);
    // The current run's last pass of each generation (generation 0 may be passed several times).
    PerGeneration best(generations), average(generations);
    ExperimentObserver observer;
    observer.runStarted = [&](std::int32_t) {
        // Without this reset, a run that stops early would inherit the later generations of the
        // run before it, and they would be counted as reached.
        std::fill(best.begin(), best.end(), std::nullopt);
        std::fill(average.begin(), average.end(), std::nullopt);
    };
    observer.generationScored = [&](const GenerationReport& pass) {
        // Overwrites instead of adding, so a generation that is passed several times enters the
        // sums once, with its last pass.
        best[static_cast<std::size_t>(pass.generation)] = pass.bestFitness;
        average[static_cast<std::size_t>(pass.generation)] = pass.averageFitness;
    };
    observer.runEnded = [&](const RunReport& run) {
        RunRecord& runRecord = record.runs[static_cast<std::size_t>(run.run)];
        runRecord.firstSuccess = run.firstSuccess;
        for (std::size_t g = 0; g < generations; ++g) {
            // An empty entry is a generation the run did not reach, so it adds nothing to the sums
            // or to runsReaching. Both buffers are filled together, so testing best also covers
            // average.
            if (!best[g]) continue;
            // Ends up as the highest scored generation plus one: a run that scored generations 0,
            // 1 and 2 records 3.
            runRecord.generations = static_cast<std::int32_t>(g) + 1;
            record.bestFitnessSum[g] += *best[g];
            record.averageFitnessSum[g] += *average[g];
            ++record.runsReaching[g];
        }
    };
    runUnattended(seed, settings, observer);
    return record;
}

// Needs first <= last. The result is in seed order whatever the thread timing, since record k
// always belongs to seed first + k. The progress callback runs on the calling thread, never on a
// worker.
std::vector<SeedRecord> runBatch(std::uint32_t first, std::uint32_t last, unsigned jobs, const Settings& settings,
                                 const std::function<void(std::uint64_t)>& progress) {
    // Widened to 64 bits before subtracting, so that even the full range of 32-bit seeds, 2^32 of
    // them, does not wrap to 0.
    const std::uint64_t count = static_cast<std::uint64_t>(last) - first + 1;
    std::vector<SeedRecord> records(count);
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};
    // At least one worker, even for jobs = 0, and no more than there are seeds: 64 jobs for seeds
    // 41 to 60 start 20 threads.
    const unsigned workers = static_cast<unsigned>(std::clamp<std::uint64_t>(jobs, 1, count));
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < workers; ++k) {
        threads.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker, so no two threads write
            // the same record and the vector needs no lock as long as it is not resized. For first
            // = 41, index 3 is seed 44. A worker stops when its index reaches count.
            for (std::uint64_t index = next++; index < count; index = next++) {
                records[index] = runSeed(static_cast<std::uint32_t>(first + index), settings);
                ++done;
            }
        });
    }
    if (progress) {
        // Polls about five times a second until every seed is done; the call after the loop then
        // reports the full count.
        while (done < count) {
            progress(done);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        progress(done);
    }
    // The records may be returned only after every worker has ended, since the threads refer to
    // this function's local variables.
    for (std::thread& thread : threads) thread.join();
    return records;
}

nlohmann::json summaryJson(const Summary& summary) {
    nlohmann::json distribution = nlohmann::json::array();
    for (std::int64_t runs : summary.firstSuccesses) distribution.push_back(runs);
    // Nested pairs that start with a string become JSON objects, while the two bounds under
    // confidence_95, being numbers or nulls, become a two-element array.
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
          {"population_size", summary.population},
          {"effort", summary.computationalEffort ? nlohmann::json(*summary.computationalEffort) : nlohmann::json(nullptr)},
          {"generation",
           summary.effortGeneration ? nlohmann::json(*summary.effortGeneration) : nlohmann::json(nullptr)}}},
        {"first_success_by_generation", distribution},
        {"runs_without_success", summary.runsWithoutSuccess},
        {"mean_best_fitness", perGenerationJson(summary.meanBestFitness)},
        {"mean_average_fitness", perGenerationJson(summary.meanAverageFitness)},
    };
}

// The format string must match the one mergeBatches tests, and the configuration is stored as text
// because mergeBatches compares it as text.
nlohmann::json batchJson(const std::vector<SeedRecord>& records, const Summary& summary, const Settings& settings) {
    nlohmann::json seeds = nlohmann::json::array();
    for (const SeedRecord& record : records) seeds.push_back(seedJson(record));
    return {{"format", "gep-study batch 1"},
            {"config", configToml(settings)},
            {"seeds", {{"first", summary.firstSeed}, {"last", summary.lastSeed}}},
            {"records", seeds},
            {"summary", summaryJson(summary)}};
}

// The names run parallel to the batches and serve the error messages. Batches may come in any
// order, and an empty list gives no records.
MergedBatches mergeBatches(const std::vector<nlohmann::json>& batches, const std::vector<std::string>& names) {
    struct Range {
        std::uint32_t first, last;
        std::string name;
    };
    std::vector<Range> ranges;
    MergedBatches merged;
    std::optional<std::string> configText;
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const nlohmann::json& batch = batches[k];
        try {
            if (batch.at("format") != "gep-study batch 1") throw std::runtime_error("unknown format");
            // Batches written before configurations were stored ran the fixed experiment.
            const std::string text = batch.contains("config") ? batch.at("config").get<std::string>()
                                                              : configToml(defaultSettings());
            // The first batch fixes the configuration, and only its text is parsed; later ones
            // must equal it character for character. The settings have to be in place before the
            // records are read, since seedFrom checks list lengths against their number of
            // generations.
            if (!configText) {
                configText = text;
                ExperimentConfig config;
                applyToml(config, text, names[k], std::filesystem::path("."));
                merged.settings = resolveConfig(config);
            } else if (text != *configText) {
                throw std::runtime_error("its configuration differs from that of " + names.front());
            }
            const Range range{batch.at("seeds").at("first").get<std::uint32_t>(),
                              batch.at("seeds").at("last").get<std::uint32_t>(), names[k]};
            std::vector<SeedRecord> own;
            for (const auto& seed : batch.at("records")) own.push_back(seedFrom(seed, merged.settings.generations));
            for (const SeedRecord& record : own) {
                if (record.seed < range.first || record.seed > range.last) throw std::runtime_error("seed outside range");
            }
            // A range of 1 to 20 must bring 20 records. The 1 is added after the cast to size_t,
            // so a range over all 32-bit seeds does not wrap where size_t is 64 bits wide.
            if (own.size() != static_cast<std::size_t>(range.last - range.first) + 1) {
                throw std::runtime_error("records missing for some seeds");
            }
            ranges.push_back(range);
            merged.records.insert(merged.records.end(), own.begin(), own.end());
        } catch (const std::runtime_error& error) {
            // Puts the batch's name in front of the reason. The JSON library's exceptions do not
            // derive from std::runtime_error, hence the second handler with the same message.
            throw std::runtime_error(names[k] + " is not a batch file of gep-study (" + error.what() + ")");
        } catch (const nlohmann::json::exception& error) {
            throw std::runtime_error(names[k] + " is not a batch file of gep-study (" + error.what() + ")");
        }
    }
    // Once the ranges are sorted by first seed, comparing neighbours is enough to find an overlap.
    // Both ends are inclusive: 1..20 and 20..30 collide, 1..20 and 21..40 do not.
    std::sort(ranges.begin(), ranges.end(), [](const Range& x, const Range& y) { return x.first < y.first; });
    for (std::size_t k = 1; k < ranges.size(); ++k) {
        if (ranges[k].first <= ranges[k - 1].last) {
            throw std::runtime_error("the seed ranges of " + ranges[k - 1].name + " (" +
                                     std::to_string(ranges[k - 1].first) + ".." + std::to_string(ranges[k - 1].last) +
                                     ") and " + ranges[k].name + " (" + std::to_string(ranges[k].first) + ".." +
                                     std::to_string(ranges[k].last) + ") overlap");
        }
    }
    // Restores seed order across batches, which summarize requires of its records.
    std::sort(merged.records.begin(), merged.records.end(),
              [](const SeedRecord& x, const SeedRecord& y) { return x.seed < y.seed; });
    return merged;
}

std::string summaryText(const Summary& summary) {
    std::ostringstream text;
    text << "Seeds " << summary.firstSeed << ".." << summary.lastSeed << ": " << summary.seeds << " experiments, "
         << summary.runs << " runs\n";
    text << "Success rate: mean " << percent(summary.meanSuccessRate);
    // The two confidence bounds must be set or empty together, as only the lower one is tested;
    // the same holds for the effort and its generation further down.
    if (summary.confidenceLow) {
        text << ", 95 % confidence interval " << percent(*summary.confidenceLow) << " to "
             << percent(*summary.confidenceHigh);
    }
    text << "\n";
    text << "Spread over seeds: ";
    if (summary.standardDeviation) text << "standard deviation " << percent(*summary.standardDeviation) << ", ";
    text << "lowest " << percent(summary.lowestSuccessRate) << ", highest " << percent(summary.highestSuccessRate)
         << "\n";
    text << "Computational effort (z = 0.99, M = " << summary.population << "): ";
    if (summary.computationalEffort) {
        text << *summary.computationalEffort << " individuals, at generation " << *summary.effortGeneration << "\n";
    } else {
        text << "none (no run succeeded)\n";
    }
    text << "\ngeneration  P(M, i)   first successes\n";
    // Prints one row per generation, so firstSuccesses must have at least as many entries as
    // cumulativeSuccess. At the given column widths a row takes 38 characters with its newline,
    // and snprintf would cut a longer one to fit the buffer.
    for (std::size_t g = 0; g < summary.cumulativeSuccess.size(); ++g) {
        char line[64];
        std::snprintf(line, sizeof line, "%10zu  %7.4f  %16lld\n", g, summary.cumulativeSuccess[g],
                      static_cast<long long>(summary.firstSuccesses[g]));
        text << line;
    }
    text << "runs without success: " << summary.runsWithoutSuccess << "\n";
    return text.str();
}

}  // namespace gep::study
