// Arbitrary bytes as chromosome text, the way `show`, `predict`, the estimator and merged
// batch files take it, for configurations with and without constants (the first byte chooses):
// refused with a message, or read into a row that writes back as text reading into the same row,
// and that decodes, evaluates, scores and prints as a formula and a tree, with and without linear
// scaling; its predictions on the training cases are the values its population scores. The
// fuzzers run with the address and undefined-behaviour sanitizers. A first byte of 0xFF draws a
// population of random chromosomes over every function, with decimal constants and with whole
// constants from 2 to 9, instead: each formula must be written within two seconds and in at most
// a mebibyte. Where constants are fitted by least squares, the text may
// hold any finite constants, and fitting the row never makes its squared error worse and writes
// back a row that reads back from its text. A first byte of 0xFE takes data of 30 variables (the
// terminals beyond z are written Ā, ā, ...) with weighted cases, fitted constants and scaling.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "evolution/refine.hpp"
#include "evolution/run.hpp"
#include "population/chromosome_text.hpp"
#include "study/render/formula.hpp"
#include "study/analysis/records.hpp"

namespace {

std::vector<gep::Settings> configurations() {
    std::vector<gep::Settings> all{gep::defaultSettings()};
    gep::ExperimentConfig constants;
    constants.functions = "*+-/QS";
    constants.genes = 3;
    constants.population = 4;
    constants.onePointRecombination = {1, {}};
    constants.geneRecombination = {1, {}};
    constants.cases = {U"xy", {1, 2, -3, 0.5, 0, 7}, {3, -1, 7}};
    constants.constantCount = 4;
    constants.constantLow = -2.5;
    constants.constantHigh = 2.5;
    constants.constantStep = 0.125;
    constants.dcInversion = {1, {}};
    constants.dcTransposition = {1, {}};
    constants.constantMutation = {1, {}};
    all.push_back(gep::resolveConfig(constants));
    constants.constantCount = 10;
    constants.constantStep = 0.001;
    constants.linking = "/";
    constants.genes = 1;
    constants.geneTransposition = {0, {}};
    all.push_back(gep::resolveConfig(constants));
    // Powers, exponentials and remainders of whole constants: towers of exact numbers.
    gep::ExperimentConfig whole = constants;
    whole.functions = "*+/%PE";
    whole.genes = 2;
    whole.head = 7;
    whole.linking = "+";
    whole.constantCount = 3;
    whole.constantLow = 2;
    whole.constantHigh = 9;
    whole.constantStep = 1;
    all.push_back(gep::resolveConfig(whole));
    // Those with constants again with constants fitted by least squares (any finite constants).
    for (std::size_t k = 1, grid = all.size(); k < grid; ++k) {
        gep::ExperimentConfig fitted = all[k].config;
        fitted.constantOptimiser = "lm";
        fitted.optimiserIterations = 5;
        all.push_back(gep::resolveConfig(fitted));
    }
    // Each of them again with linear scaling.
    for (std::size_t k = 0, unscaled = all.size(); k < unscaled; ++k) {
        gep::ExperimentConfig scaled = all[k].config;
        scaled.linearScaling = true;
        all.push_back(gep::resolveConfig(scaled));
    }
    return all;
}

// Thirty variables named x0 to x29, three weighted cases (one of weight 0), constants fitted.
const gep::Settings& manyVariables() {
    static const gep::Settings settings = [] {
        gep::ExperimentConfig config;
        config.functions = "*+-/QS";
        config.genes = 2;
        config.head = 4;
        config.population = 4;
        config.onePointRecombination = {1, {}};
        config.geneRecombination = {1, {}};
        config.geneTransposition = {1, {}};
        config.constantCount = 2;
        config.constantMutation = {1, {}};
        config.dcInversion = {1, {}};
        config.dcTransposition = {1, {}};
        config.constantOptimiser = "lm";
        config.optimiserIterations = 3;
        config.linearScaling = true;
        config.measure = "rmse";
        std::vector<std::string> names;
        for (int v = 0; v < 30; ++v) names.push_back("x" + std::to_string(v));
        config.cases = gep::FitnessCases{};
        config.cases.variables = gep::terminalLetters(names);
        config.cases.names = names;
        for (int k = 0; k < 3; ++k) {
            for (int v = 0; v < 30; ++v) config.cases.inputs.push_back(0.5 * v - k);
            config.cases.targets.push_back(2.0 * k - 1);
        }
        config.cases.weights = {1, 0, 2.5};
        return gep::resolveConfig(config);
    }();
    return settings;
}

// Every function, many genes and constants: the chromosomes whose formulas take GiNaC longest.
// Decimal constants, and whole constants from 2 to 9, whose powers, products and quotients are
// exact numbers.
const std::vector<gep::Settings>& largeSettings() {
    static const std::vector<gep::Settings> all = [] {
        gep::ExperimentConfig config;
        config.functions = "*+-/%PQFTELSC";
        config.genes = 6;
        config.head = 8;
        config.population = 16;
        config.cases = {U"ab", {1, 2, -3, 0.5, 0, 7}, {3, -1, 7}};
        config.constantCount = 8;
        config.constantStep = 0.003;
        std::vector<gep::Settings> settings{gep::resolveConfig(config)};
        config.constantLow = 2;
        config.constantHigh = 9;
        config.constantStep = 1;
        settings.push_back(gep::resolveConfig(config));
        return settings;
    }();
    return all;
}

// The most a formula may take: the time budget of one (a trace writes one per generation, a
// batch one per run), and its text.
constexpr auto formulaBudget = std::chrono::seconds(2);
constexpr std::size_t longestFormula = std::size_t{1} << 20;

// A row's formula, which must keep within the budget of a formula.
void formulaWithinBudget(const gep::Settings& settings, const gep::Chromosome& row) {
    const auto started = std::chrono::steady_clock::now();
    const std::string formula = gep::study::readableFormula(settings, row, gep::study::FormulaStyle::sympy);
    if (std::chrono::steady_clock::now() - started > formulaBudget || formula.size() > longestFormula) std::abort();
}

// The formulas of a population of each of `largeSettings` drawn from a seed, each within the
// budget of a formula.
void formulasWithinBudget(std::uint32_t seed) {
    for (const gep::Settings& settings : largeSettings()) {
        gep::RandomGenerator generator;
        gep::seedRandom(generator, seed);
        gep::Population population(settings);
        gep::initPopulation(settings, population, generator);
        for (std::int32_t individual = 0; individual < settings.population; ++individual) {
            gep::Chromosome row;
            gep::rowOnItsOwn(settings, population.codeRow(individual), population.refined, row);
            formulaWithinBudget(settings, row);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] == 0xFF) {
        // The rest chooses a seed of random chromosomes over every function, with constants.
        std::uint32_t seed = 0;
        for (std::size_t k = 1; k < size && k < 5; ++k) seed = seed << 8 | data[k];
        formulasWithinBudget(seed);
        return 0;
    }
    static const std::vector<gep::Settings> settingsList = configurations();
    const gep::Settings& settings = data[0] == 0xFE ? manyVariables() : settingsList[data[0] % settingsList.size()];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    gep::Chromosome row;
    if (const auto error = gep::readChromosome(settings, text, row)) {
        if (error->empty()) std::abort();
        return 0;
    }
    const std::string written = gep::chromosomeText(settings, row);
    gep::Chromosome again;
    if (gep::readChromosome(settings, written, again) || again != row || gep::chromosomeText(settings, again) != written) {
        std::abort();
    }
    gep::study::DecodedChromosome decoded = gep::study::decodeChromosome(settings, row);
    auto state = std::make_unique<gep::ExperimentState>(settings);
    const std::int32_t fitness = gep::study::scoreChromosome(settings, *state, row);
    if (fitness < 0 || fitness > settings.maximumFitness) std::abort();
    // The predictions on the training cases (scaled, under linear scaling) are the values the
    // population's evaluation scored, to the bit.
    const bool valid = state->evaluation.status[0] == gep::IndividualStatus::valid;
    const std::vector<double> predictions = gep::study::predictionsOf(
        settings, decoded, settings.trainingCases.inputs.data(), static_cast<std::size_t>(settings.caseCount));
    for (std::int32_t k = 0; k < settings.caseCount; ++k) {
        const double prediction = predictions[static_cast<std::size_t>(k)];
        if (valid && (std::isnan(prediction) || std::memcmp(&prediction, state->evaluation.sums(0) + k, sizeof(double)) != 0)) {
            std::abort();
        }
    }
    formulaWithinBudget(settings, row);
    gep::study::treeDot(settings, row);
    if (settings.fitConstants) {
        // Fitting never makes the squared error worse, and what it writes back reads back.
        std::vector<gep::SymbolCode> codes = row.codes;
        std::vector<double> table = row.constants;
        const gep::Refinement refinement = gep::refineRow(settings, codes, table);
        if (refinement.changed && !(refinement.after < refinement.before)) std::abort();
        gep::Chromosome refined;
        gep::rowOnItsOwn(settings, codes, table, refined);
        const std::string refinedText = gep::chromosomeText(settings, refined);
        if (gep::readChromosome(settings, refinedText, again) || again != refined) std::abort();
        gep::study::scoreChromosome(settings, *state, refined);
        formulaWithinBudget(settings, refined);
    }
    return 0;
}
