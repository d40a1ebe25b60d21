/*
 * Runs the evolutionary loop on one ExperimentState that successive runs share, so each run begins
 * by clearing it or replacing it with a saved state. A pass brings in the elite, optionally fits
 * constants, scores, notes and reports the best row, then selects and applies the operators.
 * Scores and evaluation describe the rows only between scoring and selection, which is why reports
 * are made there. The loop is a template over its scoring steps, and evolve picks the literal or
 * the cached variant from the options. Cancellation and an observer's stop leave a run early;
 * other endings pass through one common report.
 */
#include "evolution/run.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace gep {

// Each call reads what the one before it wrote: decoding fills the expressions and values,
// evaluation runs them, and fitness is taken from the evaluation. The order is therefore fixed.
void scoreGeneration(const Settings& settings, ExperimentState& state) {
    decodePopulation(settings, state.population, state.expressions, state.values);
    evaluatePopulation(settings, state.expressions, state.values, state.evaluation);
    scoreFitness(settings, state.evaluation, state.scores);
}

// A true result from the cache means the evaluation and scores are filled without decoding, so
// state.expressions and state.values may still hold older rows. On false the full path computes
// everything again.
void scoreGenerationFast(const Settings& settings, ExperimentState& state) {
    if (scorePopulationFromCache(settings, state.geneValues, state.population, state.evaluation, state.scores)) return;
    scoreGeneration(settings, state);
}

namespace {

// The literal steps: every grid is current after scoring.
struct LiteralSteps {
    static void score(const Settings& settings, ExperimentState& state) { scoreGeneration(settings, state); }
    static void prepareSolution(const Settings&, ExperimentState&) {}
};

// The fast path: the grids are decoded only for the solution that is reported.
struct FastSteps {
    static void score(const Settings& settings, ExperimentState& state) { scoreGenerationFast(settings, state); }
    // Decodes the best row alone; other rows of the grids may be stale. It must run while
    // bestIndex still points at the scored row, that is before selection.
    static void prepareSolution(const Settings& settings, ExperimentState& state) {
        decodeIndividual(settings, state.population, state.scores.bestIndex, state.expressions, state.values);
    }
};

// `finished` also covers extinction, a spent budget, an exact fit and `enough`. `stopped` comes
// from solutionFound returning false, and `cancelled` from the cancel flag; both return before
// options.ended and runEnded are called.
enum class RunEnd { finished, stopped, cancelled };

// One engine serves the runs of an evolve call in turn. It holds references only, so settings,
// observer, options and state must outlive it.
template <typename Steps>
struct Engine {
    const Settings& settings;
    const ExperimentObserver& observer;
    const EvolutionOptions& options;
    ExperimentState& state;
    // Not reset between runs, so solutionFound is called at most once per engine, for the first
    // run that meets a solution.
    bool solutionReported = false;
    // The best individual of the current run.
    RunBest runBest = {-1, HUGE_VAL, 0, {}, {std::vector<SymbolCode>(static_cast<std::size_t>(settings.chromosomeLength)), {}}};
    // The best row of the pass on its own (its codes copied into the room they had).
    Chromosome passBestChromosome = {};
    std::uint64_t evaluations = 0;  // of the current run

    // The best row of the pass on its own, as observers get it.
    const Chromosome* passBest() {
        // The returned pointer is to a member that the next call overwrites, so an observer that
        // wants to keep the chromosome has to copy it.
        rowOnItsOwn(settings, state.population.codeRow(state.scores.bestIndex), state.population.refined,
                    passBestChromosome);
        return &passBestChromosome;
    }

    // Also used to replace a first generation that could not be selected from, so populationDrawn
    // can fire more than once in a run: with maxRegenerations at 3, up to four times.
    void newPopulation(std::int32_t runIndex) {
        if (observer.populationDrawn) observer.populationDrawn(runIndex);
        initPopulation(settings, state.population, state.generator);
    }

    // Valid only between scoring and selection, because the best row is read from the population
    // through bestIndex. The report points at the live population, which later steps rewrite.
    GenerationReport passReport(std::int32_t runIndex, std::int32_t generation) {
        const auto& status = state.evaluation.status;
        return {runIndex,
                generation,
                state.scores.bestFitness,
                state.scores.bestIndex,
                averageFitness(settings, state.scores),
                static_cast<std::int32_t>(std::count(status.begin(), status.end(), IndividualStatus::valid)),
                passBest(),
                state.scores.fitness,
                state.generator.drawn,
                evaluations,
                settings.linearScaling ? state.evaluation.scaling[static_cast<std::size_t>(state.scores.bestIndex)]
                                       : LinearScaling{},
                &state.population,
                state.scores.error,
                state.evaluation.scaling};
    }

