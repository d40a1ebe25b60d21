// gep-study: seeded replays, traces, readable solutions and many-seed studies of the experiment.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <thread>

#include "experiment/report.hpp"
#include "core/config.hpp"
#include "study/config_file.hpp"
#include "study/commands.hpp"
#include "study/trace.hpp"

int main(int argc, char** argv) {
    using namespace gep::study;
    CLI::App app{"Replays, traces and many-seed studies of the gene expression programming experiment"};
    app.require_subcommand(1);

    std::uint32_t seed = 0;
    std::string results;
    std::string answer = "y";
    CLI::App* run = app.add_subcommand("run", "the console experiment for one seed, without questions");
    run->add_option("--seed", seed, "the seed, as the clock in seconds would give it")->required();
    auto* resultsOption = run->add_option("--results", results, "append the results to this file")
                              ->check([](const std::string& name) {
                                  return gep::isAcceptableFileName(name) ? std::string()
                                                                         : std::string("at most 79 characters");
                              });
    run->add_option("--answer", answer, "the answer after the first solution")
        ->check(CLI::IsMember({"y", "n", "Y", "N"}));

    std::string format = "csv";
    CLI::App* trace = app.add_subcommand("trace", "one record per generation pass and per run");
    trace->add_option("--seed", seed, "the seed")->required();
    trace->add_option("--format", format, "csv or jsonl")->check(CLI::IsMember({"csv", "jsonl"}));

    std::string chromosome;
    CLI::App* show = app.add_subcommand("show", "a chromosome as level lines, infix genes and a formula");
    show->add_option("chromosome", chromosome, "44 symbols of * + - / a");
    show->allow_extras();  // a chromosome may begin with "-", which is not an option here

    std::string seeds;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    SummaryOutputs outputs;
    CLI::App* batch = app.add_subcommand("batch", "the experiment for a range of seeds, with statistics");
    batch->add_option("--seeds", seeds, "the seeds, as A..B")->required();
    batch->add_option("--jobs", jobs, "worker threads (default: all cores)")->check(CLI::Range(1u, 1024u));

    CLI::App* config = app.add_subcommand("config", "print the effective configuration as TOML");

    // Every command that runs or reads experiments takes a configuration; the default is the
    // fixed experiment.
    std::optional<std::string> configFile;
    std::vector<std::string> sets;
    for (CLI::App* command : {run, trace, show, batch, config}) {
        command->add_option("--config", configFile, "a TOML file of settings");
        command->add_option("--set", sets, "one setting as key=value, such as chromosome.head=7 (repeatable; wins "
                                           "over the file)");
    }

    std::vector<std::string> files;
    CLI::App* merge = app.add_subcommand("merge", "the statistics of several batch --json files as one");
    merge->add_option("files", files, "batch files")->required();
    for (CLI::App* command : {batch, merge}) {
        command->add_option("--json", outputs.json, "write every seed's records and the summary as JSON");
        command->add_option("--chart", outputs.chart, "draw the success and fitness curves as SVG");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : exitInvalidInput;
    }

    std::optional<gep::Settings> settings;
    if (!*merge) {
        try {
            settings = gep::resolveConfig(readConfig(configFile, sets));
        } catch (const gep::ConfigError& error) {
            std::cerr << "Error: " << error.what() << ".\n";
            return exitInvalidInput;
        }
    }
    if (*config) {
        std::cout << configToml(*settings);
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    if (*run) {
        const std::optional<std::string> file = *resultsOption ? std::optional<std::string>(results) : std::nullopt;
        return runCommand(seed, file, answer[0], std::cout, std::cerr, *settings);
    }
    if (*trace) {
        writeTrace(seed, format == "csv" ? TraceFormat::csv : TraceFormat::jsonl, std::cout, *settings);
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    if (*show) {
        std::vector<std::string> words = show->remaining();
        if (!chromosome.empty()) words.insert(words.begin(), chromosome);
        if (words.size() != 1) {
            std::cerr << "Error: show takes one chromosome.\n";
            return exitInvalidInput;
        }
        return showCommand(words.front(), std::cout, std::cerr, *settings);
    }
    if (*batch) {
        const auto range = parseSeedRange(seeds);
        if (!range) {
            std::cerr << "Error: --seeds takes two seeds A..B with A not above B, each from 0 to 4294967295.\n";
            return exitInvalidInput;
        }
        return batchCommand(*range, jobs, outputs, ::isatty(STDERR_FILENO) != 0, std::cout, std::cerr, *settings);
    }
    return mergeCommand(files, outputs, std::cout, std::cerr);
}
