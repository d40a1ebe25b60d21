#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "evolution/run.hpp"

namespace gep {

inline constexpr int exitCompleted = 0;
inline constexpr int exitDeclined = 1;
inline constexpr int exitResultsNotWritten = 2;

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
    // Watches the experiment beside the console and the results file (a tool, a test).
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
    // Needed by settings that fit constants (the console program's fixed experiment does not).
    ConstantRefiner refineConstants = nullptr;
    // Taken by scoring by error (see EvolutionOptions).
    VectorRuleLookup vectorRules = nullptr;
};

// The console and the error stream of one experiment.
struct ExperimentIo {
    std::istream& console;
    std::ostream& out;
    std::ostream& errors;
};

// The console program's experiment: asks for the results file (unless the options name one, or
// none), writes its header, announces every run, writes the first solution and asks whether to
// go on, writes extinctions and the success rate, all around the engine's `evolve` with the
// generator seeded with `seed`. Returns the exit status: 0 when all runs are done, 1 when the
// user declines to go on after the first solution, 2 when the results file could not be written
// after it was opened.
int runExperiment(std::uint32_t seed, const ExperimentIo& io, const ExperimentOptions& options = {});

}  // namespace gep
