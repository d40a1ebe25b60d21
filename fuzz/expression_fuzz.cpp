// Arbitrary bytes become population rows of arbitrary codes, which are then
// decoded, evaluated and scored, both by the literal steps and from the gene-value cache. The
// first byte chooses the configuration, with constants among them. Built with the address and undefined-behaviour sanitizers
// and container bounds checks, any read or write outside the rows or the grids stops it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "evolution/run.hpp"

namespace {

std::vector<gep::Settings> configurations() {
    std::vector<gep::Settings> all{gep::defaultSettings()};
    gep::ExperimentConfig every;
    every.functions = "*+-/%PQFTEL";
    every.head = 6;
    every.population = 20;
    every.cases = {U"xy", {1, 2, -3, 0.5, 0, 7}, {3, -1, 7}};
    all.push_back(gep::resolveConfig(every));
    gep::ExperimentConfig unary;
    unary.functions = "QL";
    unary.head = 7;
    unary.genes = 2;
    all.push_back(gep::resolveConfig(unary));
    // The method's variants: a set out of the table's order with sine and cosine, a linking
    // function that checks its domain, and measures whose solutions need not score the maximum.
    gep::ExperimentConfig variants = every;
    variants.functions = "SC/P*-";
    variants.linking = "/";
    variants.measure = "r2";
    all.push_back(gep::resolveConfig(variants));
    variants.linking = "P";
    variants.measure = "relative";
    variants.cases.targets = {3, -1, 7};
    all.push_back(gep::resolveConfig(variants));
    // Random numerical constants: the terminal ?, and each gene's Dc and constants after its tail.
    gep::ExperimentConfig constants = every;
    constants.functions = "*+-/QS";
    constants.constantCount = 5;
    constants.constantLow = -3;
    constants.constantHigh = 3;
    constants.constantStep = 0.25;
    all.push_back(gep::resolveConfig(constants));
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::vector<gep::Settings> settingsList = configurations();
    const gep::Settings& settings = settingsList[data[0] % settingsList.size()];
    gep::ExperimentState state(settings);
    std::size_t next = 1;
    auto take = [&] { return data[next++ % size]; };
    // Most codes are of the table, so that deep expressions come up often; some lie outside it.
    for (auto& code : state.population.codes) code = static_cast<std::int8_t>(take()) % (settings.symbols.size() + 3);
    // A row's Dc cells and constants are always in their ranges: the engine writes no other, and
    // chromosome text is read only when they are.
    for (std::size_t cell = 0; settings.constants > 0 && cell < state.population.codes.size(); ++cell) {
        const auto offset = static_cast<std::int32_t>(cell % static_cast<std::size_t>(settings.geneLength));
        const gep::CellKind kind = gep::geneCellKind(settings, offset);
        if (kind == gep::CellKind::dc) state.population.codes[cell] = take() % settings.constants;
        if (kind == gep::CellKind::constant) state.population.codes[cell] = (take() * 7) % (settings.constantBound + 1);
    }
    gep::scoreGeneration(settings, state);
    const gep::Scores literal = state.scores;
    for (std::int32_t fitness : literal.fitness) {
        if (fitness < 0 || fitness > settings.maximumFitness) std::abort();
    }
    for (char cell : state.expressions.cells) {
        if (cell != gep::emptyCell && settings.symbols.arityOf(cell) < 0) std::abort();
    }
    // Scoring from the cache agrees with the literal steps.
    gep::scoreGenerationFast(settings, state);
    if (!(state.scores == literal)) std::abort();
    return 0;
}
