/*
 * Runs an experiment for each pair of a parameter point and a seed, then tabulates, compares and
 * writes out the results. sweepCommand bounds the size, builds the points, checks the outputs,
 * loads finished records from the journal and sends only the missing pairs to runTasks. Its
 * callback puts each new record in the journal and then in memory; summarizePoints consumes the
 * records, comparePoints adds to the same table, and writeSweepOutputs writes the files. The
 * position of a point in `points` is its identity throughout, so refused points keep their place.
 * With several processes, only the leader reads, writes and reports.
 */
#include "study/commands/sweep.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <ostream>
#include <sstream>

#include "core/setting_keys.hpp"
#include "core/text.hpp"
#include "study/formats/batch_file.hpp"
#include "study/analysis/fit_metrics.hpp"
#include "study/analysis/records.hpp"
#include "study/formats/runs_table.hpp"
#include "study/render/chart.hpp"
#include "study/commands/commands.hpp"
#include "study/io/cases_file.hpp"
#include "study/io/config_file.hpp"
#include "study/commands/tasks.hpp"
#include "study/io/identity.hpp"
#include "study/formats/journal.hpp"
#include "study/io/output.hpp"

namespace gep::study {

namespace {

// Identifies the layout of the JSON document to whoever reads it, so it belongs with the fields
// written in writeSweepOutputs.
constexpr const char* sweepFormat = "gep-study sweep 3";


}  // namespace

namespace {

// The journal of a sweep, open and locked for this sweep alone.
struct JournalFile {
    // Below zero means that no journal is open; the sweep tests this before writing a record.
    int descriptor = -1;
    // The object must live as long as records are written. Pass it by reference: a copy would
    // close the same descriptor a second time.
    ~JournalFile() {
        if (descriptor >= 0) ::close(descriptor);  // the lock goes with it
    }
};

// Opens the journal (creating it when it does not exist), refusing anything but a regular file
// and a journal another sweep holds; then reads what it holds for this sweep, keeps its whole
// lines and makes sure it starts with the header. Returns the exit status on failure, with the
// message written to `errors`.
std::optional<int> openJournal(const std::string& path, const nlohmann::json& header,
                               const std::vector<SweepPoint>& points, SeedRange seeds, JournalFile& file,
                               JournalContents& contents, std::ostream& errors) {
    // Without waiting, so that a FIFO cannot block; appending, so that each record lands whole
    // at the end.
    file.descriptor = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (file.descriptor < 0) {
        // Saved at once, because writing the message could change errno before it is read.
        const int error = errno;
        errors << "Error: cannot open the journal " << printable(path) << ": " << std::strerror(error) << ".\n";
        // A directory is a wrong name given by the user; the other failures to open count as
        // output errors.
        return error == EISDIR ? exitInvalidInput : exitOutputFailed;
    }
    struct stat opened {};
    // The open file is examined, not the path, so the answer holds for the very file that is read
    // and written below.
    if (::fstat(file.descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        errors << "Error: the journal " << printable(path) << " is not a regular file.\n";
        return exitInvalidInput;
    }
    // The lock is taken before the first read, so no other sweep that locks the file can add
    // records between reading it and cutting its end. LOCK_NB makes a held lock fail at once
    // instead of waiting.
    if (::flock(file.descriptor, LOCK_EX | LOCK_NB) != 0) {
        errors << "Error: the journal " << printable(path) << " is in use by another sweep.\n";
        return exitInvalidInput;
    }
    // Read through the same file (not the path, which could have been replaced meanwhile).
    std::ifstream existing("/proc/self/fd/" + std::to_string(file.descriptor), std::ios::binary);
    // Opening through /proc gives the stream its own open file and read position. The lock belongs
    // to `file.descriptor`, so closing this stream at the end of the function does not release it.
    if (!existing) {
        errors << "Error: cannot read the journal " << printable(path) << ".\n";
        return exitOutputFailed;
    }
    // Reading comes before any change to the file. If the journal belongs to a different sweep,
    // the exception leaves here with its contents untouched, as the message promises.
    try {
        contents = readJournal(existing, header, points, seeds);
    } catch (const JournalError& error) {
        errors << "Error: " << printable(path) << " cannot be this sweep's journal: " << error.what()
               << "; it is left as it was.\n";
        return exitInvalidInput;
    }
    // A last line cut off by an interruption goes; the whole ones stay.
    if (::ftruncate(file.descriptor, static_cast<off_t>(contents.wholeBytes)) != 0) {
        errors << "Error: cannot write the journal " << printable(path) << ": " << std::strerror(errno) << ".\n";
        return exitOutputFailed;
    }
    // The header is added only after the cut, so the append cannot land behind half a line. It
    // must be in place before the first record, since a later run compares it to decide whether
    // the journal is its own.
    if (!contents.hasHeader) {
        if (const auto error = writeAll(file.descriptor, jsonText(header) + "\n", path)) {
            errors << "Error: " << *error << ".\n";
            return exitOutputFailed;
        }
    }
    return std::nullopt;
}

}  // namespace

// What each point's runs come to: its line of the table, its summary, its success count over
// all runs and, with `withJson`, its JSON.
struct PointResults {
    // One entry for each point; a refused point has none, and comparePoints uses that to tell
    // which points ran.
    std::vector<std::optional<Summary>> summaries;
    // Successes and runs are summed over all seeds of a point: 3 seeds of 50 runs give 150 runs.
    // Refused points stay at 0 in both lists.
    std::vector<std::int64_t> successes;
    std::vector<std::int64_t> runs;
    // One element for each point when JSON is asked for, in the order of the points, so the
    // indexes in the comparisons can be looked up here.
    nlohmann::json json = nlohmann::json::array();
    // Filled by summarizePoints and then by comparePoints, and printed only after both.
    std::ostringstream table;
    std::string runsCsv;  // the rows of every run, when asked
    // Refused points are included with empty lists, so the axis still shows them.
    std::vector<PointDistribution> distributions;  // of every point, when asked
};

// Empties `records` as it goes, so it can run only once on them. Each point that was not refused
// must have a record for each of its seeds, because the optionals are read without a test.
PointResults summarizePoints(const std::vector<Variation>& variations, const std::vector<SweepPoint>& points,
                             std::vector<std::vector<std::optional<SeedRecord>>>& records, bool withJson,
                             bool withRuns, bool withDistributions) {
    PointResults results;
    results.summaries.resize(points.size());
    results.successes.assign(points.size(), 0);
    results.runs.assign(points.size(), 0);
    auto& summaries = results.summaries;
    auto& successes = results.successes;
    auto& runs = results.runs;
    nlohmann::json& pointsJson = results.json;
    std::ostringstream& table = results.table;
    for (std::size_t p = 0; p < points.size(); ++p) {
        const SweepPoint& point = points[p];
        const std::string label = pointLabel(variations, point);
        // This comes before the test for refusal, so a refused point gets its entry too.
        if (withDistributions) {
            // The values alone: the axis names the keys.
            std::string values;
            // A separator goes before each value but the first: "10" and "0.2" become "10, 0.2".
            for (std::size_t k = 0; k < point.values.size(); ++k) values += (k ? ", " : "") + point.values[k];
            results.distributions.push_back({point.settings ? values : values + " (refused)", {}, {}});
        }
        // A refused point has no settings, and everything below the `continue` needs them.
        if (!point.settings) {
            table << label << ": refused, " << point.refusal << '\n';
            pointsJson.push_back({{"values", typedValues(variations, point.values)}, {"refused", point.refusal}});
            continue;
        }
        std::vector<SeedRecord> own;
        // Moved rather than copied, so the records of a large sweep are not held twice.
        for (auto& record : records[p]) own.push_back(std::move(*record));
        // Done before the CSV rows and the JSON are made from the same records, so both are built
        // from completed ones.
        addFormulas(own, *point.settings);
        if (withRuns) results.runsCsv += runsCsvRows(point.values, own, *point.settings);
        if (withDistributions) {
            // The entry added at the top of this pass, so nothing else may be appended to the list
            // in between.
            PointDistribution& distribution = results.distributions.back();
            for (const SeedRecord& record : own) {
                for (const RunRecord& run : record.runs) {
                    // A run without a test R² or without a best individual adds nothing to that
                    // list, so the two lists can differ in length and their entries do not pair up
                    // by run.
                    if (run.testR2) distribution.testR2.push_back(*run.testR2);
                    if (!run.best.empty()) {
                        distribution.sizes.push_back(modelComplexity(*point.settings, run.best));
                    }
                }
            }
        }
        const Summary summary = summarize(own, point.settings->population, point.settings->generations);
        summaries[p] = summary;
        table << label << ": " << percentText(summary.meanSuccessRate);
        // Only the lower end is tested, so `summarize` must set both ends or neither. The effort
        // and its generation below depend on each other in the same way.
        if (summary.confidenceLow) {
            table << ", " << percentText(*summary.confidenceLow) << " to " << percentText(*summary.confidenceHigh);
        }
        const EffortInterval interval =
            effortBootstrap(own, point.settings->population, point.settings->generations);
        // A missing bound is null in the JSON and "unbounded" in the table, so it cannot be
        // mistaken for a number.
        const auto bound = [](const std::optional<std::int64_t>& value) {
            return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
        };
        if (summary.computationalEffort) {
            table << ", E = " << *summary.computationalEffort << " at generation " << *summary.effortGeneration
                  << " (95 % bootstrap interval "
                  << (interval.low ? std::to_string(*interval.low) : std::string("unbounded")) << " to "
                  << (interval.high ? std::to_string(*interval.high) : std::string("unbounded")) << ")";
        } else {
            table << ", E none";
        }
        // Counts single runs, not seeds: these are the numbers that Fisher's test compares.
        for (const SeedRecord& record : own) {
            successes[p] += record.successCount();
            runs[p] += static_cast<std::int64_t>(record.runs.size());
        }
        if (summary.testedRuns > 0) table << ", test R² " << testR2Text(summary);
        // The last generation is read without a test for an empty list, so a summary needs at
        // least one generation. The entry itself may be missing, which prints "none".
        const auto& last = summary.meanBestFitness.back();
        // Rounded to two decimals: 987.654 becomes 98765.4, then 98765, then 987.65.
        table << ", best " << (last ? shortestNumber(std::round(*last * 100) / 100) : std::string("none")) << '\n';
        // The records are turned into JSON only on request, since this repeats all of them in a
        // second form in memory.
        if (withJson) {
            nlohmann::json seeds = nlohmann::json::array();
            for (const SeedRecord& record : own) seeds.push_back(recordJson(record, *point.settings));
            pointsJson.push_back({{"values", typedValues(variations, point.values)},
                                  {"config", configToml(*point.settings)},
                                  {"data", dataJson(dataIdentity(*point.settings))},
                                  {"summary", summaryJson(summary)},
                                  {"effort_interval_95",
                                   {{"low", bound(interval.low)},
                                    {"high", bound(interval.high)},
                                    {"resamples", effortResamples},
                                    {"seed", effortBootstrapSeed}}},
                                  {"records", seeds}});
        }
    }
    return results;
}

// Which points differ: every pair (up to mostPairwisePoints points), or every point against the
// baseline; Fisher's exact test on the success counts, adjusted by Holm's method. Writes the
// lines of the table to `text` and returns the comparisons as JSON.
nlohmann::json comparePoints(const std::vector<Variation>& variations, const std::vector<SweepPoint>& points,
                             const PointResults& results, const std::optional<std::size_t>& baseline,
                             std::ostream& text) {
    const auto& summaries = results.summaries;
    const auto& successes = results.successes;
    const auto& runs = results.runs;
    nlohmann::json json = nlohmann::json::array();
    // Indexes into `points`, not a renumbering: with point 1 of 0 to 3 refused this holds 0, 2 and
    // 3.
    std::vector<std::size_t> ran;
    for (std::size_t p = 0; p < points.size(); ++p) {
        if (summaries[p]) ran.push_back(p);
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // With a baseline the number of pairs grows only in step with the points, so the limit does
    // not apply: 4 points give 3 pairs here and 6 in the pairwise branch. The baseline must have
    // run, which sweepCommand has checked.
    if (baseline) {
        for (std::size_t p : ran) {
            if (p != *baseline) pairs.emplace_back(*baseline, p);
        }
    } else if (ran.size() <= mostPairwisePoints) {
        for (std::size_t k = 0; k < ran.size(); ++k) {
            for (std::size_t j = k + 1; j < ran.size(); ++j) pairs.emplace_back(ran[k], ran[j]);
        }
    }
    // The p-values and adjusted values keep the order of `pairs`, so one index k serves all three
    // lists.
    std::vector<double> pValues;
    for (const auto& [a, b] : pairs) pValues.push_back(fisherExactTwoSided(successes[a], runs[a], successes[b], runs[b]));
    // The adjustment needs the whole set of p-values at once, which is why the lines are written
    // in a second loop.
    const std::vector<double> adjusted = holmAdjusted(pValues);
    // A single point that ran has nothing to be compared with, so neither text is written.
    if (!pairs.empty()) {
        text << "\nComparisons of success rates (Fisher's exact test, two-sided, over all runs of each point; p "
              << "adjusted by Holm's method over " << pairs.size() << (pairs.size() == 1 ? " comparison" : " comparisons")
              << "; * where the adjusted p is below 0.05):\n";
    } else if (ran.size() > mostPairwisePoints) {
        text << "\nNo pairwise comparisons: more than " << mostPairwisePoints << " points; give --baseline.\n";
    }
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto [a, b] = pairs[k];
        // Three significant digits keep each number to about ten characters, so the text fits the
        // buffer with room to spare.
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "p = %.3g, adjusted p = %.3g", pValues[k], adjusted[k]);
        text << pointLabel(variations, points[a]) << " vs " << pointLabel(variations, points[b]) << ": "
              << percentText(static_cast<double>(successes[a]) / static_cast<double>(runs[a])) << " vs "
              << percentText(static_cast<double>(successes[b]) / static_cast<double>(runs[b])) << ", " << numbers
              << (adjusted[k] < 0.05 ? " *" : "") << '\n';
        // The full values are stored; the rounding above is only for the table. The indexes point
        // into the "points" array of the same document.
        json.push_back({{"points", {a, b}}, {"p", pValues[k]}, {"p_adjusted", adjusted[k]}});
    }
    return json;
}

// The experiments of a sweep (points x seeds), counted before the grid is built; past
// mostSweepExperiments the count stops growing.
std::uint64_t experimentCount(const std::vector<Variation>& variations, std::uint64_t seedCount) {
    std::uint64_t experiments = seedCount;
    for (const Variation& variation : variations) {
        // The product is taken only while the count is within the bound, so it can pass the bound
        // by one factor and then stays put. With 10 seeds and axes of 3 and 4 values it goes 10,
        // 30, 120.
        experiments = experiments > mostSweepExperiments ? experiments : experiments * variation.values.size();
    }
    return experiments;
}

// Whether the records of every point's seeds would pass mostRecordBytes; counted without
// overflow, every term checked against what is left of the bound.
bool recordsTooLarge(const std::vector<SweepPoint>& points, std::uint64_t seedCount) {
    std::uint64_t bytes = 0;
    for (const SweepPoint& point : points) {
        // Refused points keep no records, and once the bound is passed the remaining points cannot
        // change the answer.
        if (!point.settings || bytes > mostRecordBytes) continue;
        const std::uint64_t each = recordBytes(*point.settings);
        // Dividing what is left avoids a product that could wrap. With a bound of 100, 40 taken
        // and 5 seeds, 60 / 5 = 12: a record of 12 fits and one of 13 does not, as 65 is over 60.
        // One more than the bound marks the excess. The seed count must not be 0.
        bytes = each > (mostRecordBytes - bytes) / seedCount ? mostRecordBytes + 1 : bytes + each * seedCount;
    }
    return bytes > mostRecordBytes;
}

// The JSON and the chart of a sweep, when asked; returns the exit status.
int writeSweepOutputs(const std::string& baseText, const std::vector<Variation>& variations,
                      const std::vector<SweepPoint>& points, const PointResults& results,
                      const nlohmann::json& comparisons, const SweepOptions& options, std::ostream& errors) {
    const std::uint64_t seedCount = static_cast<std::uint64_t>(options.seeds.last) - options.seeds.first + 1;
    const auto& summaries = results.summaries;
    const nlohmann::json& pointsJson = results.json;
    // A failed output is noted here and the others are still tried, so one bad path does not cost
    // the user the remaining files.
    int status = exitSucceeded;
    if (options.json) {
        // The base text, the axes and the seeds go in beside the results, so the document says
        // what was run as well as what came out.
        const nlohmann::json document = {{"format", sweepFormat},
                                         {"provenance", provenanceJson(options.commandLine)},
                                         {"base", baseText},
                                         {"vary", variationsJson(variations)},
                                         {"seeds", {options.seeds.first, options.seeds.last}},
                                         {"points", pointsJson},
                                         {"comparisons",
                                          {{"test", "Fisher's exact test, two-sided, of the success counts over all runs"},
                                           {"adjustment", "Holm"},
                                           {"baseline", options.baseline ? nlohmann::json(*options.baseline)
                                                                         : nlohmann::json(nullptr)},
                                           {"pairs", comparisons}}}};
        if (const auto error = writeOutput(*options.json, jsonText(document) + "\n")) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    // Which problem and how many seeds, for the figures to say.
    std::set<std::string> problems;
    // The set drops repeated names: points that share a cases file count as one problem, and one
    // name can then stand for the whole figure.
    for (const SweepPoint& point : points) {
        if (!point.settings) continue;
        problems.insert(problemName(point.settings->config.casesFile));
    }
    const std::string subtitle = (problems.size() == 1 ? *problems.begin() : std::string("several data sets")) +
                                 ", seeds " + seedRangesText({options.seeds}) + " (" + std::to_string(seedCount) +
                                 " a point)";
    if (options.distributionChart) {
        // The terminal is read without a test, so the file name must be of a kind chartTerminal
        // knows. The same holds for the chart below.
        const std::string script =
            distributionChartScript(results.distributions, *chartTerminal(*options.distributionChart), subtitle, variations);
        if (const auto error = renderChart(*options.distributionChart, script)) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    if (options.chart) {
        const std::string script =
            sweepChartScript(variations, points, summaries, *chartTerminal(*options.chart), subtitle);
        if (const auto error = renderChart(*options.chart, script)) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    if (options.runsCsv) {
        // The column names follow the order of the variations, as the values in the rows made by
        // summarizePoints do.
        std::vector<std::string> keys;
        for (const Variation& variation : variations) keys.push_back(variation.key);
        if (const auto error = writeOutput(*options.runsCsv, runsCsvHeader(keys) + results.runsCsv)) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    return status;
}

int sweepCommand(const ExperimentConfig& base, const std::string& baseText, const std::vector<Variation>& variations,
                 const SweepOptions& options, std::ostream& out, std::ostream& errors) {
    // Widened before the subtraction, so the full range from 0 to 4294967295 gives 4294967296
    // instead of wrapping to 0. Both ends count: seeds 5 to 7 are 3.
    const std::uint64_t seedCount = static_cast<std::uint64_t>(options.seeds.last) - options.seeds.first + 1;
    // Tested before sweepPoints, because the grid itself could be too large to build.
    if (experimentCount(variations, seedCount) > mostSweepExperiments) {
        // Every process of an MPI run sees this, and none waits for another.
        errors << "Error: a sweep runs at most " << mostSweepExperiments << " experiments (points x seeds).\n";
        return exitInvalidInput;
    }
    const std::vector<SweepPoint> points = sweepPoints(base, variations);
    // A second bound, on memory: a sweep within the number of experiments can still have records
    // too large to hold, since their size depends on each point's settings.
    if (recordsTooLarge(points, seedCount)) {
        errors << "Error: the records of this sweep would take more than the "
               << (mostRecordBytes >> 20) << " MiB a sweep keeps; split it into smaller sweeps.\n";
        return exitInvalidInput;
    }
    // An index past the end and a refused point both fail, and the reason for a refusal is added
    // only when the point exists. Later code indexes with the baseline without testing it again.
    if (options.baseline && (*options.baseline >= points.size() || !points[*options.baseline].settings)) {
        errors << "Error: the baseline point is refused"
               << (*options.baseline < points.size() ? ": " + points[*options.baseline].refusal : std::string()) << ".\n";
        return exitInvalidInput;
    }
    // The checks above are the same in every process of an MPI run; those below are the
    // leader's, which lets the others go when it gives up.
    SummaryOutputs outputs;
    outputs.json = options.json;
    outputs.chart = options.chart;
    outputs.distributionChart = options.distributionChart;
    outputs.runsCsv = options.runsCsv;
    outputs.inputs = options.inputs;
    // The data files are collected from the points and not from the base, since a variation can
    // change them. They join the inputs that the outputs are checked against.
    for (const SweepPoint& point : points) {
        if (!point.settings) continue;
        const ExperimentConfig& config = point.settings->config;
        if (!config.casesFile.empty()) outputs.inputs.push_back({"fitness.cases", config.casesFile});
        if (!config.testCasesFile.empty()) outputs.inputs.push_back({"fitness.test_cases", config.testCasesFile});
    }
    std::vector<std::string> journals;
    if (options.journal) journals.push_back(*options.journal);
    // From here until runTasks, each early return of the leader has to go through
    // releaseProcesses: the other processes are already on their way to wait for work and would
    // stay there.
    if (const auto error = leadsTheStudy() ? outputsError(outputs, journals) : std::nullopt) {
        errors << "Error: " << error->message << ".\n";
        return releaseProcesses(error->status);
    }
    if (leadsTheStudy() && options.journal && options.journal->empty()) {
        errors << "Error: the journal needs a name.\n";
        return releaseProcesses(exitInvalidInput);
    }
    // An empty name has been turned away above, so this sees only real paths.
    if (leadsTheStudy() && options.journal) {
        // A link to nothing would create a file wherever it points.
        if (const auto error = outputPathError(*options.journal)) {
            errors << "Error: the journal: " << error->message << ".\n";
            return releaseProcesses(error->status);
        }
    }
    // Pointers into `points`, which must therefore stay unchanged until the tasks are done. A
    // refused point gives a null pointer, so that a task's index means the same point in this
    // list, in `points` and in the records.
    std::vector<const Settings*> pointSettings;
    for (const SweepPoint& point : points) pointSettings.push_back(point.settings ? &*point.settings : nullptr);
    // The other processes of an MPI run only work: the leader reads the journal and writes.
    if (!leadsTheStudy()) {
        // A worker brings no tasks and no callback of its own, only the settings, which it has
        // built from the same arguments as the leader.
        return runTasks({}, pointSettings, options.jobs, {}) ? exitSucceeded : exitOutputFailed;
    }
    if (options.json) {
        for (const SweepPoint& point : points) {
            if (point.settings) {
                warnIfNotUtf8("the configuration of a point (its cases file's path)", configToml(*point.settings),
                              errors);
            }
        }
    }

    // Every (point, seed) pair, with the records the journal already holds.
    JournalContents contents;
    // Declared at this level so that the journal stays locked until the function returns, not just
    // while it is being read.
    JournalFile journal;
    if (options.journal) {
        const nlohmann::json header = journalHeader(variations, points, options.seeds);
        if (const auto status = openJournal(*options.journal, header, points, options.seeds, journal, contents, errors)) {
            return releaseProcesses(*status);
        }
    } else {
        // The same shape as a journal gives: a list of slots for each point, one for each seed. A
        // refused point keeps an empty list, so the loop below makes no tasks for it.
        contents.records.resize(points.size());
        for (std::size_t p = 0; p < points.size(); ++p) {
            if (points[p].settings) contents.records[p].resize(seedCount);
        }
    }
    auto& records = contents.records;

    // The pairs still to run, spread over threads or processes; each finished one goes to the
    // journal in one write, and the first write that fails stops the sweep.
    std::vector<Task> tasks;
    for (std::size_t p = 0; p < points.size(); ++p) {
        for (std::uint64_t s = 0; s < records[p].size(); ++s) {
            // An empty slot is a pair still to run. Slot s stands for seed first + s: with seeds
            // from 10, slot 3 is seed 13.
            if (!records[p][s]) tasks.push_back({p, static_cast<std::uint32_t>(options.seeds.first + s)});
        }
    }
    std::optional<std::string> journalError;
    // Starts from the records found in the journal, so the message about a stop counts earlier
    // runs of the command too.
    std::uint64_t journalled = contents.recordCount;
    // The index is a position in `tasks`, not a seed or a point, so results may arrive in any
    // order. The callback uses local variables by reference, which holds because it is needed only
    // during this call.
    const bool intact = runTasks(tasks, pointSettings, options.jobs, [&](std::size_t index, SeedRecord&& record) {
        const std::size_t p = tasks[index].settings;
        if (journal.descriptor >= 0) {
            // The line is made before the record is moved into its slot below, and a failed write
            // returns before that, so nothing counts as finished that the journal does not hold.
            journalError = writeAll(journal.descriptor, journalLine(p, record, *pointSettings[p]), *options.journal);
            if (journalError) return false;
            ++journalled;
        }
        // The reverse of the slot rule above: with seeds from 10, seed 13 goes to slot 3.
        records[p][record.seed - options.seeds.first] = std::move(record);
        return true;
    }, options.showProgress ? progressBar(errors, tasks.size(), "experiments") : nullptr);
    // Tested before `intact`, so that a stop caused by the journal gets its own message whatever
    // runTasks returned.
    if (journalError) {
        errors << "Error: " << *journalError << "; the sweep stopped there. The journal keeps the " << journalled
               << " finished experiments it holds: run the same command again to go on.\n";
        return exitOutputFailed;
    }
    // No summary is made in this case, because summarizePoints reads each slot without testing
    // whether it is filled.
    if (!intact) {
        errors << "Error: records came back damaged from another process.\n";
        return exitOutputFailed;
    }

    // After this call the records are spent; what follows works from the results alone.
    PointResults results =
        summarizePoints(variations, points, records, options.json.has_value(), options.runsCsv.has_value(),
                        options.distributionChart.has_value());
    // Appends its lines to the table inside `results`, so it has to come before the table is
    // printed.
    const nlohmann::json comparisons = comparePoints(variations, points, results, options.baseline, results.table);
    out << "Sweep over seeds " << seedRangesText({options.seeds}) << " (" << seedCount
        << (seedCount == 1 ? " seed" : " seeds") << " a point): success rate, its 95 % interval, the computational "
        << "effort E with its bootstrap interval over seeds, and the mean best fitness at the last generation\n"
        << results.table.str();
    // Warnings go to the error stream, which keeps the table on the output clean for redirecting.
    for (std::size_t p = 0; p < points.size(); ++p) {
        if (!results.summaries[p]) continue;
        if (const std::string unscored = neverScoredText(*results.summaries[p]); !unscored.empty()) {
            errors << "Warning: at " << pointLabel(variations, points[p]) << ", " << unscored << ".\n";
        }
    }
    // The files come after the printed table, so a failure here changes the exit status but the
    // table has already been given out.
    return writeSweepOutputs(baseText, variations, points, results, comparisons, options, errors);
}

}  // namespace gep::study
