/*
 * Declares the sweep subcommand and turns its parsed command line into one call of sweepCommand.
 * Parsing fills two places: the options of sweep alone, and the SharedOptions that other commands
 * use too. The returned Command holds an action that reads both, so it has to run after parsing.
 * The action checks the seeds and the number of varied keys, reads the base configuration, parses
 * the variations, gathers SweepOptions and passes the exit status on. Refused input ends in a
 * message on the error stream and exitInvalidInput.
 */
#include <unistd.h>

#include <iostream>
#include <memory>

#include "study/commands/command_line.hpp"
#include "study/io/config_file.hpp"
#include "study/io/output.hpp"
#include "study/commands/sweep.hpp"

namespace gep::study {

// `shared` is kept by reference in the option bindings and in both lambdas, so it must outlive
// `app` and the returned Command.
Command addSweepCommand(CLI::App& app, SharedOptions& shared) {
    struct Options {
        std::vector<std::string> varies;
        std::string seeds;
        std::string journal;
        std::vector<std::string> baseline;
    };
    // CLI11 writes into these fields while parsing, after this function has returned; the pointer
    // copied into the action keeps them alive.
    auto options = std::make_shared<Options>();
    CLI::App* sweep = app.add_subcommand("sweep", "batches over a grid of settings, with their curves");
    sweep->footer("Example: gep-study sweep --vary chromosome.head=4..12 --seeds 1..100 --json sweep.json "
                  "--chart sweep.svg\n"
                  "VALUES is a range 3..10, a stepped range 10..100:10 or a list 0.02,0.044,0.1; one --vary gives\n"
                  "a curve, two a grid. A point whose configuration is refused is listed and skipped. With\n"
                  "--journal FILE an interrupted sweep resumes where it stopped, to the same result. Success\n"
                  "rates are compared pair by pair (Fisher's exact test, Holm's adjustment), or with\n"
                  "--baseline chromosome.head=5 each point against that one.");
    // A vector option would otherwise take several of the words that follow it; here each --vary
    // takes one, and a second variation needs its own --vary.
    sweep->add_option("--vary", options->varies, "KEY=VALUES (once or twice)")->required()->allow_extra_args(false);
    sweep->add_option("--seeds", options->seeds, "the seeds of every point, as A..B or A")->required();
    addJobsOption(sweep, shared);
    auto* journalOption = sweep->add_option("--journal", options->journal,
                                            "append every finished (point, seed) here, and resume from it");
    sweep->add_option("--baseline", options->baseline,
                      "KEY=VALUE: compare every point with this one (once per varied key) instead of every pair")
        ->allow_extra_args(false);
    addSummaryOptions(sweep, shared, "write every point's settings, records and summary as JSON",
                      "draw the success rate and effort of every point");
    addRunsCsvOption(sweep, shared);
    sweep->add_option("--distribution-chart", shared.outputs.distributionChart,
                      "draw each point's test R² and model complexity over its runs as box plots (.svg, .pdf or .png)");
    addSettingsOptions(sweep, shared);
    Command command{sweep, [options, journalOption, &shared] {
                        const auto range = seedRangeOf(options->seeds, std::cerr);
                        if (!range) return exitInvalidInput;
                        // An empty list cannot get here, since --vary is required; three or more
                        // are refused before any file is read.
                        if (options->varies.size() > 2) {
                            std::cerr << "Error: a sweep varies one key (a curve) or two (a grid).\n";
                            return exitInvalidInput;
                        }
                        try {
                            const ExperimentConfig base = readConfig(shared.configFile, shared.sets, shared.preset);
                            std::vector<Variation> variations;
                            for (const std::string& vary : options->varies) variations.push_back(parseVariation(vary));
                            // Both axes would set the same key, and a point of the grid cannot
                            // hold two values for it.
                            if (variations.size() == 2 && variations[0].key == variations[1].key) {
                                throw ConfigError(variations[0].key, "is varied twice");
                            }
                            // The base configuration as given, for the JSON output.
                            std::string baseText = shared.configFile ? readWholeFile(*shared.configFile) : std::string();
                            // Each --set goes on a line of its own, so the text shows the
                            // overrides as well as the file.
                            for (const std::string& set : shared.sets) baseText += "\n--set " + set;
                            SweepOptions sweepOptions;
                            sweepOptions.seeds = *range;
                            sweepOptions.jobs = shared.jobs;
                            sweepOptions.json = shared.outputs.json;
                            sweepOptions.chart = shared.outputs.chart;
                            sweepOptions.distributionChart = shared.outputs.distributionChart;
                            sweepOptions.runsCsv = shared.outputs.runsCsv;
                            // The option converts to true when it was given; otherwise the journal
                            // stays unset, which is not the same as a journal with an empty name.
                            if (*journalOption) sweepOptions.journal = options->journal;
                            sweepOptions.commandLine = shared.outputs.commandLine;
                            if (shared.configFile) sweepOptions.inputs.push_back({"--config", *shared.configFile});
                            // An empty name stands for the built-in cases, which have no file to
                            // list.
                            if (!base.casesFile.empty()) sweepOptions.inputs.push_back({"fitness.cases", base.casesFile});
                            if (!base.testCasesFile.empty()) {
                                sweepOptions.inputs.push_back({"fitness.test_cases", base.testCasesFile});
                            }
                            // The bar rewrites its line with carriage returns, which would clutter
                            // an error stream sent to a file or a pipe.
                            sweepOptions.showProgress = ::isatty(STDERR_FILENO) != 0;
                            if (!options->baseline.empty()) {
                                sweepOptions.baseline = baselinePoint(variations, options->baseline);
                            }
                            return sweepCommand(base, baseText, variations, sweepOptions, std::cout, std::cerr);
                        } catch (const ConfigError& error) {
                            std::cerr << "Error: " << error.what() << ".\n";
                            return exitInvalidInput;
                        }
                    }};
    command.distributes = true;
    // A function, because the answer is known only once the options are parsed; a journal counts
    // as JSON even without --json.
    command.writesJson = [&shared, journalOption] { return shared.outputs.json.has_value() || *journalOption; };
    return command;
}

}  // namespace gep::study
