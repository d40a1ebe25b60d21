// Benchmarks of the experiment against its own floor: the same sequence of randomInRange calls
// that a seeded experiment makes, with nothing else around them.
#include <benchmark/benchmark.h>

#include <array>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <memory>
#include <span>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "evolution/refine.hpp"
#include "evolution/run.hpp"
#include "population/chromosome_text.hpp"
#include "shapes.hpp"

namespace {

constexpr std::uint32_t benchSeed = 777;

// The whole experiment on the engine, with nothing watching unless `observer` does.
int runQuietly(std::uint32_t seed, const gep::Settings& experiment, const gep::EvolutionOptions& options = {},
               const gep::ExperimentObserver& observer = {}) {
    return gep::evolve(seed, experiment, observer, options).successes;
}

const gep::Settings& settings = gep::defaultSettings();

// A large configuration: population 200, head 10, 6 genes, functions * + - / Q E L P, 20 cases
// of x^5 - 2x^3 + x for x = 0.1 to 2, and the fixed experiment's operator rates.
const gep::Settings& largeSettings() {
    static const gep::Settings large = [] {
        gep::ExperimentConfig config;
        config.runs = 10;
        config.population = 200;
        config.head = 10;
        config.genes = 6;
        config.functions = "*+-/PQEL";
        config.cases.inputs.clear();
        config.cases.targets.clear();
        for (int k = 0; k < 20; ++k) {
            const double x = 0.1 * (k + 1);
            config.cases.inputs.push_back(x);
            config.cases.targets.push_back(x * x * x * x * x - 2 * x * x * x + x);
        }
        // The fixed experiment's rates: 60 of 1320 positions, 3 of 30 individuals, 3 and 7 of 15 pairs.
        config.mutation = {0, 60.0 / 1320};
        config.rootTransposition = {0, 0.1};
        config.insertionTransposition = {0, 0.1};
        config.geneTransposition = {0, 0.1};
        config.onePointRecombination = {0, 0.2};
        config.geneRecombination = {0, 7.0 / 15};
        config.rootTransposonLengths = {1, 2, 3};
        config.insertionTransposonLengths = {1, 2, 3};
        return gep::resolveConfig(config);
    }();
    return large;
}

using CallLog = std::vector<std::pair<std::int32_t, std::int32_t>>;

CallLog callsOf(const gep::Settings& experiment) {
    CallLog log;
    gep::EvolutionOptions options;
    options.randomCallLog = &log;
    runQuietly(benchSeed, experiment, options);
    return log;
}

const CallLog& recordedCalls() {
    static const CallLog calls = callsOf(settings);
    return calls;
}

// A population in the middle of a run, with everything the generation steps need: the literal
// steps of a seeded experiment replayed up to run 3, generation 20.
std::unique_ptr<gep::ExperimentState> midRunState() {
    auto captured = std::make_unique<gep::ExperimentState>(settings);
    gep::RandomGenerator& generator = captured->generator;
    gep::seedRandom(generator, benchSeed);
    gep::initPopulation(settings, captured->population, generator);
    for (std::int32_t generation = 0; generation < 20; ++generation) {
        gep::transferElite(generation, captured->record, captured->population);
        gep::scoreGeneration(settings, *captured);
        if (gep::selectPopulation(settings, generation, captured->scores, captured->population, captured->record,
                                  captured->selection, generator) <= 0) {
            gep::initPopulation(settings, captured->population, generator);
            continue;
        }
        gep::applyOperators(settings, captured->population, captured->operators, generator);
    }
    gep::transferElite(20, captured->record, captured->population);
    gep::scoreGeneration(settings, *captured);
    return captured;
}

void BM_Experiment(benchmark::State& state, gep::ExecutionPath path, gep::Sampler sampler) {
    gep::EvolutionOptions options;
    options.path = path;
    options.sampler = sampler;
    for (auto _ : state) benchmark::DoNotOptimize(runQuietly(benchSeed, settings, options));
}
BENCHMARK_CAPTURE(BM_Experiment, fast, gep::ExecutionPath::fast, gep::Sampler::buffered)->Unit(benchmark::kMillisecond);
// The experiment as it ran with the scalar sampler: the speed-up of the buffered one, in one run.
BENCHMARK_CAPTURE(BM_Experiment, fast_scalar_sampler, gep::ExecutionPath::fast, gep::Sampler::scalar)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Experiment, literal, gep::ExecutionPath::literal, gep::Sampler::buffered)
    ->Unit(benchmark::kMillisecond);

