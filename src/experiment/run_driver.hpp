#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <optional>
#include <span>
#include <string>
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

inline constexpr int exitCompleted = 0;
inline constexpr int exitDeclined = 1;
inline constexpr int exitResultsNotWritten = 2;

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
    std::span<const Symbol> bestChromosome;
    std::span<const SymbolCode> bestCodes;  // the same row as codes, constants included
    std::span<const std::int32_t> fitness;  // every individual's
    std::uint64_t draws = 0;                // raw numbers drawn since seeding, up to this scoring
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
    std::span<const Symbol> bestChromosome;
    std::span<const SymbolCode> bestCodes;
    std::uint64_t draws = 0;  // raw numbers drawn since seeding, up to the end of the run
};

// Optional hooks for tools and tests that watch an experiment; the program itself passes none.
// Watching changes nothing of what runs.
struct ExperimentObserver {
    std::function<void(std::int32_t run)> runStarted;
    std::function<void(const GenerationReport&)> generationScored;
    // The first perfect individual of the experiment, before the question.
    std::function<void(const GenerationReport&)> solutionFound;
    std::function<void(const RunReport&)> runEnded;
};

// How a generation is scored, chosen once per experiment; selection and the operators, which
// rewrite rows in place, are the same on both. `literal` is the reference: it decodes every gene
// into its level grids, evaluates and scores them, and rebuilds the character array after every
// generation; `fast` looks genes up in the gene-value cache and rebuilds characters only where
// they are read. Both give the same experiment, byte for byte.
enum class ExecutionPath { literal, fast };

// How tests print a path.
inline std::ostream& operator<<(std::ostream& out, ExecutionPath path) {
    return out << (path == ExecutionPath::fast ? "fast" : "literal");
}

// Where the results file comes from: asked for on the console, named, or none at all (nothing
// is asked, written or reported about it).
struct ResultsFile {
    enum class Kind { ask, named, none };
    Kind kind = Kind::ask;
    std::string name;

    static ResultsFile ask() { return {}; }
    static ResultsFile named(std::string fileName) { return {Kind::named, std::move(fileName)}; }
    static ResultsFile none() { return {Kind::none, {}}; }
};

struct ExperimentOptions {
    // The experiment's settings; the fixed experiment when not set. They must outlive the call.
    const Settings* settings = nullptr;
    ExecutionPath path = ExecutionPath::fast;
    const ExperimentObserver* observer = nullptr;
    ResultsFile results;
    // The answer to use instead of asking whether to go on after the first solution.
    std::optional<char> answer;
    // When set, receives the bounds of every randomInRange call that draws, in order.
    std::vector<std::pair<std::int32_t, std::int32_t>>* randomCallLog = nullptr;
    // How the raw numbers are produced and tested (the best target of the machine when not
    // set); every choice gives the same experiment.
    Sampler sampler = Sampler::buffered;
    std::optional<SimdTarget> simdTarget;
    // When set, read before every generation pass: once true, the experiment stops there, its
    // current run unreported (a caller that was asked to stop, such as an interrupted fit).
    const std::atomic<bool>* cancelled = nullptr;
};

// The console and the error stream of one experiment.
struct ExperimentIo {
    std::istream& console;
    std::ostream& out;
    std::ostream& errors;
};

// Decodes, evaluates and scores the whole population: the literal steps.
void scoreGeneration(const Settings& settings, ExperimentState& state);

// The same statuses, case sums and scores from the gene-value cache (the grids and the gene
// results are not written). Falls back on scoreGeneration for a population outside the cache.
void scoreGenerationFast(const Settings& settings, ExperimentState& state);

// Runs the whole experiment with the generator seeded with `seed`, and returns the exit status:
// 0 when all runs are done, 1 when the user declines to go on after the first solution, 2 when
// the results file could not be written after it was opened.
int runExperiment(std::uint32_t seed, const ExperimentIo& io, const ExperimentOptions& options = {});

}  // namespace gep
