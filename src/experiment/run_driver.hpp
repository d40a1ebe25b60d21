#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "evolution/operators.hpp"
#include "evolution/selection.hpp"
#include "expression/decode.hpp"
#include "expression/evaluate.hpp"
#include "expression/fitness.hpp"
#include "population/population.hpp"
#include "random/random.hpp"

namespace gep {

inline constexpr int exitCompleted = 0;
inline constexpr int exitDeclined = 1;
inline constexpr int exitResultsNotWritten = 2;

// Everything an experiment works on, set up once and kept until it ends.
struct ExperimentState {
    RandomGenerator generator;
    Population population;
    ExpressionGrid expressions;
    ValueGrid values;
    Evaluation evaluation;
    Scores scores;
    GenerationRecord record;
    StagingBuffer selectionStaging;
    OperatorBuffers operatorBuffers;
    double averageFitness = 0.0;
};

// Optional hooks for tools and tests that watch an experiment; the program itself passes none.
// While a hook runs, the character array holds the population as it was last scored.
struct ExperimentObserver {
    using PassHook = std::function<void(const ExperimentState&, std::int32_t run, std::int32_t generation)>;
    std::function<void(std::int32_t run)> runStarted;
    // After every generation pass has scored its population (a pass of generation 0 repeats
    // when a fresh population replaces one that scored 0 everywhere).
    PassHook afterScoring;
    // When the first perfect individual of the experiment is found, before the question.
    PassHook solutionFound;
    // After the selection step of every pass, with `averageFitness` set; selection took place
    // only when it is positive.
    PassHook afterSelection;
    std::function<void(const ExperimentState&, std::int32_t run, bool succeeded)> runEnded;
};

// How the generation steps are carried out. `literal` decodes every gene into its level grids,
// evaluates and scores them, copies whole staging arrays and rebuilds the character array
// after every generation; `fast` looks the genes up in the gene table, copies back only the
// rows that an operator changed, and rebuilds characters only where they are read. Both give
// the same experiment, byte for byte.
enum class ExecutionPath { literal, fast };

struct ExperimentOptions {
    ExecutionPath path = ExecutionPath::fast;
    const ExperimentObserver* observer = nullptr;
    // The results-file name to use instead of asking for one.
    std::optional<std::string> resultsFile;
    // Runs without a results file and without asking for one or reporting its absence.
    bool withoutResultsFile = false;
    // The answer to use instead of asking whether to go on after the first solution.
    std::optional<char> answer;
    // When set, receives the bounds of every randomInRange call that draws, in order.
    std::vector<std::pair<std::int32_t, std::int32_t>>* randomCallLog = nullptr;
};

// The console and the results file of one experiment.
struct ExperimentIo {
    std::istream& console;
    std::ostream& out;
    std::ostream& errors;
};

// Decodes, evaluates and scores the whole population.
void scoreGeneration(ExperimentState& state);

// The same results from the gene table: statuses, case sums and scores (the grids and the gene
// results are not written). Falls back on scoreGeneration for a population outside the table.
void scoreGenerationFast(ExperimentState& state);

// Runs the whole experiment with the generator seeded with `seed`, and returns the exit status:
// 0 when all runs are done, 1 when the user declines to go on after the first solution, 2 when
// the results file could not be written after it was opened.
int runExperiment(std::uint32_t seed, const ExperimentIo& io, const ExperimentOptions& options = {});

}  // namespace gep
