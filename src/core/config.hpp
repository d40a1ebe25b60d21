#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/primitives.hpp"
#include "core/text.hpp"

namespace gep {

// The sample points of the function being sought: one value per variable and a target per case.
struct FitnessCases {
    std::u32string variables;    // one terminal per variable, in column order (see variableSymbol)
    std::vector<double> inputs;  // case k, variable v at k * variables.size() + v
    std::vector<double> targets;
    // The columns' names, one per variable, when they are not the terminals' letters themselves
    // (empty otherwise), and the target's.
    std::vector<std::string> names = {};
    std::string targetName = "f";
    // The weight of each case in the measures rmse and r2, in linear scaling and in fitted
    // constants (finite, at least 0, some above 0); empty when every case weighs the same.
    std::vector<double> weights = {};
    // Read from a file: where its first row with a missing value was, and what to do about it
    // (the reader leaves such rows out; the settings refuse them unless told to drop them);
    // empty when no row lacked a value.
    std::string missingValue = {};
    bool operator==(const FitnessCases&) const = default;

    // The weight of case k: 1 when the cases are not weighted.
    double weightOf(std::size_t k) const { return weights.empty() ? 1.0 : weights[k]; }
    // Whether the cases are weighted and every weight is 0.
    bool weighNothing() const {
        return !weights.empty() && std::all_of(weights.begin(), weights.end(), [](double w) { return w == 0; });
    }

