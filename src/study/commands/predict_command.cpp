/*
 * Evaluates one chromosome on every row of a CSV file and writes the rows back with a prediction
 * column. The chromosome comes either from the command line, with settings from the shared
 * options, or from a run stored in a batch file, which brings its own settings and perhaps its
 * scaling. Both ways meet at the same three values, settings, chromosome and scaling, which
 * predictionsCsv then applies to the parsed table. Paths are checked before the data are read, and
 * the output is written only once the whole text exists, so a failure on the way leaves no partial
 * result.
 */
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "population/chromosome_text.hpp"
#include "core/text.hpp"
#include "expression/evaluate.hpp"
#include "study/formats/batch_file.hpp"
#include "study/commands/command_line.hpp"
#include "study/io/config_file.hpp"
#include "study/render/formula.hpp"
#include "study/io/output.hpp"

namespace gep::study {

// Works in three steps: check the header, copy the needed columns into one block, then evaluate
// all rows in one call. The header checks come first, so a ConfigError is thrown before anything
// is evaluated.
std::string predictionsCsv(const Settings& settings, const Chromosome& chromosome, const DataTable& data,
                           std::int64_t& failures, const std::optional<LinearScaling>& scaling) {
    // Each column once, and none named like the column the predictions go into.
    for (std::size_t k = 0; k < data.names.size(); ++k) {
        if (data.names[k] == "prediction") {
            throw ConfigError("--data", "a column is named prediction, the name of the column of predictions");
        }
        // Searches only the columns before k; when none matches, find returns the end of that
        // range, which is position k. For x, y, x the search at k = 2 stops at position 0, so the
        // repeat is reported.
        if (std::find(data.names.begin(), data.names.begin() + static_cast<std::ptrdiff_t>(k), data.names[k]) !=
            data.names.begin() + static_cast<std::ptrdiff_t>(k)) {
            throw ConfigError("--data", "the column " + quote(data.names[k]) + " is named twice");
        }
    }
    // Each variable of the settings is the column of its name.
    std::vector<std::size_t> columns;
    // columns[v] is the position in the data of variable v, so the file may order its columns
    // differently and hold extra ones. Extra columns are not evaluated but still appear in the
    // output.
    for (std::size_t v = 0; v < settings.trainingCases.variables.size(); ++v) {
        const std::string name = settings.trainingCases.nameOf(v);
        const auto found = std::find(data.names.begin(), data.names.end(), name);
        if (found == data.names.end()) throw ConfigError("--data", "the data have no column named " + quote(name));
        columns.push_back(static_cast<std::size_t>(found - data.names.begin()));
    }
    const DecodedChromosome decoded = decodeChromosome(settings, chromosome, scaling);
    std::string csv;
    for (const std::string& name : data.names) csv += name + ",";
    csv += "prediction\n";
    // Both blocks are stored row by row, but inputs holds only the variables, in the order of the
    // settings. With data columns x, y, z and variables z, x, columns is {2, 0}; for row 1,
    // inputs[2] then takes values[1 * 3 + 2], which is values[5].
    std::vector<double> inputs(columns.size() * data.rows());
    for (std::size_t row = 0; row < data.rows(); ++row) {
        for (std::size_t v = 0; v < columns.size(); ++v) {
            inputs[row * columns.size() + v] = data.values[row * data.names.size() + columns[v]];
        }
    }
    const std::vector<double> predictions = predictionsOf(settings, decoded, inputs.data(), data.rows());
    // Reset here, so the caller gets the count of this call alone.
    failures = 0;
    for (std::size_t row = 0; row < data.rows(); ++row) {
        // The input cells are written from their stored text, not from the parsed numbers, so they
        // are not reformatted.
        for (const std::string& cell : data.cells[row]) csv += cell + ",";
        // A row the expression cannot be evaluated on (a division by zero, a logarithm of a
        // negative number, ...) is kept and marked.
        const bool evaluated = !std::isnan(predictions[row]);
        csv += evaluated ? shortestNumber(predictions[row]) : std::string("error");
        csv += '\n';
        if (!evaluated) ++failures;
    }
    return csv;
}

namespace {

// The settings, the best chromosome and its scaling of run `run` of seed `seed` in a batch file.
struct BatchModel {
    // The scaling is empty either when the settings use no linear scaling or when a and b have to
    // be fitted; in the second case the settings must carry the training data.
    Settings settings;
    Chromosome chromosome;
    std::optional<LinearScaling> scaling;
};
// Every failure prints one line and returns nothing. The seed is parsed before the batch is looked
// at, and the try turns runtime errors from reading the batch into such a line.
std::optional<BatchModel> runOfBatch(const nlohmann::json& batch, const std::string& file,
                                                                       const std::string& seedText,
                                                                       std::optional<std::int64_t> chosenRun,
                                                                       std::ostream& errors) {
    const auto seed = seedOf(seedText, errors);
    if (!seed) return std::nullopt;
    try {
        // Merging a list of one batch gives its records in the same form that merged batches have.
        const MergedBatches merged = mergeBatches({batch}, {file});
        for (const SeedRecord& record : merged.records) {
            if (record.seed != *seed) continue;
            // Which run's best is meant must be said when there is more than one.
            if (!chosenRun && record.runs.size() > 1) {
                errors << "Error: the batch holds " << record.runs.size() << " runs of seed " << *seed
                       << "; --run chooses one, from 0 to " << record.runs.size() - 1 << ".\n";
                return std::nullopt;
            }
            // Without --run there is at most one run here, so run 0 is meant. The bounds are
            // tested while the number is still signed, because a negative one would turn into a
            // huge index in the cast below.
            const std::int64_t run = chosenRun.value_or(0);
            if (run < 0 || run >= static_cast<std::int64_t>(record.runs.size())) {
                errors << "Error: --run is from 0 to " << record.runs.size() - 1 << ".\n";
                return std::nullopt;
            }
            const RunRecord& chosen = record.runs[static_cast<std::size_t>(run)];
            const Chromosome& chromosome = chosen.best;
            if (chromosome.empty()) {
                errors << "Error: " << printable(file) << " keeps no best chromosome of its runs.\n";
                return std::nullopt;
            }
            // A model that keeps its a and b needs no data; one of an older file has them fitted again.
            if (!merged.settings.linearScaling || chosen.bestScaling) {
                return BatchModel{merged.settings, chromosome, chosen.bestScaling};
            }
            // Reached only under linear scaling with no stored a and b, so the fit needs the
            // training cases.
            if (!merged.settingsWithData) {
                errors << "Error: under linear scaling a prediction needs the training data, and the cases of "
                       << printable(file) << " are not at hand (its cases file is gone or changed).\n";
                return std::nullopt;
            }
            // The empty scaling tells predictionsCsv to have a and b fitted, which is why the
            // settings with data are passed on here.
            return BatchModel{*merged.settingsWithData, chromosome, std::nullopt};
        }
        errors << "Error: " << printable(file) << " holds no seed " << *seed << ".\n";
    } catch (const std::runtime_error& error) {
        errors << "Error: " << error.what() << ".\n";
    }
    return std::nullopt;
}

}  // namespace

Command addPredictCommand(CLI::App& app, SharedOptions& shared) {
    struct Options {
        std::string chromosome;
        std::optional<std::string> batch;
        std::string seed;
        std::int64_t run = 0;
        std::string data;
        std::optional<std::string> output;
    };
    // The parser fills these fields after this function has returned, so the lambda shares their
    // ownership. shared is held by reference and must outlive the returned command.
    auto options = std::make_shared<Options>();
    CLI::App* predict = app.add_subcommand("predict", "a chromosome's value on every row of a CSV file");
    predict->footer("Example: gep-study predict --data new.csv -- '-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa'\n"
                    "     or: gep-study predict --batch batch.json --seed 7 --run 3 --data new.csv --output p.csv\n"
                    "The data name each variable in their header; every row is written back with a prediction\n"
                    "column, 'error' where the expression cannot be evaluated.");
    predict->add_option("chromosome", options->chromosome, "the symbols of one chromosome");
    auto* batchOption = predict->add_option("--batch", options->batch, "take the chromosome from this batch --json file");
    predict->add_option("--seed", options->seed, "with --batch: the seed");
    auto* runOption = predict->add_option("--run", options->run, "with --batch: the run, from 0 (its best chromosome)");
    predict->add_option("--data", options->data, "a CSV file: a header naming the columns, then rows of numbers")
        ->required();
    predict->add_option("--output", options->output, "write the rows here (whole or not at all) instead of to "
                                                     "standard output");
    predict->allow_extras();  // a chromosome may begin with "-"
    addSettingsOptions(predict, shared);
    return {predict, [options, predict, batchOption, runOption, &shared] {
                if (options->output) {
                    // Checked first, so an unusable output path is reported before any input is
                    // read.
                    if (const auto error = outputPathError(*options->output)) {
                        std::cerr << "Error: " << error->message << ".\n";
                        return error->status;
                    }
                }
                // Gathers the chromosome from both places it can land: the positional option, or
                // the extras when it begins with "-". A leading "--" is only the separator and is
                // dropped. More than one word left over is refused below.
                std::vector<std::string> words = predict->remaining();
                if (!words.empty() && words.front() == "--") words.erase(words.begin());
                if (!options->chromosome.empty()) words.insert(words.begin(), options->chromosome);
                std::optional<Settings> settings;
                Chromosome chromosome;
                std::optional<LinearScaling> scaling;
                std::string chromosomeText;
                if (*batchOption) {
                    // The batch fixes the settings, so --config and --set are refused here rather
                    // than silently ignored. --seed is required, while --run may be left out if
                    // the seed has a single run.
                    if (!words.empty() || shared.configFile || !shared.sets.empty() || options->seed.empty()) {
                        std::cerr << "Error: --batch takes --seed and --run, and neither a chromosome nor settings "
                                     "(the batch's own hold).\n";
                        return exitInvalidInput;
                    }
                    auto batch = readBatchFile(*options->batch);
                    if (const auto* error = std::get_if<std::string>(&batch)) {
                        std::cerr << "Error: " << *error << ".\n";
                        return exitInvalidInput;
                    }
                    if (options->output) {
                        // The batch and the cases files its configuration names are inputs.
                        std::vector<NamedPath> inputs = {{"--data", options->data}, {"--batch", *options->batch}};
                        for (NamedPath& file : storedDataFiles(std::get<nlohmann::json>(batch), *options->batch)) {
                            inputs.push_back(std::move(file));
                        }
                        // Writing over an input would destroy it, so the output is compared with
                        // the data, the batch and the files the batch names before the run is
                        // looked up.
                        if (const auto status = outputOnInput(inputs, {"--output", *options->output}, std::cerr)) {
                            return *status;
                        }
                    }
                    // The option's own state tells --run 0 from no --run, which the number cannot,
                    // since it starts at 0. The difference matters when a seed has several runs:
                    // the first is a choice, the second an error.
                    auto found = runOfBatch(std::get<nlohmann::json>(batch), *options->batch, options->seed,
                                            *runOption ? std::optional<std::int64_t>(options->run) : std::nullopt,
                                            std::cerr);
                    if (!found) return exitInvalidInput;
                    settings = std::move(found->settings);
                    chromosome = std::move(found->chromosome);
                    scaling = found->scaling;
                } else {
                    if (words.size() != 1) {
                        std::cerr << "Error: predict takes one chromosome, or --batch with --seed and --run.\n";
                        return exitInvalidInput;
                    }
                    settings = settingsOf(shared, std::cerr);
                    if (!settings) return exitInvalidInput;
                    chromosomeText = words.front();
                }
                // The same check for a chromosome from the command line. It has to wait for the
                // resolved settings, because they name the cases files.
                if (options->output && !options->batch) {
                    std::vector<NamedPath> inputs = {{"--data", options->data}};
                    for (const NamedPath& input : settingsInputs(shared, *settings)) inputs.push_back(input);
                    if (const auto status = outputOnInput(inputs, {"--output", *options->output}, std::cerr)) return *status;
                }
                // Empty only when the chromosome was typed: runOfBatch refuses an empty one. The
                // text is read against the settings, so these must be resolved first.
                if (chromosome.empty()) {
                    if (const auto error = readChromosome(*settings, withoutSpreadsheetGuard(chromosomeText), chromosome)) {
                        std::cerr << "Invalid chromosome: " << *error << ".\n";
                        return exitInvalidInput;
                    }
                }
                std::int64_t failures = 0;
                std::string csv;
                try {
                    // Reading, parsing and evaluating share one handler, so a ConfigError from any
                    // of them ends the command before output is written.
                    const DataTable data = parseTable(readInputFile(options->data, largestInputFile, "--data"),
                                                      options->data, "--data");
                    csv = predictionsCsv(*settings, chromosome, data, failures, scaling);
                } catch (const ConfigError& error) {
                    std::cerr << "Error: " << error.what() << ".\n";
                    return exitInvalidInput;
                }
                // Rows that fail do not change the exit status. The note goes to standard error,
                // which keeps standard output pure CSV.
                if (failures > 0) {
                    std::cerr << failures << (failures == 1 ? " row" : " rows")
                              << " could not be evaluated and are marked 'error'.\n";
                }
                if (!options->output) {
                    std::cout << csv;
                    return exitSucceeded;
                }
                // A failed write has its own exit status, so a script can tell it from invalid
                // input.
                if (const auto error = writeOutput(*options->output, csv)) {
                    std::cerr << "Error: " << *error << ".\n";
                    return exitOutputFailed;
                }
                return exitSucceeded;
            }};
}

}  // namespace gep::study
