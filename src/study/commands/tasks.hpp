#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "study/analysis/records.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

// One experiment of a study: a seed under one of the study's settings.
struct Task {
    std::size_t settings = 0;  // which of the study's settings
    std::uint32_t seed = 0;
    // With independent runs, in this process's threads: only this run of the seed (runSeed).
    std::int32_t run = -1;
};

// Whether this process hands out work and writes the outputs: always, unless it is one of the
// other processes of an MPI run.
bool leadsTheStudy();

// Whether this run is spread over the processes of an MPI run.
bool distributed();

// The processes of this run: those of the MPI run, or 1.
int processCount();

// Starts and ends MPI when the tool runs under mpirun (a no-op otherwise, and when the tool is
// built without MPI). `start` takes main's arguments.
void startProcesses(int& argc, char**& argv);
void endProcesses();

// Called in the leading process with the number of tasks done so far: now and then while they
// run, and once more with all of them at the end.
using ProgressReport = std::function<void(std::uint64_t done)>;

// Runs every task and calls `finished` in the leading process for each, in any order, with its
// records (formulas left out); when `finished` returns false, no further task is started or
// reported (those already running end unreported). Within one process the work is spread over
// `jobs` threads; under mpirun the leader hands the tasks out to the other processes one at a
// time, as they ask, so that slow settings leave nobody idle, and runs tasks of its own in a
// thread meanwhile (every process works one task at a time). Every process must pass the same
// settings; only the leader's tasks count. Returns false, in every process, when records came
// back damaged.
// With `keepArchives`, in this process's threads, each run's record keeps its archive of
// models (over MPI, records travel without them).
bool runTasks(const std::vector<Task>& tasks, const std::vector<const Settings*>& settings, unsigned jobs,
              const std::function<bool(std::size_t task, SeedRecord&& record)>& finished,
              const ProgressReport& progress = {}, bool keepArchives = false);

// The same in this process's threads only, never over MPI (for a caller that is not the tool).
// When `stops.cancelled` becomes true, every experiment stops at its next generation and nothing
// more is reported; when `stops.enough` does, every experiment ends its run and is reported, and
// every seed not yet started reports generation 0 of its first run only (a task of one run that
// is not the first of its seed reports no run). An exception of a worker
// (memory that ran out) stops the others and is thrown here once all of them have ended.
bool runInThreads(const std::vector<Task>& tasks, const std::vector<const Settings*>& settings, unsigned jobs,
                  const std::function<bool(std::size_t task, SeedRecord&& record)>& finished,
                  const ProgressReport& progress = {}, const SeedStops& stops = {});

// A progress bar on `terminal` for `count` tasks ("[####......] 12/60 seeds, about 20 s left"),
// each line written over the last and the last one cleared away.
ProgressReport progressBar(std::ostream& terminal, std::uint64_t count, const std::string& unit);

// The progress line `text` as written over the previous one (`shown` characters long), padded to
// cover it; the last one is cleared away.
std::string progressLine(const std::string& text, std::size_t& shown, bool last);

// When the leader gives up before handing out any work (an output it cannot write, a journal of
// another sweep), it lets the other processes of an MPI run go; a no-op otherwise. Returns
// `status`.
int releaseProcesses(int status);

}  // namespace gep::study
