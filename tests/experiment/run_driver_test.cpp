#include "experiment/run_driver.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace gep {
namespace {

using testing::readFile;
using testing::runWithInput;
using testing::TempDir;

// Runs the engine with its working folder set to `folder`, as a user starting it there would.
testing::ExperimentOutcome runIn(const std::filesystem::path& folder, std::uint32_t seed, const std::string& input,
                                 const ExperimentObserver* observer = nullptr) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    testing::ExperimentOutcome outcome = runWithInput(seed, input, observer);
    std::filesystem::current_path(previous);
    return outcome;
}

// One line per generation pass: run, generation, best fitness and index, average, best row and
// the number of raw numbers drawn so far.
ExperimentObserver traceObserver(std::string& trace) {
    ExperimentObserver observer;
    observer.afterScoring = [&trace](const ExperimentState& state, std::int32_t run, std::int32_t generation) {
        std::int32_t total = 0;
        for (std::int32_t value : state.scores.fitness) total += value;
        char average[40];
        std::snprintf(average, sizeof average, "%.17g", total * reciprocalPopulationSize);
        const SymbolRow& best = state.population.symbols[state.scores.bestIndex];
        trace += std::to_string(run) + ' ' + std::to_string(generation) + ' ' +
                 std::to_string(state.scores.bestFitness) + ' ' + std::to_string(state.scores.bestIndex) + ' ' +
                 average + ' ' + std::string(best.begin(), best.end()) + ' ' +
                 std::to_string(state.generator.drawn) + '\n';
    };
    return observer;
}

std::string firstDifferentLine(const std::string& expected, const std::string& actual) {
    std::istringstream a(expected);
    std::istringstream b(actual);
    std::string lineA;
    std::string lineB;
    for (int number = 1;; ++number) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) return "";
        if (lineA != lineB || moreA != moreB) {
            return "line " + std::to_string(number) + "\n expected: " + (moreA ? lineA : "<end>") +
                   "\n actual:   " + (moreB ? lineB : "<end>");
        }
    }
}

class ReferenceExperiment : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ReferenceExperiment, ReproducesConsoleResultsFileTraceAndStatus) {
    const std::filesystem::path reference =
        std::filesystem::path(GEP_REFERENCE_DIR) / ("seed-" + std::to_string(GetParam()));
    TempDir dir;
    std::string trace;
    const ExperimentObserver observer = traceObserver(trace);
    const auto outcome = runIn(dir.path, GetParam(), "results.txt\nY\n", &observer);

    std::string expectedTrace = readFile(reference / "trace.txt");
    const std::string endLine = expectedTrace.substr(expectedTrace.rfind("end "));
    expectedTrace.erase(expectedTrace.size() - endLine.size());
    EXPECT_EQ(firstDifferentLine(expectedTrace, trace), "");

    EXPECT_EQ(outcome.console, readFile(reference / "console.txt"));
    EXPECT_EQ(readFile(dir.path / "results.txt"), readFile(reference / "results.txt"));
    EXPECT_EQ("exit status " + std::to_string(outcome.status) + "\n", readFile(reference / "exit-status.txt"));
    EXPECT_EQ(outcome.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReferenceExperiment, ::testing::Values(777u, 31337u, 20261213u));

}  // namespace
}  // namespace gep