    // The name of variable v: its column's, or its terminal's letter.
    std::string nameOf(std::size_t v) const { return names.empty() ? symbolText(variables[v]) : names[v]; }
};

// Whether every name is a single lowercase letter.
bool allLetters(const std::vector<std::string>& names);

// The terminal letters of variables with these column names: the names themselves when every one
// is a single lowercase letter, otherwise a, b, c, ... in column order (variableSymbol).
std::u32string terminalLetters(const std::vector<std::string>& names);

// The rows of `cases` held out for testing when `fraction` of them are: round(fraction x n) rows,
// at least 1 and at most n - 1, chosen by a Fisher-Yates shuffle of the row numbers driven by
// std::mt19937 seeded with `seed` (row i < j swapped with row r mod (i + 1) for each raw r,
// from the last row down); both parts keep the rows' order. Returns {training, test}.
std::pair<FitnessCases, FitnessCases> splitCases(const FitnessCases& cases, double fraction, std::uint32_t seed);

// The cases with the column `target` as their target: every other column is a variable, in
// column order (the old target last). A ConfigError naming fitness.target when there is no such
// column.
FitnessCases withTarget(const FitnessCases& cases, const std::string& target);

// The ten sample points of a^4 + a^3 + a^2 + a.
FitnessCases defaultFitnessCases();

// Checks cases as settings take them: 1 to mostVariables variables named by distinct terminals
// (isTerminalName) that name no function, weights (when there are any) one per case, finite, at
// least 0 and not all 0, at least one case, a value for every variable, every number finite. A
// ConfigError naming fitness.cases otherwise.
void checkCases(const FitnessCases& cases);

// The weights of checked cases divided by the largest, so that no sum over them can overflow
// (their sum lies from 1 to the number of cases) and weights all of one size are all 1, which
// leave every sum as it is without weights. A positive weight so small beside the largest that
// its share is 0 is refused (ConfigError under `key`): it would take no part.
void normaliseWeights(FitnessCases& cases, const std::string& key);

// How often an operator acts in a generation: a count, or a rate that the count derives from.
struct OperatorStrength {
    std::int64_t count = 0;
    std::optional<double> rate;
    bool operator==(const OperatorStrength&) const = default;
};

// Every setting of an experiment, as given. The default is the fixed experiment.
struct ExperimentConfig {
    std::int64_t runs = 100;
    std::int64_t generations = 50;
    std::int64_t population = 30;
    std::int64_t maxRegenerations = 1000;
    // The memory the remembered gene values of one experiment may take; it changes the time an
    // experiment takes, never its results.
    std::int64_t cacheMib = 256;
    // Which generator the draws take: "classic" (15-bit numbers, bounds at most 32768) or "wide"
    // (64-bit numbers, for populations whose positions are more than 32767).
    std::string sampler = "classic";
    std::int64_t genes = 4;
    std::int64_t head = 5;
    std::string functions = "*+-/";
    std::string linking = "+";  // the function that links the genes' values
    std::string casesFile;  // where the cases came from; empty for the built-in ones
    FitnessCases cases = defaultFitnessCases();
    double absoluteError = 0.01;
    std::int64_t perCaseCeiling = 100;
    std::string measure = "absolute";
    // Each individual's prediction a + b x its value, a and b fitted to the targets.
    bool linearScaling = false;
    // In a tournament, fitness within less than this of the winner's wins by being smaller.
    double parsimony = 0;
    // What selection compares: "fitness" (the whole numbers of the measure) or "error" (the
    // training RMSE itself, see FitnessRule::scoreByError).
    std::string scoring = "fitness";
    std::string target;  // the name of the target column; empty for the last
    std::string missingValues = "refuse";  // what the cases reader does with a row that lacks a value
    // Held-out cases: a file of the same columns, or a share of the cases drawn by the split's
    // own generator (never the experiment's).
    std::string testCasesFile;
    FitnessCases testCases = {{}, {}, {}, {}, ""};
    double testFraction = 0;
    std::int64_t splitSeed = 1;
    // The model evaluations a run may use (0: no limit); see Settings::maxEvaluations.
    std::int64_t maxEvaluations = 0;
    // A run ends once its best individual fits the training cases to their precision.
    bool stopWhenExact = false;
    // Each run's generator is seeded on its own (see Settings::independentRuns).
    bool independentRuns = false;
    OperatorStrength mutation{60, {}};
    OperatorStrength rootTransposition{3, {}};
    OperatorStrength insertionTransposition{3, {}};
    OperatorStrength geneTransposition{3, {}};
    OperatorStrength onePointRecombination{3, {}};
    OperatorStrength geneRecombination{7, {}};
    std::vector<std::int64_t> rootTransposonLengths{1, 2, 3};
    std::vector<std::int64_t> insertionTransposonLengths{1, 2, 3};
    std::int64_t selectionSlots = 10;
    OperatorStrength inversion{0, {}};
    std::string selection = "roulette";
    std::int64_t tournamentSize = 2;
    // Random numerical constants: `constantCount` per gene (0: none), each low + step x k for a
    // drawn k from 0 to round((high - low) / step). The three operators on them act only when
    // there are constants.
    std::int64_t constantCount = 0;
    double constantLow = -10;
    double constantHigh = 10;
    double constantStep = 0.01;
    OperatorStrength dcInversion{3, {}};
    OperatorStrength dcTransposition{3, {}};
    OperatorStrength constantMutation{10, {}};
    // How constants are fitted to the training cases before each generation is scored: "none",
    // or "lm" (Levenberg-Marquardt, at most `optimiserIterations` steps an individual).
    std::string constantOptimiser = "none";
    std::int64_t optimiserIterations = 10;
    // How a Levenberg-Marquardt step is solved: "qr" or "normal" (see ConstantGrid::normalSolver).
    std::string constantSolver = "qr";
    // Mutation points in tails draw another terminal, as they do with constants.
    bool tailMutation = false;
    bool operator==(const ExperimentConfig&) const = default;
};

// A configuration that cannot run, with the key at fault.
// Its message echoes what the user gave (keys, values, file names) with control characters and
// bytes that are not UTF-8 escaped, so that printing it cannot act on a terminal.
struct ConfigError : std::runtime_error {
    ConfigError(std::string faultyKey, const std::string& message)
        : std::runtime_error(printable(faultyKey + ": " + message)), key(std::move(faultyKey)) {}
    std::string key;
};

// A function set given by the functions' names ("add", "sin", as the field spells them) or their
// symbols, as the symbols configurations hold, in the order given: ["add", "mul"], "add, mul" and
// "+*" are all "+*". Names and groups of symbols are separated by commas or spaces. A
// ConfigError under `key`, listing every function's symbol, name and meaning, for a name that is
// no function's; symbols are checked when the configuration is.
std::string functionSymbols(const std::vector<std::string>& listed, const std::string& key);
std::string functionSymbols(std::string_view listed, const std::string& key);

// Every function's symbol, name and meaning, for messages: "* mul (x × y), + add (x + y), ...".
std::string knownFunctionsListing();

// How a case's error becomes fitness (see fitness.hpp). `squaredCorrelation` is the measure
// named "r2": the squared correlation of values and targets, not 1 - SSE/SST.
enum class Measure { absolute, relative, hits, rmse, squaredCorrelation, mae, mse };

// What each measure is: its name in settings, whether an individual solves the problem by
// reaching the maximum fitness (otherwise by lying within the absolute error of every target),
// and whether its fitness is summed from whole parts (pairs of cases), as the loops compiled for
// the fixed shape and `fitnessByWholeParts` sum it. Validation and the fitness code read this
// table; what each measure computes is in fitness.cpp and docs/method.md.
struct MeasureKind {
    Measure measure;
    const char* name;
    bool solvedByMaximum;
    bool byWholeParts;
};
inline constexpr MeasureKind measureKinds[] = {
    {Measure::absolute, "absolute", true, true},
    {Measure::relative, "relative", false, false},
    {Measure::hits, "hits", true, false},
    {Measure::rmse, "rmse", false, false},
    {Measure::squaredCorrelation, "r2", false, false},
    {Measure::mae, "mae", false, false},
    {Measure::mse, "mse", false, false},
};

// Whether a measure is a mean of the cases' errors, which weighted cases weigh and scoring by
// error compares directly: rmse, mae and mse.
constexpr bool isErrorMeasure(Measure measure) {
    return measure == Measure::rmse || measure == Measure::mae || measure == Measure::mse;
}

// The row of a measure: the table is in the order of the enumeration.
constexpr const MeasureKind& measureKind(Measure measure) { return measureKinds[static_cast<std::size_t>(measure)]; }
static_assert([] {
    for (std::size_t k = 0; k < std::size(measureKinds); ++k) {
        if (static_cast<std::size_t>(measureKinds[k].measure) != k) return false;
    }
    return true;
}());
// How the next population is chosen.
enum class Selection { roulette, tournament };

// The layout of a gene and of a chromosome. A gene is its head and tail (its expression), then
// with constants its domain Dc of `tail` indices into its constants and then the constants
// themselves, each held as its k.
struct GeneLayout {
    std::int32_t genes = 0;
    std::int32_t head = 0;
    std::int32_t tail = 0;              // head * (largest arity - 1) + 1
    std::int32_t expressionLength = 0;  // head + tail
    std::int32_t dcLength = 0;          // tail with constants, 0 without
    std::int32_t constants = 0;         // per gene
    std::int32_t geneLength = 0;        // head + tail + Dc + constants
    std::int32_t chromosomeLength = 0;  // genes * geneLength: a row of the population
    std::int32_t mutableLength = 0;     // genes * (head + tail + Dc): what mutation points reach
    std::int32_t levels = 0;            // the level grid of a gene: head + 1 levels
    std::int32_t gridSlots = 0;         // of tail slots each

