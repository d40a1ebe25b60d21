#include "experiment/run_driver.hpp"

#include <istream>
#include <memory>
#include <ostream>

#include "experiment/report.hpp"
#include "expression/gene_table.hpp"

namespace gep {

void scoreGeneration(ExperimentState& state) {
    decodePopulation(state.population, state.expressions, state.values);
    evaluatePopulation(state.expressions, state.values, state.evaluation);
    scoreFitness(state.evaluation, state.scores);
}

void scoreGenerationFast(ExperimentState& state) {
    if (scorePopulationFromTable(state.population, state.evaluation, state.scores)) return;
    regenerateSymbols(state.population);
    scoreGeneration(state);
}

namespace {

enum class RunEnd { finished, declined };

struct Driver {
    const ExperimentIo& io;
    const ExperimentOptions& options;
    ExperimentState& state;
    ReportFile& report;
    const std::string& fileName;
    bool solutionReported = false;

    void newPopulation() {
        if (options.withoutResultsFile) fillRandomPopulation(state.population, state.generator);
        else initPopulation(fileName, state.population, state.generator, io.out);
    }

    bool goOn() {
        if (options.answer) return !answerDeclines(*options.answer);
        return askToContinue(io.console, io.out);
    }

    template <typename Hook, typename... Arguments>
    void notify(const Hook ExperimentObserver::*hook, const Arguments&... arguments) const {
        if (options.observer && options.observer->*hook) (options.observer->*hook)(arguments...);
    }

    // One run of up to 50 generations; returns whether the user asked to stop.
    RunEnd run(std::int32_t runIndex) {
        notify(&ExperimentObserver::runStarted, runIndex);
        clearPopulation(state.population);
        newPopulation();
        clearGenerationRecord(state.record);
        std::int32_t generation = 0;
        while (generation < numberOfGenerations) {
            transferElite(generation, state.record, state.population);
            const ExperimentObserver* observer = options.observer;
            if (fast()) {
                // The fast path scores from the codes and rebuilds characters only where they
                // are read: the best row, which is recorded, or every row for an observer.
                scoreGenerationFast(state);
                if (observer) regenerateSymbols(state.population);
                else regenerateRow(state.population, state.scores.bestIndex);
            } else {
                scoreGeneration(state);
            }
            notify(&ExperimentObserver::afterScoring, state, runIndex, generation);

            if (state.scores.bestFitness == maximumFitness && !solutionReported) {
                solutionReported = true;
                if (fast()) decodeIndividual(state.population, state.scores.bestIndex, state.expressions, state.values);
                notify(&ExperimentObserver::solutionFound, state, runIndex, generation);
                writeSolution(report, state.expressions, state.scores.bestIndex);
                if (!goOn()) return RunEnd::declined;
            }

            state.averageFitness = selectPopulation(generation, state.scores, state.population, state.record,
                                                    state.selectionStaging, state.generator);
            notify(&ExperimentObserver::afterSelection, state, runIndex, generation);
            if (state.averageFitness > 0) {
                applyOperators(state.population, state.operatorBuffers, state.generator,
                               fast() ? StagingMode::pickedRows : StagingMode::wholeBuffer);
                if (!fast()) regenerateSymbols(state.population);
                ++generation;
            } else if (generation > 0) {
                writeExtinction(report);
                generation = numberOfGenerations;
            } else {
                newPopulation();
            }
        }
        notify(&ExperimentObserver::runEnded, state, runIndex, succeeded());
        return RunEnd::finished;
    }

    bool fast() const { return options.path == ExecutionPath::fast; }

    bool succeeded() const { return firstPerfectGeneration(state.record).has_value(); }
};

int finish(const ReportFile& report, const std::string& fileName, const ExperimentIo& io, int status) {
    if (!report.writeFailed) return status;
    io.errors << "Error: the results could not be written to " << fileName << ".\n";
    io.errors.flush();
    return status == exitCompleted ? exitResultsNotWritten : status;
}

}  // namespace

int runExperiment(std::uint32_t seed, const ExperimentIo& io, const ExperimentOptions& options) {
    auto state = std::make_unique<ExperimentState>();
    seedRandom(state->generator, seed);
    state->generator.callLog = options.randomCallLog;

    const std::string fileName = options.withoutResultsFile ? std::string()
                                 : options.resultsFile    ? *options.resultsFile
                                                          : askFileName(io.console, io.out);
    ReportFile report;
    if (!options.withoutResultsFile) openReportFile(report, fileName, io.out);
    writeHeader(report);

    Driver driver{io, options, *state, report, fileName};
    std::int32_t successCount = 0;
    for (std::int32_t runIndex = 0; runIndex < numberOfRuns; ++runIndex) {
        announceRun(io.out, runIndex);
        if (driver.run(runIndex) == RunEnd::declined) {
            closeReportFile(report);
            return finish(report, fileName, io, exitDeclined);
        }
        if (driver.succeeded()) ++successCount;
    }

    writeSuccessRate(report, successCount * 0.01);
    closeReportFile(report);
    return finish(report, fileName, io, exitCompleted);
}

}  // namespace gep
