/*
 * Runs a range of seeds as a batch, or merges stored batches, and registers both commands with
 * their options on the command line. Parsing fills the shared options, the command's action checks
 * them and calls batchCommand or mergeCommand, and both finish in writeSummaryOutputs. That
 * function prints the summary and writes whichever of the JSON, charts, run table and Pareto front
 * were asked for. A batch has its training data at hand, but a merge may not, and then no front
 * can be made.
 */
#include <unistd.h>

#include <iostream>
#include <memory>
#include <variant>

#include "core/text.hpp"
#include "study/formats/batch_file.hpp"
#include "study/render/chart.hpp"
#include "study/commands/command_line.hpp"
#include "study/io/cases_file.hpp"
#include "study/io/config_file.hpp"
#include "study/io/identity.hpp"
#include "study/io/output.hpp"
#include "study/analysis/records.hpp"
#include "study/formats/runs_table.hpp"
#include "study/commands/tasks.hpp"

namespace gep::study {

namespace {

// `withData`: the settings with the records' data, or null when the data are not at hand. With
// `namingTheBest`, when no run succeeded (noisy data, say), the summary ends with the best models
// found; a merge, which may lack the data, writes the summary alone.
int writeSummaryOutputs(const std::vector<SeedRecord>& records, const Settings& settings, const Settings* withData,
                        const DataIdentity& data, const SummaryOutputs& outputs, std::ostream& out,
                        std::ostream& errors, bool namingTheBest = false) {
    // Refused before anything is printed or written. This check also makes it valid to dereference
    // `withData` wherever a front is asked for below.
    if ((outputs.pareto || outputs.paretoChart) && !withData) {
        errors << "Error: " << (outputs.pareto ? "--pareto" : "--pareto-chart") << " needs the training data, to measure each model's error, and they are not at hand "
                  "(the cases file is gone or changed).\n";
        return exitInvalidInput;
    }
    const Summary summary = summarize(records, settings.population, settings.generations);
    out << summaryText(summary);
    // The test for runs > 0 keeps an empty set of records from counting as one in which every run
    // failed.
    if (namingTheBest && withData && summary.runs > 0 && summary.runsWithoutSuccess == summary.runs) {
        out << bestRunsText(records, *withData);
    }
    // An empty text means there is nothing to warn about. The warning goes to `errors` and leaves
    // the exit status alone.
    if (const std::string unscored = neverScoredText(summary); !unscored.empty()) {
        errors << "Warning: " << unscored << ".\n";
    }
    int status = exitSucceeded;
    const bool fronted = outputs.pareto || outputs.paretoChart;
    // The candidates and the front are worked out once and shared by the JSON, the CSV and the
    // chart, so that the three agree. Without a request for a front both stay empty and cost
    // nothing.
    const std::vector<ParetoPoint> candidates = fronted ? paretoCandidates(records, *withData) : std::vector<ParetoPoint>{};
    std::vector<ParetoPoint> front = fronted ? frontOf(candidates, *withData) : std::vector<ParetoPoint>{};
    // Changes the front in place, so it has to come before the JSON and the CSV are made from it.
    if (fronted) addFrontFormulas(front, *withData);
    if (outputs.json) {
        nlohmann::json batch = batchJson(records, summary, settings, data, provenanceJson(outputs.commandLine));
        // The front only when it is asked for: batches are otherwise as they always were.
        if (outputs.pareto) batch["pareto"] = paretoJson(front, *withData);
        const std::string json = jsonText(batch) + "\n";
        // From here on a failed output is reported and the rest are still written; the status
        // remembers that at least one failed.
        if (const auto error = writeOutput(*outputs.json, json)) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    if (outputs.chart) {
        if (const auto error = drawChart(summary, *outputs.chart, problemName(settings.config.casesFile))) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    if (outputs.runsCsv) {
        if (const auto error = writeOutput(*outputs.runsCsv, runsCsvHeader({}) + runsCsvRows({}, records, settings))) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    if (outputs.pareto) {
        if (const auto error = writeOutput(*outputs.pareto, paretoCsv(front, *withData))) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    if (outputs.paretoChart) {
        const std::string subtitle = problemName(withData->config.casesFile) + ", seeds " +
                                     seedRangesText(summary.seedRanges) + " (" + std::to_string(summary.runs) + " runs)";
        // The script gets all candidates as well as the front, and the absolute error tolerance of
        // the settings.
        const std::string script = paretoChartScript(candidates, front, *chartTerminal(*outputs.paretoChart, 560), subtitle,
                                                      errorTolerance(*withData).absolute);
        if (const auto error = renderChart(*outputs.paretoChart, script)) {
            errors << "Error: " << *error << ".\n";
            status = exitOutputFailed;
        }
    }
    return status;
}


}  // namespace

int batchCommand(SeedRange seeds, unsigned jobs, const SummaryOutputs& outputs, bool showProgress, std::ostream& out,
                 std::ostream& errors, const Settings& settings) {
    // Both ends are included, so 1..200 counts 200 seeds. The arithmetic is in 64 bits because the
    // full range of seeds does not fit in 32.
    const std::uint64_t count = static_cast<std::uint64_t>(seeds.last) - seeds.first + 1;
    if (count > maximumBatchSeeds) {
        errors << "Error: a batch runs at most " << maximumBatchSeeds << " seeds; split the range and merge the "
               << "batches.\n";
        return exitInvalidInput;
    }
    // The limit is divided by the count instead of multiplying the record size, which could
    // overflow. With 1000 seeds a record may take up to 8589934 bytes. This and the check above
    // come before the processes part ways, so each process reaches the same verdict by itself.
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
        // The other processes wait for tasks in runTasks, so the leader cannot simply return: it
        // releases them and passes the status on.
        return releaseProcesses(error->status);
    }
    const DataIdentity data = dataIdentity(settings);
    if (outputs.json) warnIfNotUtf8("the configuration (its cases file's path)", configToml(settings), errors);
    std::vector<Task> tasks;
    // The task's position is also the record's index, which keeps the records in seed order. The
    // counter is 64 bits wide, so a range that ends at the largest seed still ends the loop.
    for (std::uint64_t k = 0; k < count; ++k) tasks.push_back({0, static_cast<std::uint32_t>(seeds.first + k)});
    std::vector<SeedRecord> records(count);
    // Moves the record into its slot; returning true tells runTasks that it was accepted.
    const auto store = [&](std::size_t index, SeedRecord&& record) {
        records[index] = std::move(record);
        return true;
    };
    // A front is taken over the runs' archives too.
    if (!runTasks(tasks, {&settings}, jobs, store, showProgress ? progressBar(errors, count, "seeds") : nullptr,
                  outputs.pareto || outputs.paretoChart)) {
        errors << "Error: records came back damaged from another process.\n";
        return exitOutputFailed;
    }
    // With only the console summary or the success chart asked for, the formulas stay empty and
    // their cost is saved.
    if (outputs.json || outputs.runsCsv || outputs.pareto || outputs.paretoChart) addFormulas(records, settings);
    // The settings go in twice because a batch has just run on its data: once as the configuration
    // and once as the settings with data.
    return writeSummaryOutputs(records, settings, &settings, data, outputs, out, errors, true);
}

int mergeCommand(const std::vector<std::string>& files, const SummaryOutputs& given, std::ostream& out,
                 std::ostream& errors) {
    // A copy, because the files to be read are added to its list of inputs, which has to be
    // complete when outputsError runs.
    SummaryOutputs outputs = given;
    for (const std::string& file : files) outputs.inputs.push_back({"merge", file});
    // The batches are read first: the cases files their configurations name are inputs too.
    std::vector<nlohmann::json> batches;
    // An unreadable file does not end the loop: the remaining files still add their inputs, and a
    // bad output path is reported ahead of it. Later, only the first of these messages is shown.
    std::vector<std::string> unread;
    for (const std::string& name : files) {
        auto batch = readBatchFile(name);
        if (const auto* error = std::get_if<std::string>(&batch)) {
            unread.push_back(*error);
            continue;
        }
        batches.push_back(std::move(std::get<nlohmann::json>(batch)));
        // Reads the batch from its place in the vector, as the local one has just been moved from.
        for (NamedPath& file : storedDataFiles(batches.back(), name)) outputs.inputs.push_back(std::move(file));
    }
    if (const auto error = outputsError(outputs)) {
        errors << "Error: " << error->message << ".\n";
        return error->status;
    }
    // No merge of just the readable files: a single unreadable one refuses the whole command.
    if (!unread.empty()) {
        errors << "Error: " << unread.front() << ".\n";
        return exitInvalidInput;
    }
    try {
        const MergedBatches merged = mergeBatches(batches, files);
        // Notes go to `errors` and do not change the exit status.
        for (const std::string& note : merged.notes) errors << "Note: " << note << ".\n";
        // A null pointer stands for data that are not at hand: the summary, JSON and chart are
        // still written, but a request for a front is refused.
        return writeSummaryOutputs(merged.records, merged.settings,
                                   merged.settingsWithData ? &*merged.settingsWithData : nullptr, merged.data, outputs,
                                   out, errors);
    } catch (const std::runtime_error& error) {
        errors << "Error: " << error.what() << ".\n";
        return exitInvalidInput;
    }
}


// CLI11 writes the option's value when the command line is parsed, after this function has
// returned, so the text lives in a shared_ptr that the action holds too. `shared` is captured by
// reference and has to outlive the returned command.
Command addBatchCommand(CLI::App& app, SharedOptions& shared) {
    auto seeds = std::make_shared<std::string>();
    CLI::App* batch = app.add_subcommand("batch", "the experiment for a range of seeds, with statistics");
    batch->footer("Example: gep-study batch --seeds 1..200 --json batch.json --chart batch.svg\n"
                  "At most 200,000 seeds; a single seed A is A..A. Outputs are checked before any run.");
    batch->add_option("--seeds", *seeds, "the seeds, as A..B or A")->required();
    addJobsOption(batch, shared);
    addSummaryOptions(batch, shared, "write every seed's records and the summary as JSON",
                      "draw the success and fitness curves");
    addRunsCsvOption(batch, shared);
    addParetoOption(batch, shared);
    addSettingsOptions(batch, shared);
    // The settings are resolved before the seeds, so if both are wrong the settings' error is the
    // one reported. The inputs have to be filled in before batchCommand, which checks the outputs.
    // The progress bar is shown only when standard error is a terminal.
    Command command{batch, [seeds, &shared] {
                        const auto settings = settingsOf(shared, std::cerr);
                        if (!settings) return exitInvalidInput;
                        const auto range = seedRangeOf(*seeds, std::cerr);
                        if (!range) return exitInvalidInput;
                        shared.outputs.inputs = settingsInputs(shared, *settings);
                        return batchCommand(*range, shared.jobs, shared.outputs, ::isatty(STDERR_FILENO) != 0,
                                            std::cout, std::cerr, *settings);
                    }};
    command.distributes = true;
    // A function rather than a value, because the option is not yet parsed when the command is
    // registered.
    command.writesJson = [&shared] { return shared.outputs.json.has_value(); };
    return command;
}

// Takes no settings options: the configuration comes from the batch files themselves. As with the
// batch command, the list of files is shared with the action because it is filled in later, during
// parsing.
Command addMergeCommand(CLI::App& app, SharedOptions& shared) {
    auto files = std::make_shared<std::vector<std::string>>();
    CLI::App* merge = app.add_subcommand("merge", "the statistics of several batch --json files as one");
    merge->footer("Example: gep-study merge part-*.json --json all.json\n"
                  "The files must share one configuration and no seed; each is checked field by field\n"
                  "(at most 256 MiB each).");
    merge->add_option("files", *files, "batch files")->required();
    addSummaryOptions(merge, shared, "write every seed's records and the summary as JSON",
                      "draw the success and fitness curves");
    addParetoOption(merge, shared);
    Command command{merge, [files, &shared] { return mergeCommand(*files, shared.outputs, std::cout, std::cerr); }};
    command.writesJson = [&shared] { return shared.outputs.json.has_value(); };
    return command;
}

}  // namespace gep::study
