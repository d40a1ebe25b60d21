#pragma once

#include <span>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "evolution/run.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

// A run as an earlier fit left it, to go on from: the engine's state, and what the run's record
// had gathered (its archive of models, its history, the generations it reached).
struct RunSoFar {
    RunState state;
    ModelArchive archive;
    std::vector<GenerationPoint> history;
    std::int32_t generations = 0;
};

// What may end experiments before their runs are done.
struct SeedStops {
    // Once true, every experiment stops at its next generation, its current run unrecorded.
    const std::atomic<bool>* cancelled = nullptr;
    // Once true, every experiment ends its current run after the generation in progress (recorded
    // as run so far) and starts no other: a budget that has run out.
    std::atomic<bool>* enough = nullptr;
    bool enoughAfterASolution = false;  // a run that succeeds sets `enough`
    // The experiments that run at once in threads of this process: the memory of remembered gene
    // values (experiment.cache_mib) is shared out among them.
    std::int32_t threads = 1;
    // Whether each run's record keeps its archive of models (RunRecord::archive), which only a
    // front needs: a batch of many seeds would otherwise hold them all until it ends.
    bool keepArchives = false;
    // Whether each run's record keeps its history of generations (RunRecord::history).
    bool keepHistory = false;
    // For a fit that may go on later: receives the state of each run as it ends, with the run's
    // index (in the worker's thread).
    std::function<void(std::int32_t run, RunState&& state)> keepState = {};
    // For a fit that goes on from an earlier one: what each run had gathered, by run (none: the
    // run starts afresh).
    const std::vector<std::optional<RunSoFar>>* resume = nullptr;
};

// The earlier part of run `run` that `stops` has a fit go on from, or none (the run starts
// afresh).
const RunSoFar* runSoFar(const SeedStops& stops, std::int32_t run);

// The whole experiment for one seed, as records (incomplete when it was cancelled; with the runs
// that never started empty, no chromosome and no generation, when it had enough). With
// independent runs and `run` at 0 or above, that run alone: a record of one run, whose sums per
// generation are that run's.
SeedRecord runSeed(std::uint32_t seed, const Settings& settings = defaultSettings(), const SeedStops& stops = {},
                   std::int32_t run = -1);

// The record of a seed none of whose runs has run yet: of all its runs, or of one.
SeedRecord emptySeedRecord(std::uint32_t seed, const Settings& settings, bool oneRun = false);

// Adds the record of one run of a seed (runSeed with `run`) to the seed's record; added in the
// order of the runs, from an empty record, they make the record of the whole experiment, to the
// bit.
void addRun(SeedRecord& seedRecord, SeedRecord&& runRecord, std::int32_t run);

// What the records of one seed take in memory, about: a batch or a sweep keeps every seed's
// records until it ends, so the total is checked before any work starts.
std::uint64_t recordBytes(const Settings& settings);
inline constexpr std::uint64_t mostRecordBytes = std::uint64_t{8} << 30;

// The fitness of one chromosome exactly as a generation scores it, with `state` (of `settings`)
// as scratch; the chromosome must be one of the settings (chromosomeError).
std::int32_t scoreChromosome(const Settings& settings, ExperimentState& state, const Chromosome& chromosome);

}  // namespace gep::study
