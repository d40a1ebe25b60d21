#include "experiment/run_driver.hpp"

#include "experiment/report.hpp"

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

#include "population/chromosome_text.hpp"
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
// the number of raw numbers drawn so far; `total` receives the number drawn by the end of each run.
ExperimentObserver traceObserver(std::string& trace, std::uint64_t& total) {
    ExperimentObserver observer;
    observer.generationScored = [&trace](const GenerationReport& pass) {
        char average[40];
        std::snprintf(average, sizeof average, "%.17g", pass.averageFitness);
        trace += std::to_string(pass.run) + ' ' + std::to_string(pass.generation) + ' ' +
                 std::to_string(pass.bestFitness) + ' ' + std::to_string(pass.bestIndex) + ' ' + average + ' ' +
                 rowCharacters(defaultSettings(), pass.best->codes) + ' ' +
                 std::to_string(pass.draws) + '\n';
    };
    observer.runEnded = [&total](const RunReport& run) { total = run.draws; };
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

// A reference experiment, on a path, with a sampler.
struct ReferenceCase {
    std::uint32_t seed;
    ExecutionPath path;
    testing::SamplerChoice sampler;
};

void PrintTo(const ReferenceCase& c, std::ostream* out) {
    *out << "seed " << c.seed << ", " << c.path << " path, " << testing::nameOf(c.sampler);
}

// Each reference on the literal path with the scalar sampler, and on the fast path with every sampler.
std::vector<ReferenceCase> referenceCases() {
    std::vector<ReferenceCase> cases;
    for (std::uint32_t seed : {777u, 31337u, 20261213u}) {
        cases.push_back({seed, ExecutionPath::literal, {Sampler::scalar, SimdTarget::portable}});
        for (const testing::SamplerChoice& sampler : testing::samplerChoices()) {
            cases.push_back({seed, ExecutionPath::fast, sampler});
        }
    }
    return cases;
}

class ReferenceExperiment : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceExperiment, ReproducesConsoleResultsFileTraceAndStatus) {
    const ReferenceCase& c = GetParam();
    const std::filesystem::path reference = std::filesystem::path(GEP_REFERENCE_DIR) / ("seed-" + std::to_string(c.seed));
    TempDir dir;
    std::string trace;
    std::uint64_t total = 0;
    const ExperimentObserver observer = traceObserver(trace, total);
    ExperimentOptions options;
    options.path = c.path;
    options.observer = &observer;
    options.sampler = c.sampler.sampler;
    options.simdTarget = c.sampler.target;
    const auto outcome = runIn(dir.path, c.seed, "results.txt\nY\n", options);

    trace += "end " + std::to_string(total) + "\n";
    EXPECT_EQ(firstDifferentLine(readFile(reference / "trace.txt"), trace), "");

