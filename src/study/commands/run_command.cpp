/*
 * Runs the console experiment for one seed, with everything it would ask taken from options
 * instead. addRunCommand registers the options and returns the subcommand with a callback, which
 * works out the settings, then the seed, then whether the results file is also an input, and stops
 * at the first failure. runCommand then checks the results file itself, first as a path and then
 * by its opening bytes, before runExperiment starts, so a refused file costs no run.
 */
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "core/text.hpp"
#include "experiment/report.hpp"
#include "evolution/refine.hpp"
#include "expression/vector_math.hpp"
#include "experiment/run_driver.hpp"
#include "study/commands/command_line.hpp"
#include "study/io/output.hpp"

namespace gep::study {

namespace {

// Why results may not be appended to `path`: a file that is there, not empty, and does not begin
// as a results file does (data, a configuration, anything else the user keeps) is not added to.
std::optional<std::string> resultsFileError(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;  // a new file
    const std::string start = "Number of runs: ";
    // Only as many bytes as the expected start are read, however large the file is. A shorter file
    // sets gcount lower: one of 5 bytes leaves 5 characters here, which cannot equal the start, so
    // it is refused.
    std::string read(start.size(), '\0');
    file.read(read.data(), static_cast<std::streamsize>(read.size()));
    read.resize(static_cast<std::size_t>(file.gcount()));
    // An empty file counts as new: there is nothing in it to damage.
    if (read.empty() || read == start) return std::nullopt;
    return printable(path) + " is not a results file (it does not begin with \"" + start +
           "\"); results are only appended to one";
}

}  // namespace

int runCommand(std::uint32_t seed, const std::optional<std::string>& resultsFile, char answer, std::ostream& out,
               std::ostream& errors, const Settings& settings) {
    ExperimentOptions options;
    options.settings = &settings;
    options.results = resultsFile ? ResultsFile::named(*resultsFile) : ResultsFile::none();
    options.answer = answer;
    options.refineConstants = refineConstants;
    options.vectorRules = vectorRuleOf;
    if (resultsFile) {
        // The path is checked before the contents, because resultsFileError opens the file and
        // takes one it cannot open for a new one.
        if (const auto error = outputPathError(*resultsFile)) {
            errors << "Error: " << error->message << ".\n";
            return error->status;
        }
        if (const auto error = resultsFileError(*resultsFile)) {
            errors << "Error: " << *error << ".\n";
            return exitInvalidInput;
        }
    }
    // An empty stream, so any read by the experiment meets the end of input at once instead of
    // waiting at a terminal.
    std::istringstream noInput;
    const int status = runExperiment(seed, ExperimentIo{noInput, out, errors}, options);
    // The experiment has its own status for results that were not written; it becomes the one the
    // other commands return for a failed output. Other statuses pass through unchanged.
    return status == exitResultsNotWritten ? exitOutputFailed : status;
}

Command addRunCommand(CLI::App& app, SharedOptions& shared) {
    struct Options {
        std::string seed;
        std::string results;
        std::string answer = "y";
    };
    // Shared, because the parser fills these fields after this function has returned and the
    // callback reads them later still.
    auto options = std::make_shared<Options>();
    CLI::App* run = app.add_subcommand("run", "the console experiment for one seed, without questions");
    run->footer("Example: gep-study run --seed 777 --results results.txt\n"
                "A seed is decimal digits, 0 to 4294967295. Without --results no file is written.");
    run->add_option("--seed", options->seed, "the seed, as the clock in seconds would give it")->required();
    auto* resultsOption = run->add_option("--results", options->results, "append the results to this file")
                              ->check([](const std::string& name) {
                                  // For a CLI11 check, an empty string means accepted and any
                                  // other text is the error shown.
                                  return isAcceptableFileName(name) ? std::string()
                                                                    : std::string("at most 79 characters");
                              });
    run->add_option("--answer", options->answer, "the answer after the first solution")
        ->check(CLI::IsMember({"y", "n", "Y", "N"}));
    addSettingsOptions(run, shared);
    // `shared` is held by reference, so it has to outlive the returned command; the options are
    // kept alive by the copied pointer.
    return {run, [options, resultsOption, &shared] {
                const auto settings = settingsOf(shared, std::cerr);
                if (!settings) return exitInvalidInput;
                const auto seed = seedOf(options->seed, std::cerr);
                if (!seed) return exitInvalidInput;
                // The option converts to true when it was given on the command line. This keeps
                // "no --results" apart from a --results with an empty name, which still goes on to
                // the checks.
                const std::optional<std::string> file =
                    *resultsOption ? std::optional<std::string>(options->results) : std::nullopt;
                if (file) {
                    if (const auto status = outputOnInput(settingsInputs(shared, *settings), {"--results", *file}, std::cerr)) {
                        return *status;
                    }
                }
                // The check on --answer admits only one-letter strings and the default is one
                // letter, so index 0 always exists.
                return runCommand(*seed, file, options->answer[0], std::cout, std::cerr, *settings);
            }};
}

}  // namespace gep::study
