#include "experiment/run_driver.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

using testing::readFile;
using testing::runWithInput;
using testing::TempDir;

// Runs the engine with its working folder set to `folder`, as a user starting it there would.
testing::ExperimentOutcome runIn(const std::filesystem::path& folder, std::uint32_t seed, const std::string& input,
                                 const ExperimentOptions& options = {}) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    testing::ExperimentOutcome outcome = runWithInput(seed, input, options);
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

class ReferenceExperiment : public ::testing::TestWithParam<std::tuple<std::uint32_t, ExecutionPath>> {};

TEST_P(ReferenceExperiment, ReproducesConsoleResultsFileTraceAndStatus) {
    const auto [seed, path] = GetParam();
    const std::filesystem::path reference = std::filesystem::path(GEP_REFERENCE_DIR) / ("seed-" + std::to_string(seed));
    TempDir dir;
    std::string trace;
    const ExperimentObserver observer = traceObserver(trace);
    ExperimentOptions options;
    options.path = path;
    options.observer = &observer;
    const auto outcome = runIn(dir.path, seed, "results.txt\nY\n", options);

    std::string expectedTrace = readFile(reference / "trace.txt");
    const std::string endLine = expectedTrace.substr(expectedTrace.rfind("end "));
    expectedTrace.erase(expectedTrace.size() - endLine.size());
    EXPECT_EQ(firstDifferentLine(expectedTrace, trace), "");

    EXPECT_EQ(outcome.console, readFile(reference / "console.txt"));
    EXPECT_EQ(readFile(dir.path / "results.txt"), readFile(reference / "results.txt"));
    EXPECT_EQ("exit status " + std::to_string(outcome.status) + "\n", readFile(reference / "exit-status.txt"));
    EXPECT_EQ(outcome.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReferenceExperiment,
                         ::testing::Combine(::testing::Values(777u, 31337u, 20261213u),
                                            ::testing::Values(ExecutionPath::fast, ExecutionPath::literal)),
                         [](const auto& test) {
                             return "seed" + std::to_string(std::get<0>(test.param)) +
                                    (std::get<1>(test.param) == ExecutionPath::fast ? "_fast" : "_literal");
                         });

const std::filesystem::path seed777 = std::filesystem::path(GEP_REFERENCE_DIR) / "seed-777";

std::string runLines() {
    std::string lines;
    for (int run = 0; run < numberOfRuns; ++run) lines += "Run N: " + std::to_string(run) + "\n";
    return lines;
}

std::string withoutSolutionDialogue(std::string console) {
    const std::string question =
        "A solution has been found!\nDo you want to continue to see the success rate?\nY or N? - ";
    const auto at = console.find(question);
    if (at != std::string::npos) console.erase(at, question.size());
    return console;
}

TEST(Experiment, AnnouncesEveryRunAndAppendsOneReportPerExecution) {
    TempDir dir;
    const std::string existing = "kept \xff\xfe\x80 bytes\r\n";
    testing::writeFile(dir.path / "results.txt", existing);
    const auto first = runIn(dir.path, 777, "results.txt\nY\n");
    const auto second = runIn(dir.path, 777, "  results.txt   y");
    EXPECT_EQ(first.status, exitCompleted);
    EXPECT_EQ(second.status, exitCompleted);
    EXPECT_EQ(withoutSolutionDialogue(first.console), "Enter file name: " + runLines());
    EXPECT_EQ(second.console, first.console);
    const std::string report = readFile(seed777 / "results.txt");
    EXPECT_EQ(readFile(dir.path / "results.txt"), existing + report + report);
}

TEST(Experiment, GoesOnWhenTheInputEndsBeforeTheAnswer) {
    TempDir dir;
    const auto outcome = runIn(dir.path, 777, "results.txt");
    EXPECT_EQ(outcome.status, exitCompleted);
    EXPECT_EQ(outcome.console, readFile(seed777 / "console.txt"));
    EXPECT_EQ(readFile(dir.path / "results.txt"), readFile(seed777 / "results.txt"));
}

TEST(Experiment, EndsAtOnceWhenTheUserDeclines) {
    TempDir dir;
    const auto outcome = runIn(dir.path, 777, "results.txt no\n");
    EXPECT_EQ(outcome.status, exitDeclined);
    const std::string console = outcome.console;
    EXPECT_EQ(console.substr(console.size() - 10), "Y or N? - ");
    EXPECT_EQ(console.find("Run N: 1\n"), std::string::npos);
    std::string expected = readFile(seed777 / "results.txt");
    expected.erase(expected.rfind("Success rate: "));
    const std::string results = readFile(dir.path / "results.txt");
    EXPECT_EQ(results, expected);
    // The last level lines are empty, then come the block's three empty lines.
    EXPECT_EQ(results.substr(results.size() - 7), "a\n\n\n\n\n\n");
}

TEST(Experiment, RunsWithoutAFileItCannotOpen) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "folder");
    const std::string tooLong(80, 'x');
    for (const std::string& name : {std::string("folder"), std::string("missing/results.txt"), tooLong,
                                   std::string("")}) {
        const auto outcome = runIn(dir.path, 31337, name.empty() ? "" : name + "\n");
        const std::string failure = "Unable to open " + name + " for appending.\n";
        EXPECT_EQ(outcome.status, exitCompleted) << name;
        EXPECT_EQ(outcome.errors, "") << name;
        EXPECT_EQ(outcome.console.rfind("Enter file name: " + failure + "Run N: 0\n" + failure, 0), 0u) << name;
        EXPECT_NE(outcome.console.find("Run N: 99\n" + failure), std::string::npos) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path / tooLong));
    EXPECT_FALSE(std::filesystem::exists(dir.path / tooLong.substr(0, 79)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(Experiment, ReportsResultsThatCouldNotBeWritten) {
    const auto outcome = runWithInput(777, "/dev/full\nY\n");
    EXPECT_EQ(outcome.status, exitResultsNotWritten);
    EXPECT_EQ(outcome.console, readFile(seed777 / "console.txt"));
    EXPECT_EQ(outcome.errors, "Error: the results could not be written to /dev/full.\n");

    const auto declined = runWithInput(777, "/dev/full\nn\n");
    EXPECT_EQ(declined.status, exitDeclined);
    EXPECT_EQ(declined.errors, outcome.errors);
}

TEST(Experiment, TakesItsFileNameAndAnswerFromOptionsWithoutAsking) {
    TempDir dir;
    ExperimentOptions options;
    options.resultsFile = dir.file("given.txt");
    options.answer = 'n';
    const auto declined = runWithInput(777, "", options);
    const auto typed = runIn(dir.path, 777, "typed.txt n");
    EXPECT_EQ(declined.status, exitDeclined);
    EXPECT_EQ(readFile(dir.path / "given.txt"), readFile(dir.path / "typed.txt"));
    EXPECT_EQ(declined.console, "Run N: 0\n");

    ExperimentOptions noFile;
    noFile.withoutResultsFile = true;
    const auto quiet = runIn(dir.path, 777, "", noFile);
    EXPECT_EQ(quiet.status, exitCompleted);
    EXPECT_EQ(withoutSolutionDialogue(quiet.console), runLines());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
}

TEST(Experiment, TellsItsObserverAboutEveryRunPassAndTheSolution) {
    std::int32_t started = 0, ended = 0, succeeded = 0, scored = 0, selected = 0, solutions = 0;
    ExperimentObserver observer;
    observer.runStarted = [&](std::int32_t run) { EXPECT_EQ(run, started++); };
    observer.afterScoring = [&](const ExperimentState&, std::int32_t, std::int32_t) { ++scored; };
    observer.afterSelection = [&](const ExperimentState&, std::int32_t, std::int32_t) { ++selected; };
    observer.solutionFound = [&](const ExperimentState& state, std::int32_t run, std::int32_t) {
        ++solutions;
        EXPECT_EQ(run, 0);
        EXPECT_EQ(state.scores.bestFitness, maximumFitness);
    };
    observer.runEnded = [&](const ExperimentState&, std::int32_t, bool success) {
        ++ended;
        succeeded += success ? 1 : 0;
    };
    ExperimentOptions options;
    options.observer = &observer;
    options.withoutResultsFile = true;
    options.answer = 'y';
    runWithInput(777, "", options);
    EXPECT_EQ(started, numberOfRuns);
    EXPECT_EQ(ended, numberOfRuns);
    EXPECT_EQ(succeeded, 97);  // the success rate of this seed is 0.97
    EXPECT_EQ(scored, selected);
    EXPECT_GE(scored, numberOfRuns);
    EXPECT_EQ(solutions, 1);
}

// The program itself, as a user starts it: seeded from the clock, input piped in.
TEST(Program, RunsAWholeExperimentFromPipedInput) {
    TempDir dir;
    const std::string command = "cd '" + dir.path.string() + "' && printf 'out.txt\\nY\\n' | '" GEP_PROGRAM
                                "' > console.txt 2> errors.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exitCompleted);
    EXPECT_EQ(withoutSolutionDialogue(readFile(dir.path / "console.txt")), "Enter file name: " + runLines());
    EXPECT_EQ(readFile(dir.path / "errors.txt"), "");
    const std::string results = readFile(dir.path / "out.txt");
    EXPECT_EQ(results.rfind("Number of runs: 100\n", 0), 0u);
    EXPECT_NE(results.find("\nSuccess rate: "), std::string::npos);
    EXPECT_EQ(results.back(), '\n');
}

// Checks, at every generation of a whole experiment, what must hold between the generation steps.
TEST(Experiment, KeepsThePopulationWellFormedAndTheEliteInRowZero) {
    std::int32_t passes = 0;
    ExperimentObserver observer;
    observer.afterScoring = [&passes](const ExperimentState& state, std::int32_t, std::int32_t generation) {
        ++passes;
        const Population& population = state.population;
        for (std::int32_t row = 0; row < populationSize; ++row) {
            for (std::int32_t position = 0; position < chromosomeLength; ++position) {
                const SymbolCode code = population.codes[row][position];
                ASSERT_TRUE(code >= 1 && code <= 5);
                if (position % geneLength >= headLength) {
                    ASSERT_EQ(code, terminalCode);
                }
                ASSERT_EQ(population.symbols[row][position], codeToSymbol(code));
            }
        }
        if (generation > 0) {
            ASSERT_EQ(population.symbols[0], state.record[generation - 1].bestChromosome);
        }
    };
    ExperimentOptions options;
    options.observer = &observer;
    const auto outcome = runWithInput(20261213, "\n", options);
    EXPECT_EQ(outcome.status, exitCompleted);
    EXPECT_GE(passes, 1000);
}

// What one generation pass leaves for selection, as the two paths must agree on it.
struct PassSnapshot {
    std::int32_t run, generation;
    Population population;
    Scores scores;
    std::array<char, populationSize> status;
    std::array<std::array<double, numberOfFitnessCases>, populationSize> caseSums;
    bool operator==(const PassSnapshot&) const = default;
};

std::vector<PassSnapshot> passesOf(std::uint32_t seed, ExecutionPath path) {
    std::vector<PassSnapshot> passes;
    ExperimentObserver observer;
    observer.afterScoring = [&passes](const ExperimentState& state, std::int32_t run, std::int32_t generation) {
        passes.push_back({run, generation, state.population, state.scores, state.evaluation.status,
                          state.evaluation.caseSums});
    };
    ExperimentOptions options;
    options.path = path;
    options.observer = &observer;
    runWithInput(seed, "", options);
    return passes;
}

TEST(Experiment, TakesTheSameCourseOnTheFastAndTheLiteralPath) {
    for (std::uint32_t seed : {1u, 4000000000u, 123456u}) {
        const auto fast = passesOf(seed, ExecutionPath::fast);
        const auto literal = passesOf(seed, ExecutionPath::literal);
        ASSERT_EQ(fast.size(), literal.size()) << seed;
        for (std::size_t k = 0; k < fast.size(); ++k) {
            ASSERT_TRUE(fast[k] == literal[k]) << "seed " << seed << ", run " << literal[k].run << ", generation "
                                               << literal[k].generation;
        }
    }
}

}  // namespace
}  // namespace gep
