/*
 * Declares the trace subcommand, which writes the trace of a single seed to standard output as CSV
 * or JSON lines. The action works in a fixed order: the settings, then the seed, then the trace,
 * so that refused input ends with exitInvalidInput before any output is written. Messages go to
 * the error stream and stay out of the records.
 */
#include <iostream>
#include <memory>

#include "study/commands/command_line.hpp"
#include "study/io/config_file.hpp"
#include "study/io/output.hpp"
#include "study/formats/trace.hpp"

namespace gep::study {

Command addTraceCommand(CLI::App& app, SharedOptions& shared) {
    struct Options {
        std::string seed;
        std::string format = "csv";
    };
    auto options = std::make_shared<Options>();
    CLI::App* trace = app.add_subcommand("trace", "one record per generation pass and per run");
    trace->footer("Example: gep-study trace --seed 777 --format jsonl --formula sympy");
    trace->add_option("--seed", options->seed, "the seed")->required();
    trace->add_option("--format", options->format, "csv or jsonl")->check(CLI::IsMember({"csv", "jsonl"}));
    addFormulaOption(trace, shared);
    addSettingsOptions(trace, shared);
    Command command{trace, [options, &shared] {
                        const auto settings = settingsOf(shared, std::cerr);
                        if (!settings) return exitInvalidInput;
                        const auto seed = seedOf(options->seed, std::cerr);
                        if (!seed) return exitInvalidInput;
                        // The check on --format has already refused other words while parsing, so
                        // anything but jsonl is csv here.
                        const bool jsonLines = options->format == "jsonl";
                        if (jsonLines) {
                            warnIfNotUtf8("the configuration (its cases file's path)", configToml(*settings),
                                          std::cerr);
                        }
                        writeTrace(*seed, jsonLines ? TraceFormat::jsonl : TraceFormat::csv, std::cout, *settings,
                                   formulaStyleOf(shared), provenanceJson(shared.outputs.commandLine));
                        return exitSucceeded;
                    }};
    // Asked after parsing, since until then `format` still holds its default, csv.
    command.writesJson = [options] { return options->format == "jsonl"; };
    return command;
}

}  // namespace gep::study
