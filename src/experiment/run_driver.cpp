#include "experiment/run_driver.hpp"

#include <algorithm>
#include <istream>
#include <memory>
#include <ostream>

#include "experiment/report.hpp"
#include "population/chromosome_text.hpp"

namespace gep {

void scoreGeneration(const Settings& settings, ExperimentState& state) {
    decodePopulation(settings, state.population, state.expressions, state.values);
    evaluatePopulation(settings, state.expressions, state.values, state.evaluation);
    scoreFitness(settings, state.evaluation, state.scores);
}

void scoreGenerationFast(const Settings& settings, ExperimentState& state) {
    if (scorePopulationFromCache(settings, state.geneValues, state.population, state.evaluation, state.scores)) return;
    regenerateSymbols(settings, state.population);
    scoreGeneration(settings, state);
}

namespace {

// The literal steps: every character and grid is current after scoring.
struct LiteralSteps {
    static void score(const Settings& settings, ExperimentState& state) { scoreGeneration(settings, state); }
    static void prepareSolution(const Settings&, ExperimentState&) {}
    static void afterOperators(const Settings& settings, ExperimentState& state) {
        regenerateSymbols(settings, state.population);
    }
};

// The fast path: characters are rebuilt only for the best row, which is recorded and reported,
// and the grids only for the solution that is printed.
struct FastSteps {
    static void score(const Settings& settings, ExperimentState& state) {
        scoreGenerationFast(settings, state);
        regenerateRow(settings, state.population, state.scores.bestIndex);
    }
    static void prepareSolution(const Settings& settings, ExperimentState& state) {
        decodeIndividual(settings, state.population, state.scores.bestIndex, state.expressions, state.values);
    }
    static void afterOperators(const Settings&, ExperimentState&) {}
};

enum class RunEnd { finished, declined, cancelled };

template <typename Steps>
struct Driver {
    const Settings& settings;
    const ExperimentIo& io;
    const ExperimentOptions& options;
    ExperimentState& state;
    ReportFile& report;
    const std::string& fileName;
    bool solutionReported = false;
    // The best individual of the current run.
    std::int32_t runBest = -1;
    std::int32_t runBestGeneration = 0;
    std::vector<Symbol> runBestChromosome = std::vector<Symbol>(static_cast<std::size_t>(settings.chromosomeLength));
    std::vector<SymbolCode> runBestCodes = std::vector<SymbolCode>(static_cast<std::size_t>(settings.chromosomeLength));

    void newPopulation() {
        if (options.results.kind != ResultsFile::Kind::none) probeResultsFile(fileName, io.out);
        initPopulation(settings, state.population, state.generator);
    }

    bool goOn() {
        if (options.answer) return !answerDeclines(*options.answer);
        return askToContinue(io.console, io.out);
    }

    GenerationReport passReport(std::int32_t runIndex, std::int32_t generation) const {
        const auto& status = state.evaluation.status;
        return {runIndex,
                generation,
                state.scores.bestFitness,
                state.scores.bestIndex,
                averageFitness(settings, state.scores),
                static_cast<std::int32_t>(std::count(status.begin(), status.end(), statusValid)),
                state.population.symbolRow(state.scores.bestIndex),
                state.population.codeRow(state.scores.bestIndex),
                state.scores.fitness,
                state.generator.drawn};
    }

    void noteRunBest(std::int32_t generation) {
        if (state.scores.bestFitness <= runBest) return;
        runBest = state.scores.bestFitness;
        runBestGeneration = generation;
        const auto best = state.population.symbolRow(state.scores.bestIndex);
        std::copy(best.begin(), best.end(), runBestChromosome.begin());
        const auto codes = state.population.codeRow(state.scores.bestIndex);
        std::copy(codes.begin(), codes.end(), runBestCodes.begin());
    }