    // A tie in fitness keeps the earlier generation. The starting fitness of -1 marks that nothing
    // is noted yet: a first generation whose best fitness is 0 is still taken, and when scoring by
    // error even an infinite error is.
    void noteRunBest(std::int32_t generation) {
        // Scored by error, the lowest error of the run so far; otherwise the highest fitness.
        if (settings.scoreByError ? !lowerError(settings, state.scores.bestError, runBest.error) && runBest.fitness >= 0
                                  : state.scores.bestFitness <= runBest.fitness) {
            return;
        }
        runBest.fitness = state.scores.bestFitness;
        runBest.error = state.scores.bestError;
        runBest.generation = generation;
        if (settings.linearScaling) runBest.scaling = state.evaluation.scaling[static_cast<std::size_t>(state.scores.bestIndex)];
        const auto codes = state.population.codeRow(state.scores.bestIndex);
        // The row is copied together with the refined values it uses, since its place in the
        // population is about to be reused.
        rowOnItsOwn(settings, codes, state.population.refined, runBest.chromosome);
    }

    // Takes up a run where `from` left it: its rows, its generator, its record (grown to the
    // configured generations) and its best so far.
    void takeUp(const RunState& from) {
        // The checks come before the first assignment, so a refused state leaves the engine's own
        // untouched. An equal generation is accepted: the loop then has nothing to do and the run
        // is reported as it stood.
        if (from.generation > settings.generations) {
            throw std::invalid_argument("a run resumed at generation " + std::to_string(from.generation) +
                                        " needs at least as many generations");
        }
        // The saved arrays must agree with each other as well as with the settings: a record of 20
        // generations at length 30 needs 600 codes. Only the wide sampler has to match, because
        // the others do not change the draws.
        if (from.population.rows != settings.population || from.population.length != settings.chromosomeLength ||
            from.record.length != settings.chromosomeLength || from.record.solved.size() != from.record.bestFitness.size() ||
            from.record.codes.size() != from.record.bestFitness.size() * static_cast<std::size_t>(settings.chromosomeLength) ||
            from.best.chromosome.codes.size() != runBest.chromosome.codes.size() ||
            (from.generator.sampler == Sampler::wide) != settings.wideSampler) {
            throw std::invalid_argument("a run resumed under other settings than its own");
        }
        state.population = from.population;
        // The target chosen for this call survives the copy of the saved generator. The sampler,
        // in contrast, is taken from the saved state.
        const SimdTarget target = state.generator.target;
        state.generator = from.generator;
        state.generator.target = target;
        // stateNow removes the log pointer from what it saves, so this call's log has to be
        // attached again.
        state.generator.callLog = options.randomCallLog;
        clearGenerationRecord(state.record);
        // Copies what fits in both records. With 50 saved entries and room for 80, the first 50
        // are copied and the last 30 stay cleared.
        const auto kept = std::min(from.record.bestFitness.size(), state.record.bestFitness.size());
        std::copy_n(from.record.bestFitness.begin(), kept, state.record.bestFitness.begin());
        std::copy_n(from.record.solved.begin(), kept, state.record.solved.begin());
        std::copy_n(from.record.codes.begin(), kept * static_cast<std::size_t>(settings.chromosomeLength),
                    state.record.codes.begin());
        state.averageFitness = from.averageFitness;
        runBest = from.best;
        evaluations = from.evaluations;
    }

    // Where the run stands now, for a later fit to go on from.
    RunState stateNow(std::int32_t runIndex, std::int32_t generation, std::int32_t generationsSelected,
                      std::int32_t regenerations, bool extinct, bool exact) const {
        RunState now{runIndex, generation, generationsSelected, regenerations, extinct, exact, evaluations,
                     state.generator, state.population, state.record, state.averageFitness, runBest};
        // The saved generator must not refer to this call's replay or log, which the state may
        // outlive.
        now.generator.replay = {};
        now.generator.replayPosition = 0;
        now.generator.callLog = nullptr;
        return now;
    }

