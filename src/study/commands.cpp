/*
 * Carries out the study's commands: one console experiment, the display of one chromosome, a batch
 * of seeds and the merge of batch files. Each command checks its input and output paths before the
 * costly work, writes results to `out` and messages to `errors`, and returns an exit status. Batch
 * and merge both end in writeSummaryOutputs, which summarizes the records and writes the JSON and
 * the chart. In an MPI run one process leads a batch and the others just work through runTasks, so
 * the leader has to release them if it gives up early.
 */
#include "study/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <variant>

#include "experiment/report.hpp"
#include "experiment/run_driver.hpp"
#include "study/batch_file.hpp"
#include "study/records.hpp"
#include "study/chart.hpp"
#include "study/config_file.hpp"
#include "study/tasks.hpp"
#include "core/text.hpp"
#include "study/formula.hpp"
#include "study/identity.hpp"
#include "study/output.hpp"

namespace gep::study {

// Runs the experiment on an empty input stream, with the answer passed in the options instead. The
// options hold a pointer to `settings`, which therefore has to live until runExperiment returns.
int runCommand(std::uint32_t seed, const std::optional<std::string>& resultsFile, char answer, std::ostream& out,
               std::ostream& errors, const Settings& settings) {
    ExperimentOptions options;
    options.settings = &settings;
    options.results = resultsFile ? ResultsFile::named(*resultsFile) : ResultsFile::none();
    options.answer = answer;
    if (resultsFile) {
        if (const auto error = outputPathError(*resultsFile)) {
            errors << "Error: " << error->message << ".\n";
            return error->status;
        }
    }
    std::istringstream noInput;
    const int status = runExperiment(seed, ExperimentIo{noInput, out, errors}, options);
    // A results file that could not be written gets the same status as any other failed output of
    // the study; other statuses pass through unchanged.
    return status == exitResultsNotWritten ? exitOutputFailed : status;
}

// The chromosome is checked first because decoding and scoring it require a valid one for these
// settings. The tree's path is checked before anything is printed, so a bad path gives an error
// and no partial output.
int showCommand(const std::string& chromosome, std::ostream& out, std::ostream& errors, const Settings& settings,
                FormulaStyle style, const std::optional<std::string>& treeFile) {
    if (const auto error = chromosomeError(settings, chromosome)) {
        errors << "Invalid chromosome: " << *error << ".\n";
        return exitInvalidInput;
    }
    if (treeFile) {
        if (const auto error = treePathError(*treeFile)) {
            errors << "Error: " << error->message << ".\n";
            return error->status;
        }
    }
    const std::vector<Symbol> row = chromosomeRow(chromosome);
    const ExpressionGrid grid = decodeChromosome(settings, row);

    out << "Expression tree:\n+\n++\n";
    for (std::int32_t level = 0; level < grid.levels; ++level) out << levelLine(grid, 0, level) << '\n';
    out << '\n';
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        out << "Gene " << gene << ": " << geneInfix(grid, gene, style) << '\n';
    }

    auto state = std::make_unique<ExperimentState>(settings);
    const std::int32_t fitness = scoreChromosome(settings, *state, chromosome);

    // simplifiedFormula reports through this flag whether it gave up simplifying; an empty result
    // means that the formula cannot be evaluated at all.
    bool simplified = true;
    const auto formula = simplifiedFormula(settings, row, style, &simplified);
    out << "Formula: " << (formula ? *formula : "invalid for evaluation (division by zero for every a)");
    if (!simplified) out << "  (not simplified: too large to simplify in bounded time)";
    out << '\n';
    out << "Fitness: " << fitness;
    // Slot 0 belongs to the chromosome just scored, so the status can be read only after
    // scoreChromosome has used this state.
    if (state->evaluation.status[0] != statusValid) out << " (invalid for evaluation on a fitness case)";
    out << '\n';
    if (treeFile) {
        if (const auto error = drawTree(settings, row, *treeFile)) {
            errors << "Error: " << *error << ".\n";
            return exitOutputFailed;
        }
    }
    return exitSucceeded;
}

