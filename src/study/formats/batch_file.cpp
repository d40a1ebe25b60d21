#include "population/chromosome_text.hpp"
#include "study/formats/batch_file.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include "core/text.hpp"
#include "study/io/config_file.hpp"
#include "study/render/formula.hpp"
#include "study/io/identity.hpp"
#include "study/analysis/records.hpp"
#include "study/analysis/fit_metrics.hpp"
#include "study/io/cases_file.hpp"

namespace gep::study {

namespace {

// Whether a success is exactly the maximum fitness (absolute and hits); under the other measures
// a solution is within the absolute error of every target whatever its fitness.
bool successScoresMaximum(const Settings& settings) {
    return measureKind(settings.measure).solvedByMaximum;
}

nlohmann::json optionalJson(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json perGenerationJson(const PerGeneration& values) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& value : values) list.push_back(optionalJson(value));
    return list;
}

nlohmann::json seedJson(const SeedRecord& record, const Settings& settings) {
    nlohmann::json runs = nlohmann::json::array();
    for (const RunRecord& run : record.runs) {
        nlohmann::json best = nullptr;  // runs read from batch files older than the hall of fame have none
        if (!run.best.empty()) {
            best = {{"fitness", run.bestFitness},
                    {"generation", run.bestGeneration},
                    {"chromosome", chromosomeText(settings, run.best)},
                    {"formula", run.bestFormula}};
            if (run.tested) best["test_r2"] = optionalJson(run.testR2);
            // The a and b of linear scaling, so that the model is whole without its data.
            if (run.bestScaling) best["scaling"] = {run.bestScaling->a, run.bestScaling->b};
            // Scored by error a fitness of 0 does not tell a run without signal.
            if (settings.scoreByError && run.unscored) best["never_scored"] = true;
        }
        runs.push_back({{"first_success", run.firstSuccess ? nlohmann::json(*run.firstSuccess) : nlohmann::json(nullptr)},
                        {"generations", run.generations},
                        {"best", best}});
        if (run.evaluations) runs.back()["evaluations"] = *run.evaluations;
    }
    return {{"seed", record.seed},
            {"success_count", record.successCount()},
            {"runs", runs},
            {"best_fitness_sum", record.bestFitnessSum},
            {"average_fitness_sum", record.averageFitnessSum},
            {"runs_reaching", record.runsReaching}};
}

// Reading a batch file: every field is checked for its type and range, and everything that
// follows from others is checked against them. A failure throws std::runtime_error naming the
// field.
const nlohmann::json& field(const nlohmann::json& object, const char* name, const std::string& where) {
    if (!object.is_object()) throw std::runtime_error(where + " is not an object");
    const auto found = object.find(name);
    if (found == object.end()) throw std::runtime_error(where + " has no \"" + name + "\"");
    return *found;
}

// A whole number from lo to hi: a JSON integer, not 1.9 and not a number beyond the range.
std::int64_t wholeNumber(const nlohmann::json& value, std::int64_t lo, std::int64_t hi, const std::string& what) {
    if (!value.is_number_integer()) throw std::runtime_error(what + " is not a whole number");
    const bool inside = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi) &&
                                  static_cast<std::int64_t>(value.get<std::uint64_t>()) >= lo
                            : value.get<std::int64_t>() >= lo && value.get<std::int64_t>() <= hi;
    if (!inside) throw std::runtime_error(what + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
    return value.get<std::int64_t>();
}

double realNumber(const nlohmann::json& value, double lo, double hi, const std::string& what) {
    if (!value.is_number()) throw std::runtime_error(what + " is not a number");
    const double number = value.get<double>();
    if (!(number >= lo && number <= hi)) throw std::runtime_error(what + " is outside its range");
    return number;
}

const nlohmann::json& array(const nlohmann::json& value, std::size_t size, const std::string& what) {
    if (!value.is_array() || value.size() != size) {
        throw std::runtime_error(what + " is not a list of " + std::to_string(size) + " entries");
    }
    return value;
}

// The sums of a record against its runs. A run's best fitness at a generation is a whole number
// from 0 to its best over the run, and the best individual is kept from one generation to the
// next, so from its first success on a run scores the maximum. So each generation's sum of best
// fitness lies between the maxima of the runs that had succeeded by then and the sum of the
// reaching runs' best; the average of a generation is never above its best.
void checkSums(const SeedRecord& record, const Settings& settings, const std::string& where) {
    const bool withBest = std::all_of(record.runs.begin(), record.runs.end(),
                                      [](const RunRecord& run) { return !run.best.empty(); });
    for (std::size_t g = 0; g < record.bestFitnessSum.size(); ++g) {
        const double best = record.bestFitnessSum[g];
        if (best != std::floor(best)) throw std::runtime_error(where + ": best_fitness_sum holds a fraction");
        double lowest = 0, highest = 0;
        for (const RunRecord& run : record.runs) {
            if (static_cast<std::size_t>(run.generations) <= g) continue;
            if (successScoresMaximum(settings) && run.firstSuccess && static_cast<std::size_t>(*run.firstSuccess) <= g) {
                lowest += settings.maximumFitness;
            }
            highest += withBest ? run.bestFitness : settings.maximumFitness;
        }
        if (best < lowest || best > highest) {
            throw std::runtime_error(where + ": best_fitness_sum of generation " + std::to_string(g) +
                                     " disagrees with the runs' best fitness and first successes");
        }
        // The average is the total times the nearest double to 1/N: at most a rounding above the best.
        if (record.averageFitnessSum[g] > best * (1 + 1e-12)) {
            throw std::runtime_error(where + ": average_fitness_sum of generation " + std::to_string(g) +
                                     " is above the best");
        }
    }
}

SeedRecord seedFrom(const nlohmann::json& json, const Settings& settings, bool withBest) {
    const auto generations = static_cast<std::size_t>(settings.generations);
    SeedRecord record;
    record.seed = static_cast<std::uint32_t>(wholeNumber(field(json, "seed", "a record"), 0, 0xFFFFFFFFll, "a seed"));
    const std::string where = "the record of seed " + std::to_string(record.seed);
    const auto& runs = array(field(json, "runs", where), static_cast<std::size_t>(settings.runs), where + ": runs");
    for (const auto& run : runs) {
        RunRecord parsed;
        const auto& first = field(run, "first_success", where);
        if (!first.is_null()) {
            parsed.firstSuccess = static_cast<std::int32_t>(
                wholeNumber(first, 0, settings.generations - 1, where + ": first_success"));
        }
        parsed.generations =
            static_cast<std::int32_t>(wholeNumber(field(run, "generations", where), 0, settings.generations,
                                                  where + ": generations"));
        if (parsed.firstSuccess && *parsed.firstSuccess >= parsed.generations) {
            throw std::runtime_error(where + ": a run succeeded at a generation it did not reach");
        }
        // Every generation a run went through scored every individual, and a budget is kept.
        if (const auto count = run.find("evaluations"); run.is_object() && count != run.end()) {
            const std::int64_t most = settings.maxEvaluations > 0 ? settings.maxEvaluations : mostEvaluations;
            parsed.evaluations = static_cast<std::uint64_t>(
                wholeNumber(*count, std::int64_t{parsed.generations} * settings.population, most,
                            where + ": evaluations"));
        }
        if (withBest && !field(run, "best", where).is_null()) {
            const auto& best = field(run, "best", where);
            parsed.bestFitness = static_cast<std::int32_t>(
                wholeNumber(field(best, "fitness", where), 0, settings.maximumFitness, where + ": best fitness"));
            parsed.bestGeneration = static_cast<std::int32_t>(wholeNumber(
                field(best, "generation", where), 0, std::max(parsed.generations - 1, 0), where + ": best generation"));
            const auto& chromosome = field(best, "chromosome", where);
            const auto& formula = field(best, "formula", where);
            if (!chromosome.is_string() || !formula.is_string()) {
                throw std::runtime_error(where + ": the best chromosome and its formula are texts");
            }
            parsed.bestFormula = formula.get<std::string>();
            if (settings.scoreByError) {
                const auto unscored = best.find("never_scored");
                parsed.unscored = unscored != best.end() && *unscored == true;
            } else {
                parsed.unscored = parsed.bestFitness <= 0;
            }
            if (const auto error = readChromosome(settings, chromosome.get<std::string>(), parsed.best)) {
                throw std::runtime_error(where + ": the best chromosome: " + *error);
            }
            // Files older than the scaling kept with the model have none: a and b are fitted again.
            if (const auto scaling = best.find("scaling"); scaling != best.end()) {
                if (!settings.linearScaling) throw std::runtime_error(where + ": a scaling, without linear scaling");
                const auto& pair = array(*scaling, 2, where + ": scaling");
                const double most = std::numeric_limits<double>::max();
                parsed.bestScaling = LinearScaling{realNumber(pair[0], -most, most, where + ": scaling a"),
                                                   realNumber(pair[1], -most, most, where + ": scaling b")};
            }
            if (!settings.testCases.targets.empty()) {
                // R² is at most 1 and may be any lower number.
                parsed.tested = true;
                const auto& r2 = field(best, "test_r2", where);
                if (!r2.is_null()) parsed.testR2 = realNumber(r2, -std::numeric_limits<double>::max(), 1, where + ": test_r2");
            }
            const bool perfect = parsed.bestFitness == settings.maximumFitness;
            if (successScoresMaximum(settings) &&
                (perfect != parsed.firstSuccess.has_value() || (perfect && parsed.bestGeneration != *parsed.firstSuccess))) {
                throw std::runtime_error(where + ": the best individual contradicts the first success");
            }
        }
        record.runs.push_back(parsed);
    }
    const double runCount = static_cast<double>(settings.runs);
    const double ceiling = runCount * settings.maximumFitness;
    const auto& best = array(field(json, "best_fitness_sum", where), generations, where + ": best_fitness_sum");
    const auto& average = array(field(json, "average_fitness_sum", where), generations, where + ": average_fitness_sum");
    const auto& reaching = array(field(json, "runs_reaching", where), generations, where + ": runs_reaching");
    for (std::size_t g = 0; g < generations; ++g) {
        record.bestFitnessSum.push_back(realNumber(best[g], 0, ceiling, where + ": best_fitness_sum"));
        record.averageFitnessSum.push_back(realNumber(average[g], 0, ceiling, where + ": average_fitness_sum"));
        record.runsReaching.push_back(
            static_cast<std::int32_t>(wholeNumber(reaching[g], 0, settings.runs, where + ": runs_reaching")));
        const auto reached = std::count_if(record.runs.begin(), record.runs.end(), [&](const RunRecord& run) {
            return static_cast<std::size_t>(run.generations) > g;
        });
        if (record.runsReaching[g] != reached) {
            throw std::runtime_error(where + ": runs_reaching disagrees with the runs' generations");
        }
    }
    if (wholeNumber(field(json, "success_count", where), 0, settings.runs, where + ": success_count") !=
        record.successCount()) {
        throw std::runtime_error(where + ": success_count disagrees with the runs");
    }
    checkSums(record, settings, where);
    return record;
}

nlohmann::json rangesJson(const std::vector<SeedRange>& ranges) {
    nlohmann::json list = nlohmann::json::array();
    for (const SeedRange& range : ranges) list.push_back({range.first, range.last});
    return list;
}

}  // namespace