    // Where a gene's constants start: after its head, tail and Dc.
    std::int32_t constantsStart() const { return expressionLength + dcLength; }
    bool operator==(const GeneLayout&) const = default;
};

// The grid of the constants: low + step x k for k from 0 to `constantBound`.
struct ConstantGrid {
    double constantLow = 0;
    double constantStep = 0;
    std::int32_t constantBound = 0;  // the largest k of a constant
    // low + step x k is computed as (lowUnits + stepUnits x k) / scale: with scale 10^d for the
    // decimals d of low and step, whole numbers of units, so that each constant is the double
    // nearest its decimal (-10 + 0.01 x 873 is -1.27); otherwise scale 1 and the units themselves.
    double constantScale = 1;
    double constantLowUnits = 0;
    double constantStepUnits = 0;
    // Constants fitted by least squares: a constant cell may then hold a value off the grid (see
    // constantOf), refined in at most `fitIterations` steps before each generation is scored.
    bool fitConstants = false;
    std::int32_t fitIterations = 0;
    // The solver: MINPACK's (as Eigen translates it: the QR factorisation of the Jacobian at each
    // step), or, when set, the normal equations solved by Cholesky's factorisation (QR where they
    // are not positive definite), the values and the derivatives each node depends on computed
    // in one pass over the cases.
    bool normalSolver = false;

    // The value of a constant held as k.
    double constantValue(SymbolCode k) const {
        return (constantLowUnits + constantStepUnits * static_cast<double>(k)) / constantScale;
    }
    bool operator==(const ConstantGrid&) const = default;
};

// The data an experiment learns from: the cases of the configuration with the target column
// chosen and the held-out share split off, and the held-out cases.
struct TrainingData {
    FitnessCases trainingCases;
    FitnessCases testCases = {{}, {}, {}, {}, ""};  // no targets when there are none
    std::int32_t caseCount = 0;                      // of the training cases
    std::int32_t variables = 0;
    // With fitted constants: the training inputs variable by variable ([variable][case]), which
    // fitting reads a block of cases at a time.
    std::vector<double> inputColumns;

