/*
 * Runs the evolution of one seed and gathers what its runs leave into a SeedRecord. runSeed hands
 * evolve a set of callbacks that share its local variables: the start of a run resets them, each
 * scored pass fills them, and the end of the run moves them into the record, so the runs of one
 * call must follow one another. Runs made one at a time are joined into a seed's record by addRun.
 * The remaining functions estimate a record's memory and score a single chromosome.
 */
#include "study/analysis/records.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "evolution/refine.hpp"
#include "expression/vector_math.hpp"
#include "population/chromosome_text.hpp"
#include "study/analysis/fit_metrics.hpp"
#include "study/analysis/chromosome.hpp"

namespace gep::study {

// Gives nullptr when nothing is resumed, the run is outside the list or it has no earlier part.
// The pointer leads into the list of `stops`, so it is good only while that list stands unchanged.
const RunSoFar* runSoFar(const SeedStops& stops, std::int32_t run) {
    if (!stops.resume || run < 0 || static_cast<std::size_t>(run) >= stops.resume->size()) return nullptr;
    const std::optional<RunSoFar>& before = (*stops.resume)[static_cast<std::size_t>(run)];
    return before ? &*before : nullptr;
}

// Every list gets its full size here, since addRun and the callbacks of runSeed write by index and
// do not grow them.
SeedRecord emptySeedRecord(std::uint32_t seed, const Settings& settings, bool oneRun) {
    const auto generations = static_cast<std::size_t>(settings.generations);
    SeedRecord record;
    record.seed = seed;
    record.runs.resize(oneRun ? 1 : static_cast<std::size_t>(settings.runs));
    record.bestFitnessSum.assign(generations, 0.0);
    record.averageFitnessSum.assign(generations, 0.0);
    record.runsReaching.assign(generations, 0);
    return record;
}

// `runRecord` must hold a single run, at place 0, and cover as many generations as the seed's
// record. Call it once per run: the run's place is overwritten, but the sums would count it twice.
void addRun(SeedRecord& seedRecord, SeedRecord&& runRecord, std::int32_t run) {
    seedRecord.runs[static_cast<std::size_t>(run)] = std::move(runRecord.runs.front());
    for (std::size_t g = 0; g < seedRecord.bestFitnessSum.size(); ++g) {
        seedRecord.bestFitnessSum[g] += runRecord.bestFitnessSum[g];
        seedRecord.averageFitnessSum[g] += runRecord.averageFitnessSum[g];
        seedRecord.runsReaching[g] += runRecord.runsReaching[g];
    }
}

namespace {

// Offers every scored individual of a generation to the run's archive.
void archiveGeneration(const Settings& settings, const ErrorTolerance& tolerance, const GenerationReport& pass,
                       ModelArchive& archive) {
    const Population& population = *pass.population;
    for (std::int32_t individual = 0; individual < population.rows; ++individual) {
        const double error = pass.errors[static_cast<std::size_t>(individual)];
        const auto row = population.codeRow(individual);
        const std::int32_t complexity = modelComplexity(settings, row);
        // Asked before the model is built, so that only individuals the archive would take are
        // copied out.
        if (!entersArchive(archive, complexity, error, tolerance)) continue;
        ArchivedModel model;
        // The row becomes a chromosome of its own, with the population's table of constants at
        // hand, because the archive is kept beyond this generation.
        rowOnItsOwn(settings, row, population.refined, model.model);
        if (settings.linearScaling) model.scaling = pass.scalings[static_cast<std::size_t>(individual)];
        model.complexity = complexity;
        model.error = error;
        offerToArchive(archive, std::move(model), tolerance);
    }
}

// The median of `values` (the mean of the two middle ones for an even count); NaN counts as
// infinite.
template <typename Value>
double medianOf(std::span<const Value> given) {
    // A copy, because finding the median reorders the values. `given` must not be empty, which the
    // callers check.
    std::vector<double> values(given.begin(), given.end());
    // NaN compares false with everything and would break the ordering that std::nth_element needs.
    for (double& value : values) value = std::isnan(value) ? HUGE_VAL : value;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) return *middle;
    // The values before the middle are no larger than it but unsorted, so the lower of the two
    // middle ones is their maximum. For 4, 1, 3, 2 the middle is 3 and the maximum before it 2,
    // giving 2.5.
    return (*std::max_element(values.begin(), middle) + *middle) / 2;
}

// What a fit's history keeps of a generation's last pass.
GenerationPoint generationPoint(const Settings& settings, const GenerationReport& pass, double seconds) {
    GenerationPoint point;
    point.generation = pass.generation;
    point.bestFitness = pass.bestFitness;
    point.medianFitness = pass.fitness.empty() ? 0 : medianOf(pass.fitness);
    if (settings.scoreByError && !pass.errors.empty()) {
        point.bestError = pass.errors[static_cast<std::size_t>(pass.bestIndex)];
        point.medianError = medianOf(pass.errors);
    }
    if (pass.best) point.bestComplexity = modelComplexity(settings, *pass.best);
    point.evaluations = pass.evaluations;
    point.seconds = seconds;
    return point;
}

}  // namespace