nlohmann::json recordJson(const SeedRecord& record, const Settings& settings) { return seedJson(record, settings); }

SeedRecord recordFrom(const nlohmann::json& json, const Settings& settings) { return seedFrom(json, settings, true); }

nlohmann::json summaryJson(const Summary& summary) {
    nlohmann::json distribution = nlohmann::json::array();
    for (std::int64_t runs : summary.firstSuccesses) distribution.push_back(runs);
    nlohmann::json json = {
        {"seeds", {{"ranges", rangesJson(summary.seedRanges)}, {"count", summary.seeds}}},
        {"runs", summary.runs},
        {"success_rate",
         {{"mean", summary.meanSuccessRate},
          {"confidence_95", {optionalJson(summary.confidenceLow), optionalJson(summary.confidenceHigh)}},
          {"interval", "wilson"},
          {"standard_deviation", optionalJson(summary.standardDeviation)},
          {"lowest", summary.lowestSuccessRate},
          {"highest", summary.highestSuccessRate}}},
        {"cumulative_success", summary.cumulativeSuccess},
        {"computational_effort",
         {{"z", successProbabilityTarget},
          {"population_size", summary.population},
          {"effort", summary.computationalEffort ? nlohmann::json(*summary.computationalEffort) : nlohmann::json(nullptr)},
          {"generation",
           summary.effortGeneration ? nlohmann::json(*summary.effortGeneration) : nlohmann::json(nullptr)}}},
        {"first_success_by_generation", distribution},
        {"runs_without_success", summary.runsWithoutSuccess},
        {"mean_best_fitness", perGenerationJson(summary.meanBestFitness)},
        {"mean_average_fitness", perGenerationJson(summary.meanAverageFitness)},
    };
    // Only when there are such runs: other batches are as they always were.
    if (summary.runsNeverScored > 0) json["runs_never_scored"] = summary.runsNeverScored;
    if (summary.evaluations) {
        json["evaluations"] = {{"total", *summary.evaluations},
                               {"per_run",
                                {{"median", *summary.evaluationsMedian},
                                 {"lowest", *summary.evaluationsLow},
                                 {"highest", *summary.evaluationsHigh}}}};
    }
    if (summary.testedRuns > 0) {
        json["test_r2"] = {{"runs", summary.testedRuns},
                           {"runs_without", summary.runsWithoutTestR2},
                           {"median", optionalJson(summary.testR2Median)},
                           {"interquartile", {optionalJson(summary.testR2Low), optionalJson(summary.testR2High)}}};
    }
    return json;
}

