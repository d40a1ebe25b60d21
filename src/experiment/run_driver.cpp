/*
 * Runs one experiment by wrapping the caller's observer in one that also reports to the console
 * and the results file. The file is opened and its header written before evolve starts; evolve
 * then drives the reporting through the callbacks, which capture locals of runExperiment by
 * reference. Afterwards the file is closed before finish picks the exit status, because closing
 * can still set `writeFailed`.
 */
#include "experiment/run_driver.hpp"

#include <istream>
#include <ostream>

#include "experiment/report.hpp"
#include "population/chromosome_text.hpp"

namespace gep {

namespace {

// A write failure changes the status only of a completed experiment: 0 becomes 2, while a declined
// one keeps 1 and the message alone tells of the failure. A file that never opened leaves
// `writeFailed` false and is not reported here.
int finish(const ReportFile& report, const std::string& fileName, const ExperimentIo& io, int status) {
    if (!report.writeFailed) return status;
    io.errors << "Error: the results could not be written to " << fileName << ".\n";
    io.errors.flush();
    return status == exitCompleted ? exitResultsNotWritten : status;
}

}  // namespace

int runExperiment(std::uint32_t seed, const ExperimentIo& io, const ExperimentOptions& options) {
    const Settings& settings = options.settings ? *options.settings : defaultSettings();
    const bool withFile = options.results.kind != ResultsFile::Kind::none;
    const std::string fileName = options.results.kind == ResultsFile::Kind::ask ? askFileName(io.console, io.out)
                                                                                 : options.results.name;
    // Without a results file this stays unopened, and the report functions below then write
    // nothing.
    ReportFile report;
    if (withFile) openReportFile(report, fileName, io.out);
    writeHeader(report, settings);

    // The console and the results file watch the engine, and pass every event on to the
    // options' observer.
    static const ExperimentObserver nobody;
    const ExperimentObserver& watcher = options.observer ? *options.observer : nobody;
    ExperimentObserver console;
    console.runStarted = [&](std::int32_t run) {
        announceRun(io.out, run);
        if (watcher.runStarted) watcher.runStarted(run);
    };
    console.populationDrawn = [&](std::int32_t run) {
        // Every fresh population tries the results file again, as the program always has.
        if (withFile) probeResultsFile(fileName, io.out);
        if (watcher.populationDrawn) watcher.populationDrawn(run);
    };
    console.generationScored = watcher.generationScored;
    // The watcher is called first, but its refusal takes effect after the solution block is
    // written, so the block is reported either way. A refusal by the watcher also skips the
    // question, and a preset answer replaces it.
    console.solutionFound = [&](const GenerationReport& pass, const ExperimentState& state) {
        const bool watcherGoesOn = !watcher.solutionFound || watcher.solutionFound(pass, state);
        writeSolution(report, settings, state.expressions, state.values, pass.bestIndex,
                      settings.constants > 0 ? chromosomeText(settings, *pass.best) : std::string(),
                      pass.bestScaling);
        if (!watcherGoesOn) return false;
        if (options.answer) return !answerDeclines(*options.answer);
        return askToContinue(io.console, io.out);
    };
    console.extinct = [&](std::int32_t run) {
        writeExtinction(report);
        if (watcher.extinct) watcher.extinct(run);
    };
    console.runEnded = watcher.runEnded;

    EvolutionOptions engine;
    engine.path = options.path;
    engine.sampler = options.sampler;
    engine.simdTarget = options.simdTarget;
    engine.randomCallLog = options.randomCallLog;
    engine.refineConstants = options.refineConstants;
    engine.vectorRules = options.vectorRules;
    const EvolutionOutcome outcome = evolve(seed, settings, console, engine);
    if (outcome.end != EvolutionEnd::completed) {
        closeReportFile(report);
        return finish(report, fileName, io, exitDeclined);
    }
    writeSuccessRate(report, outcome.successes * settings.reciprocalRuns);
    closeReportFile(report);
    return finish(report, fileName, io, exitCompleted);
}

}  // namespace gep