    double input(std::int32_t fitnessCase, std::int32_t variable) const {
        return trainingCases.inputs[static_cast<std::size_t>(fitnessCase) * static_cast<std::size_t>(variables) +
                                    static_cast<std::size_t>(variable)];
    }
    double target(std::int32_t fitnessCase) const {
        return trainingCases.targets[static_cast<std::size_t>(fitnessCase)];
    }
    // The weight of a training case in the weighted sums, or 1 when `Weighted` is false: 1 x t is
    // t, so that the sums are then those of unweighted cases to the last bit.
    template <bool Weighted>
    double caseWeight(std::int32_t fitnessCase) const {
        if constexpr (Weighted) return trainingCases.weights[static_cast<std::size_t>(fitnessCase)];
        return 1.0;
    }
    bool operator==(const TrainingData&) const = default;
};

// How values become fitness, and how the genes' values are linked.
struct FitnessRule {
    double absoluteError = 0;
    std::int32_t perCaseCeiling = 0;
    std::int32_t maximumFitness = 0;  // perCaseCeiling * caseCount
    Measure measure = Measure::absolute;
    const Primitive* linking = nullptr;  // links the genes' values, left to right
    bool linkBySum = true;               // the link is "+", a sum with no check
    bool linearScaling = false;          // predictions a + b x value (see LinearScaling)
    double parsimony = 0;                // see tournamentOwners
    // Selection, elitism, the run's best and its parsimony compare the training RMSE of the
    // predictions (weighted, with weights) as a double, lower better, instead of the fitness;
    // the fitness is still computed and reported.
    bool scoreByError = false;
    bool operator==(const FitnessRule&) const = default;
};

// Selection and the operators: how many individuals, pairs or points each acts on per generation.
struct OperatorRates {
    Selection selection = Selection::roulette;
    std::int32_t tournamentSize = 0;
    std::int32_t rouletteSlots = 0;  // selection_slots * population
    std::int32_t mutationPoints = 0;
    std::int32_t rootTranspositions = 0;
    std::int32_t insertionTranspositions = 0;
    std::int32_t geneTranspositions = 0;
    std::int32_t onePointPairs = 0;
    std::int32_t geneRecombinationPairs = 0;
    std::vector<std::int32_t> rootTransposonLengths;
    std::vector<std::int32_t> insertionTransposonLengths;
    std::int32_t longestInsertion = 0;
    std::int32_t inversions = 0;       // individuals whose head segment is reversed
    std::int32_t dcInversions = 0;     // with constants only
    std::int32_t dcTranspositions = 0;
    std::int32_t constantMutations = 0;
    // Without constants, mutation points in tails draw another terminal (there are two or more;
    // with constants tails always mutate).
    bool mutateTails = false;
    bool operator==(const OperatorRates&) const = default;
};

// Everything an experiment needs, checked and derived once from a configuration, in parts that
// are each resolved by a step of their own. `config` is the configuration as it was given.
struct Settings : GeneLayout, ConstantGrid, TrainingData, FitnessRule, OperatorRates {
    ExperimentConfig config;
    SymbolTable symbols;

