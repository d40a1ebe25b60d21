// gep-study: seeded replays, traces, readable solutions and many-seed studies of the experiment,
// in any configuration.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <streambuf>
#include <thread>

#include "core/config.hpp"
#include "experiment/report.hpp"
#include "study/commands.hpp"
#include "study/config_file.hpp"
#include "study/tasks.hpp"
#include "study/output.hpp"
#include "study/sweep.hpp"
#include "study/trace.hpp"

namespace {

using namespace gep::study;

const char* const statusTable =
    "Exit status, the same for every command: 0 done; 1 run: the answer after the first solution\n"
    "was no; 2 invalid input (usage, settings, seeds, chromosome, input files); 3 an output\n"
    "(standard output, a results, JSON or chart file) could not be written.";

std::optional<FormulaStyle> formulaStyle(const std::string& name) {
    if (name == "infix") return FormulaStyle::infix;
    if (name == "latex") return FormulaStyle::latex;
    if (name == "sympy") return FormulaStyle::sympy;
    return std::nullopt;
}

// Runs the chosen command; main checks standard output afterwards.
int dispatch(int argc, char** argv) {
    CLI::App app{"Replays, traces and many-seed studies of the gene expression programming experiment, in its\n"
                 "fixed configuration or any other."};
    app.require_subcommand(1);
    app.footer(statusTable);
    const std::string version = std::string("gep-study ") + GEP_STUDY_VERSION + " (commit " + GEP_GIT_COMMIT + ")";
    app.set_version_flag("--version", version);

    std::string seedText;
    std::string results;
    std::string answer = "y";
    CLI::App* run = app.add_subcommand("run", "the console experiment for one seed, without questions");
    run->footer("Example: gep-study run --seed 777 --results results.txt\n"
                "A seed is decimal digits, 0 to 4294967295. Without --results no file is written.");
    run->add_option("--seed", seedText, "the seed, as the clock in seconds would give it")->required();
    auto* resultsOption = run->add_option("--results", results, "append the results to this file")
                              ->check([](const std::string& name) {
                                  return gep::isAcceptableFileName(name) ? std::string()
                                                                         : std::string("at most 79 characters");
                              });
    run->add_option("--answer", answer, "the answer after the first solution")
        ->check(CLI::IsMember({"y", "n", "Y", "N"}));

    std::string format = "csv";
    std::string formula = "infix";
    CLI::App* trace = app.add_subcommand("trace", "one record per generation pass and per run");
    trace->footer("Example: gep-study trace --seed 777 --format jsonl --formula sympy");
    trace->add_option("--seed", seedText, "the seed")->required();
    trace->add_option("--format", format, "csv or jsonl")->check(CLI::IsMember({"csv", "jsonl"}));

    std::string chromosome;
    CLI::App* show = app.add_subcommand("show", "a chromosome as level lines, infix genes and a formula");
    show->footer("Example: gep-study show -- '-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa'\n"
                 "A chromosome may begin with '-'; `--` before it is accepted too.");
    show->add_option("chromosome", chromosome, "the symbols of one chromosome");
    std::optional<std::string> treeFile;
    show->add_option("--tree", treeFile, "draw the expression tree with Graphviz (.svg or .pdf)");
    show->allow_extras();  // a chromosome may begin with "-", which is not an option here
    for (CLI::App* command : {trace, show}) {
        command->add_option("--formula", formula, "how formulas are written: infix, latex or sympy")
            ->check(CLI::IsMember({"infix", "latex", "sympy"}));
    }

    std::string seeds;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    SummaryOutputs outputs;
    CLI::App* batch = app.add_subcommand("batch", "the experiment for a range of seeds, with statistics");
    batch->footer("Example: gep-study batch --seeds 1..200 --json batch.json --chart batch.svg\n"
                  "At most 200,000 seeds; a single seed A is A..A. Outputs are checked before any run.");
    batch->add_option("--seeds", seeds, "the seeds, as A..B or A")->required();
    batch->add_option("--jobs", jobs, "worker threads (default: all cores)")->check(CLI::Range(1u, 1024u));

    std::vector<std::string> varies;
    std::string journal;
    CLI::App* sweep = app.add_subcommand("sweep", "batches over a grid of settings, with their curves");
    sweep->footer("Example: gep-study sweep --vary chromosome.head=4..12 --seeds 1..100 --json sweep.json "
                  "--chart sweep.svg\n"
                  "VALUES is a range 3..10, a stepped range 10..100:10 or a list 0.02,0.044,0.1; one --vary gives\n"
                  "a curve, two a grid. A point whose configuration is refused is listed and skipped. With\n"
                  "--journal FILE an interrupted sweep resumes where it stopped, to the same result. Success\n"
                  "rates are compared pair by pair (Fisher's exact test, Holm's adjustment), or with\n"
                  "--baseline chromosome.head=5 each point against that one.");
    sweep->add_option("--vary", varies, "KEY=VALUES (once or twice)")->required()->allow_extra_args(false);
    sweep->add_option("--seeds", seeds, "the seeds of every point, as A..B or A")->required();
    sweep->add_option("--jobs", jobs, "worker threads (default: all cores)")->check(CLI::Range(1u, 1024u));
    auto* journalOption = sweep->add_option("--journal", journal, "append every finished (point, seed) here, and "
                                                                  "resume from it");
    std::vector<std::string> baseline;
    sweep->add_option("--baseline", baseline, "KEY=VALUE: compare every point with this one (once per varied key) "
                                              "instead of every pair")
        ->allow_extra_args(false);

    CLI::App* config = app.add_subcommand("config", "print the effective configuration as TOML");
    config->footer("Example: gep-study config --set chromosome.head=7 --set operators.mutation_rate=0.044");
    bool keysTable = false;
    config->add_flag("--keys", keysTable, "print the table of every setting (key, default, meaning) in Markdown");

    // Every command that runs or reads experiments takes a configuration; the default is the
    // fixed experiment.
    std::optional<std::string> configFile;
    std::vector<std::string> sets;
    for (CLI::App* command : {run, trace, show, batch, config, sweep}) {
        command->add_option("--config", configFile, "a TOML file of settings");
        command
            ->add_option("--set", sets, "one setting as key=value, such as chromosome.head=7 (repeatable; wins "
                                        "over the file)")
            ->allow_extra_args(false);  // one value per --set, so a chromosome after it stays a chromosome
    }

    std::vector<std::string> files;
    CLI::App* merge = app.add_subcommand("merge", "the statistics of several batch --json files as one");
    merge->footer("Example: gep-study merge part-*.json --json all.json\n"
                  "The files must share one configuration and no seed; each is checked field by field\n"
                  "(at most 256 MiB each).");
    merge->add_option("files", files, "batch files")->required();
    for (CLI::App* command : {batch, merge, sweep}) {
        command->add_option("--json", outputs.json, "write every seed's records and the summary as JSON");
        command->add_option("--chart", outputs.chart, "draw the success and fitness curves (.svg, .pdf or .png)");
    }
    for (CLI::App* command : {run, trace, show, batch, config, merge, sweep}) {
        command->set_version_flag("--version", version);
        command->footer(command->get_footer() + "\n" + statusTable);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? exitSucceeded : exitInvalidInput;
    }
    outputs.commandLine.assign(argv, argv + argc);

    // Only batch and sweep spread over the processes of an MPI run; any other command would run,
    // and write, once in every process.
    if (processCount() > 1 && !*batch && !*sweep) {
        std::cerr << "Error: only batch and sweep run under MPI; start " << app.get_subcommands().front()->get_name()
                  << " as one process.\n";
        return exitInvalidInput;
    }
    // Text that is not UTF-8 cannot go into JSON as it is: said before any work.
    const bool writesJson = (*trace && format == "jsonl") || outputs.json || (*sweep && *journalOption);
    if (writesJson) {
        std::string line;
        for (const std::string& word : outputs.commandLine) line += word + " ";
        warnIfNotUtf8("the command line", line, std::cerr);
    }

    if (*sweep) {
        const auto range = parseSeedRange(seeds);
        if (!range) {
            std::cerr << "Error: --seeds takes A..B with A not above B, or one seed A; a seed is decimal digits, "
                         "from 0 to 4294967295.\n";
            return exitInvalidInput;
        }
        if (varies.size() > 2) {
            std::cerr << "Error: a sweep varies one key (a curve) or two (a grid).\n";
            return exitInvalidInput;
        }
        try {
            const gep::ExperimentConfig base = readConfig(configFile, sets);
            std::vector<Variation> variations;
            for (const std::string& vary : varies) variations.push_back(parseVariation(vary));
            if (variations.size() == 2 && variations[0].key == variations[1].key) {
                throw gep::ConfigError(variations[0].key, "is varied twice");
            }
            // The base configuration as given, for the JSON output.
            std::string baseText = configFile ? readWholeFile(*configFile) : std::string();
            for (const std::string& set : sets) baseText += "\n--set " + set;
            SweepOptions options;
            options.seeds = *range;
            options.jobs = jobs;
            options.json = outputs.json;
            options.chart = outputs.chart;
            if (*journalOption) options.journal = journal;
            options.commandLine = outputs.commandLine;
            options.showProgress = ::isatty(STDERR_FILENO) != 0;
            if (!baseline.empty()) options.baseline = baselinePoint(variations, baseline);
            return sweepCommand(base, baseText, variations, options, std::cout, std::cerr);
        } catch (const gep::ConfigError& error) {
            std::cerr << "Error: " << error.what() << ".\n";
            return exitInvalidInput;
        }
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
    std::optional<std::uint32_t> seed;
    if (*run || *trace) {
        seed = parseSeed(seedText);
        if (!seed) {
            std::cerr << "Error: --seed takes decimal digits only, from 0 to 4294967295, not '" << seedText << "'.\n";
            return exitInvalidInput;
        }
    }
    if (*config) {
        std::cout << (keysTable ? settingsTable() : configToml(*settings));
        return exitSucceeded;
    }
    if (*run) {
        const std::optional<std::string> file = *resultsOption ? std::optional<std::string>(results) : std::nullopt;
        return runCommand(*seed, file, answer[0], std::cout, std::cerr, *settings);
    }
    if (*trace) {
        if (format == "jsonl") warnIfNotUtf8("the configuration (its cases file's path)", configToml(*settings), std::cerr);
        writeTrace(*seed, format == "csv" ? TraceFormat::csv : TraceFormat::jsonl, std::cout, *settings,
                   *formulaStyle(formula), provenanceJson(outputs.commandLine));
        return exitSucceeded;
    }
    if (*show) {
        std::vector<std::string> words = show->remaining();
        if (!words.empty() && words.front() == "--") words.erase(words.begin());
        if (!chromosome.empty()) words.insert(words.begin(), chromosome);
        if (words.size() != 1) {
            std::cerr << "Error: show takes one chromosome.\n";
            return exitInvalidInput;
        }
        return showCommand(words.front(), std::cout, std::cerr, *settings, *formulaStyle(formula), treeFile);
    }
    if (*batch) {
        const auto range = parseSeedRange(seeds);
        if (!range) {
            std::cerr << "Error: --seeds takes A..B with A not above B, or one seed A; a seed is decimal digits, "
                         "from 0 to 4294967295.\n";
            return exitInvalidInput;
        }
        return batchCommand(*range, jobs, outputs, ::isatty(STDERR_FILENO) != 0, std::cout, std::cerr, *settings);
    }
    return mergeCommand(files, outputs, std::cout, std::cerr);
}

}  // namespace

// Swallows what the other processes of an MPI run would write: only the leader speaks.
struct Silence : std::streambuf {
    int overflow(int c) override { return c; }
};

int main(int argc, char** argv) {
    startProcesses(argc, argv);
    Silence silence;
    if (!leadsTheStudy()) {
        std::cout.rdbuf(&silence);
        std::cerr.rdbuf(&silence);
    }
    const int status = dispatch(argc, argv);
    endProcesses();
    // A failed write to standard output is one message and a status of its own, for every command.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "Error: standard output could not be written.\n";
        return exitOutputFailed;
    }
    return status;
}
