/*
 * Registers the options that several commands share and turns what the parser stored into checked
 * values. The add functions bind CLI11 options to fields of one SharedOptions, so a field holds
 * the user's choice only after parsing. The functions ending in Of then read those fields or raw
 * option text; where they can fail, they print one error line and return nothing, so the caller
 * only has to stop. outputsError looks for unusable or clashing output paths, and provenanceJson
 * describes the process from start times kept for its whole life.
 */
#include "study/commands/command_line.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <ostream>
#include <thread>

#include "study/render/chart.hpp"
#include "study/io/config_file.hpp"
#include "study/io/output.hpp"

namespace gep::study {

// Nothing is read or resolved here: the options only store text until settingsOf runs. The parser
// itself refuses a preset that is not in presetNames.
void addSettingsOptions(CLI::App* command, SharedOptions& shared) {
    command
        ->add_option("--preset", shared.preset,
                     "the settings the configuration starts from: fixed (the fixed experiment, the default) or "
                     "regression (made for fitting data, see problems/README.md)")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(presetNames), std::end(presetNames))));
    command->add_option("--config", shared.configFile, "a TOML file of settings (over the preset)");
    command
        ->add_option("--set", shared.sets, "one setting as key=value, such as chromosome.head=7 (repeatable; wins "
                                           "over the file)")
        ->allow_extra_args(false);  // one value per --set, so a chromosome after it stays a chromosome
}

void addSummaryOptions(CLI::App* command, SharedOptions& shared, const std::string& jsonMeaning,
                       const std::string& chartMeaning) {
    command->add_option("--json", shared.outputs.json, jsonMeaning);
    command->add_option("--chart", shared.outputs.chart, chartMeaning + " (.svg, .pdf or .png)");
}

void addRunsCsvOption(CLI::App* command, SharedOptions& shared) {
    command->add_option("--runs-csv", shared.outputs.runsCsv,
                        "write one row per run (seed, run, first success, best fitness, its RMSE, MAE, R² and largest "
                        "error on the cases and on the held-out cases, size, chromosome, formula) as CSV");
}

void addParetoOption(CLI::App* command, SharedOptions& shared) {
    command->add_option("--pareto", shared.outputs.pareto,
                        "write the Pareto front of the runs' best models, complexity against training RMSE, as CSV "
                        "(size, training and test RMSE and R², formula, chromosome, seed, run); the JSON output "
                        "then holds it too");
    command->add_option("--pareto-chart", shared.outputs.paretoChart,
                        "draw every run's best model, complexity against RMSE, with the front (.svg, .pdf or .png)");
}

void addJobsOption(CLI::App* command, SharedOptions& shared) {
    // hardware_concurrency may return 0 when the number of cores is unknown, so the default is
    // raised to at least 1. It is set at registration, before parsing, and --jobs then overwrites
    // it.
    shared.jobs = std::max(1u, std::thread::hardware_concurrency());
    command->add_option("--jobs", shared.jobs, "worker threads (default: all cores)")->check(CLI::Range(1u, 1024u));
}

void addFormulaOption(CLI::App* command, SharedOptions& shared) {
    command->add_option("--formula", shared.formula, "how formulas are written: infix, latex or sympy")
        ->check(CLI::IsMember({"infix", "latex", "sympy"}));
}

// Only a ConfigError becomes a message; another exception passes on to the caller.
std::optional<Settings> settingsOf(const SharedOptions& shared, std::ostream& errors) {
    try {
        return resolveConfig(readConfig(shared.configFile, shared.sets, shared.preset));
    } catch (const ConfigError& error) {
        errors << "Error: " << error.what() << ".\n";
        return std::nullopt;
    }
}

// Needs resolved settings, because the cases files may be named by the configuration file or by
// --set. Empty paths are left out, so each entry names a file that can be compared with an output.
std::vector<NamedPath> settingsInputs(const SharedOptions& shared, const Settings& settings) {
    std::vector<NamedPath> inputs;
    if (shared.configFile) inputs.push_back({"--config", *shared.configFile});
    if (!settings.config.casesFile.empty()) inputs.push_back({"fitness.cases", settings.config.casesFile});
    if (!settings.config.testCasesFile.empty()) inputs.push_back({"fitness.test_cases", settings.config.testCasesFile});
    return inputs;
}

std::optional<int> outputOnInput(const std::vector<NamedPath>& inputs, const NamedPath& output, std::ostream& errors) {
    const auto error = inputAsOutputError(inputs, {output});
    if (!error) return std::nullopt;
    errors << "Error: " << error->message << ".\n";
    return error->status;
}

