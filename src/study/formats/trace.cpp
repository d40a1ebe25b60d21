/*
 * Runs one seeded evolution and streams what it reports as text, either CSV rows or one JSON
 * object per line. The header or provenance record goes out first, then two observer callbacks
 * write a record for each scored generation and each ended run while evolve() is working. Nothing
 * is collected for the end: the state shared between callbacks is a cache of formulas by
 * chromosome text. The callbacks hold references to the locals and parameters of writeTrace, so
 * they must not be used after it returns.
 */
#include "study/formats/trace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "evolution/run.hpp"
#include "evolution/refine.hpp"
#include "expression/vector_math.hpp"
#include "population/chromosome_text.hpp"
#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"
#include "study/io/config_file.hpp"
#include "study/analysis/fit_metrics.hpp"
#include "study/render/formula.hpp"
#include "study/io/identity.hpp"
#include "study/io/output.hpp"

namespace gep::study {

namespace {

// Seventeen significant digits are enough for a double to be read back as the same value, at the
// price of texts such as 0.10000000000000001 for 0.1.
std::string exactNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A quote within the text is doubled, so a"b becomes "a""b" and commas inside do not split the
// cell.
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
        out << "record,run,generation,best_fitness,average_fitness,valid,best_chromosome,formula,first_success,"
               "evaluations\n";
    } else {
        // Works on a copy, and the assignments below replace entries of the same name that the
        // caller's object may hold.
        nlohmann::json first = provenance;
        first["record"] = "provenance";
        first["seed"] = seed;
        first["config"] = configToml(settings);
        first["data"] = dataJson(dataIdentity(settings));
        out << jsonText(first) << '\n';
    }
    ExperimentObserver observer;
    observer.generationScored = [&](const GenerationReport& pass) {
        const std::string chromosome = chromosomeText(settings, *pass.best);
        // The key is the chromosome text alone, so a formula is reused with the scaling it was
        // first written with; this relies on equal texts having equal scaling.
        auto formula = formulas.find(chromosome);
        if (formula == formulas.end()) {
            const auto scaling = settings.linearScaling ? std::optional<LinearScaling>(pass.bestScaling) : std::nullopt;
            formula = formulas.emplace(chromosome, readableFormula(settings, *pass.best, style, scaling)).first;
        }
        if (format == TraceFormat::csv) {
            // Each row must fill the header's ten columns: the two commas after the formula leave
            // first_success empty, as it belongs to runs.
            out << "pass," << pass.run << ',' << pass.generation << ',' << pass.bestFitness << ','
                << exactNumber(pass.averageFitness) << ',' << pass.validCount << ','
                // A chromosome with constants holds commas: quoted then, as it is otherwise.
                << (chromosome.find(',') != std::string::npos ? csvField(chromosome) : chromosome) << ','
                << csvField(formula->second) << ",," << pass.evaluations << '\n';
        } else {
            out << jsonText({{"record", "pass"},
                                  {"run", pass.run},
                                  {"generation", pass.generation},
                                  {"best_fitness", pass.bestFitness},
                                  {"average_fitness", pass.averageFitness},
                                  {"valid", pass.validCount},
                                  {"best_chromosome", chromosome},
                                  {"formula", formula->second},
                                  {"evaluations", pass.evaluations}})
                << '\n';
        }
    };
    observer.runEnded = [&](const RunReport& run) {
        if (format == TraceFormat::csv) {
            // The seven commas skip the six columns from generation to formula. A run without a
            // success leaves first_success empty here, where the JSON record holds null.
            out << "run," << run.run << ",,,,,,," << (run.firstSuccess ? std::to_string(*run.firstSuccess) : std::string())
                << ',' << run.evaluations << '\n';
        } else {
            const Chromosome& own = *run.best;
            const std::string chromosome = chromosomeText(settings, own);
            const auto scaling = settings.linearScaling ? std::optional<LinearScaling>(run.bestScaling) : std::nullopt;
            nlohmann::json best = {{"fitness", run.bestFitness},
                                   {"generation", run.bestGeneration},
                                   {"chromosome", chromosome},
                                   {"size", modelComplexity(settings, own)},
                                   {"train", metricsJson(fitMetrics(settings, own, settings.trainingCases, scaling))}};
            // Without test cases the "test" key is absent rather than null, so readers must check
            // for it.
            if (!settings.testCases.targets.empty()) {
                best["test"] = metricsJson(fitMetrics(settings, own, settings.testCases, scaling));
            }
            out << jsonText({{"record", "run"},
                             {"run", run.run},
                             {"first_success",
                              run.firstSuccess ? nlohmann::json(*run.firstSuccess) : nlohmann::json(nullptr)},
                             {"best", best},
                             {"evaluations", run.evaluations}})
                << '\n';
        }
    };
    // The observer has to be complete before evolve() is called, since the records are written
    // from inside that call.
    EvolutionOptions options;
    options.refineConstants = refineConstants;
    options.vectorRules = vectorRuleOf;
    evolve(seed, settings, observer, options);
}

}  // namespace gep::study
