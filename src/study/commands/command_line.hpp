#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "study/commands/commands.hpp"
#include "study/render/formula.hpp"

namespace gep::study {

// What several commands read from the command line.
struct SharedOptions {
    std::optional<std::string> configFile;  // --config
    std::vector<std::string> sets;          // --set, in order
    std::string preset = "fixed";           // --preset
    SummaryOutputs outputs;                 // --json, --chart, and the command line itself
    unsigned jobs = 1;                      // --jobs; all cores unless given
    std::string formula = "infix";          // --formula
};

// One command of the tool: its options, added to the tool's parser, and what it does once they
// are read. `run` returns the exit status.
struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
    bool distributes = false;                // may spread over the processes of an MPI run
    std::function<bool()> writesJson = [] { return false; };  // whether text goes into JSON
};

// --preset, --config and --set (the configuration of the experiments a command runs or reads).
void addSettingsOptions(CLI::App* command, SharedOptions& shared);
// --json and --chart (the outputs of a summary).
void addSummaryOptions(CLI::App* command, SharedOptions& shared, const std::string& jsonMeaning,
                       const std::string& chartMeaning);
// --runs-csv.
void addRunsCsvOption(CLI::App* command, SharedOptions& shared);
void addParetoOption(CLI::App* command, SharedOptions& shared);
// --jobs.
void addJobsOption(CLI::App* command, SharedOptions& shared);
// --formula.
void addFormulaOption(CLI::App* command, SharedOptions& shared);

// The settings the shared options give, or nothing after an error message on `errors`.
std::optional<Settings> settingsOf(const SharedOptions& shared, std::ostream& errors);

// The files that the settings were read from: the configuration file and the cases files it
// names, each with the option or key that names it.
std::vector<NamedPath> settingsInputs(const SharedOptions& shared, const Settings& settings);

// When `output` is one of `inputs`: says why on `errors` and returns the exit status.
std::optional<int> outputOnInput(const std::vector<NamedPath>& inputs, const NamedPath& output, std::ostream& errors);

// The seed of --seed, or nothing after an error message on `errors`.
std::optional<std::uint32_t> seedOf(const std::string& text, std::ostream& errors);

// The seed range of --seeds, or nothing after an error message on `errors`.
std::optional<SeedRange> seedRangeOf(const std::string& text, std::ostream& errors);

// The formula style of --formula (checked by the parser: one of infix, latex, sympy).
FormulaStyle formulaStyleOf(const SharedOptions& shared);

// The commands, one module each.
Command addRunCommand(CLI::App& app, SharedOptions& shared);
Command addTraceCommand(CLI::App& app, SharedOptions& shared);
Command addShowCommand(CLI::App& app, SharedOptions& shared);
Command addBatchCommand(CLI::App& app, SharedOptions& shared);
Command addMergeCommand(CLI::App& app, SharedOptions& shared);
Command addSweepCommand(CLI::App& app, SharedOptions& shared);
Command addConfigCommand(CLI::App& app, SharedOptions& shared);
Command addPredictCommand(CLI::App& app, SharedOptions& shared);

}  // namespace gep::study