    std::int32_t runs = 0;
    std::int32_t generations = 0;
    std::int32_t population = 0;
    std::int32_t maxRegenerations = 0;
    double reciprocalPopulation = 0;  // the double nearest 1 / population
    double reciprocalRuns = 0;        // the double nearest 1 / runs
    std::int64_t geneCacheBytes = 0;  // cacheMib in bytes
    // The model evaluations a run may use, 0 for no limit: every individual scored counts one, and
    // so does every evaluation of a model on the training cases while its constants are fitted
    // (residuals, derivatives, errors). A run ends before a generation that would go past it.
    std::int64_t maxEvaluations = 0;
    // A run ends after the first generation whose best individual is exact: the weighted mean of
    // its squared errors (of its scaled predictions, under linear scaling) at most
    // exactSquaredError, (exactRelativeError x the targets' weighted standard deviation)^2.
    bool stopWhenExact = false;
    double exactSquaredError = 0;
    // Each run draws from a generator seeded for it alone, with runSeedOf(seed, run), instead of
    // going on with the draws of the run before: the runs of a seed can then run side by side.
    bool independentRuns = false;
    // Scored by error, two training errors count as equal when they differ by at most
    // equalErrorShare of the larger or by at most this: exactRelativeError x the targets' spread,
    // below which every error is exact. Differences of rounding then decide nothing, so that the
    // unit of the targets does not change the course of a run.
    double equalErrorFloor = 0;
    bool wideSampler = false;         // sampler = "wide"
    bool operator==(const Settings&) const = default;
};

// The largest upper bound a draw may have: the generator's raw numbers stop at 32767.
inline constexpr std::int64_t largestDrawBound = 32767;
// With the wide sampler, the most positions a population may have (population x chromosome
// length): 64 MiB of codes.
inline constexpr std::int64_t mostWidePositions = std::int64_t{1} << 24;
// The most fresh populations a run draws at generation 0 before it counts as extinct.
inline constexpr std::int64_t mostRegenerations = 10000;
// The most cells the level grids of a population may have (population x genes x levels x
// slots): about 150 MiB with their values.
inline constexpr std::int64_t mostGridCells = std::int64_t{1} << 24;
// The most case sums a population may have (population x cases): 1 GiB of them.
inline constexpr std::int64_t mostCaseSums = std::int64_t{1} << 27;
// The most head/tail positions mutation may draw in a generation.
inline constexpr std::int64_t mostMutationPoints = std::int64_t{1} << 20;
// The most random numerical constants a gene may have: its Dc cells are written as the digits
// 0 to 9.
inline constexpr std::int64_t mostConstants = 10;
// The largest budget of model evaluations a run may be given: a count every double holds exactly.
inline constexpr std::int64_t mostEvaluations = std::int64_t{1} << 53;
// How close to the targets, relative to their spread, a model counts as exact.
inline constexpr double exactRelativeError = 1e-10;
// Scored by error: the share of the larger error within which two errors count as equal.
inline constexpr double equalErrorShare = 1e-10;
// An allowance of evaluations that sets no limit.
inline constexpr std::uint64_t unlimitedEvaluations = std::numeric_limits<std::uint64_t>::max();
// The largest budget of remembered gene values, in MiB.
inline constexpr std::int64_t largestCacheMib = 1 << 20;

// The seed of run `run` of the experiment of seed `seed` when its runs are independent: the low
// 32 bits of SplitMix64's mix of seed x 2^32 + run.
inline std::uint32_t runSeedOf(std::uint32_t seed, std::int32_t run) {
    std::uint64_t z = (std::uint64_t{seed} << 32 | static_cast<std::uint32_t>(run)) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// Named starting points of a configuration, to which a configuration file and settings apply:
// "fixed", the fixed experiment (every default), and "regression", made for fitting data
// (problems/README.md says how it was chosen). Nothing for another name.
inline constexpr std::string_view presetNames[] = {"fixed", "regression"};
std::optional<ExperimentConfig> presetConfig(std::string_view name);

// Checks a configuration and derives its settings; throws ConfigError naming the key and the
// bound when the experiment could not run as configured.
Settings resolveConfig(const ExperimentConfig& config);

// The settings of the fixed experiment, derived once.
const Settings& defaultSettings();

// The shape of the fixed experiment's chromosomes and cases, for the loops that are compiled
// for it with its sizes as constants (they give the same results as the general loops).
struct FixedShape {
    std::int32_t genes = 4;
    std::int32_t head = 5;
    std::int32_t geneLength = 11;
    std::int32_t functions = 4;
    std::int32_t terminals = 1;
    std::int32_t cases = 10;
    constexpr std::int32_t rowCells() const { return genes * geneLength; }
};
inline constexpr FixedShape fixedShape{};

// Whether settings have the fixed shape.
inline bool hasFixedShape(const Settings& settings) {
    return settings.constants == 0 && settings.linkBySum && !settings.linearScaling && measureKind(settings.measure).byWholeParts && settings.genes == fixedShape.genes &&
           settings.head == fixedShape.head &&
           settings.geneLength == fixedShape.geneLength && settings.symbols.functions == fixedShape.functions &&
           settings.symbols.terminals == fixedShape.terminals && settings.caseCount == fixedShape.cases;
}

}  // namespace gep