    EXPECT_EQ(outcome.console, readFile(reference / "console.txt"));
    EXPECT_EQ(readFile(dir.path / "results.txt"), readFile(reference / "results.txt"));
    EXPECT_EQ("exit status " + std::to_string(outcome.status) + "\n", readFile(reference / "exit-status.txt"));
    EXPECT_EQ(outcome.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReferenceExperiment, ::testing::ValuesIn(referenceCases()), [](const auto& test) {
    return "seed" + std::to_string(test.param.seed) + (test.param.path == ExecutionPath::fast ? "_fast_" : "_literal_") +
           testing::nameOf(test.param.sampler);
});

const std::filesystem::path seed777 = std::filesystem::path(GEP_REFERENCE_DIR) / "seed-777";

std::string runLines() {
    std::string lines;
    for (int run = 0; run < 100; ++run) lines += "Run N: " + std::to_string(run) + "\n";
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
    options.results = ResultsFile::named(dir.file("given.txt"));
    options.answer = 'n';
    const auto declined = runWithInput(777, "", options);
    const auto typed = runIn(dir.path, 777, "typed.txt n");
    EXPECT_EQ(declined.status, exitDeclined);
    EXPECT_EQ(readFile(dir.path / "given.txt"), readFile(dir.path / "typed.txt"));
    EXPECT_EQ(declined.console, "Run N: 0\n");

    ExperimentOptions noFile;
    noFile.results = ResultsFile::none();
    const auto quiet = runIn(dir.path, 777, "", noFile);
    EXPECT_EQ(quiet.status, exitCompleted);
    EXPECT_EQ(withoutSolutionDialogue(quiet.console), runLines());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
}

TEST(Experiment, TellsItsObserverAboutEveryRunPassAndTheSolution) {
    std::int32_t started = 0, ended = 0, succeeded = 0, scored = 0, solutions = 0;
    ExperimentObserver observer;
    observer.runStarted = [&](std::int32_t run) { EXPECT_EQ(run, started++); };
    observer.generationScored = [&](const GenerationReport&) { ++scored; };
    observer.solutionFound = [&](const GenerationReport& pass, const ExperimentState&) {
        ++solutions;
        EXPECT_EQ(pass.run, 0);
        EXPECT_EQ(pass.bestFitness, 1000);
        return true;
    };
    observer.runEnded = [&](const RunReport& run) {
        ++ended;
        succeeded += run.firstSuccess ? 1 : 0;
        EXPECT_EQ(run.generations, 50);
        EXPECT_FALSE(run.extinct);
        EXPECT_EQ(run.bestFitness == 1000, run.firstSuccess.has_value());
        if (run.firstSuccess) {
            EXPECT_EQ(run.bestGeneration, *run.firstSuccess);
        }
        EXPECT_EQ(run.best->codes.size(), 44u);
    };
    ExperimentOptions options;
    options.observer = &observer;
    options.results = ResultsFile::none();
    options.answer = 'y';
    runWithInput(777, "", options);
    EXPECT_EQ(started, 100);
    EXPECT_EQ(ended, 100);
    EXPECT_EQ(succeeded, 97);  // the success rate of this seed is 0.97
    EXPECT_GE(scored, 100 * 50);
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

// Checks, at every generation of a whole experiment, what must hold between the generation steps:
// the best row is a chromosome of the experiment, and row 0 holds the previous generation's best.
TEST(Experiment, KeepsThePopulationWellFormedAndTheEliteInRowZero) {
    std::int32_t passes = 0;
    std::int32_t previousBest = 0;
    ExperimentObserver observer;
    observer.generationScored = [&](const GenerationReport& pass) {
        ++passes;
        for (std::size_t position = 0; position < pass.best->codes.size(); ++position) {
            const SymbolCode code = pass.best->codes[position];
            ASSERT_TRUE(code >= 1 && code <= 5);
            if (position % 11 >= 5) {
                ASSERT_EQ(code, 5);
            }
        }
        if (pass.generation > 0) {
            ASSERT_EQ(pass.fitness[0], previousBest);
        }
        previousBest = pass.bestFitness;
    };
    ExperimentOptions options;
    options.observer = &observer;
    const auto outcome = runWithInput(20261213, "\n", options);
    EXPECT_EQ(outcome.status, exitCompleted);
    EXPECT_GE(passes, 1000);
}

// What one generation pass leaves for selection, as the two paths must agree on it.
struct PassSnapshot {
    std::int32_t run, generation, bestFitness, bestIndex, validCount;
    double averageFitness;
    std::vector<std::int32_t> fitness;
    std::vector<SymbolCode> bestCodes;
    std::uint64_t draws;
    bool operator==(const PassSnapshot&) const = default;
};

std::vector<PassSnapshot> passesOf(std::uint32_t seed, ExecutionPath path, const Settings* settings,
                                   const testing::SamplerChoice& sampler) {
    std::vector<PassSnapshot> passes;
    ExperimentObserver observer;
    observer.generationScored = [&passes](const GenerationReport& pass) {
        passes.push_back({pass.run, pass.generation, pass.bestFitness, pass.bestIndex, pass.validCount,
                          pass.averageFitness, {pass.fitness.begin(), pass.fitness.end()},
                          pass.best->codes, pass.draws});
    };
    ExperimentOptions options;
    options.path = path;
    options.observer = &observer;
    options.settings = settings;
    options.results = ResultsFile::none();
    options.answer = 'y';
    options.sampler = sampler.sampler;
    options.simdTarget = sampler.target;
    runWithInput(seed, "", options);
    return passes;
}

// The literal path with the scalar sampler against the fast path with every buffered sampler.
void expectSameCourse(std::uint32_t seed, const Settings* settings, const std::string& name) {
    const auto literal = passesOf(seed, ExecutionPath::literal, settings, {Sampler::scalar, SimdTarget::portable});
    ASSERT_FALSE(literal.empty());
    for (const testing::SamplerChoice& sampler : testing::samplerChoices()) {
        const auto fast = passesOf(seed, ExecutionPath::fast, settings, sampler);
        ASSERT_EQ(fast.size(), literal.size()) << name << " seed " << seed << ", " << testing::nameOf(sampler);
        for (std::size_t k = 0; k < fast.size(); ++k) {
            ASSERT_TRUE(fast[k] == literal[k]) << name << " seed " << seed << ", " << testing::nameOf(sampler) << ", run "
                                               << literal[k].run << ", generation " << literal[k].generation;
        }
    }
}

TEST(Experiment, TakesTheSameCourseOnTheFastAndTheLiteralPath) {
    for (std::uint32_t seed : {1u, 4000000000u, 123456u}) expectSameCourse(seed, nullptr, "default");
}

// Configurations away from the fixed experiment, small enough to run quickly.
ExperimentConfig smallConfig() {
    ExperimentConfig config;
    config.runs = 6;
    config.generations = 30;
    return config;
}

struct ConfigCase {
    std::string name;
    ExperimentConfig config;
};

std::vector<ConfigCase> otherConfigurations() {
    std::vector<ConfigCase> cases;
    {
        // One-argument functions: a tail of h + 1 is still enough, since the largest arity is 2.
        ExperimentConfig config = smallConfig();
        config.functions = "*+-/QEL";
        config.head = 6;
        cases.push_back({"unary functions", config});
    }
    {
        // Two variables: f(x, y) = x * y + x, on 12 points; the tails draw from both terminals.
        ExperimentConfig config = smallConfig();
        config.cases.variables = U"xy";
        config.cases.inputs.clear();
        config.cases.targets.clear();
        for (int k = 0; k < 12; ++k) {
            const double x = k - 3.5;
            const double y = (k * 7 % 5) + 0.5;
            config.cases.inputs.insert(config.cases.inputs.end(), {x, y});
            config.cases.targets.push_back(x * y + x);
        }
        config.genes = 3;
        cases.push_back({"two variables", config});
    }
    {
        // Rates instead of counts, with a larger population and a different roulette.
        ExperimentConfig config = smallConfig();
        config.population = 50;
        config.mutation = {0, 0.044};
        config.rootTransposition = {0, 0.1};
        config.insertionTransposition = {0, 0.1};
        config.geneTransposition = {0, 0.1};
        config.onePointRecombination = {0, 0.3};
        config.geneRecombination = {0, 0.1};
        config.selectionSlots = 7;
        cases.push_back({"rates", config});
    }
    {
        // Only unary functions: the tail is a single terminal.
        ExperimentConfig config = smallConfig();
        config.functions = "QFTEL";
        config.head = 4;
        config.rootTransposonLengths = {1, 2, 3};
        cases.push_back({"only unary functions", config});
    }
    {
        // The method's variants together: tournaments, inversion, a linking function other than
        // the sum, sine and cosine in a set listed out of the table's order, and a measure whose
        // solutions need not score the maximum.
        ExperimentConfig config = smallConfig();
        config.functions = "SC-*+";
        config.head = 6;
        config.linking = "*";
        config.measure = "rmse";
        config.selection = "tournament";
        config.tournamentSize = 3;
        config.inversion = {4, {}};
        cases.push_back({"variants, rmse", config});
        config.measure = "r2";
        config.linking = "-";
        config.selection = "roulette";
        config.inversion = {0, 0.2};
        cases.push_back({"variants, r2", config});
        config.measure = "relative";
        config.linking = "+";
        config.selection = "tournament";
        config.tournamentSize = 1;
        cases.push_back({"variants, relative", config});
        config.measure = "hits";
        config.linking = "/";
        cases.push_back({"variants, hits", config});
    }
    {
        // Random numerical constants with every operator on them, and with the transpositions'
        // transposons read across the Dc and the constants.
        ExperimentConfig config = smallConfig();
        config.constantCount = 4;
        config.constantLow = -2;
        config.constantHigh = 2;
        config.constantStep = 0.25;
        config.measure = "rmse";
        config.dcInversion = {5, {}};
        config.dcTransposition = {5, {}};
        config.constantMutation = {8, {}};
        config.insertionTransposition = {6, {}};
        cases.push_back({"constants, rmse", config});
        config.functions = "+*QS";
        config.constantCount = 10;
        config.constantStep = 0.001;
        config.measure = "absolute";
        config.selection = "tournament";
        config.inversion = {3, {}};
        config.mutation = {0, 0.05};
        cases.push_back({"constants, unary functions", config});
    }
    {
        // Linear scaling (the fixed shape scaled takes the general loops) and, with two
        // variables, tail mutation.
        ExperimentConfig config = smallConfig();
        config.linearScaling = true;
        cases.push_back({"linear scaling", config});
        config.cases = {U"xy", {1, 2, -3, 0.5, 0, 7, 2.5, -1, 4, 4}, {3, -1, 7, 2, 0.5}};
        config.tailMutation = true;
        config.measure = "rmse";
        cases.push_back({"tail mutation, linear scaling, rmse", config});
        config.linearScaling = false;
        config.measure = "hits";
        cases.push_back({"tail mutation, hits", config});
        config.selection = "tournament";
        config.tournamentSize = 3;
        config.parsimony = 50;
        cases.push_back({"parsimony", config});
    }
    {
        // The wide sampler, with more positions than a classic draw reaches (44,000) and a
        // roulette of 10,000 slots.
        ExperimentConfig config = smallConfig();
        config.sampler = "wide";
        config.runs = 2;
        config.population = 1000;
        config.mutation = {0, 0.044};
        config.onePointRecombination = {0, 0.3};
        cases.push_back({"wide sampler", config});
    }
    return cases;
}

// Weighted cases: each row of weight 0 (a copy of a weighted row's inputs with another target)
// takes no part, so that the experiment is the one on the weighted rows alone, case for case
// with the same maximum fitness, whatever the measure and with linear scaling.
TEST(Experiment, TakesNoPartOfCasesOfWeightZero) {
    for (const char* measure : {"rmse", "r2"}) {
        ExperimentConfig alone = smallConfig();
        alone.measure = measure;
        alone.linearScaling = true;
        alone.selection = "tournament";
        alone.tournamentSize = 3;
        alone.perCaseCeiling = 1000;
        ExperimentConfig weighted = alone;
        weighted.perCaseCeiling = 500;
        weighted.cases.weights.assign(weighted.cases.targets.size(), 1.0);
        for (std::size_t k = 0; k < alone.cases.targets.size(); ++k) {
            weighted.cases.inputs.push_back(alone.cases.inputs[k]);
            weighted.cases.targets.push_back(-3.0 * static_cast<double>(k));
            weighted.cases.weights.push_back(0);
        }
        const auto course = [](const ExperimentConfig& config) {
            const Settings settings = testing::settingsOf(config);
            std::vector<std::string> runs;
            ExperimentObserver observer;
            observer.runEnded = [&](const RunReport& run) {
                runs.push_back(chromosomeText(settings, *run.best) + " " + std::to_string(run.bestFitness) + " " +
                               std::to_string(run.firstSuccess.value_or(-1)));
            };
            evolve(7, settings, observer);
            return runs;
        };
        EXPECT_EQ(course(weighted), course(alone)) << measure;
    }
    // Measures that sum whole points per case refuse weights.
    ExperimentConfig absolute = smallConfig();
    absolute.cases.weights.assign(absolute.cases.targets.size(), 2.0);
    EXPECT_THROW(testing::settingsOf(absolute), ConfigError);
}

// The wide sampler changes the draws: a setting, never one of the ways of producing the same ones.
TEST(Experiment, TakesTheWideSamplerOnlyFromItsSetting) {
    EvolutionOptions wide;
    wide.sampler = Sampler::wide;
    EXPECT_THROW(evolve(7, testing::settingsOf(smallConfig()), {}, wide), std::invalid_argument);
}

TEST(Experiment, TakesTheSameCourseOnBothPathsForOtherConfigurations) {
    for (const ConfigCase& c : otherConfigurations()) {
        const Settings settings = testing::settingsOf(c.config);
        for (std::uint32_t seed : {7u, 99u}) expectSameCourse(seed, &settings, c.name);
    }
}

// The loops compiled for the fixed shape give the general loops' results, so only this tells
// when the fixed experiment would no longer take them.
TEST(Settings, TheFixedExperimentHasTheShapeItsLoopsAreCompiledFor) {
    const Settings& settings = defaultSettings();
    EXPECT_TRUE(hasFixedShape(settings));
    EXPECT_EQ(fixedShape.rowCells(), settings.chromosomeLength);
}

TEST(Settings, DeriveCountsFromRates) {
    const Settings rates = testing::settingsOf(otherConfigurations()[2].config);
    // floor(rate x base + 0.5): base N x L for mutation, N for picks, N / 2 for pairs.
    EXPECT_EQ(rates.mutationPoints, 97);  // 0.044 x 50 x 44 = 96.8
    EXPECT_EQ(rates.rootTranspositions, 5);
    EXPECT_EQ(rates.onePointPairs, 8);  // 0.3 x 25 = 7.5
    EXPECT_EQ(rates.geneRecombinationPairs, 3);  // 0.1 x 25 = 2.5
    EXPECT_EQ(rates.rouletteSlots, 350);
    const Settings unary = testing::settingsOf(otherConfigurations()[3].config);
    EXPECT_EQ(unary.tail, 1);
    EXPECT_EQ(unary.geneLength, 5);
}

// The bounds of every draw of a tiny configuration's first generation, read against the rules:
// population 4, 2 genes of head 3 and tail 4 (14 positions), four functions and one terminal.
TEST(Experiment, DrawsWhatTheRulesPredictForATinyConfiguration) {
    ExperimentConfig config;
    config.runs = 1;
    config.generations = 1;
    config.population = 4;
    config.genes = 2;
    config.head = 3;
    config.cases = {U"a", {1, 2, 3}, {2, 4, 6}};
    config.mutation.count = 5;
    config.rootTransposition.count = 2;
    config.insertionTransposition.count = 1;
    config.geneTransposition.count = 1;
    config.onePointRecombination.count = 1;
    config.geneRecombination.count = 2;
    config.rootTransposonLengths = {1, 2};
    config.insertionTransposonLengths = {2};
    config.selectionSlots = 10;
    const Settings settings = testing::settingsOf(config);
    for (std::uint32_t seed : {3u, 17u, 2026u}) {
        std::vector<std::pair<std::int32_t, std::int32_t>> calls;
        ExperimentOptions options;
        options.settings = &settings;
        options.results = ResultsFile::none();
        options.randomCallLog = &calls;
        runWithInput(seed, "", options);

        std::size_t at = 0;
        auto take = [&](std::int32_t lo, std::int32_t hi) {
            ASSERT_LT(at, calls.size());
            ASSERT_EQ(calls[at], std::make_pair(lo, hi)) << "call " << at << ", seed " << seed;
            ++at;
        };
        auto takeRun = [&](std::int32_t lo, std::int32_t hi) {  // one or more equal calls
            std::size_t count = 0;
            while (at < calls.size() && calls[at] == std::make_pair(lo, hi)) ++at, ++count;
            return count;
        };
        // The insertion point and the scan start of a root transposition are h0 + 1, for gene 0
        // or gene 1.
        auto takeHeadPosition = [&] {
            ASSERT_LT(at, calls.size());
            ASSERT_TRUE(calls[at] == std::make_pair(1, 1) || calls[at] == std::make_pair(8, 8)) << "call " << at;
            ++at;
        };
        // Initialisation, repeated while a population scores nothing: per batch of 4 genes, 4 roots
        // (1, F) and 4 x 2 head positions (1, K); the tails draw nothing.
        do {
            for (int batch = 0; batch < 2; ++batch) {
                for (int k = 0; k < 4; ++k) take(1, 4);
                for (int k = 0; k < 8; ++k) take(1, 5);
            }
        } while (at < calls.size() && calls[at] == std::make_pair(1, 4));
        // Selection: four draws from 1 to the last slot entry, at most 40.
        ASSERT_LT(at, calls.size());
        const std::int32_t last = calls[at].second;
        ASSERT_TRUE(last > 36 && last <= 40) << last;
        for (int k = 0; k < 4; ++k) take(1, last);
        // Root transposition: picks (0, 3); per pick the gene (0, 1), the scan start
        // (h0 + 1, h0 + h - 2) and, when a function was found, a length index (1, 2).
        ASSERT_GE(takeRun(0, 3), 2u);
        for (int pick = 0; pick < 2; ++pick) {
            take(0, 1);
            takeHeadPosition();
            if (at < calls.size() && calls[at] == std::make_pair(1, 2)) ++at;
        }
        // Insertion transposition: one pick, the gene, the start (0, L - 1 - longest = 11), the
        // insertion point (h0 + 1, h0 + 1) and the length index (1, 1).
        ASSERT_EQ(takeRun(0, 3), 1u);
        take(0, 1);
        take(0, 11);
        takeHeadPosition();
        take(1, 1);
        // Mutation: five points (1, N x L = 56), then symbol draws (1, K) for head points.
        for (int k = 0; k < 5; ++k) take(1, 56);
        takeRun(1, 5);
        // Gene transposition: one pick and the gene (1, n - 1).
        ASSERT_EQ(takeRun(0, 3), 1u);
        take(1, 1);
        // One-point recombination: picks for one pair, the point (1, L - 1); gene recombination:
        // picks for two pairs (all four individuals), a gene (0, n - 1) per pair.
        ASSERT_GE(takeRun(0, 3), 2u);
        take(1, 13);
        ASSERT_GE(takeRun(0, 3), 4u);
        take(0, 1);
        take(0, 1);
        EXPECT_EQ(at, calls.size()) << "seed " << seed;
    }
}

// With constants each batch of genes draws, after its tails, the Dc of each gene and then the
// constants of each gene: population 2, one gene of head 2 (tail and Dc 3), two constants.
TEST(Experiment, DrawsEachBatchsDcAndConstantsAfterItsTails) {
    ExperimentConfig config;
    config.runs = 1;
    config.generations = 1;
    config.population = 2;
    config.genes = 1;
    config.head = 2;
    config.cases = {U"a", {1, 2, 3}, {2, 4, 6}};
    config.constantCount = 2;
    config.constantLow = 0;
    config.constantHigh = 5;
    config.constantStep = 0.5;
    config.mutation.count = 0;
    config.rootTransposition.count = 0;
    config.insertionTransposition.count = 0;
    config.geneTransposition.count = 0;
    config.onePointRecombination.count = 0;
    config.geneRecombination.count = 0;
    config.dcInversion.count = 0;
    config.dcTransposition.count = 0;
    config.constantMutation.count = 0;
    const Settings settings = testing::settingsOf(config);
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    ExperimentOptions options;
    options.settings = &settings;
    options.results = ResultsFile::none();
    options.randomCallLog = &calls;
    runWithInput(5, "", options);
    // Roots (1, F), heads (1, F + T), tails (F + 1, F + T) with the terminals a and ?, each
    // gene's Dc (0, count - 1), each gene's constants (0, round((high - low) / step)).
    std::vector<std::pair<std::int32_t, std::int32_t>> population;
    for (int k = 0; k < 2; ++k) population.emplace_back(1, 4);
    for (int k = 0; k < 2; ++k) population.emplace_back(1, 6);
    for (int k = 0; k < 6; ++k) population.emplace_back(5, 6);
    for (int k = 0; k < 6; ++k) population.emplace_back(0, 1);
    for (int k = 0; k < 4; ++k) population.emplace_back(0, 10);
    ASSERT_GE(calls.size(), population.size());
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(population.size())), population);
}