std::optional<std::uint32_t> seedOf(const std::string& text, std::ostream& errors) {
    const auto seed = parseSeed(text);
    if (!seed) errors << "Error: --seed takes decimal digits only, from 0 to 4294967295, not '" << text << "'.\n";
    return seed;
}

std::optional<SeedRange> seedRangeOf(const std::string& text, std::ostream& errors) {
    const auto range = parseSeedRange(text);
    if (!range) {
        errors << "Error: --seeds takes A..B with A not above B, or one seed A; a seed is decimal digits, "
                  "from 0 to 4294967295.\n";
    }
    return range;
}

FormulaStyle formulaStyleOf(const SharedOptions& shared) {
    if (shared.formula == "latex") return FormulaStyle::latex;
    if (shared.formula == "sympy") return FormulaStyle::sympy;
    return FormulaStyle::infix;
}

// Ten digits are enough for 4294967295 and few enough that stoull cannot overflow. The digit test
// also refuses signs and spaces, which stoull would accept: "-1" would otherwise wrap to a huge
// number. Leading zeros count towards the length, so "007" gives 7 but eleven digits give nothing.
std::optional<std::uint32_t> parseSeed(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(text);
    // Ten digits can still be too large: without this test 4294967296 would become seed 0 in the
    // cast.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Splits at the first "..": in "3..7" dots is 1, so the parts are "3" and "7". A missing end
// leaves an empty part and "3...7" leaves ".7", both of which parseSeed refuses. Both ends belong
// to the range, so "5" gives 5 to 5.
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

// Returns the first problem found: first each path by itself, then outputs against inputs, then
// outputs against each other. Charts go through chartPathError, the other files through
// outputPathError.
std::optional<PathError> outputsError(const SummaryOutputs& outputs, const std::vector<std::string>& others) {
    if (outputs.json) {
        if (auto error = outputPathError(*outputs.json)) return error;
    }
    if (outputs.chart) {
        if (auto error = chartPathError(*outputs.chart)) return error;
    }
    if (outputs.runsCsv) {
        if (auto error = outputPathError(*outputs.runsCsv)) return error;
    }
    if (outputs.pareto) {
        if (auto error = outputPathError(*outputs.pareto)) return error;
    }
    for (const auto& chart : {outputs.paretoChart, outputs.distributionChart}) {
        if (chart) {
            if (auto error = chartPathError(*chart)) return error;
        }
    }
    // No output may name another: the later one would replace the earlier.
    std::vector<std::pair<std::string, std::string>> named;
    if (outputs.json) named.emplace_back("--json", *outputs.json);
    if (outputs.chart) named.emplace_back("--chart", *outputs.chart);
    if (outputs.runsCsv) named.emplace_back("--runs-csv", *outputs.runsCsv);
    if (outputs.pareto) named.emplace_back("--pareto", *outputs.pareto);
    if (outputs.paretoChart) named.emplace_back("--pareto-chart", *outputs.paretoChart);
    if (outputs.distributionChart) named.emplace_back("--distribution-chart", *outputs.distributionChart);
    for (const std::string& other : others) named.emplace_back("--journal", other);
    std::vector<NamedPath> written;
    for (const auto& [what, path] : named) written.push_back({what, path});
    if (auto error = inputAsOutputError(outputs.inputs, written)) return error;
    // Each pair is compared once, since j starts after k: three outputs give the pairs 0-1, 0-2
    // and 1-2. samePath decides rather than a plain comparison of the texts.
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
// The wall clock serves only for the date. The run time comes from the steady clock, which does
// not jump when the system time is changed.
const auto processStartDate = std::chrono::system_clock::now();

}  // namespace

nlohmann::json provenanceJson(const std::vector<std::string>& commandLine) {
    const std::time_t started = std::chrono::system_clock::to_time_t(processStartDate);
    std::tm utc{};
    ::gmtime_r(&started, &utc);
    // The format fills 20 characters and a terminator for a four-digit year, so 32 is enough.
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // gethostname need not terminate a name it cuts short. The array starts zeroed and its last
    // byte is withheld from the call, so the text always ends; on failure the host is empty.
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // Measured at the call, so two outputs of one process can carry different run times. It is
    // rounded to milliseconds below: 1.23456 becomes 1235 / 1000 = 1.235.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - processStart).count();
    return {{"tool", "gep-study"},
            {"version", GEP_STUDY_VERSION},
            {"commit", GEP_GIT_COMMIT},
            {"command_line", commandLine},
            {"started", date},
            {"host", host},
            {"run_time_seconds", std::round(seconds * 1000) / 1000}};
}

}  // namespace gep::study
