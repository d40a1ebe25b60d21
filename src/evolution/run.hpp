#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "evolution/operators.hpp"
#include "evolution/selection.hpp"
#include "expression/decode.hpp"
#include "expression/evaluate.hpp"
#include "expression/fitness.hpp"
#include "expression/gene_table.hpp"
#include "population/population.hpp"
#include "random/random.hpp"

namespace gep {

// Everything an experiment works on, sized by its settings once and kept until it ends.
struct ExperimentState {
    explicit ExperimentState(const Settings& settings)
        : population(settings),
          expressions(settings),
          values(settings),
          evaluation(settings),
          scores(settings),
          record(settings),
          selection(settings),
          operators(settings),
          geneValues(settings) {}

    RandomGenerator generator;
    Population population;
    ExpressionGrid expressions;
    ValueGrid values;
    Evaluation evaluation;
    Scores scores;
    GenerationRecord record;
    SelectionBuffers selection;
    OperatorBuffers operators;
    GeneValueCache geneValues;
    double averageFitness = 0.0;
};

// What one generation pass scored, as an observer sees it (a pass of generation 0 repeats when a
// fresh population replaces one that scored 0 everywhere).
struct GenerationReport {
    std::int32_t run = 0;
    std::int32_t generation = 0;
    std::int32_t bestFitness = 0;
    std::int32_t bestIndex = 0;
    double averageFitness = 0;  // as selection computes it
    std::int32_t validCount = 0;
    const Chromosome* best = nullptr;       // the best row, on its own
    std::span<const std::int32_t> fitness;  // every individual's
    std::uint64_t draws = 0;                // raw numbers drawn since seeding, up to this scoring
    std::uint64_t evaluations = 0;          // model evaluations of the run, up to this scoring
    LinearScaling bestScaling;              // under linear scaling, the a and b of the best row
    // The whole scored population, for observers that look beyond the best: its rows, and scored
    // by error each individual's error and under linear scaling its a and b ([individual]).
    const Population* population = nullptr;
    std::span<const double> errors;
    std::span<const LinearScaling> scalings;
};

// How a run ended.
struct RunReport {
    std::int32_t run = 0;
    std::optional<std::int32_t> firstSuccess;  // the first generation that reached the maximum fitness
    std::int32_t generations = 0;              // generations that went through selection
    bool extinct = false;                      // ended by extinction, or by too many fresh populations
    std::int32_t regenerations = 0;            // fresh populations drawn at generation 0
    // The best individual the run scored, and the first generation that scored it.
    std::int32_t bestFitness = 0;
    std::int32_t bestGeneration = 0;
    const Chromosome* best = nullptr;  // on its own
    std::uint64_t draws = 0;  // raw numbers drawn since seeding, up to the end of the run
    // The evaluations of models on the training cases the run made: every individual of every
    // generation scored, and every evaluation made while constants were fitted.
    std::uint64_t evaluations = 0;
    // No individual of the run ever scored: none had a fitness above 0, or scored by error none
    // had a finite error.
    bool neverScored = false;
    // Under linear scaling, the a and b the run's best was scaled by when it was scored: its
    // predictions are a + b x its linked value (none without scaling: a 0, b 1).
    LinearScaling bestScaling;
};

// What watches an experiment: the console program's dialogue and results file, the study
// tool's records and traces, the estimator, the tests. Every hook is optional, and watching
// changes nothing of what runs.
struct ExperimentObserver {
    std::function<void(std::int32_t run)> runStarted;
    // A fresh population is about to be drawn: the first of the run, or one that replaces a
    // population that scored nothing at generation 0.
    std::function<void(std::int32_t run)> populationDrawn;
    std::function<void(const GenerationReport&)> generationScored;
    // The first perfect individual of the experiment, with its grids decoded into the state
    // (individual report.bestIndex): returns whether the experiment goes on.
    std::function<bool(const GenerationReport&, const ExperimentState&)> solutionFound;
    // A run ended by extinction (or by too many fresh populations), before it is reported.
    std::function<void(std::int32_t run)> extinct;
    std::function<void(const RunReport&)> runEnded;
};

// The best individual a run has scored so far: its fitness (-1 before its first generation),
// scored by error its error, the first generation that scored it, under linear scaling the a and
// b it was scaled by, and the chromosome on its own.
struct RunBest {
    std::int32_t fitness = -1;
    double error = HUGE_VAL;
    std::int32_t generation = 0;
    LinearScaling scaling;
    Chromosome chromosome;
};

// Where a run stands between two generations: everything it goes on from, so that a run resumed
// from its state with more generations is the run that would have had them from the start (a
// warm start). A run with independent runs draws from its own generator; with chained runs the
// resumed run goes on with its own, not with the one the run before it left.
struct RunState {
    std::int32_t run = 0;
    std::int32_t generation = 0;  // the next generation to score
    std::int32_t generationsSelected = 0;
    std::int32_t regenerations = 0;
    bool extinct = false;
    bool exact = false;  // ended by a best exact on every case (experiment.stop_when_exact)
    std::uint64_t evaluations = 0;
    RandomGenerator generator;  // its sampler, buffer and state; no replay, no call log
    Population population;      // the rows the next generation scores
    GenerationRecord record;    // of the generations so far
    double averageFitness = 0;
    RunBest best;
};

// How a generation is scored, chosen once per experiment; selection and the operators, which
// rewrite rows in place, are the same on both. `literal` is the reference: it decodes every gene
// into its level grids, evaluates and scores them; `fast` looks genes up in the gene-value cache
// and decodes only the solution it reports. Both give the same experiment, byte for byte.
enum class ExecutionPath { literal, fast };

// How tests print a path.
inline std::ostream& operator<<(std::ostream& out, ExecutionPath path) {
    return out << (path == ExecutionPath::fast ? "fast" : "literal");
}

// What fits the constants of a population before it is scored, when the settings fit them
// (refineConstants, which the study tool and the estimator link; the console program runs
// experiments without it). It stops early once `cancelled` (when set) is true, makes at most
// `allowance` evaluations of models, and returns how many it made.
using ConstantRefiner = std::uint64_t (*)(const Settings& settings, Population& population,
                                          const std::atomic<bool>* cancelled, std::uint64_t allowance);

// How the engine runs, none of which changes the experiment.
struct EvolutionOptions {
    ExecutionPath path = ExecutionPath::fast;
    // How the raw numbers are produced and tested (the best target of the machine when not
    // set); every choice gives the same experiment. Not `wide`, which the settings choose.
    Sampler sampler = Sampler::buffered;
    std::optional<SimdTarget> simdTarget;
    // When set, receives the bounds of every randomInRange call that draws, in order.
    std::vector<std::pair<std::int32_t, std::int32_t>>* randomCallLog = nullptr;
    // When set, read before every generation pass and while constants are fitted: once true,
    // the experiment stops there, its current run unreported (a caller that was asked to stop,
    // such as an interrupted fit).
    const std::atomic<bool>* cancelled = nullptr;
    // When set, read after every scored generation: once true, the current run ends there,
    // reported as run so far, and no further run starts (a budget of time that has run out).
    const std::atomic<bool>* enough = nullptr;
    // Needed by settings that fit constants.
    ConstantRefiner refineConstants = nullptr;
    // Under scoring by error, the rules that score the functions it has (vectorRuleOf, which the
    // study tool and the estimator link); the standard library's functions without it.
    VectorRuleLookup vectorRules = nullptr;
    // The experiments running at once in this process, among which the memory of remembered gene
    // values (Settings::geneCacheBytes) is shared: each has its share.
    std::int32_t cacheShares = 1;
    // With independent runs: only the runs from `firstRun` on, `runCount` of them (every run
    // when it is 0); each is the same run as in the whole experiment.
    std::int32_t firstRun = 0;
    std::int32_t runCount = 0;
    // When set, a run it gives a state for goes on from that state instead of drawing a fresh
    // population, up to the configured generations (a state beyond them is refused with
    // std::invalid_argument); a run ended by extinction or by an exact fit stays as it ended.
    std::function<const RunState*(std::int32_t run)> resume = {};
    // When set, receives the state of every run that ends (none for a run that was cancelled),
    // before the run is reported.
    std::function<void(RunState&&)> ended = {};
};

// How an experiment ended, and how many of its runs succeeded.
enum class EvolutionEnd { completed, stopped, cancelled, enough };
struct EvolutionOutcome {
    EvolutionEnd end = EvolutionEnd::completed;
    std::int32_t successes = 0;
};

// Decodes, evaluates and scores the whole population: the literal steps.
void scoreGeneration(const Settings& settings, ExperimentState& state);

// The same statuses, case sums and scores from the gene-value cache (the grids and the gene
// results are not written). Falls back on scoreGeneration for a population outside the cache.
void scoreGenerationFast(const Settings& settings, ExperimentState& state);

// The whole experiment with the generator seeded with `seed`: every run of up to the configured
// generations, fresh populations for a generation 0 that scored nothing, elitism, selection and
// the operators, reported to `observer`. It stops early when the observer declines to go on
// after the first solution, when it is cancelled, or when it has had enough. Throws
// std::invalid_argument when the settings fit constants and the options have no refiner.
EvolutionOutcome evolve(std::uint32_t seed, const Settings& settings, const ExperimentObserver& observer,
                        const EvolutionOptions& options = {});

}  // namespace gep
