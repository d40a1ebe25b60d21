#include "study/trace.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "experiment/run_driver.hpp"
#include "study/batch.hpp"
#include "study/formula.hpp"

namespace gep::study {

namespace {

std::string exactNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string csvField(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

void writeTrace(std::uint32_t seed, TraceFormat format, std::ostream& out) {
    std::map<std::string, std::string> formulas;  // the best chromosome changes far less often than it is written
    if (format == TraceFormat::csv) {
        out << "record,run,generation,best_fitness,average_fitness,valid,best_chromosome,formula,first_success\n";
    }
    ExperimentObserver observer;
    observer.afterSelection = [&](const ExperimentState& state, std::int32_t run, std::int32_t generation) {
        const SymbolRow& best = state.population.symbols[static_cast<std::size_t>(state.scores.bestIndex)];
        const std::string chromosome(best.begin(), best.end());
        auto formula = formulas.find(chromosome);
        if (formula == formulas.end()) formula = formulas.emplace(chromosome, readableFormula(best)).first;
        const auto valid = std::count(state.evaluation.status.begin(), state.evaluation.status.end(), statusValid);
        if (format == TraceFormat::csv) {
            out << "pass," << run << ',' << generation << ',' << state.scores.bestFitness << ','
                << exactNumber(state.averageFitness) << ',' << valid << ',' << chromosome << ','
                << csvField(formula->second) << ",\n";
        } else {
            out << nlohmann::json{{"record", "pass"},
                                  {"run", run},
                                  {"generation", generation},
                                  {"best_fitness", state.scores.bestFitness},
                                  {"average_fitness", state.averageFitness},
                                  {"valid", valid},
                                  {"best_chromosome", chromosome},
                                  {"formula", formula->second}}
                       .dump()
                << '\n';
        }
    };
    observer.runEnded = [&](const ExperimentState& state, std::int32_t run, bool) {
        const std::optional<std::int32_t> first = firstPerfectGeneration(state.record);
        if (format == TraceFormat::csv) {
            out << "run," << run << ",,,,,,," << (first ? std::to_string(*first) : std::string()) << '\n';
        } else {
            out << nlohmann::json{{"record", "run"},
                                  {"run", run},
                                  {"first_success", first ? nlohmann::json(*first) : nlohmann::json(nullptr)}}
                       .dump()
                << '\n';
        }
    };
    runUnattended(seed, observer);
}

}  // namespace gep::study