nlohmann::json batchJson(const std::vector<SeedRecord>& records, const Summary& summary, const Settings& settings,
                         const DataIdentity& data, const nlohmann::json& provenance) {
    nlohmann::json seeds = nlohmann::json::array();
    for (const SeedRecord& record : records) seeds.push_back(seedJson(record, settings));
    return {{"format", batchFormat},
            {"provenance", provenance},
            {"config", configToml(settings)},
            {"data", dataJson(data)},
            {"seeds", {{"ranges", rangesJson(summary.seedRanges)}, {"count", summary.seeds}}},
            {"records", seeds},
            {"summary", summaryJson(summary)}};
}

nlohmann::json metricsJson(const std::optional<FitMetrics>& metrics) {
    if (!metrics) return nullptr;
    const auto finite = [](double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); };
    return {{"rmse", finite(metrics->rmse)},
            {"mae", finite(metrics->mae)},
            {"r2", metrics->r2 ? nlohmann::json(*metrics->r2) : nlohmann::json(nullptr)},
            {"max_error", finite(metrics->maxError)}};
}

nlohmann::json paretoJson(const std::vector<ParetoPoint>& front, const Settings& settings) {
    nlohmann::json points = nlohmann::json::array();
    for (const ParetoPoint& point : front) {
        points.push_back({{"seed", point.seed},
                          {"run", point.run},
                          {"complexity", point.complexity},
                          {"train", metricsJson(point.train)},
                          {"test", metricsJson(point.test)},
                          {"formula", point.formula},
                          {"chromosome", chromosomeText(settings, point.model)}});
    }
    return points;
}

