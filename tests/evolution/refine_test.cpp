#include "evolution/refine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "evolution/run.hpp"
#include "expression/decode.hpp"
#include "expression/evaluate.hpp"
#include "population/chromosome_text.hpp"
#include "random/random.hpp"
#include "support/test_support.hpp"

namespace gep {
namespace {

// 2.5 x^3 - 0.7 x on 20 points of [-1, 1]: constants off any grid of step 0.1 away from 2.5, -0.7.
ExperimentConfig cubicWithConstants() {
    ExperimentConfig config;
    config.cases = FitnessCases{U"x", {}, {}};
    for (int k = 0; k < 20; ++k) {
        const double x = -1 + 2.0 * k / 19;
        config.cases.inputs.push_back(x);
        config.cases.targets.push_back(2.5 * x * x * x - 0.7 * x);
    }
    config.functions = "+-*/";
    config.constantCount = 3;
    config.constantLow = -2;
    config.constantHigh = 2;
    config.constantStep = 0.3;
    config.genes = 2;
    config.head = 6;
    config.population = 60;
    config.generations = 40;
    config.runs = 5;
    config.measure = "rmse";
    config.absoluteError = 0.01;
    config.constantOptimiser = "lm";
    return config;
}

// The sum of squared errors of a row on its own (each weighted by its case), as the evaluation computes its predictions;
// nothing where it cannot be evaluated.
std::optional<double> scoredSquaredError(const Settings& settings, const Chromosome& row) {
    ExpressionGrid expressions(1, settings);
    ValueGrid values(1, settings);
    decodeRow(settings, row, 0, expressions, values);
    const LinearScaling scaling = scalingOf(settings, expressions, values, 0);
    double sum = 0;
    for (std::int32_t k = 0; k < settings.caseCount; ++k) {
        const auto value = evaluateOnCase(settings, expressions, values, 0,
                                          settings.trainingCases.inputs.data() + k * settings.variables);
        if (!value) return std::nullopt;
        const double error = scaling(*value) - settings.target(k);
        sum += settings.trainingCases.weightOf(static_cast<std::size_t>(k)) * (error * error);
    }
    return sum;
}

TEST(RefineConstants, NeverMakesATrainingErrorWorseAndWritesBackWhatItScored) {
    ExperimentConfig scaled = cubicWithConstants();
    scaled.linearScaling = true;
    ExperimentConfig linkedByProduct = cubicWithConstants();
    linkedByProduct.linking = "*";
    linkedByProduct.functions = "+-*/QESL";
    ExperimentConfig weighted = scaled;
    for (std::size_t k = 0; k < weighted.cases.targets.size(); ++k) weighted.cases.weights.push_back(0.25 * (k % 9));
    std::vector<ExperimentConfig> configs = {cubicWithConstants(), scaled, linkedByProduct, weighted};
    for (std::size_t k = 0; k < 4; ++k) {
        configs.push_back(configs[k]);
        configs.back().constantSolver = "normal";
    }
    for (const ExperimentConfig& config : configs) {
        const Settings settings = testing::settingsOf(config);
        RandomGenerator generator;
        seedRandom(generator, 99);
        std::int32_t improved = 0;
        for (int round = 0; round < 10; ++round) {
            Population population(settings);
            initPopulation(settings, population, generator);
            for (std::int32_t individual = 0; individual < population.rows; ++individual) {
                Chromosome before;
                rowOnItsOwn(settings, population.codeRow(individual), population.refined, before);
                const Refinement refinement = refineRow(settings, population.codeRow(individual), population.refined);
                Chromosome after;
                rowOnItsOwn(settings, population.codeRow(individual), population.refined, after);
                const std::optional<double> scoredBefore = scoredSquaredError(settings, before);
                const std::optional<double> scoredAfter = scoredSquaredError(settings, after);
                // Only the constants change, and only to a valid, strictly better individual.
                ASSERT_EQ(scoredBefore.has_value(), scoredAfter.has_value());
                EXPECT_TRUE(std::equal(before.codes.begin(), before.codes.begin() + settings.expressionLength,
                                       after.codes.begin()));
                if (!refinement.changed) {
                    EXPECT_EQ(before, after);
                    continue;
                }
                ++improved;
                ASSERT_TRUE(scoredAfter);
                EXPECT_EQ(*scoredBefore, refinement.before);
                EXPECT_EQ(*scoredAfter, refinement.after);
                EXPECT_LT(*scoredAfter, *scoredBefore);
            }
        }
        EXPECT_GT(improved, 100) << config.linking << " " << config.linearScaling << " " << config.constantSolver;
    }
}

TEST(RefineConstants, FindsTheCoefficientsOfAShapeThatHasThem) {
    for (const std::string solver : {"qr", "normal"}) {
        SCOPED_TRACE(solver);
        // (? * x) * (x * x) + ? * x with constants 1.3 and -0.2 from the grid: fitted to 2.5 and -0.7.
        ExperimentConfig config = cubicWithConstants();
        config.genes = 2;
        config.head = 4;
        config.constantSolver = solver;
        const Settings settings = testing::settingsOf(config);
        Chromosome own;
        // Gene 0 is (? * x) * (x * x), gene 1 is ? * x, each ? reading its gene's first constant.
        ASSERT_FALSE(readChromosome(settings, "***?xxxxx00000*?xxxxxxx00000|1.3,0.1,0.4|-0.2,0.1,1", own));
        std::vector<SymbolCode>& row = own.codes;
        const std::vector<SymbolCode> read = row;
        std::vector<double>& table = own.constants;
        std::span<SymbolCode> chromosome(row.data(), static_cast<std::size_t>(settings.chromosomeLength));
        const Refinement refinement = refineRow(settings, chromosome, table);
        ASSERT_TRUE(refinement.changed);
        EXPECT_EQ(refinement.parameters, 2);
        EXPECT_LT(refinement.after, 1e-20);
        const std::int32_t second = settings.geneLength + settings.constantsStart();
        EXPECT_NEAR(constantOf(settings, table, row[static_cast<std::size_t>(settings.constantsStart())]), 2.5, 1e-12);
        EXPECT_NEAR(constantOf(settings, table, row[static_cast<std::size_t>(second)]), -0.7, 1e-12);
        // The constants no expression reads stay where they were.
        for (const std::int32_t cell : {settings.constantsStart() + 1, settings.constantsStart() + 2, second + 1, second + 2}) {
            EXPECT_EQ(row[static_cast<std::size_t>(cell)], read[static_cast<std::size_t>(cell)]) << cell;
        }
    }
}

// Weighted cases: rows of weight 0 with other targets leave the fit where the others put it, and
// a row's weight counts in the squares that fitting lowers.
TEST(RefineConstants, FitsWeightedCasesByTheirWeights) {
    ExperimentConfig config = cubicWithConstants();
    config.head = 4;
    config.cases.weights.assign(20, 1.0);
    for (int k = 0; k < 5; ++k) {
        config.cases.inputs.push_back(0.1 * k);
        config.cases.targets.push_back(100.0 + k);
        config.cases.weights.push_back(0);
    }
    config.linearScaling = true;
    const Settings settings = testing::settingsOf(config);
    Chromosome read;
    ASSERT_FALSE(readChromosome(settings, "***?xxxxx00000*?xxxxxxx00000|1.3,0.1,0.4|-0.2,0.1,1", read));
    std::vector<SymbolCode>& row = read.codes;
    std::vector<double>& table = read.constants;
    std::span<SymbolCode> chromosome(row.data(), static_cast<std::size_t>(settings.chromosomeLength));
    const Refinement refinement = refineRow(settings, chromosome, table);
    ASSERT_TRUE(refinement.changed);
    EXPECT_LT(refinement.after, 1e-18);
    // Under scaling the two constants are fitted together with a and b: their ratio is 2.5 : -0.7.
    const double first = constantOf(settings, table, row[static_cast<std::size_t>(settings.constantsStart())]);
    const double second =
        constantOf(settings, table, row[static_cast<std::size_t>(settings.geneLength + settings.constantsStart())]);
    EXPECT_NEAR(first / second, 2.5 / -0.7, 1e-9);
    Chromosome own;
    rowOnItsOwn(settings, chromosome, table, own);
    EXPECT_NEAR(scalingOf(settings, own).a, 0, 1e-9);
}

TEST(RefineConstants, RealConstantsReadBackFromTextOnlyWhenTheyAreFitted) {
    ExperimentConfig config = cubicWithConstants();
    config.head = 4;
    const Settings fitted = testing::settingsOf(config);
    config.constantOptimiser = "none";
    const Settings grid = testing::settingsOf(config);
    const std::string text = "***?xxxxx00000*?xxxxxxx00000|2.4999999999999996,0.1,1e-300|-0.7,1.3,1";
    Chromosome row;
    ASSERT_FALSE(readChromosome(fitted, text, row));
    // Three values off the grid, the chromosome's own, in the order of the cells.
    EXPECT_EQ(row.codes.size(), static_cast<std::size_t>(fitted.chromosomeLength));
    EXPECT_EQ(row.constants, (std::vector<double>{2.4999999999999996, 1e-300, -0.7}));
    EXPECT_EQ(chromosomeText(fitted, row), text);
    EXPECT_EQ(*readChromosome(grid, text, row),
              "constant 0 of gene 0 is '2.4999999999999996', which is not one of the constants -2 + 0.3 × k for a "
              "whole k from 0 to 13");
    EXPECT_EQ(*readChromosome(fitted, "***?xxxxx00000*?xxxxxxx00000|2.5,0.1,inf|-0.7,1.3,1", row),
              "constant 2 of gene 0 is 'inf', which is not a finite number");
}

TEST(RefineConstants, AnExperimentThatFitsConstantsSolvesWhatTheGridCannotAndRepeatsItself) {
    const Settings settings = testing::settingsOf(cubicWithConstants());
    EXPECT_THROW(evolve(5, settings, {}), std::invalid_argument);
    EvolutionOptions options;
    options.refineConstants = refineConstants;
    std::vector<std::string> best;
    ExperimentObserver observer;
    observer.runEnded = [&](const RunReport& run) { best.push_back(chromosomeText(settings, *run.best)); };
    const EvolutionOutcome outcome = evolve(5, settings, observer, options);
    EXPECT_GE(outcome.successes, 4);
    const std::vector<std::string> first = best;
    best.clear();
    options.path = ExecutionPath::literal;
    EXPECT_EQ(evolve(5, settings, observer, options).successes, outcome.successes);
    EXPECT_EQ(best, first);
}

// The best of every run of a fit with fitted constants and linear scaling, as text.
std::vector<std::string> fittedCourse(const ExperimentConfig& config, std::uint32_t seed,
                                      ConstantRefiner refiner = refineConstants) {
    const Settings settings = testing::settingsOf(config);
    EvolutionOptions options;
    options.refineConstants = refiner;
    std::vector<std::string> runs;
    ExperimentObserver observer;
    observer.runEnded = [&](const RunReport& run) {
        runs.push_back(chromosomeText(settings, *run.best) + " " + std::to_string(run.bestFitness));
    };
    evolve(seed, settings, observer, options);
    return runs;
}

// Weights count as shares of the largest: weights all of one size, however large or small
// (their sum overflows at 1e307, their squares underflow at 5e-324), give the fit of no
// weights; a weight whose share is too small to be a number is refused, not taken as 0.
TEST(RefineConstants, UniformWeightsOfAnySizeGiveTheFitOfNoWeights) {
    ExperimentConfig config = cubicWithConstants();
    config.runs = 2;
    config.generations = 8;
    config.linearScaling = true;
    const std::vector<std::string> unweighted = fittedCourse(config, 3);
    for (const double weight : {1e307, 5e-324, 7.0}) {
        ExperimentConfig weighted = config;
        weighted.cases.weights.assign(config.cases.targets.size(), weight);
        EXPECT_EQ(fittedCourse(weighted, 3), unweighted) << weight;
    }
    config.cases.weights.assign(config.cases.targets.size(), 1e300);
    config.cases.weights[4] = 1e-300;
    try {
        testing::settingsOf(config);
        ADD_FAILURE() << "a weight whose share of the largest is 0 was taken";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("so small beside the largest"), std::string::npos) << error.what();
    }
}

// Fitting is asked for how many populations (a refiner that counts, then fits).
int refinements = 0;

// A stop asked for ends fitting between individuals and between steps: the experiment stops in
// the generation it is fitting.
TEST(RefineConstants, StopsFittingOnceCancelled) {
    const Settings settings = testing::settingsOf(cubicWithConstants());
    std::atomic<bool> cancelled{false};
    EvolutionOptions options;
    options.cancelled = &cancelled;
    options.refineConstants = [](const Settings& s, Population& population, const std::atomic<bool>* stop,
                                 std::uint64_t allowance) {
        // Ctrl-C comes while the first individuals are fitted.
        const_cast<std::atomic<bool>*>(stop)->store(true);
        ++refinements;
        return refineConstants(s, population, stop, allowance);
    };
    refinements = 0;
    std::int32_t scored = 0;
    ExperimentObserver observer;
    observer.generationScored = [&](const GenerationReport&) { ++scored; };
    EXPECT_EQ(evolve(5, settings, observer, options).end, EvolutionEnd::cancelled);
    EXPECT_EQ(refinements, 1);
    EXPECT_EQ(scored, 0);
}

// What the engine reports each run used, beside a count kept outside it: the individuals of
// every pass scored plus what each call of the refiner says it made; and each run's best.
struct CountedRuns {
    std::vector<std::uint64_t> reported, counted;
    std::vector<std::string> best;
    std::uint64_t passOvershoot = 0;  // a pass whose running count went past the budget
};
std::uint64_t refinerCount = 0;
CountedRuns countedRuns(const Settings& settings, std::uint32_t seed) {
    EvolutionOptions options;
    options.refineConstants = [](const Settings& s, Population& population, const std::atomic<bool>* stop,
                                 std::uint64_t allowance) {
        const std::uint64_t used = refineConstants(s, population, stop, allowance);
        refinerCount += used;
        return used;
    };
    CountedRuns runs;
    ExperimentObserver observer;
    observer.runStarted = [&](std::int32_t) { refinerCount = 0; };
    std::uint64_t passes = 0;
    observer.generationScored = [&](const GenerationReport& pass) {
        ++passes;
        EXPECT_EQ(pass.evaluations, passes * static_cast<std::uint64_t>(settings.population) + refinerCount);
        if (settings.maxEvaluations > 0 && pass.evaluations > static_cast<std::uint64_t>(settings.maxEvaluations)) {
            ++runs.passOvershoot;
        }
    };
    observer.runEnded = [&](const RunReport& run) {
        runs.reported.push_back(run.evaluations);
        runs.counted.push_back(passes * static_cast<std::uint64_t>(settings.population) + refinerCount);
        runs.best.push_back(chromosomeText(settings, *run.best));
        passes = 0;
    };
    evolve(seed, settings, observer, options);
    return runs;
}

// Every evaluation is counted: each individual of each pass, and fitting's own. A budget that a
// run never reaches changes nothing; a smaller one is never exceeded, with or without fitting,
// and without fitting it is exactly the passes it pays for.
TEST(Evaluations, EveryOneIsCountedAndABudgetIsKept) {
    ExperimentConfig config = cubicWithConstants();
    config.linearScaling = true;
    config.runs = 3;
    config.generations = 12;
    const CountedRuns free = countedRuns(testing::settingsOf(config), 4);
    EXPECT_EQ(free.reported, free.counted);
    // Fitting costs far more than scoring: 60 individuals over 12 generations score 720 times.
    for (const std::uint64_t used : free.reported) EXPECT_GT(used, 4 * 720u);

    config.maxEvaluations = static_cast<std::int64_t>(*std::max_element(free.reported.begin(), free.reported.end()));
    const CountedRuns roomy = countedRuns(testing::settingsOf(config), 4);
    EXPECT_EQ(roomy.reported, free.reported);
    EXPECT_EQ(roomy.best, free.best);

    for (const std::int64_t budget : {60, 64, 65, 700, 2500}) {
        config.maxEvaluations = budget;
        const CountedRuns tight = countedRuns(testing::settingsOf(config), 4);
        EXPECT_EQ(tight.reported, tight.counted) << budget;
        EXPECT_EQ(tight.passOvershoot, 0u) << budget;
        for (const std::uint64_t used : tight.reported) {
            EXPECT_LE(used, static_cast<std::uint64_t>(budget)) << budget;
            EXPECT_GE(used, 60u) << budget;
        }
    }

    ExperimentConfig grid = cubicWithConstants();
    grid.constantOptimiser = "none";
    grid.runs = 2;
    grid.maxEvaluations = 7 * 60 + 59;
    const CountedRuns sevenPasses = countedRuns(testing::settingsOf(grid), 4);
    EXPECT_EQ(sevenPasses.reported, (std::vector<std::uint64_t>{420, 420}));

    grid.maxEvaluations = 59;
    EXPECT_THROW(testing::settingsOf(grid), ConfigError);
}

// A row is fitted within its allowance: none at all below what a fit needs, and the whole fit
// with an allowance of what it took.
TEST(Evaluations, ARowIsFittedWithinItsAllowance) {
    for (const std::string solver : {"qr", "normal"}) {
        SCOPED_TRACE(solver);
        ExperimentConfig config = cubicWithConstants();
        config.genes = 2;
        config.head = 4;
        config.linearScaling = true;
        config.optimiserIterations = 50;
        config.constantSolver = solver;
        const Settings settings = testing::settingsOf(config);
        Chromosome row;
        // (? + x) * (x * x) + ? / x: no constants make it the cubic.
        ASSERT_FALSE(readChromosome(settings, "*+*?xxxxx00000/?xxxxxxx00000|1.3,0.1,0.4|-0.2,0.1,1", row));
        const auto fit = [&](std::uint64_t allowance) {
            std::vector<SymbolCode> codes = row.codes;
            std::vector<double> table = row.constants;
            std::span<SymbolCode> chromosome(codes.data(), static_cast<std::size_t>(settings.chromosomeLength));
            return refineRow(settings, chromosome, table, allowance);
        };
        const Refinement free = fit(unlimitedEvaluations);
        ASSERT_TRUE(free.changed);
        ASSERT_GE(free.evaluations, 8u);
        for (std::uint64_t allowance = 0; allowance <= free.evaluations; ++allowance) {
            const Refinement limited = fit(allowance);
            EXPECT_LE(limited.evaluations, allowance);
            if (allowance < 5) {
                EXPECT_EQ(limited.evaluations, 0u);
            }
            EXPECT_LE(limited.after, limited.before);
            if (allowance == free.evaluations) {
                EXPECT_EQ(limited.after, free.after);
            }
        }
    }
}

// A run that has fitted the cases to their precision ends there, its success recorded; without
// the setting the same seed goes on to its last generation. Exact is relative to the targets'
// spread, whatever their unit; targets all equal take their magnitude.
TEST(StopWhenExact, ARunEndsOnceItsBestIsExact) {
    ExperimentConfig config = cubicWithConstants();
    config.linearScaling = true;
    config.runs = 3;
    const auto course = [](const ExperimentConfig& given) {
        const Settings settings = testing::settingsOf(given);
        EvolutionOptions options;
        options.refineConstants = refineConstants;
        std::vector<std::pair<std::int32_t, bool>> runs;  // generations selected, first success
        ExperimentObserver observer;
        observer.runEnded = [&](const RunReport& run) { runs.emplace_back(run.generations, run.firstSuccess.has_value()); };
        evolve(2, settings, observer, options);
        return runs;
    };
    const auto full = course(config);
    config.stopWhenExact = true;
    const auto stopped = course(config);
    ASSERT_EQ(stopped.size(), full.size());
    for (std::size_t run = 0; run < full.size(); ++run) {
        EXPECT_EQ(full[run], std::make_pair(40, true));
        EXPECT_LT(stopped[run].first, 40);
        EXPECT_TRUE(stopped[run].second);
    }

    for (const double unit : {1.0, 1e6, 1e-6}) {
        ExperimentConfig scaled = config;
        for (double& target : scaled.cases.targets) target *= unit;
        const Settings settings = testing::settingsOf(scaled);
        std::vector<double> predictions(settings.trainingCases.targets);
        EXPECT_TRUE(exactOnEveryCase(settings, predictions.data()));
        predictions[3] += 1e-11 * unit;  // the targets' spread is about 0.6
        EXPECT_TRUE(exactOnEveryCase(settings, predictions.data())) << unit;
        predictions[3] += 1e-9 * unit;
        EXPECT_FALSE(exactOnEveryCase(settings, predictions.data())) << unit;
    }
    ExperimentConfig flat = config;
    flat.cases.targets.assign(flat.cases.targets.size(), -4e6);
    const Settings level = testing::settingsOf(flat);
    std::vector<double> predictions(level.trainingCases.targets.size(), -4e6 + 1e-5);
    EXPECT_TRUE(exactOnEveryCase(level, predictions.data()));
    predictions[0] = -4e6 + 1e-2;
    EXPECT_FALSE(exactOnEveryCase(level, predictions.data()));
}

// Fitting's derivatives of whole expressions, by both passes, against central differences of the
// expressions' values: random rows of every function, three genes linked by a sum and by a
// product, each constant of each row moved on its own.
TEST(ModelDerivatives, BothPassesAgreeWithFiniteDifferencesOnComposedExpressions) {
    // Scored by error, the functions' values and the derivatives of sine and cosine come from
    // the vector math library.
    for (const auto& [linking, scoring] : {std::pair{"+", "fitness"}, {"*", "fitness"}, {"+", "error"}, {"*", "error"}}) {
        ExperimentConfig config = cubicWithConstants();
        config.functions = "+-*/QESLCP";
        config.linking = linking;
        config.scoring = scoring;
        config.selection = "tournament";
        config.genes = 3;
        config.head = 6;
        config.population = 400;
        const Settings settings = testing::settingsOf(config);
        Population population(settings);
        RandomGenerator generator;
        seedRandom(generator, 11);
        initPopulation(settings, population, generator);
        int compared = 0;
        for (std::int32_t individual = 0; individual < population.rows; ++individual) {
            const auto row = population.codeRow(individual);
            const ModelDerivatives dense = modelDerivatives(settings, row, population.refined, false);
            const ModelDerivatives sparse = modelDerivatives(settings, row, population.refined, true);
            ASSERT_EQ(dense.evaluated, sparse.evaluated);
            if (!dense.evaluated || dense.constants.empty()) continue;
            EXPECT_EQ(sparse.values, dense.values);
            const std::size_t cases = dense.values.size();
            for (std::size_t p = 0; p < dense.constants.size(); ++p) {
                const double h = 1e-6 * std::max(1.0, std::fabs(dense.constants[p]));
                std::vector<double> up = dense.constants, down = dense.constants;
                up[p] += h;
                down[p] -= h;
                const ModelDerivatives above = modelDerivatives(settings, row, population.refined, true, up);
                const ModelDerivatives below = modelDerivatives(settings, row, population.refined, true, down);
                if (!above.evaluated || !below.evaluated) continue;
                for (std::size_t k = 0; k < cases; ++k) {
                    const double estimate = (above.values[k] - below.values[k]) / (2 * h);
                    if (!std::isfinite(estimate) || std::fabs(estimate) > 1e6) continue;
                    const double tolerance = 1e-4 * std::max(1.0, std::fabs(estimate));
                    EXPECT_NEAR(sparse.gradient[p * cases + k], estimate, tolerance)
                        << chromosomeText(settings, row, population.refined) << " constant " << p << " case " << k;
                    EXPECT_NEAR(dense.gradient[p * cases + k], sparse.gradient[p * cases + k], tolerance);
                    ++compared;
                }
            }
        }
        EXPECT_GT(compared, 1000) << linking << ' ' << scoring;
    }
}

}  // namespace
}  // namespace gep