// A target no expression reaches scores nothing: every fresh population at generation 0 is
// replaced until the bound, then the run ends as an extinction does.
TEST(Experiment, EndsARunAsExtinctWhenNoFreshPopulationScores) {
    ExperimentConfig config;
    config.runs = 2;
    config.cases = {U"a", {1, 2}, {1e9, -1e9}};
    config.maxRegenerations = 3;
    const Settings settings = testing::settingsOf(config);
    std::vector<RunReport> runs;
    std::int32_t passes = 0;
    ExperimentObserver observer;
    observer.generationScored = [&](const GenerationReport& pass) {
        EXPECT_EQ(pass.generation, 0);
        EXPECT_EQ(pass.averageFitness, 0.0);
        ++passes;
    };
    observer.runEnded = [&](const RunReport& run) { runs.push_back(run); };
    TempDir dir;
    ExperimentOptions options;
    options.settings = &settings;
    options.observer = &observer;
    options.results = ResultsFile::named(dir.file("r.txt"));
    const auto outcome = runWithInput(5, "", options);
    EXPECT_EQ(outcome.status, exitCompleted);
    EXPECT_EQ(outcome.console, "Run N: 0\nRun N: 1\n");
    EXPECT_EQ(passes, 2 * 4);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].extinct);
    EXPECT_EQ(runs[0].regenerations, 3);
    EXPECT_EQ(runs[0].generations, 0);
    const std::string results = readFile(dir.path / "r.txt");
    const std::string extinction = std::string(extinctionText) + "\n\n";
    EXPECT_NE(results.find("Function and terminal set: \n*  +  -  /  a  \n\n" + extinction + extinction +
                           "Success rate: 0\n"),
              std::string::npos);
}