// A negative `onlyRun` means all the runs of the settings. Otherwise just that run is made, and
// its record sits at place 0, as addRun expects.
SeedRecord runSeed(std::uint32_t seed, const Settings& settings, const SeedStops& stops, std::int32_t onlyRun) {
    const auto generations = static_cast<std::size_t>(settings.generations);
    SeedRecord record = emptySeedRecord(seed, settings, onlyRun >= 0);
    // The current run's last pass of each generation (generation 0 may be passed several times).
    PerGeneration best(generations), average(generations);
    ModelArchive archive;
    std::vector<GenerationPoint> history;
    auto runStart = std::chrono::steady_clock::now();
    const ErrorTolerance tolerance = errorTolerance(settings);
    std::int32_t generationsBefore = 0;
    ExperimentObserver observer;
    observer.runStarted = [&](std::int32_t run) {
        // Emptied so that a run that stops early does not add the generations of the run before it
        // to the sums.
        std::fill(best.begin(), best.end(), std::nullopt);
        std::fill(average.begin(), average.end(), std::nullopt);
        archive.clear();
        history.clear();
        runStart = std::chrono::steady_clock::now();
        generationsBefore = 0;
        if (const RunSoFar* before = runSoFar(stops, run)) {
            if (stops.keepArchives) archive = before->archive;
            if (stops.keepHistory) history = before->history;
            generationsBefore = before->generations;
            // Its seconds go on from those of its earlier part.
            if (!before->history.empty()) {
                // If the earlier part took 12.5 seconds, the start moves 12.5 seconds into the
                // past and the next point reads 12.5 plus the new time.
                runStart -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(before->history.back().seconds));
            }
        }
    };
    observer.generationScored = [&](const GenerationReport& pass) {
        // Overwritten by each further pass of the same generation, and added to the sums only when
        // the run ends, so a generation counts once however often it is passed.
        best[static_cast<std::size_t>(pass.generation)] = pass.bestFitness;
        average[static_cast<std::size_t>(pass.generation)] = pass.averageFitness;
        if (stops.keepArchives && settings.scoreByError && pass.population) archiveGeneration(settings, tolerance, pass, archive);
        if (stops.keepHistory) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
            // A repeated pass replaces its generation's point instead of adding a second one.
            if (!history.empty() && history.back().generation == pass.generation) history.pop_back();
            history.push_back(generationPoint(settings, pass, seconds));
        }
    };
    observer.runEnded = [&](const RunReport& run) {
        RunRecord& runRecord = record.runs[onlyRun >= 0 ? 0 : static_cast<std::size_t>(run.run)];
        runRecord.firstSuccess = run.firstSuccess;
        runRecord.bestFitness = run.bestFitness;
        runRecord.bestGeneration = run.bestGeneration;
        runRecord.best = *run.best;
        runRecord.evaluations = run.evaluations;
        runRecord.unscored = run.neverScored;
        if (settings.linearScaling) runRecord.bestScaling = run.bestScaling;
        runRecord.archive = std::move(archive);
        // A moved-from vector is left in an unspecified state; clearing makes it surely empty.
        archive.clear();
        runRecord.history = std::move(history);
        history.clear();
        // The same flag is given to evolve below, so one solution can end the remaining work when
        // that was asked for.
        if (stops.enough && stops.enoughAfterASolution && run.firstSuccess) *stops.enough = true;
        if (!settings.testCases.targets.empty()) {
            runRecord.tested = true;
            // Needs `best` and `bestScaling` set above. Passing the run's own scaling keeps the
            // test measuring the model as it was trained.
            const auto metrics = fitMetrics(settings, runRecord.best, settings.testCases, runRecord.bestScaling);
            // Stays empty when the model cannot be evaluated or R² has no value; `tested` tells
            // these cases from having no test cases.
            runRecord.testR2 = metrics ? metrics->r2 : std::nullopt;
        }
        runRecord.generations = generationsBefore;
        for (std::size_t g = 0; g < generations; ++g) {
            if (!best[g]) continue;
            // Generations count from 0: with 40 done before and 59 the last scored here, the run
            // has 60. Only generations scored in this call enter the sums.
            runRecord.generations = std::max(runRecord.generations, static_cast<std::int32_t>(g) + 1);
            record.bestFitnessSum[g] += *best[g];
            record.averageFitnessSum[g] += *average[g];
            ++record.runsReaching[g];
        }
    };
    EvolutionOptions options;
    options.cancelled = stops.cancelled;
    options.enough = stops.enough;
    options.cacheShares = stops.threads;
    options.refineConstants = refineConstants;
    options.vectorRules = vectorRuleOf;
    if (stops.resume) {
        options.resume = [&](std::int32_t run) {
            // The same lookup as in runStarted, so the state evolve goes on from and the history
            // and archive restored there belong to the same earlier part.
            const RunSoFar* before = runSoFar(stops, run);
            return before ? &before->state : nullptr;
        };
    }
    if (stops.keepState) options.ended = [&](RunState&& state) { stops.keepState(state.run, std::move(state)); };
    if (onlyRun >= 0) {
        options.firstRun = onlyRun;
        options.runCount = 1;
    }
    // The callbacks refer to the local variables above, so the record is complete only once this
    // returns.
    evolve(seed, settings, observer, options);
    return record;
}

