/*
 * Runs a list of tasks on worker threads of this process and draws a progress line meanwhile. The
 * workers take indices from one atomic counter, compute records without a lock and hand them to
 * `finished` under a mutex, while the calling thread reports progress and then joins them.
 * progressBar builds a callback for those reports, and progressLine works out the characters that
 * overwrite the previous line.
 */
#include "study/commands/tasks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"
#include "study/io/output.hpp"

namespace gep::study {

// Each task.settings must be a valid index into `settings`. `finished` runs on a worker thread
// with the mutex held, so its calls do not overlap, and a slow one holds up the other workers.
bool runInThreads(const std::vector<Task>& tasks, const std::vector<const Settings*>& settings, unsigned jobs,
                  const std::function<bool(std::size_t, SeedRecord&&)>& finished, const ProgressReport& progress,
                  const SeedStops& stops) {
    const std::atomic<bool>* cancelled = stops.cancelled;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::uint64_t done = 0;
    std::mutex lock;  // guards `finished`, `done`, `running` and `failure`
    std::condition_variable ended;
    std::exception_ptr failure;  // the first exception of a worker, thrown again here
    // Jobs 8 with 3 tasks gives 3 workers, and jobs 0 gives 1; an empty list still starts one
    // worker, which ends at once.
    const unsigned workers = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(tasks.size(), 1)));
    unsigned running = workers;
    SeedStops shared = stops;
    shared.threads = static_cast<std::int32_t>(workers);
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < workers; ++k) {
        threads.emplace_back([&] {
            try {
                for (std::size_t index = next++; index < tasks.size() && !stopped; index = next++) {
                    const Task& task = tasks[index];
                    const Settings& own = *settings[task.settings];
                    // A run that an earlier fit took up to here is still reported, as it stood.
                    const bool skipped =
                        task.run > 0 && stops.enough && stops.enough->load() && !runSoFar(stops, task.run);
                    SeedRecord record = skipped ? emptySeedRecord(task.seed, own, true) : runSeed(task.seed, own, shared, task.run);
                    const std::lock_guard<std::mutex> guard(lock);
                    // Checked again under the lock, since a stop may have come while this record
                    // was computed; such a record is dropped.
                    if (stopped || (cancelled && *cancelled)) break;
                    if (!finished(index, std::move(record))) stopped = true;
                    ++done;
                }
            } catch (...) {
                // An exception leaving a thread function would end the process, so the first one
                // is kept for the calling thread.
                const std::lock_guard<std::mutex> guard(lock);
                if (!failure) failure = std::current_exception();
                stopped = true;
            }
            const std::lock_guard<std::mutex> guard(lock);
            --running;
            ended.notify_one();
        });
    }
    if (progress) {
        std::unique_lock<std::mutex> guard(lock);
        while (!ended.wait_for(guard, std::chrono::milliseconds(200), [&] { return running == 0; })) {
            // Copied under the lock and reported without it, so that a slow terminal does not hold
            // up the workers.
            const std::uint64_t now = done;
            guard.unlock();
            progress(now);
            guard.lock();
        }
        guard.unlock();
        if (!failure) progress(done);
    }
    // Joined before anything is rethrown: the workers refer to local variables, and destroying a
    // joinable thread ends the process.
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
    return true;
}

// `shown` is shared so that copies of the callback agree on the length of the line; `terminal`
// must outlive them all.
ProgressReport progressBar(std::ostream& terminal, std::uint64_t count, const std::string& unit) {
    const auto start = std::chrono::steady_clock::now();
    auto shown = std::make_shared<std::size_t>(0);  // the length of the line on the terminal
    return [&terminal, count, unit, start, shown](std::uint64_t done) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int width = 30;
        // 12 of 60 fills 30 * 12 / 60 = 6 places; a count of 0 shows a full bar instead of
        // dividing by zero.
        const int filled = count == 0 ? width : static_cast<int>(width * done / count);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(width, '.');
        std::string line = "[" + bar + "] " + std::to_string(done) + "/" + std::to_string(count) + " " + unit;
        if (done > 0 && done < count) {
            char left[64];
            // The average time so far, applied to the rest: 12 of 60 done in 5 s leaves 5 / 12 *
            // 48 = 20 s.
            std::snprintf(left, sizeof left, ", about %.0f s left",
                          elapsed / static_cast<double>(done) * static_cast<double>(count - done));
            line += left;
        }
        terminal << progressLine(line, *shown, done == count) << std::flush;
    };
}

std::string progressLine(const std::string& text, std::size_t& shown, bool last) {
    // Over the previous line, padded to cover all of it; the last one is cleared away.
    std::string line(1, '\r');
    line.append(text);
    if (shown > text.size()) line.append(shown - text.size(), ' ');
    shown = text.size();
    if (last) {
        line.push_back('\r');
        line.append(shown, ' ');
        line.push_back('\r');
    }
    return line;
}

}  // namespace gep::study
