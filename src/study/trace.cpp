/*
 * Streams an experiment as it runs, as CSV or as JSON lines, through two callbacks: one fires for
 * a scored generation, the other for a finished run. Both kinds of record share one stream and are
 * told apart by their `record` field. The opening line depends on the format: column names for
 * CSV, a provenance object with seed, configuration and data identity for JSON.
 */
#include "study/trace.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "experiment/run_driver.hpp"
#include "study/batch_file.hpp"
#include "study/records.hpp"
#include "study/config_file.hpp"
#include "study/formula.hpp"
#include "study/identity.hpp"
#include "study/output.hpp"

namespace gep::study {

namespace {

// Seventeen significant digits are enough to read back the identical double.
std::string exactNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Quotes the text whether or not it needs it, doubling inner quotes, so a comma in a formula
// cannot split the field.
std::string csvField(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

void writeTrace(std::uint32_t seed, TraceFormat format, std::ostream& out, const Settings& settings,
                FormulaStyle style, const nlohmann::json& provenance) {
    std::map<std::string, std::string> formulas;  // the best chromosome changes far less often than it is written
    if (format == TraceFormat::csv) {
        out << "record,run,generation,best_fitness,average_fitness,valid,best_chromosome,formula,first_success\n";
    } else {
        // Works on a copy; entries set below replace any of the same name in `provenance`.
        nlohmann::json first = provenance;
        first["record"] = "provenance";
        first["seed"] = seed;
        first["config"] = configToml(settings);
        first["data"] = dataJson(dataIdentity(settings.config.cases));
        out << jsonText(first) << '\n';
    }
    ExperimentObserver observer;
    observer.generationScored = [&](const GenerationReport& pass) {
        const std::string chromosome(pass.bestChromosome.begin(), pass.bestChromosome.end());
        auto formula = formulas.find(chromosome);
        // Decodes a chromosome only the first time it is best. The cache is keyed by text alone,
        // which suffices because settings and style are fixed for the call.
        if (formula == formulas.end()) {
            formula = formulas.emplace(chromosome, readableFormula(settings, chromosomeRow(chromosome), style)).first;
        }
        if (format == TraceFormat::csv) {
            out << "pass," << pass.run << ',' << pass.generation << ',' << pass.bestFitness << ','
                << exactNumber(pass.averageFitness) << ',' << pass.validCount << ',' << chromosome << ','
                << csvField(formula->second) << ",\n";
        } else {
            out << jsonText({{"record", "pass"},
                                  {"run", pass.run},
                                  {"generation", pass.generation},
                                  {"best_fitness", pass.bestFitness},
                                  {"average_fitness", pass.averageFitness},
                                  {"valid", pass.validCount},
                                  {"best_chromosome", chromosome},
                             {"formula", formula->second}})
                << '\n';
        }
    };
    observer.runEnded = [&](const RunReport& run) {
        if (format == TraceFormat::csv) {
            // Seven commas leave the six columns from generation to formula empty and put the
            // first success in the ninth; pass rows end in a comma for the same reason. A run
            // without success leaves it empty here and null in JSON.
            out << "run," << run.run << ",,,,,,," << (run.firstSuccess ? std::to_string(*run.firstSuccess) : std::string())
                << '\n';
        } else {
            out << jsonText({{"record", "run"},
                                  {"run", run.run},
                                  {"first_success",
                              run.firstSuccess ? nlohmann::json(*run.firstSuccess) : nlohmann::json(nullptr)}})
                << '\n';
        }
    };
    // Both callbacks must be set by now, and they refer to this function's locals, so they must
    // not be called after it returns.
    runUnattended(seed, settings, observer);
}

}  // namespace gep::study