std::uint64_t recordBytes(const Settings& settings) {
    // A run: its record, its best chromosome and a formula of about its length; a generation:
    // three sums.
    const std::uint64_t perRun = sizeof(RunRecord) + 2 * static_cast<std::uint64_t>(settings.chromosomeLength) + 64;
    // An estimate that leaves out archives and histories. With chromosomes of 100 symbols a run
    // adds 2 * 100 + 64 = 264 bytes to its RunRecord. The counts are widened to 64 bits before
    // multiplying, so large settings do not overflow.
    return sizeof(SeedRecord) + static_cast<std::uint64_t>(settings.runs) * perRun +
           static_cast<std::uint64_t>(settings.generations) * (2 * sizeof(double) + sizeof(std::int32_t));
}

// Overwrites the population of `state`, whose rows must be as long as the chromosome.
std::int32_t scoreChromosome(const Settings& settings, ExperimentState& state, const Chromosome& row) {
    // The chromosome in every row, scored as a generation is; its fitted constants are the
    // population's table.
    for (std::int32_t individual = 0; individual < state.population.rows; ++individual) {
        std::copy(row.codes.begin(), row.codes.end(), state.population.codeRow(individual).begin());
    }
    state.population.refined = row.constants;
    if (settings.scoreByError) state.geneValues.evaluator.vectorRules = vectorRuleOf;
    scoreGenerationFast(settings, state);
    // All rows are the same chromosome, so the first one's fitness stands for it.
    return state.scores.fitness[0];
}

}  // namespace gep::study
