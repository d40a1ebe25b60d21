/*
 * Runs a list of seed tasks and passes each record to a callback, either on threads of this
 * process or, in an MPI build with more than one process, across processes. Under MPI, rank 0
 * hands out tasks on request and calls the callback, while the other ranks loop asking, running
 * and sending records back as JSON text. Both sides leave their loops through a stop message and
 * then meet in one broadcast, so every rank returns the same verdict. The MPI start must come
 * before the other calls and its end after them.
 */
#include "study/distribute.hpp"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "study/batch.hpp"
#include "study/output.hpp"

#ifdef GEP_WITH_MPI
#include <mpi.h>
#endif

namespace gep::study {

namespace {

bool runInThreads(const std::vector<Task>& tasks, const std::vector<const Settings*>& settings, unsigned jobs,
                  const std::function<bool(std::size_t, SeedRecord&&)>& finished) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex done;
    std::vector<std::thread> threads;
    // No more threads than tasks, and at least one: 8 jobs for 3 tasks give 3 threads, 0 jobs give
    // 1. The inner max keeps the upper bound at 1 for an empty list, since clamp needs low <=
    // high.
    const unsigned workers = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(tasks.size(), 1)));
    for (unsigned k = 0; k < workers; ++k) {
        threads.emplace_back([&] {
            // The atomic increment gives each index to one thread only.
            for (std::size_t index = next++; index < tasks.size() && !stopped; index = next++) {
                SeedRecord record = runSeed(tasks[index].seed, *settings[tasks[index].settings]);
                // Seeds run in parallel outside the lock, but the callback is called by one thread
                // at a time, in order of completion, not of index.
                const std::lock_guard<std::mutex> lock(done);
                // Another thread may have stopped the study while this seed ran; its record is
                // then dropped, so the callback is not called again after it returned false.
                if (stopped) return;
                if (!finished(index, std::move(record))) stopped = true;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return true;
}

#ifdef GEP_WITH_MPI
bool mpiRunning() {
    int initialised = 0;
    MPI_Initialized(&initialised);
    // MPI_Comm_size may not be called before MPI_Init, whereas MPI_Initialized may.
    if (!initialised) return false;
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size > 1;
}

int mpiRank() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

constexpr int askTag = 1;     // a worker asks for a task, sending the records of its last one
constexpr int taskTag = 2;    // the leader hands out a task index
constexpr int stopTag = 3;    // no task is left

// The leader: hands out task indices as the other processes ask, and takes their records.
bool lead(const std::vector<Task>& tasks, const std::vector<const Settings*>& settings,
          const std::function<bool(std::size_t, SeedRecord&&)>& finished) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // The task index each rank is working on, or -1 for none. Requests do not carry an index, so
    // this is what ties a record to its task.
    std::vector<long long> working(static_cast<std::size_t>(size), -1);
    std::size_t next = 0;
    int stopped = 0;
    bool intact = true;
    bool goOn = true;  // false once `finished` asks to stop: no more tasks are handed out
    // Each worker must get its own stop message, or it would wait forever for a reply: with 4
    // processes the loop ends after 3 stops.
    while (stopped < size - 1) {
        MPI_Status status;
        // The probe gives the length of the text before it is received; receiving from the probed
        // source then takes that same message.
        MPI_Probe(MPI_ANY_SOURCE, askTag, MPI_COMM_WORLD, &status);
        int length = 0;
        MPI_Get_count(&status, MPI_CHAR, &length);
        std::string message(static_cast<std::size_t>(length), '\0');
        MPI_Recv(message.data(), length, MPI_CHAR, status.MPI_SOURCE, askTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        const auto worker = static_cast<std::size_t>(status.MPI_SOURCE);
        if (working[worker] >= 0) {
            const auto task = static_cast<std::size_t>(working[worker]);
            try {
                if (goOn && !finished(task, recordFrom(nlohmann::json::parse(message), *settings[tasks[task].settings]))) {
                    goOn = false;
                }
            } catch (const std::exception&) {
                // A record that cannot be read, or a callback that throws, makes the final result
                // false, but the remaining tasks are still handed out.
                intact = false;
            }
        }
        if (goOn && next < tasks.size()) {
            working[worker] = static_cast<long long>(next);
            const long long task[2] = {static_cast<long long>(tasks[next].settings), static_cast<long long>(tasks[next].seed)};
            ++next;
            MPI_Send(task, 2, MPI_LONG_LONG, status.MPI_SOURCE, taskTag, MPI_COMM_WORLD);
        } else {
            working[worker] = -1;
            const long long none[2] = {-1, -1};
            MPI_Send(none, 2, MPI_LONG_LONG, status.MPI_SOURCE, stopTag, MPI_COMM_WORLD);
            ++stopped;
        }
    }
    int all = intact ? 1 : 0;
    // Matches the broadcast at the end of follow; both sides must reach it.
    MPI_Bcast(&all, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return all == 1;
}

// Another process: asks for tasks until none is left, sending back each one's records. The
// leader names each task (its settings and seed), so only the settings must be the same here.
bool follow(const std::vector<const Settings*>& settings) {
    std::string records;  // empty for the first request
    for (;;) {
        MPI_Send(records.data(), static_cast<int>(records.size()), MPI_CHAR, 0, askTag, MPI_COMM_WORLD);
        long long task[2] = {-1, -1};
        MPI_Status status;
        MPI_Recv(task, 2, MPI_LONG_LONG, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
        if (status.MPI_TAG == stopTag) break;
        const Settings& of = *settings.at(static_cast<std::size_t>(task[0]));
        records = jsonText(recordJson(runSeed(static_cast<std::uint32_t>(task[1]), of)));
    }
    int all = 0;
    MPI_Bcast(&all, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return all == 1;
}
#endif

}  // namespace

bool leadsTheStudy() {
#ifdef GEP_WITH_MPI
    return !mpiRunning() || mpiRank() == 0;
#else
    return true;
#endif
}

int processCount() {
#ifdef GEP_WITH_MPI
    int initialised = 0;
    MPI_Initialized(&initialised);
    if (!initialised) return 1;
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
#else
    return 1;
#endif
}

bool distributed() {
#ifdef GEP_WITH_MPI
    return mpiRunning();
#else
    return false;
#endif
}

void startProcesses(int& argc, char**& argv) {
#ifdef GEP_WITH_MPI
    // Only under mpirun (or srun): a plain start needs no MPI at all.
    if (std::getenv("OMPI_COMM_WORLD_SIZE") || std::getenv("PMI_SIZE") || std::getenv("PMIX_RANK")) {
        MPI_Init(&argc, &argv);
    }
#else
    (void)argc;
    (void)argv;
#endif
}

void endProcesses() {
#ifdef GEP_WITH_MPI
    int initialised = 0;
    MPI_Initialized(&initialised);
    if (initialised) MPI_Finalize();
#endif
}

int releaseProcesses(int status) {
#ifdef GEP_WITH_MPI
    // With no tasks, each worker's first request is answered with a stop, so the empty callback is
    // never called.
    if (mpiRunning() && mpiRank() == 0) lead({}, {}, {});
#endif
    return status;
}

bool runTasks(const std::vector<Task>& tasks, const std::vector<const Settings*>& settings, unsigned jobs,
              const std::function<bool(std::size_t, SeedRecord&&)>& finished) {
#ifdef GEP_WITH_MPI
    // Here the number of jobs is not used, and ranks other than 0 never call the callback.
    if (mpiRunning()) return mpiRank() == 0 ? lead(tasks, settings, finished) : follow(settings);
#endif
    return runInThreads(tasks, settings, jobs, finished);
}

}  // namespace gep::study