std::variant<nlohmann::json, std::string> readBatchFile(const std::string& name) {
    std::string text;
    try {
        text = readInputFile(name, largestBatchFile, "merge");
    } catch (const ConfigError& error) {
        std::string message = std::string(error.what()).substr(std::string("merge: ").size());
        if (message.find(" is larger than ") != std::string::npos) message += "; merge smaller batches (split the seed range)";
        return message;
    }
    constexpr int deepest = 16;
    bool tooDeep = false;
    nlohmann::json batch = nlohmann::json::parse(
        text,
        [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > deepest) tooDeep = true;
            return !tooDeep;
        },
        false);
    if (tooDeep) return printable(name) + " nests deeper than a batch file does";
    if (batch.is_discarded()) return printable(name) + " is not JSON";
    return batch;
}

std::vector<NamedPath> storedDataFiles(const nlohmann::json& batch, const std::string& name) {
    std::vector<NamedPath> files;
    if (!batch.is_object() || !batch.contains("config") || !batch.at("config").is_string()) return files;
    try {
        ExperimentConfig config;
        applyToml(config, batch.at("config").get<std::string>(), name + ", its \"config\"", std::filesystem::path("."),
                  false);
        const std::string owner = "the configuration of " + printable(name);
        if (!config.casesFile.empty()) files.push_back({"fitness.cases of " + owner, config.casesFile});
        if (!config.testCasesFile.empty()) files.push_back({"fitness.test_cases of " + owner, config.testCasesFile});
    } catch (const ConfigError&) {
    }
    return files;
}