// Ten digits at most keep std::stoull within 64 bits, so it cannot throw; the value is then held
// to 32 bits. "4294967295" is accepted and "4294967296" refused. Signs, spaces and an empty text
// fail the digit test, while leading zeros pass within the ten characters.
std::optional<std::uint32_t> parseSeed(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// A text without dots is a range of one seed: "7" gives 7..7. The split is at the first "..", so
// "1..2..3" fails on its second part "2..3", and "1.." fails on an empty one.
std::optional<SeedRange> parseSeedRange(const std::string& text) {
    const auto dots = text.find("..");
    if (dots == std::string::npos) {
        const auto seed = parseSeed(text);
        if (!seed) return std::nullopt;
        return SeedRange{*seed, *seed};
    }
    const auto first = parseSeed(text.substr(0, dots));
    const auto last = parseSeed(text.substr(dots + 2));
    if (!first || !last || *first > *last) return std::nullopt;
    return SeedRange{*first, *last};
}

// Checks each path on its own first, then every pair once. `others` holds journal paths, which are
// compared with the outputs and with each other but are not checked for being writable here.
std::optional<PathError> outputsError(const SummaryOutputs& outputs, const std::vector<std::string>& others) {
    if (outputs.json) {
        if (auto error = outputPathError(*outputs.json)) return error;
    }
    if (outputs.chart) {
        if (auto error = chartPathError(*outputs.chart)) return error;
    }
    // No output may name another: the later one would replace the earlier.
    std::vector<std::pair<std::string, std::string>> named;
    if (outputs.json) named.emplace_back("--json", *outputs.json);
    if (outputs.chart) named.emplace_back("--chart", *outputs.chart);
    for (const std::string& other : others) named.emplace_back("--journal", other);
    for (std::size_t k = 0; k < named.size(); ++k) {
        for (std::size_t j = k + 1; j < named.size(); ++j) {
            if (samePath(named[k].second, named[j].second)) {
                return PathError{named[k].first + " and " + named[j].first + " name the same file", exitInvalidInput};
            }
        }
    }
    return std::nullopt;
}

namespace {

// When this process started, for the run time and the date of its outputs.
const auto processStart = std::chrono::steady_clock::now();
// Two clocks are read: the system clock gives a calendar date, while the steady one measures the
// run time and is not disturbed when the system time is set.
const auto processStartDate = std::chrono::system_clock::now();

}  // namespace

// The run time is taken at the moment of the call, so this has to be called after the runs for
// their time to count.
nlohmann::json provenanceJson(const std::vector<std::string>& commandLine) {
    const std::time_t started = std::chrono::system_clock::to_time_t(processStartDate);
    std::tm utc{};
    ::gmtime_r(&started, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // The call gets one byte less than the zeroed buffer, so a name that is cut short still ends
    // in a null character.
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - processStart).count();
    // Seconds are rounded to milliseconds: 12.34567 is stored as 12.346.
    return {{"tool", "gep-study"},
            {"version", GEP_STUDY_VERSION},
            {"commit", GEP_GIT_COMMIT},
            {"command_line", commandLine},
            {"started", date},
            {"host", host},
            {"run_time_seconds", std::round(seconds * 1000) / 1000}};
}

namespace {

int writeSummaryOutputs(const std::vector<SeedRecord>& records, const Settings& settings, const DataIdentity& data,
                        const SummaryOutputs& outputs, std::ostream& out, std::ostream& errors) {
    const Summary summary = summarize(records, settings.population, settings.generations);
    out << summaryText(summary);
    // A failed output does not stop the next one: with an unwritable JSON file the chart is still
    // drawn, and the status reports the failure at the end.
    int status = exitSucceeded;
    if (outputs.json) {
        const std::string json =
            jsonText(batchJson(records, summary, settings, data, provenanceJson(outputs.commandLine))) + "\n";
        if (const auto error = writeOutput(*outputs.json, json)) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    if (outputs.chart) {
        if (const auto error = drawChart(summary, *outputs.chart)) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    return status;
}

// Reads a batch file of at most largestBatchFile bytes, nested no deeper than a batch is.
std::variant<nlohmann::json, std::string> readBatchFile(const std::string& name) {
    std::string text;
    try {
        text = readInputFile(name, largestBatchFile, "merge");
    } catch (const ConfigError& error) {
        // The message starts with the "merge: " passed to readInputFile above; it is cut off
        // because the caller adds its own "Error: ". The advice below depends on the wording " is
        // larger than " in that message.
        std::string message = std::string(error.what()).substr(std::string("merge: ").size());
        if (message.find(" is larger than ") != std::string::npos) message += "; merge smaller batches (split the seed range)";
        return message;
    }
    constexpr int deepest = 16;
    bool tooDeep = false;
    // The callback returns false once the depth passes the limit, which makes the parser discard
    // values instead of building them. The last argument turns parse exceptions off, so bad JSON
    // comes back as a discarded value.
    nlohmann::json batch = nlohmann::json::parse(
        text,
        [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > deepest) tooDeep = true;
            return !tooDeep;
        },
        false);
    // Tested before is_discarded, because a batch that nests too deep may be discarded as well and
    // would be reported as not being JSON.
    if (tooDeep) return printable(name) + " nests deeper than a batch file does";
    if (batch.is_discarded()) return printable(name) + " is not JSON";
    return batch;
}

}  // namespace

int batchCommand(SeedRange seeds, unsigned jobs, const SummaryOutputs& outputs, bool showProgress, std::ostream& out,
                 std::ostream& errors, const Settings& settings) {
    // Both ends count, and the sum is done in 64 bits: 0..4294967295 gives 4294967296, which would
    // wrap to 0 in 32 bits.
    const std::uint64_t count = static_cast<std::uint64_t>(seeds.last) - seeds.first + 1;
    if (count > maximumBatchSeeds) {
        errors << "Error: a batch runs at most " << maximumBatchSeeds << " seeds; split the range and merge the "
               << "batches.\n";
        return exitInvalidInput;
    }
    // Dividing the limit avoids a product that could overflow. For 200000 seeds the 8 GiB leave
    // 42949 bytes for each record. The range must have first <= last, as parseSeedRange ensures,
    // or the count would be wrong.
    if (recordBytes(settings) > mostRecordBytes / count) {
        errors << "Error: the records of this batch would take more than the " << (mostRecordBytes >> 20) << " MiB a batch keeps; split the seed range and "
               << "merge the batches.\n";
        return exitInvalidInput;
    }
    if (!leadsTheStudy()) {
        // Another process of an MPI run: it only works.
        return runTasks({}, {&settings}, jobs, {}) ? exitSucceeded : exitOutputFailed;
    }
    if (const auto error = outputsError(outputs)) {
        errors << "Error: " << error->message << ".\n";
        // The other processes are already in runTasks by now, so the leader must release them
        // before it returns.
        return releaseProcesses(error->status);
    }
    const DataIdentity data = dataIdentity(settings.config.cases);
    if (outputs.json) warnIfNotUtf8("the configuration (its cases file's path)", configToml(settings), errors);
    std::vector<Task> tasks;
    for (std::uint64_t k = 0; k < count; ++k) tasks.push_back({0, static_cast<std::uint32_t>(seeds.first + k)});
    // Sized in advance so that `store` can put each record at its task's index: the records end up
    // in seed order whatever order they arrive in.
    std::vector<SeedRecord> records(count);
    const auto store = [&](std::size_t index, SeedRecord&& record) {
        records[index] = std::move(record);
        return true;
    };
    if (!runTasks(tasks, {&settings}, jobs, store, showProgress ? progressBar(errors, count, "seeds") : nullptr)) {
        errors << "Error: records came back damaged from another process.\n";
        return exitOutputFailed;
    }
    // Only the JSON holds the formulas, so without it this work is skipped. It comes after
    // runTasks, in this one thread.
    if (outputs.json) addFormulas(records, settings);
    return writeSummaryOutputs(records, settings, data, outputs, out, errors);
}

int mergeCommand(const std::vector<std::string>& files, const SummaryOutputs& outputs, std::ostream& out,
                 std::ostream& errors) {
    if (const auto error = outputsError(outputs)) {
        errors << "Error: " << error->message << ".\n";
        return error->status;
    }
    // The first file that cannot be read ends the merge, before any output is written.
    std::vector<nlohmann::json> batches;
    for (const std::string& name : files) {
        auto batch = readBatchFile(name);
        if (const auto* error = std::get_if<std::string>(&batch)) {
            errors << "Error: " << *error << ".\n";
            return exitInvalidInput;
        }
        batches.push_back(std::move(std::get<nlohmann::json>(batch)));
    }
    // mergeBatches reports disagreeing files by throwing, and its message is already worded for
    // the user.
    try {
        const MergedBatches merged = mergeBatches(batches, files);
        return writeSummaryOutputs(merged.records, merged.settings, merged.data, outputs, out, errors);
    } catch (const std::runtime_error& error) {
        errors << "Error: " << error.what() << ".\n";
        return exitInvalidInput;
    }
}

}  // namespace gep::study