    // One run of up to the configured generations, from a fresh population or from where a
    // state left it.
    RunEnd run(std::int32_t runIndex, const RunState* from) {
        if (observer.runStarted) observer.runStarted(runIndex);
        std::int32_t generation = 0;
        std::int32_t generationsSelected = 0;
        std::int32_t regenerations = 0;
        bool extinct = false;
        bool ended = false;  // by an exact fit
        if (from) {
            takeUp(*from);
            generation = from->generation;
            generationsSelected = from->generationsSelected;
            regenerations = from->regenerations;
            extinct = from->extinct;
            ended = from->exact;
        } else {
            // The rows and record may still hold the previous run, so both are cleared before use.
            clearPopulation(state.population);
            newPopulation(runIndex);
            clearGenerationRecord(state.record);
            runBest.fitness = -1;
            runBest.error = HUGE_VAL;
            runBest.scaling = {};
            evaluations = 0;
        }
        // Scoring a generation evaluates every individual; a budget leaves the rest to fitting.
        const auto scoring = static_cast<std::uint64_t>(settings.population);
        // Zero or less means no limit. With a limit of 1000, 300 rows and no fitting, three passes
        // spend 900; the 100 left cannot pay for a fourth, so the loop ends there.
        const auto budget = settings.maxEvaluations > 0 ? static_cast<std::uint64_t>(settings.maxEvaluations)
                                                        : unlimitedEvaluations;
        // A run taken up when the experiment has had enough is reported as it stood.
        const bool standing = from && options.enough && options.enough->load(std::memory_order_relaxed);
        while (!standing && !extinct && !ended && generation < settings.generations) {
            if (options.cancelled && options.cancelled->load(std::memory_order_relaxed)) return RunEnd::cancelled;
            // The budget ends the run with what the generations so far recorded.
            if (budget - evaluations < scoring) break;
            transferElite(generation, state.record, state.population);
            if (settings.fitConstants) {
                // Scoring's share is set aside first, so fitting cannot use it up. With a limit of
                // 1000, 300 spent and 300 rows, fitting gets 400. The check above keeps the
                // subtraction from going below zero, and the unlimited value is passed on
                // unchanged.
                const std::uint64_t allowance =
                    budget == unlimitedEvaluations ? unlimitedEvaluations : budget - evaluations - scoring;
                // Fitting comes before scoring because it changes constants, and the scores must
                // belong to the rows as they then stand.
                evaluations += options.refineConstants(settings, state.population, options.cancelled, allowance);
                // Fitting may have stopped partway, so the flag is read again before a partly
                // fitted population is scored.
                if (options.cancelled && options.cancelled->load(std::memory_order_relaxed)) return RunEnd::cancelled;
            }
            Steps::score(settings, state);
            // The full population is charged even when the cache supplied the scores, so the count
            // does not depend on the execution path.
            evaluations += scoring;
            // The case values are the best's predictions until the next generation is scored.
            const bool exact = settings.stopWhenExact &&
                               state.evaluation.status[static_cast<std::size_t>(state.scores.bestIndex)] ==
                                   IndividualStatus::valid &&
                               exactOnEveryCase(settings, state.evaluation.sums(state.scores.bestIndex));
            noteRunBest(generation);
            if (observer.generationScored) observer.generationScored(passReport(runIndex, generation));

            if (state.scores.bestSolves && !solutionReported) {
                solutionReported = true;
                // The observer receives the whole state, so its grids must show the solution
                // before the call.
                Steps::prepareSolution(settings, state);
                if (observer.solutionFound && !observer.solutionFound(passReport(runIndex, generation), state)) {
                    return RunEnd::stopped;
                }
            }

            state.averageFitness = selectPopulation(settings, generation, state.scores, state.population,
                                                    state.record, state.selection, state.generator);
            // Only a selectable generation advances the counter. A redrawn population is scored as
            // generation 0 again.
            if (selectable(settings, state.scores, state.averageFitness)) {
                applyOperators(settings, state.population, state.operators, state.generator);
                ++generation;
                ++generationsSelected;
            } else if (generation > 0 || regenerations == settings.maxRegenerations) {
                // Extinction; at generation 0 also when no fresh population scored anything.
                if (observer.extinct) observer.extinct(runIndex);
                extinct = true;
                // Moves the counter to the end, so the saved state of an extinct run is refused by
                // takeUp under a smaller number of generations.
                generation = settings.generations;
            } else {
                // The generator is not seeded again: the new population continues the same
                // sequence of draws.
                ++regenerations;
                newPopulation(runIndex);
            }
            // Enough, or nothing left to learn: the run ends with what the generations so far
            // recorded.
            if (options.enough && options.enough->load(std::memory_order_relaxed)) break;
            // Acted on only after selection, which is handed the record that
            // firstPerfectGeneration reads below.
            if (exact) {
                ended = true;
                break;
            }
        }
        // Each way out of the loop to here falls between passes, before an elite transfer or after
        // the operators, so a resumed run can start at the top of the loop.
        if (options.ended) options.ended(stateNow(runIndex, generation, generationsSelected, regenerations, extinct, ended));
        if (observer.runEnded) {
            // The chromosome pointer refers to runBest, which the next run overwrites. The failure
            // flag is set when no finite error was found or, scored by fitness, when the best is 0
            // or still the initial -1.
            observer.runEnded({runIndex, firstPerfectGeneration(settings, state.record), generationsSelected, extinct,
                               regenerations, runBest.fitness, runBest.generation, &runBest.chromosome,
                               state.generator.drawn, evaluations,
                               settings.scoreByError ? !std::isfinite(runBest.error) : runBest.fitness <= 0, runBest.scaling});
        }
        return RunEnd::finished;
    }
};

template <typename Steps>
EvolutionOutcome evolveWith(std::uint32_t seed, const Settings& settings, const ExperimentObserver& observer,
                            const EvolutionOptions& options) {
    // Checked once here because the loop calls the function without testing it.
    if (settings.fitConstants && !options.refineConstants) {
        throw std::invalid_argument("constants.optimise: this program cannot fit constants");
    }
    if (options.sampler == Sampler::wide) {
        throw std::invalid_argument("the wide sampler changes the draws: it is chosen by experiment.sampler");
    }
    auto state = std::make_unique<ExperimentState>(settings);
    // The wide sampler is a setting (it changes the draws); the others are how they are made.
    state->generator.sampler = settings.wideSampler ? Sampler::wide : options.sampler;
    state->generator.target = options.simdTarget.value_or(bestSimdTarget());
    state->geneValues.evaluator.target = state->generator.target;
    // Engines running side by side can split the cache budget: four shares leave a quarter each. A
    // share count below 1 is treated as 1.
    state->geneValues.budgetBytes /= static_cast<std::size_t>(std::max(options.cacheShares, 1));
    if (settings.scoreByError) state->geneValues.evaluator.vectorRules = options.vectorRules;
    // Without independent runs this is the only seeding, so each later run continues the draws of
    // the one before.
    seedRandom(state->generator, seed);
    state->generator.callLog = options.randomCallLog;

    // The sum is made in 64 bits so that a large firstRun plus runCount cannot overflow before it
    // is compared.
    if ((options.firstRun != 0 || options.runCount != 0) &&
        (!settings.independentRuns || options.firstRun < 0 || options.runCount < 0 ||
         options.firstRun + std::int64_t{options.runCount} > settings.runs)) {
        throw std::invalid_argument("a share of the runs needs experiment.independent_runs and runs of the experiment");
    }
    Engine<Steps> engine{settings, observer, options, *state};
    EvolutionOutcome outcome;
    // With firstRun 4 and runCount 3, runs 4, 5 and 6 are made. A runCount of 0 goes on to the
    // last configured run.
    const std::int32_t lastRun = options.runCount > 0 ? options.firstRun + options.runCount : settings.runs;
    for (std::int32_t runIndex = options.firstRun; runIndex < lastRun; ++runIndex) {
        // The seed depends on the run's index alone, so a share of the runs draws as it would
        // within the whole experiment. A resumed run replaces this generator with its saved one.
        if (settings.independentRuns) seedRandom(state->generator, runSeedOf(seed, runIndex));
        const RunEnd end = engine.run(runIndex, options.resume ? options.resume(runIndex) : nullptr);
        if (end == RunEnd::stopped) return {EvolutionEnd::stopped, outcome.successes};
        if (end == RunEnd::cancelled) return {EvolutionEnd::cancelled, outcome.successes};
        // Read before the next run clears the record. A run that was stopped or cancelled returns
        // above and is not counted.
        if (firstPerfectGeneration(settings, state->record)) ++outcome.successes;
        if (options.enough && options.enough->load(std::memory_order_relaxed)) {
            // The runs an earlier fit took up to here are reported as they stood.
            for (++runIndex; options.resume && runIndex < lastRun; ++runIndex) {
                // Runs with no saved state are skipped. For the others, `enough` makes run()
                // bypass its loop, so they are reported without further scoring.
                const RunState* from = options.resume(runIndex);
                if (from && engine.run(runIndex, from) == RunEnd::finished && firstPerfectGeneration(settings, state->record)) {
                    ++outcome.successes;
                }
            }
            return {EvolutionEnd::enough, outcome.successes};
        }
    }
    return outcome;
}

}  // namespace

EvolutionOutcome evolve(std::uint32_t seed, const Settings& settings, const ExperimentObserver& observer,
                        const EvolutionOptions& options) {
    return options.path == ExecutionPath::fast ? evolveWith<FastSteps>(seed, settings, observer, options)
                                               : evolveWith<LiteralSteps>(seed, settings, observer, options);
}

}  // namespace gep