namespace {

// The data of a stored configuration as far as they are at hand: the settings with its training
// cases read, when those are the cases whose identity the batch records, and whether its
// held-out cases are the recorded ones too (or it has none). A held-out file that is gone or
// changed leaves the settings without held-out cases.
struct StoredData {
    std::optional<Settings> settings;
    bool testAtHand = false;
    std::string casesFile, testCasesFile;  // as the configuration names them
};

StoredData storedData(ExperimentConfig config, const DataIdentity& data) {
    StoredData stored;
    stored.casesFile = config.casesFile;
    stored.testCasesFile = config.testCasesFile;
    try {
        if (!config.casesFile.empty()) config.cases = readCasesFile(config.casesFile, "fitness.cases", true);
        if (!config.testCasesFile.empty()) {
            try {
                config.testCases = readCasesFile(config.testCasesFile, "fitness.test_cases", true);
                Settings settings = resolveConfig(config);
                if (dataIdentity(settings) == data) {
                    stored.settings = std::move(settings);
                    stored.testAtHand = true;
                    return stored;
                }
            } catch (const ConfigError&) {
            }
            // The held-out cases are gone or changed: the training cases alone.
            config.testCasesFile.clear();
            config.testCases = ExperimentConfig{}.testCases;
        }
        Settings settings = resolveConfig(config);
        const DataIdentity own = dataIdentity(settings);
        if (own.sha256 != data.sha256 || own.variables != data.variables || own.cases != data.cases ||
            own.names != data.names) {
            return stored;
        }
        stored.testAtHand = own == data;
        stored.settings = std::move(settings);
    } catch (const ConfigError&) {
    }
    return stored;
}

// Every run's best formula made again from its chromosome, and with the data, its fitness
// scored again, and with the held-out cases (`tested`), its test R² computed again: a record
// changed by hand is refused.
// Under linear scaling a run keeps the a and b of its best; a run of an older file without them,
// read without the data, has its formula checked as its scaling applied to the linked genes'
// formula, whatever a and b. With the data, the kept a and b are those of the chromosome scored
// again.
// Files of formats before the formulas were written in decimals (`formulasWritten` false) have
// their formulas written again rather than checked.
void recheckRuns(std::vector<SeedRecord>& records, const Settings& settings, const Settings* withData,
                 bool tested, bool formulasWritten) {
    std::optional<Settings> unscaled;
    if (settings.linearScaling && !withData) {
        unscaled = settings;
        unscaled->linearScaling = false;
    }
    // The formula of each chromosome and its scaling, worked out once.
    std::map<std::pair<Chromosome, std::optional<LinearScaling>>, std::string> formulas;
    const auto formulaOf = [&](const RunRecord& run, bool scalingUnknown) -> const std::string& {
        auto key = std::make_pair(run.best, run.bestScaling);
        auto found = formulas.find(key);
        if (found == formulas.end()) {
            const Settings& of = scalingUnknown ? *unscaled : withData ? *withData : settings;
            found = formulas.emplace(std::move(key), readableFormula(of, run.best, FormulaStyle::infix, run.bestScaling)).first;
        }
        return found->second;
    };
    std::unique_ptr<ExperimentState> state = withData ? std::make_unique<ExperimentState>(*withData) : nullptr;
    for (SeedRecord& record : records) {
        for (std::size_t r = 0; r < record.runs.size(); ++r) {
            RunRecord& run = record.runs[r];
            if (run.best.empty()) continue;
            const std::string where = "the record of seed " + std::to_string(record.seed) + ", run " + std::to_string(r);
            const bool scalingUnknown = unscaled && !run.bestScaling;
            // Written again where its a and b are known; kept as it was written otherwise.
            if (!formulasWritten && !scalingUnknown) run.bestFormula = formulaOf(run, false);
            const std::string& formula = formulaOf(run, scalingUnknown);
            const bool matches = !formulasWritten || formula == run.bestFormula ||
                                 (scalingUnknown && run.bestFormula.ends_with("*(" + formula + ")"));
            if (!matches) {
                throw std::runtime_error(where + ": the formula " + quote(run.bestFormula) +
                                         " is not its best chromosome's, " + quote(formula));
            }
            if (!state) continue;
            const std::int32_t fitness = scoreChromosome(*withData, *state, run.best);
            if (fitness != run.bestFitness) {
                throw std::runtime_error(where + ": its best chromosome scores " + std::to_string(fitness) +
                                         " on the data, not the recorded " + std::to_string(run.bestFitness));
            }
            if (run.bestScaling && state->evaluation.scaling[0] != *run.bestScaling) {
                const LinearScaling& found = state->evaluation.scaling[0];
                throw std::runtime_error(where + ": its best chromosome is scaled by a = " + shortestNumber(found.a) +
                                         ", b = " + shortestNumber(found.b) + " on the data, not the recorded a = " +
                                         shortestNumber(run.bestScaling->a) + ", b = " + shortestNumber(run.bestScaling->b));
            }
            if (!tested || !run.tested || withData->testCases.targets.empty()) continue;
            // The test R² as the batch computed it, to the bit.
            const auto metrics = fitMetrics(*withData, run.best, withData->testCases, run.bestScaling);
            const std::optional<double> r2 = metrics ? metrics->r2 : std::nullopt;
            if (r2 != run.testR2) {
                const auto text = [](const std::optional<double>& value) {
                    return value ? shortestNumber(*value) : std::string("none");
                };
                throw std::runtime_error(where + ": its best chromosome has a test R² of " + text(r2) +
                                         " on the held-out cases, not the recorded " + text(run.testR2));
            }
        }
    }
}

}  // namespace

