#include "study/formats/run_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "study/io/config_file.hpp"

namespace gep::study {
namespace {

Settings settingsOf(std::vector<std::string> sets, const char* preset, std::int32_t generations) {
    sets.push_back("experiment.generations=" + std::to_string(generations));
    return resolveConfig(readConfig(std::nullopt, sets, preset));
}

// Every run of a seed under `settings`, each run's state as bytes, and the record.
struct Fitted {
    SeedRecord record;
    std::vector<std::optional<RunSoFar>> states;
};

Fitted fitted(std::uint32_t seed, const Settings& settings, const Settings& later,
              const std::vector<std::optional<RunSoFar>>* resume = nullptr) {
    std::vector<std::optional<RunState>> ended(static_cast<std::size_t>(settings.runs));
    SeedStops stops;
    stops.keepArchives = true;
    stops.keepHistory = true;
    stops.keepState = [&](std::int32_t run, RunState&& state) { ended[static_cast<std::size_t>(run)] = std::move(state); };
    stops.resume = resume;
    Fitted fit{runSeed(seed, settings, stops), {}};
    for (std::size_t run = 0; run < ended.size(); ++run) {
        EXPECT_TRUE(ended[run]) << run;
        fit.states.push_back(runSoFarOf(later, runSoFarBytes(settings, *ended[run], fit.record.runs[run])));
    }
    return fit;
}

// What a run's record says, but for the seconds of its history (which depend on the clock).
RunRecord withoutTime(RunRecord run) {
    for (GenerationPoint& point : run.history) point.seconds = 0;
    return run;
}

// A fit of G generations that goes on to G' is the fit of G' generations, run for run (its best,
// its archive, its history, its evaluations), with independent runs; with chained runs too for
// the first run, whose generator is its own; and the bytes go through a fit of no more
// generations unchanged.
TEST(RunState, GoingOnGivesTheRunsThatHadTheGenerationsFromTheStart) {
    struct Case {
        const char* name;
        std::vector<std::string> sets;
        const char* preset;
        std::int32_t before, after;
        bool chained;
    };
    const std::vector<Case> cases = {
        {"fixed, independent runs", {"experiment.runs=4", "experiment.independent_runs=true"}, "fixed", 17, 50, false},
        {"fixed, chained runs", {"experiment.runs=3"}, "fixed", 9, 30, true},
        {"regression, constants fitted",
         {"experiment.runs=3", "fitness.cases=" GEP_SOURCE_DIR "/problems/benchmarks/nguyen-4.train.csv"},
         "regression",
         6,
         15,
         false},
        {"regression, a budget", {"experiment.runs=2", "experiment.max_evaluations=3000"}, "regression", 5, 40, false},
        {"wide sampler",
         {"experiment.runs=2", "experiment.independent_runs=true", "experiment.sampler=\"wide\""},
         "fixed",
         4,
         12,
         false},
    };
    for (const Case& c : cases) {
        const Settings before = settingsOf(c.sets, c.preset, c.before);
        const Settings after = settingsOf(c.sets, c.preset, c.after);
        const Fitted whole = fitted(41, after, after);
        const Fitted first = fitted(41, before, after);
        const Fitted resumed = fitted(41, after, after, &first.states);
        // Its earlier generations are not scored again.
        EXPECT_EQ(resumed.record.runsReaching[0], 0) << c.name;
        EXPECT_GT(whole.record.runsReaching[0], 0) << c.name;
        for (std::size_t run = 0; run < (c.chained ? 1 : whole.record.runs.size()); ++run) {
            EXPECT_EQ(withoutTime(resumed.record.runs[run]), withoutTime(whole.record.runs[run])) << c.name << ", run " << run;
        }
        // Chained: every run goes on from its own state, the same way each time.
        EXPECT_EQ(withoutTime(fitted(41, after, after, &first.states).record.runs.back()),
                  withoutTime(resumed.record.runs.back()))
            << c.name;
        // No more generations: every run as it stood.
        const Fitted again = fitted(41, before, before, &first.states);
        EXPECT_EQ(std::count(again.record.runsReaching.begin(), again.record.runsReaching.end(), 0), c.before) << c.name;
        for (std::size_t run = 0; run < again.record.runs.size(); ++run) {
            EXPECT_EQ(withoutTime(again.record.runs[run]), withoutTime(first.record.runs[run])) << c.name << ", run " << run;
        }
    }
}

// Bytes of other settings, other data or damaged are refused with what is wrong, never taken up.
TEST(RunState, RefusesOtherSettingsOtherDataAndDamage) {
    const std::vector<std::string> sets = {"experiment.runs=2", "experiment.independent_runs=true"};
    const Settings settings = settingsOf(sets, "fixed", 5);
    std::vector<std::optional<RunState>> ended(2);
    SeedStops stops;
    stops.keepState = [&](std::int32_t run, RunState&& state) { ended[static_cast<std::size_t>(run)] = std::move(state); };
    const SeedRecord record = runSeed(3, settings, stops);
    const std::string bytes = runSoFarBytes(settings, *ended[1], record.runs[1]);
    const nlohmann::json json = nlohmann::json::from_cbor(bytes);
    const auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json copy = json;
        edit(copy);
        const std::vector<std::uint8_t> cbor = nlohmann::json::to_cbor(copy);
        return std::string(cbor.begin(), cbor.end());
    };
    struct Case {
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {bytes.substr(0, bytes.size() / 2), "not its record"},
        {"", "not its record"},
        {edited([](nlohmann::json& j) { j["format"] = "gep-study run 0"; }), "another version"},
        {edited([](nlohmann::json& j) { j["codes"][5] = 9999; }), "its rows"},
        {edited([](nlohmann::json& j) { j["codes"].erase(0); }), "another length"},
        {edited([](nlohmann::json& j) { j["generator"]["position"] = 5000; }), "position is out of range"},
        {edited([](nlohmann::json& j) { j["generator"]["wide"] = "x"; }), "wide generator"},
        {edited([](nlohmann::json& j) { j["run"] = 7; }), "run is out of range"},
        {edited([](nlohmann::json& j) { j["best"]["model"]["codes"][0] = -1; }), "its best's codes"},
        {edited([](nlohmann::json& j) { j["generation"] = 99; }), "record is shorter"},
        {edited([](nlohmann::json& j) { j.erase("history"); }), "missing or of another kind"},
    };
    for (const Case& c : cases) {
        try {
            runSoFarOf(settings, c.bytes);
            ADD_FAILURE() << "taken: " << c.message;
        } catch (const RunStateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // Other generations and another budget are what a fit may change; other settings or data not.
    EXPECT_NO_THROW(runSoFarOf(settingsOf(sets, "fixed", 80), bytes));
    std::vector<std::string> budget = sets;
    budget.push_back("experiment.max_evaluations=100000");
    EXPECT_NO_THROW(runSoFarOf(settingsOf(budget, "fixed", 5), bytes));
    std::vector<std::string> other = sets;
    other.push_back("experiment.population=40");
    EXPECT_THROW(runSoFarOf(settingsOf(other, "fixed", 5), bytes), RunStateError);
    std::vector<std::string> data = sets;
    data.push_back("fitness.cases=" GEP_SOURCE_DIR "/problems/benchmarks/nguyen-4.train.csv");
    EXPECT_THROW(runSoFarOf(settingsOf(data, "fixed", 5), bytes), RunStateError);
}

}  // namespace
}  // namespace gep::study