    // One run of up to the configured generations; returns whether the user asked to stop.
    RunEnd run(std::int32_t runIndex) {
        const ExperimentObserver* observer = options.observer;
        if (observer && observer->runStarted) observer->runStarted(runIndex);
        clearPopulation(state.population);
        newPopulation();
        clearGenerationRecord(state.record);
        runBest = -1;
        std::int32_t generation = 0;
        std::int32_t generationsSelected = 0;
        std::int32_t regenerations = 0;
        bool extinct = false;
        while (generation < settings.generations) {
            if (options.cancelled && options.cancelled->load(std::memory_order_relaxed)) return RunEnd::cancelled;
            transferElite(settings, generation, state.record, state.population);
            Steps::score(settings, state);
            noteRunBest(generation);
            if (observer && observer->generationScored) observer->generationScored(passReport(runIndex, generation));

            if (state.scores.bestSolves && !solutionReported) {
                solutionReported = true;
                Steps::prepareSolution(settings, state);
                if (observer && observer->solutionFound) observer->solutionFound(passReport(runIndex, generation));
                writeSolution(report, settings, state.expressions, state.values, state.scores.bestIndex,
                              settings.constants > 0
                                  ? chromosomeText(settings, state.population.codeRow(state.scores.bestIndex))
                                  : std::string());
                if (!goOn()) return RunEnd::declined;
            }

            state.averageFitness = selectPopulation(settings, generation, state.scores, state.population,
                                                    state.record, state.selection, state.generator);
            if (state.averageFitness > 0) {
                applyOperators(settings, state.population, state.operators, state.generator);
                Steps::afterOperators(settings, state);
                ++generation;
                ++generationsSelected;
            } else if (generation > 0 || regenerations == settings.maxRegenerations) {
                // Extinction; at generation 0 also when no fresh population scored anything.
                writeExtinction(report);
                extinct = true;
                generation = settings.generations;
            } else {
                ++regenerations;
                newPopulation();
            }
        }
        if (observer && observer->runEnded) {
            observer->runEnded({runIndex, firstPerfectGeneration(settings, state.record), generationsSelected, extinct,
                                regenerations, runBest, runBestGeneration, runBestChromosome, runBestCodes,
                                state.generator.drawn});
        }
        return RunEnd::finished;
    }

    bool succeeded() const { return firstPerfectGeneration(settings, state.record).has_value(); }
};

int finish(const ReportFile& report, const std::string& fileName, const ExperimentIo& io, int status) {
    if (!report.writeFailed) return status;
    io.errors << "Error: the results could not be written to " << fileName << ".\n";
    io.errors.flush();
    return status == exitCompleted ? exitResultsNotWritten : status;
}

template <typename Steps>
int runWith(const Settings& settings, std::uint32_t seed, const ExperimentIo& io, const ExperimentOptions& options) {
    auto state = std::make_unique<ExperimentState>(settings);
    state->generator.sampler = options.sampler;
    state->generator.target = options.simdTarget.value_or(bestSimdTarget());
    state->geneValues.target = state->generator.target;
    seedRandom(state->generator, seed);
    state->generator.callLog = options.randomCallLog;

    const bool withFile = options.results.kind != ResultsFile::Kind::none;
    const std::string fileName = options.results.kind == ResultsFile::Kind::ask ? askFileName(io.console, io.out)
                                                                                 : options.results.name;
    ReportFile report;
    if (withFile) openReportFile(report, fileName, io.out);
    writeHeader(report, settings);

    Driver<Steps> driver{settings, io, options, *state, report, fileName};
    std::int32_t successCount = 0;
    for (std::int32_t runIndex = 0; runIndex < settings.runs; ++runIndex) {
        announceRun(io.out, runIndex);
        const RunEnd end = driver.run(runIndex);
        if (end != RunEnd::finished) {
            closeReportFile(report);
            return finish(report, fileName, io, exitDeclined);
        }
        if (driver.succeeded()) ++successCount;
    }

    writeSuccessRate(report, successCount * settings.reciprocalRuns);
    closeReportFile(report);
    return finish(report, fileName, io, exitCompleted);
}

}  // namespace

int runExperiment(std::uint32_t seed, const ExperimentIo& io, const ExperimentOptions& options) {
    const Settings& settings = options.settings ? *options.settings : defaultSettings();
    return options.path == ExecutionPath::fast ? runWith<FastSteps>(settings, seed, io, options)
                                               : runWith<LiteralSteps>(settings, seed, io, options);
}

}  // namespace gep