// With a = 0, "/aa" is 0 / 0, an error, and "-aa" is 0, the target: a population of two whose
// roots are both "/" scores nothing and is replaced at generation 0 with no further run line.
TEST(Experiment, DrawsAFreshPopulationWhenGenerationZeroScoresNothing) {
    ExperimentConfig config;
    config.runs = 20;
    config.generations = 3;
    config.population = 2;
    config.genes = 1;
    config.head = 1;
    config.functions = "-/";
    config.cases = {U"a", {0, 0}, {0, 0}};
    config.rootTransposition.count = 0;
    config.insertionTransposition.count = 0;
    config.geneTransposition.count = 0;
    config.onePointRecombination.count = 1;
    config.geneRecombination.count = 0;
    const Settings settings = testing::settingsOf(config);
    std::int32_t zeroPasses = 0, regenerations = 0, successes = 0;
    ExperimentObserver observer;
    observer.generationScored = [&](const GenerationReport& pass) {
        if (pass.averageFitness == 0) {
            ++zeroPasses;
            EXPECT_EQ(pass.generation, 0);
            EXPECT_EQ(pass.validCount, 0);
        }
    };
    observer.runEnded = [&](const RunReport& run) {
        EXPECT_FALSE(run.extinct);
        EXPECT_EQ(run.generations, 3);
        regenerations += run.regenerations;
        successes += run.firstSuccess ? 1 : 0;
    };
    TempDir dir;
    ExperimentOptions options;
    options.settings = &settings;
    options.observer = &observer;
    options.results = ResultsFile::named(dir.file("r.txt"));
    options.answer = 'y';
    const auto outcome = runWithInput(11, "", options);
    EXPECT_EQ(outcome.status, exitCompleted);
    std::string runs;
    for (int run = 0; run < 20; ++run) runs += "Run N: " + std::to_string(run) + "\n";
    EXPECT_EQ(outcome.console, runs);
    EXPECT_GT(regenerations, 0);
    EXPECT_EQ(zeroPasses, regenerations);
    EXPECT_EQ(successes, 20);  // "-aa" is exact, and the elite keeps it
    const std::string results = readFile(dir.path / "r.txt");
    EXPECT_EQ(results.find(extinctionText), std::string::npos);
    EXPECT_NE(results.find("Your solution with maximum fitness 200:\n\nExpression Tree: \n+\n++\n-\naa\n\n\n\n"),
              std::string::npos);
    EXPECT_NE(results.find("Success rate: 1\n"), std::string::npos);
}

}  // namespace
}  // namespace gep