// Replays the calls in order; consecutive calls with the same bounds are drawn as one run when
// `runs` is set, as the experiment draws them. The calls are grouped before the timing starts,
// so that only the draws are timed.
void replayCalls(benchmark::State& state, const CallLog& calls, gep::Sampler sampler = gep::Sampler::buffered,
                 bool runs = true) {
    struct Group {
        std::int32_t lo, hi;
        std::size_t count;
    };
    std::vector<Group> groups;
    for (std::size_t k = 0; k < calls.size();) {
        std::size_t end = k + 1;
        while (runs && end < calls.size() && calls[end] == calls[k]) ++end;
        groups.push_back({calls[k].first, calls[k].second, end - k});
        k = end;
    }
    std::vector<std::int32_t> run;
    for (auto _ : state) {
        gep::RandomGenerator generator;
        generator.sampler = sampler;
        gep::seedRandom(generator, benchSeed);
        std::int32_t sum = 0;
        for (const Group& group : groups) {
            if (group.count == 1) {
                sum += gep::randomInRange(generator, group.lo, group.hi);
            } else {
                run.resize(group.count);
                gep::randomRunInRange(generator, group.lo, group.hi, run);
                for (std::int32_t x : run) sum += x;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["calls"] = static_cast<double>(calls.size());
}

void BM_Floor(benchmark::State& state) { replayCalls(state, recordedCalls()); }
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

void BM_FloorScalarSampler(benchmark::State& state) { replayCalls(state, recordedCalls(), gep::Sampler::scalar); }
BENCHMARK(BM_FloorScalarSampler)->Unit(benchmark::kMillisecond);

// Every call on its own, even where the experiment draws a run.
void BM_FloorCallByCall(benchmark::State& state) { replayCalls(state, recordedCalls(), gep::Sampler::buffered, false); }
BENCHMARK(BM_FloorCallByCall)->Unit(benchmark::kMillisecond);

// The large configuration: experiments per second, node evaluations per second (the nodes of
// every expression read, on every case, of every individual scored), and its own floor.
void BM_LargeExperiment(benchmark::State& state) {
    const gep::Settings& large = largeSettings();
    std::uint64_t nodes = 0;
    gep::ExperimentObserver observer;
    observer.generationScored = [&](const gep::GenerationReport& pass) {
        // Counted on the best individual, as a proxy of the expressed size of the population.
        std::int32_t expressed = 0;
        for (std::int32_t gene = 0; gene < large.genes; ++gene) {
            std::int32_t needed = 1;
            for (std::int32_t k = 0; needed > 0 && k < large.geneLength; ++k) {
                const gep::SymbolCode code = pass.best->codes[static_cast<std::size_t>(gene * large.geneLength + k)];
                needed += large.symbols.arityOf(gep::codeToSymbol(large.symbols, code)) - 1;
                ++expressed;
            }
        }
        nodes += static_cast<std::uint64_t>(expressed) * static_cast<std::uint64_t>(large.population * large.caseCount);
    };
    for (auto _ : state) benchmark::DoNotOptimize(runQuietly(benchSeed, large, {}, observer));
    state.counters["experiments/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LargeExperiment)->Unit(benchmark::kMillisecond);

// 3.14159 a^2 + 1.7 on 20 points from -2, scored by rmse, in the fixed experiment's sizes.
gep::ExperimentConfig quadraticPi() {
    gep::ExperimentConfig config;
    config.cases.inputs.clear();
    config.cases.targets.clear();
    for (int k = 0; k < 20; ++k) {
        const double a = -2 + 0.2 * k;
        config.cases.inputs.push_back(a);
        config.cases.targets.push_back(3.14159 * a * a + 1.7);
    }
    config.measure = "rmse";
    return config;
}

// With ten random numerical constants a gene: the gene-value cache keys genes by the constants
// they read.
void BM_ConstantsExperiment(benchmark::State& state) {
    static const gep::Settings constants = [] {
        gep::ExperimentConfig config = quadraticPi();
        config.constantCount = 10;
        return gep::resolveConfig(config);
    }();
    for (auto _ : state) benchmark::DoNotOptimize(runQuietly(benchSeed, constants));
}
BENCHMARK(BM_ConstantsExperiment)->Unit(benchmark::kMillisecond);

// The same problem without constants, scaled linearly (its own course: a + b x the value is
// scored), against the fixed experiment's settings on it unscaled: what fitting a and b to every
// individual costs. Scaling takes the general loops, not the fixed shape's.
void BM_ScaledExperiment(benchmark::State& state) {
    static const std::array<gep::Settings, 2> scaled = [] {
        const gep::ExperimentConfig config = quadraticPi();
        gep::ExperimentConfig withScaling = config;
        withScaling.linearScaling = true;
        return std::array<gep::Settings, 2>{gep::resolveConfig(config), gep::resolveConfig(withScaling)};
    }();
    const gep::Settings& chosen = scaled[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(runQuietly(benchSeed, chosen));
}
BENCHMARK(BM_ScaledExperiment)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same problem with two constants a gene from their grid and, in its second course, fitted
// by least squares (at most ten steps an individual a generation).
void BM_FittedExperiment(benchmark::State& state) {
    static const std::array<gep::Settings, 2> courses = [] {
        gep::ExperimentConfig config = quadraticPi();
        config.constantCount = 2;
        gep::ExperimentConfig fitted = config;
        fitted.constantOptimiser = "lm";
        return std::array<gep::Settings, 2>{gep::resolveConfig(config), gep::resolveConfig(fitted)};
    }();
    gep::EvolutionOptions options;
    options.refineConstants = gep::refineConstants;
    const gep::Settings& chosen = courses[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(runQuietly(benchSeed, chosen, options));
}
BENCHMARK(BM_FittedExperiment)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One individual, (c0 x) (x x) + c1 x, on 1,000 cases of 2.5 x^3 - 0.7 x: its evaluation as a
// generation scores it (decoded, evaluated, scored) against one step of fitting its constants
// (one Jacobian by forward differentiation and the residuals once or a few times).
const gep::Settings& thousandCases() {
    static const gep::Settings thousand = [] {
        gep::ExperimentConfig config;
        config.cases = {U"x", {}, {}};
        for (int k = 0; k < 1000; ++k) {
            const double x = -1 + 2.0 * k / 999;
            config.cases.inputs.push_back(x);
            config.cases.targets.push_back(2.5 * x * x * x - 0.7 * x);
        }
        config.functions = "+-*";
        bench::loneIndividual(config);
        config.genes = 2;
        config.head = 4;
        config.constantCount = 2;
        config.measure = "rmse";
        config.constantOptimiser = "lm";
        config.optimiserIterations = 1;
        return gep::resolveConfig(config);
    }();
    return thousand;
}

gep::Chromosome cubicIndividual() {
    gep::Chromosome row;
    if (gep::readChromosome(thousandCases(), "***?xxxxx00000*?xxxxxxx00000|1.5,0.5|-0.5,1", row)) std::abort();
    return row;
}

// Its first course on the literal steps, its second from the gene-value cache, emptied before
// each evaluation so that the genes are computed.
void BM_EvaluateIndividual(benchmark::State& bench) {
    const gep::Settings& cases = thousandCases();
    auto state = std::make_unique<gep::ExperimentState>(cases);
    const gep::Chromosome row = cubicIndividual();
    std::copy(row.codes.begin(), row.codes.end(), state->population.codeRow(0).begin());
    state->population.refined = row.constants;
    for (auto _ : bench) {
        if (bench.range(0) == 0) {
            gep::scoreGeneration(cases, *state);
        } else {
            gep::forgetGenes(state->geneValues);
            gep::scoreGenerationFast(cases, *state);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EvaluateIndividual)->Arg(0)->Arg(1);

void BM_RefinementStep(benchmark::State& bench) {
    const gep::Settings& cases = thousandCases();
    const gep::Chromosome row = cubicIndividual();
    std::vector<gep::SymbolCode> codes;
    std::vector<double> table;
    for (auto _ : bench) {
        codes = row.codes;
        table = row.constants;
        benchmark::DoNotOptimize(gep::refineRow(cases, codes, table));
    }
}
BENCHMARK(BM_RefinementStep);

// Fitting a preset-shaped individual, three genes (? x) (x x), ? x and ? / (x + ?) under
// linear scaling (six parameters), on `rows` cases of 2.5 x^3 - 0.7 x plus a ripple that no
// such model fits, so that every step moves: by the QR solver (0) or the normal solver (1), in
// `steps` steps. The difference between 11 steps and 1 is the cost of ten steps; the counter
// "evaluations" is what the fit counted.
const gep::Settings& presetShaped(std::int64_t rows, bool normal, std::int64_t steps) {
    static std::map<std::tuple<std::int64_t, bool, std::int64_t>, gep::Settings> made;
    const auto key = std::make_tuple(rows, normal, steps);
    if (const auto found = made.find(key); found != made.end()) return found->second;
    gep::ExperimentConfig config = bench::presetShapedConfig(rows, "+-*/");
    config.constantSolver = normal ? "normal" : "qr";
    config.optimiserIterations = steps;
    return made.emplace(key, gep::resolveConfig(config)).first->second;
}

gep::Chromosome presetShapedIndividual(const gep::Settings& shaped) {
    gep::Chromosome row;
    if (gep::readChromosome(shaped, "***?xxxxx00000*?xxxxxxx00000/?+x?xxxx01000|1.5,0.5|-0.5,1|0.8,1.7", row)) {
        std::abort();
    }
    return row;
}

void BM_FitSteps(benchmark::State& bench) {
    const gep::Settings& shaped = presetShaped(bench.range(1), bench.range(0) == 1, bench.range(2));
    const gep::Chromosome row = presetShapedIndividual(shaped);
    std::vector<gep::SymbolCode> codes;
    std::vector<double> table;
    std::uint64_t evaluations = 0;
    for (auto _ : bench) {
        codes = row.codes;
        table = row.constants;
        const gep::Refinement fit = gep::refineRow(shaped, std::span(codes).first(static_cast<std::size_t>(shaped.chromosomeLength)), table);
        evaluations = fit.evaluations;
        benchmark::DoNotOptimize(fit);
    }
    bench.counters["evaluations"] = static_cast<double>(evaluations);
}
BENCHMARK(BM_FitSteps)->ArgsProduct({{0, 1}, {1000, 10000}, {1, 11}});

// The same individual scored as a generation scores it, from the gene-value cache emptied
// before each evaluation: what one evaluation costs beside a step.
void BM_ScorePresetShaped(benchmark::State& bench) {
    const gep::Settings& shaped = presetShaped(bench.range(0), true, 1);
    auto state = std::make_unique<gep::ExperimentState>(shaped);
    const gep::Chromosome row = presetShapedIndividual(shaped);
    std::copy(row.codes.begin(), row.codes.end(), state->population.codeRow(0).begin());
    state->population.refined = row.constants;
    for (auto _ : bench) {
        gep::forgetGenes(state->geneValues);
        gep::scoreGenerationFast(shaped, *state);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScorePresetShaped)->Arg(1000)->Arg(10000);

// One run of the regression preset (200 x 50, constants fitted, linear scaling) on the 1,000
// cases above: the CPU of a run against DEAP's on the same data
// (bench/problems/thousand/cubic-1000.toml, bench/peers/deap_gp.py --config).
void BM_PresetRun(benchmark::State& state) {
    static const gep::Settings preset = [] {
        gep::ExperimentConfig config = *gep::presetConfig("regression");
        config.cases = thousandCases().trainingCases;
        config.runs = 1;
        return gep::resolveConfig(config);
    }();
    gep::EvolutionOptions options;
    options.refineConstants = gep::refineConstants;
    for (auto _ : state) benchmark::DoNotOptimize(runQuietly(benchSeed, preset, options));
}
BENCHMARK(BM_PresetRun)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargeFloor(benchmark::State& state) {
    static const CallLog calls = callsOf(largeSettings());
    replayCalls(state, calls);
}
BENCHMARK(BM_LargeFloor)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& bench) {
    auto state = midRunState();
    for (auto _ : bench) {
        gep::decodePopulation(settings, state->population, state->expressions, state->values);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Decode);

void BM_Evaluate(benchmark::State& bench) {
    auto state = midRunState();
    gep::decodePopulation(settings, state->population, state->expressions, state->values);
    for (auto _ : bench) {
        gep::evaluatePopulation(settings, state->expressions, state->values, state->evaluation);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Evaluate);

void BM_Score(benchmark::State& bench) {
    auto state = midRunState();
    for (auto _ : bench) {
        gep::scoreFitness(settings, state->evaluation, state->scores);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Score);

void BM_ScoreGenerationFast(benchmark::State& bench) {
    auto state = midRunState();
    for (auto _ : bench) {
        gep::scoreGenerationFast(settings, *state);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScoreGenerationFast);

void BM_Select(benchmark::State& bench) {
    auto state = midRunState();
    const gep::Population start = state->population;
    for (auto _ : bench) {
        state->population = start;
        benchmark::DoNotOptimize(gep::selectPopulation(settings, 5, state->scores, state->population, state->record,
                                                       state->selection, state->generator));
    }
}
BENCHMARK(BM_Select);

// The operators, the same on both paths.
void BM_Operators(benchmark::State& bench) {
    auto state = midRunState();
    const gep::Population start = state->population;
    for (auto _ : bench) {
        state->population = start;
        gep::applyOperators(settings, state->population, state->operators, state->generator);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Operators);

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
    const auto ratio = [&](const char* numeratorName, const char* denominatorName, const char* label) {
        const auto numerator = times.find(numeratorName);
        const auto denominator = times.find(denominatorName);
        if (numerator == times.end() || denominator == times.end()) return;
        std::printf("%-48s %6.2f  (%.2f ms / %.2f ms)\n", label, numerator->second / denominator->second,
                    numerator->second * 1e3, denominator->second * 1e3);
    };
    std::printf("\n");
    ratio("BM_Experiment/fast", "BM_Floor", "experiment / floor");
    ratio("BM_FloorScalarSampler", "BM_Floor", "floor: scalar / buffered sampler");
    ratio("BM_FloorScalarSampler", "BM_FloorCallByCall", "floor call by call: scalar / buffered");
    ratio("BM_Experiment/fast_scalar_sampler", "BM_Experiment/fast", "experiment: scalar / buffered sampler");
    ratio("BM_LargeExperiment", "BM_LargeFloor", "large experiment / floor");
    benchmark::Shutdown();
    return 0;
}
