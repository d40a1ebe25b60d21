#include "study/commands/tasks.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"

#ifdef GEP_WITH_MPI
#include <mpi.h>
#endif

// How the tasks of a study are spread over the processes of an MPI run. This file is compiled
// twice: with MPI for the tool and its tests, and without it for the Python module, which never
// runs under mpirun and so loads no MPI library.

namespace gep::study {

namespace {

#ifdef GEP_WITH_MPI
bool mpiRunning() {
    int initialised = 0;
    MPI_Initialized(&initialised);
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

// A wait between polls of MPI, which would otherwise keep a core busy (MPI's own waits poll
// without pause): each sleep twice the last, from 10 microseconds up to `most`.
struct Pause {
    std::chrono::microseconds most;
    std::chrono::microseconds next{10};
    void sleep() {
        std::this_thread::sleep_for(next);
        next = std::min(next * 2, most);
    }
    void reset() { next = std::chrono::microseconds(10); }
};

// Waits for a request without keeping a core busy.
void waitGently(MPI_Request& request, MPI_Status* status = MPI_STATUS_IGNORE) {
    Pause pause{std::chrono::microseconds(1000)};
    for (;;) {
        int done = 0;
        MPI_Test(&request, &done, status);
        if (done) return;
        pause.sleep();
    }
}

// Whether every process's records came back whole: the leader says, the others hear it.
bool agreeIntact(bool intact) {
    int all = intact ? 1 : 0;
    MPI_Request request;
    MPI_Ibcast(&all, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
    waitGently(request);
    return all == 1;
}

// The leader: hands out task indices as the other processes ask, and takes their records. It
// also works, one task at a time in a thread of its own, so that its core is not idle; between
// requests it sleeps (half a millisecond at most) instead of polling.
bool lead(const std::vector<Task>& tasks, const std::vector<const Settings*>& settings,
          const std::function<bool(std::size_t, SeedRecord&&)>& finished, const ProgressReport& progress) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::vector<long long> working(static_cast<std::size_t>(size), -1);
    std::mutex lock;  // guards what follows, and the calls of `finished` and `progress`
    std::uint64_t done = 0;
    std::size_t next = 0;
    bool intact = true;
    bool goOn = true;  // false once `finished` asks to stop: no more tasks are handed out
    std::exception_ptr failure;
    const auto take = [&](std::size_t task, SeedRecord&& record) {
        if (goOn && !finished(task, std::move(record))) goOn = false;
        if (progress) progress(++done);
    };
    std::thread own([&] {
        try {
            for (;;) {
                std::size_t task = 0;
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    if (!goOn || next >= tasks.size()) return;
                    task = next++;
                }
                SeedRecord record = runSeed(tasks[task].seed, *settings[tasks[task].settings]);
                const std::lock_guard<std::mutex> guard(lock);
                take(task, std::move(record));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> guard(lock);
            failure = std::current_exception();
            goOn = false;
        }
    });
    int stopped = 0;
    Pause pause{std::chrono::microseconds(500)};
    while (stopped < size - 1) {
        MPI_Status status;
        int asked = 0;
        MPI_Iprobe(MPI_ANY_SOURCE, askTag, MPI_COMM_WORLD, &asked, &status);
        if (!asked) {
            pause.sleep();
            continue;
        }
        pause.reset();
        int length = 0;
        MPI_Get_count(&status, MPI_CHAR, &length);
        std::string message(static_cast<std::size_t>(length), '\0');
        MPI_Recv(message.data(), length, MPI_CHAR, status.MPI_SOURCE, askTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        const auto worker = static_cast<std::size_t>(status.MPI_SOURCE);
        // The records are read before the lock is taken, which the leader's own task waits for.
        std::optional<SeedRecord> record;
        bool damaged = false;
        if (working[worker] >= 0) {
            const auto task = static_cast<std::size_t>(working[worker]);
            try {
                record = recordFrom(nlohmann::json::parse(message), *settings[tasks[task].settings]);
            } catch (const std::exception&) {
                damaged = true;
            }
        }
        const std::lock_guard<std::mutex> guard(lock);
        try {
            if (record) take(static_cast<std::size_t>(working[worker]), std::move(*record));
        } catch (const std::exception&) {
            damaged = true;
        }
        if (damaged) intact = false;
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
    own.join();
    const bool all = agreeIntact(intact);
    if (failure) std::rethrow_exception(failure);
    return all;
}

// Another process: asks for tasks until none is left, sending back each one's records. The
// leader names each task (its settings and seed), so only the settings must be the same here.
bool follow(const std::vector<const Settings*>& settings) {
    std::string records;  // empty for the first request
    for (;;) {
        MPI_Send(records.data(), static_cast<int>(records.size()), MPI_CHAR, 0, askTag, MPI_COMM_WORLD);
        long long task[2] = {-1, -1};
        MPI_Request request;
        MPI_Irecv(task, 2, MPI_LONG_LONG, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &request);
        MPI_Status status;
        waitGently(request, &status);
        if (status.MPI_TAG == stopTag) break;
        const Settings& of = *settings.at(static_cast<std::size_t>(task[0]));
        records = jsonText(recordJson(runSeed(static_cast<std::uint32_t>(task[1]), of), of));
    }
    // The leader may still be at its own last task.
    return agreeIntact(false);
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
        // The leader works in a thread of its own; only its main thread calls MPI.
        int provided = 0;
        MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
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
    if (mpiRunning() && mpiRank() == 0) lead({}, {}, {}, {});
#endif
    return status;
}

bool runTasks(const std::vector<Task>& tasks, const std::vector<const Settings*>& settings, unsigned jobs,
              const std::function<bool(std::size_t, SeedRecord&&)>& finished, const ProgressReport& progress,
              bool keepArchives) {
#ifdef GEP_WITH_MPI
    if (mpiRunning()) return mpiRank() == 0 ? lead(tasks, settings, finished, progress) : follow(settings);
#endif
    SeedStops stops;
    stops.keepArchives = keepArchives;
    return runInThreads(tasks, settings, jobs, finished, progress, stops);
}

}  // namespace gep::study
