// Benchmarks of the experiment against its own floor: the same sequence of randomInRange calls
// that a seeded experiment makes, with nothing else around them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <memory>
#include <sstream>
#include <streambuf>
#include <utility>
#include <vector>

#include "experiment/run_driver.hpp"

namespace {

constexpr std::uint32_t benchSeed = 777;

// Swallows the console output.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

int runQuietly(std::uint32_t seed, gep::ExperimentOptions options) {
    NullBuffer sink;
    std::ostream out(&sink);
    std::istringstream in("");
    options.withoutResultsFile = true;
    return gep::runExperiment(seed, gep::ExperimentIo{in, out, out}, options);
}

const std::vector<std::pair<std::int32_t, std::int32_t>>& recordedCalls() {
    static const auto calls = [] {
        std::vector<std::pair<std::int32_t, std::int32_t>> log;
        gep::ExperimentOptions options;
        options.randomCallLog = &log;
        runQuietly(benchSeed, options);
        return log;
    }();
    return calls;
}

// A population in the middle of a run, with everything the generation steps need.
const gep::ExperimentState& midRunState() {
    static const auto state = [] {
        auto captured = std::make_unique<gep::ExperimentState>();
        gep::ExperimentObserver observer;
        observer.afterScoring = [&](const gep::ExperimentState& current, std::int32_t run, std::int32_t generation) {
            if (run == 3 && generation == 20) *captured = current;
        };
        gep::ExperimentOptions options;
        options.observer = &observer;
        runQuietly(benchSeed, options);
        return captured;
    }();
    return *state;
}

void BM_Experiment(benchmark::State& state, gep::ExecutionPath path) {
    gep::ExperimentOptions options;
    options.path = path;
    for (auto _ : state) benchmark::DoNotOptimize(runQuietly(benchSeed, options));
}
BENCHMARK_CAPTURE(BM_Experiment, fast, gep::ExecutionPath::fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Experiment, literal, gep::ExecutionPath::literal)->Unit(benchmark::kMillisecond);

void BM_Floor(benchmark::State& state) {
    const auto& calls = recordedCalls();
    for (auto _ : state) {
        gep::RandomGenerator generator;
        gep::seedRandom(generator, benchSeed);
        std::int32_t sum = 0;
        for (const auto& [lo, hi] : calls) sum += gep::randomInRange(generator, lo, hi);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["calls"] = static_cast<double>(calls.size());
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& bench) {
    auto state = std::make_unique<gep::ExperimentState>(midRunState());
    for (auto _ : bench) {
        gep::decodePopulation(state->population, state->expressions, state->values);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Decode);

void BM_Evaluate(benchmark::State& bench) {
    auto state = std::make_unique<gep::ExperimentState>(midRunState());
    gep::decodePopulation(state->population, state->expressions, state->values);
    for (auto _ : bench) {
        gep::evaluatePopulation(state->expressions, state->values, state->evaluation);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Evaluate);

void BM_Score(benchmark::State& bench) {
    auto state = std::make_unique<gep::ExperimentState>(midRunState());
    for (auto _ : bench) {
        gep::scoreFitness(state->evaluation, state->scores);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Score);

void BM_ScoreGenerationFast(benchmark::State& bench) {
    auto state = std::make_unique<gep::ExperimentState>(midRunState());
    for (auto _ : bench) {
        gep::scoreGenerationFast(*state);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScoreGenerationFast);

void BM_Select(benchmark::State& bench) {
    auto state = std::make_unique<gep::ExperimentState>(midRunState());
    const gep::Population start = state->population;
    for (auto _ : bench) {
        state->population = start;
        benchmark::DoNotOptimize(gep::selectPopulation(5, state->scores, state->population, state->record,
                                                       state->selectionStaging, state->generator));
    }
}
BENCHMARK(BM_Select);

void BM_Operators(benchmark::State& bench, gep::ExecutionPath path) {
    auto state = std::make_unique<gep::ExperimentState>(midRunState());
    const gep::Population start = state->population;
    for (auto _ : bench) {
        state->population = start;
        gep::applyOperators(state->population, state->operatorBuffers, state->generator,
                            path == gep::ExecutionPath::fast ? gep::StagingMode::pickedRows
                                                             : gep::StagingMode::wholeBuffer);
        if (path == gep::ExecutionPath::literal) gep::regenerateSymbols(state->population);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_Operators, fast, gep::ExecutionPath::fast);
BENCHMARK_CAPTURE(BM_Operators, literal, gep::ExecutionPath::literal);

}  // namespace

// Prints as usual, and keeps the time per iteration of each benchmark for the ratio.
struct RatioReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> secondsPerIteration;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                secondsPerIteration[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& times = reporter.secondsPerIteration;
    const auto experiment = times.find("BM_Experiment/fast");
    const auto floor = times.find("BM_Floor");
    if (experiment != times.end() && floor != times.end()) {
        std::printf("\nexperiment / floor = %.2f  (experiment %.2f ms, floor %.2f ms)\n",
                    experiment->second / floor->second, experiment->second * 1e3, floor->second * 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