MergedBatches mergeBatches(const std::vector<nlohmann::json>& batches, const std::vector<std::string>& names) {
    MergedBatches merged;
    std::optional<std::string> identity;  // the first file's settings and data, as they decide results
    std::map<std::uint32_t, std::string> owners;  // every seed, and the file that holds it
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const nlohmann::json& batch = batches[k];
        try {
            const auto& format = field(batch, "format", "the file");
            // Format 5 gives the success rate Wilson's interval over the runs, where 4 and
            // earlier gave Student's over the seeds; 4 writes formulas in decimals, and 3 is the
            // same otherwise.
            const bool wilson = format == batchFormat;
            const bool formulasWritten = wilson || format == "gep-study batch 4";
            const bool current = formulasWritten || format == "gep-study batch 3";
            const bool first = format == "gep-study batch 1";
            if (!current && !first && format != "gep-study batch 2") throw std::runtime_error("unknown format");
            // Batches written before configurations were stored ran the fixed experiment.
            std::string text = configToml(defaultSettings());
            if (batch.contains("config")) {
                if (!batch.at("config").is_string()) throw std::runtime_error("its configuration is not a text");
                text = batch.at("config").get<std::string>();
            }
            // The configuration as stored, with the cases file named and not read: the records
            // are checked against the data's identity, never against a file that may have
            // changed or moved since.
            ExperimentConfig config;
            // Its errors name the file and the field, and a line of the configuration's own text.
            applyToml(config, text, names[k] + ", its \"config\"", std::filesystem::path("."), false);
            DataIdentity data;
            if (current) {
                data = dataFrom(field(batch, "data", "the file"));
            } else if (config.casesFile.empty()) {
                data = dataIdentity(defaultFitnessCases());
            } else {
                throw std::runtime_error("it was written before batch files kept the identity of their data, so "
                                         "its cases cannot be told apart from others; run it again");
            }
            // The configuration as it names its cases files, before the stand-ins replace them.
            const ExperimentConfig asStored = config;
            standInData(config, data);
            const Settings settings = resolveConfig(config);
            const std::string ownIdentity = settingsIdentity(settings) + "\n" + data.sha256 + "\n" + data.testSha256;
            if (!identity) {
                identity = ownIdentity;
                merged.settings = settings;
                merged.data = data;
            } else if (ownIdentity != *identity) {
                throw std::runtime_error(data == merged.data ? "its configuration differs from that of " + names.front()
                                                             : "its data differ from those of " + names.front() +
                                                                   " (another SHA-256 of the cases)");
            }
            const auto& records = field(batch, "records", "the file");
            if (!records.is_array() || records.empty()) throw std::runtime_error("it holds no records");
            std::vector<SeedRecord> own;
            for (const auto& seed : records) own.push_back(seedFrom(seed, settings, !first));
            std::sort(own.begin(), own.end(), [](const SeedRecord& x, const SeedRecord& y) { return x.seed < y.seed; });
            for (std::size_t r = 1; r < own.size(); ++r) {
                if (own[r].seed == own[r - 1].seed) {
                    throw std::runtime_error("seed " + std::to_string(own[r].seed) + " is recorded twice");
                }
            }
            // The seeds it names are exactly the seeds it holds.
            std::vector<SeedRange> named;
            const auto& seeds = field(batch, "seeds", "the file");
            if (!first) {
                for (const auto& range : field(seeds, "ranges", "its seeds")) {
                    array(range, 2, "a seed range");
                    named.push_back({static_cast<std::uint32_t>(wholeNumber(range[0], 0, 0xFFFFFFFFll, "a seed")),
                                     static_cast<std::uint32_t>(wholeNumber(range[1], 0, 0xFFFFFFFFll, "a seed"))});
                }
            } else {
                named.push_back({static_cast<std::uint32_t>(wholeNumber(field(seeds, "first", "its seeds"), 0,
                                                                        0xFFFFFFFFll, "the first seed")),
                                 static_cast<std::uint32_t>(wholeNumber(field(seeds, "last", "its seeds"), 0,
                                                                        0xFFFFFFFFll, "the last seed"))});
            }
            if (named != seedRangesOf(own)) {
                throw std::runtime_error("its records are not those of the seeds " + seedRangesText(named));
            }
            // The stored summary is the one its records give.
            nlohmann::json stored = field(batch, "summary", "the file");
            nlohmann::json recomputed = summaryJson(summarize(own, settings.population, settings.generations));
            if (!wilson) {
                // Earlier formats gave the success rate another interval (the first named its
                // seeds otherwise too): the rest is checked.
                for (nlohmann::json* summary : {&stored, &recomputed}) {
                    if (!summary->is_object()) continue;
                    if (first) summary->erase("seeds");
                    auto rate = summary->find("success_rate");
                    if (rate != summary->end() && rate->is_object()) {
                        for (const char* interval : {"confidence_95", "confidence_clipped", "interval"}) rate->erase(interval);
                    }
                }
            }
            if (stored != recomputed) throw std::runtime_error("its summary disagrees with its records");
            const StoredData atHand = storedData(asStored, data);
            recheckRuns(own, settings, atHand.settings ? &*atHand.settings : nullptr, atHand.testAtHand, formulasWritten);
            const bool heldOut = data.testCases > 0;
            if (!atHand.settings) {
                merged.notes.push_back(
                    "the data of " + printable(names[k]) + " are not at hand (" +
                    (atHand.casesFile.empty() ? std::string("its cases")
                                              : "its cases file " + printable(atHand.casesFile)) +
                    " is gone or changed), so its fitness values" + (heldOut ? " and test R²" : "") +
                    " were taken as recorded; its formulas were checked");
            } else if (!atHand.testAtHand) {
                merged.notes.push_back("the held-out cases of " + printable(names[k]) + " are not at hand (" +
                                       (atHand.testCasesFile.empty() ? std::string("they are")
                                                                     : "its file " + printable(atHand.testCasesFile) +
                                                                           " is") +
                                       " gone or changed), so its test R² values were taken as recorded; its "
                                       "fitness values and formulas were checked");
            }
            if (k == 0 && atHand.testAtHand) merged.settingsWithData = atHand.settings;
            for (const SeedRecord& record : own) {
                const auto [owner, added] = owners.emplace(record.seed, names[k]);
                if (!added) {
                    throw std::runtime_error("seed " + std::to_string(record.seed) + " is also in " + owner->second);
                }
            }
            merged.records.insert(merged.records.end(), own.begin(), own.end());
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(printable(names[k]) + " is not a batch file of gep-study (" + printable(error.what()) + ")");
        } catch (const nlohmann::json::exception& error) {
            throw std::runtime_error(printable(names[k]) + " is not a batch file of gep-study (" + printable(error.what()) + ")");
        }
    }
    std::sort(merged.records.begin(), merged.records.end(),
              [](const SeedRecord& x, const SeedRecord& y) { return x.seed < y.seed; });
    return merged;
}

}  // namespace gep::study
