// One preset-shaped individual scored by the engine (scoring by error, linear scaling, the gene
// cache emptied before each evaluation, so that every gene is evaluated anew) against a loop
// written by hand for the same model, in AVX2 registers with SLEEF's functions where the model
// has sin, cos or exp, that computes the same training RMSE: the linked values, a and b of linear
// scaling, the error. Two models of three genes on x in [-1, 1] (`rows` of them):
//   arithmetic:     1.5 x x^2 - 0.5 x + 0.8 / (x + 1.7)
//   transcendental: sin(1.5 x) + exp(-0.5 x) + cos(x + 0.8)
// Both compute the same RMSE, to the bit (checked first).
#include <benchmark/benchmark.h>

#include <immintrin.h>
#include <sleef.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "evolution/run.hpp"
#include "expression/vector_math.hpp"
#include "population/chromosome_text.hpp"
#include "shapes.hpp"

namespace {

const char* const arithmetic = "***?xxxxx00000*?xxxxxxx00000/?+x?xxxx01000|1.5,0.5|-0.5,1|0.8,1.7";
const char* const transcendental = "S*x?xxxxx00000E*?xxxxxx00000C+x?xxxxx00000|1.5,0.5|-0.5,1|0.8,1.7";

const gep::Settings& settingsOf(std::int64_t rows) {
    static std::map<std::int64_t, gep::Settings> made;
    if (const auto found = made.find(rows); found != made.end()) return found->second;
    gep::ExperimentConfig config = bench::presetShapedConfig(rows, "+-*/SCE");
    config.scoring = "error";
    config.selection = "tournament";
    config.tournamentSize = 1;
    return made.emplace(rows, gep::resolveConfig(config)).first->second;
}

// The sum of the four lanes, as the engine adds its four partial sums: (l0 + l1) + (l2 + l3).
double lanesTotal(__m256d sum) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, sum);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The RMSE of the scaled linked values `s` against the targets `y`, as the engine computes it
// under scoring by error: the means, then a and b, then the squared errors, each sum in four
// lanes (row k in lane k mod 4; `rows` a multiple of 4), multiplications and additions apart.
double scaledRmse(const double* s, const double* y, std::size_t rows) {
    __m256d sumS = _mm256_setzero_pd(), sumY = _mm256_setzero_pd();
    for (std::size_t k = 0; k < rows; k += 4) {
        sumS = _mm256_add_pd(sumS, _mm256_loadu_pd(s + k));
        sumY = _mm256_add_pd(sumY, _mm256_loadu_pd(y + k));
    }
    const double n = static_cast<double>(rows);
    const double meanS = lanesTotal(sumS) / n, meanY = lanesTotal(sumY) / n;
    const __m256d vS = _mm256_set1_pd(meanS), vY = _mm256_set1_pd(meanY);
    __m256d covariation = _mm256_setzero_pd(), variation = _mm256_setzero_pd();
    for (std::size_t k = 0; k < rows; k += 4) {
        const __m256d p = _mm256_sub_pd(_mm256_loadu_pd(s + k), vS);
        covariation = _mm256_add_pd(covariation, _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(y + k), vY), p));
        variation = _mm256_add_pd(variation, _mm256_mul_pd(p, p));
    }
    const double b = lanesTotal(covariation) / lanesTotal(variation);
    const double a = meanY - b * meanS;
    const __m256d va = _mm256_set1_pd(a), vb = _mm256_set1_pd(b);
    __m256d squares = _mm256_setzero_pd();
    for (std::size_t k = 0; k < rows; k += 4) {
        const __m256d prediction = _mm256_add_pd(va, _mm256_mul_pd(vb, _mm256_loadu_pd(s + k)));
        const __m256d difference = _mm256_sub_pd(_mm256_loadu_pd(y + k), prediction);
        squares = _mm256_add_pd(squares, _mm256_mul_pd(difference, difference));
    }
    return std::sqrt(lanesTotal(squares) / n);
}

double handArithmetic(const std::vector<double>& x, const std::vector<double>& y,
                                                   std::vector<double>& s) {
    const __m256d c1 = _mm256_set1_pd(1.5), c2 = _mm256_set1_pd(-0.5), c3 = _mm256_set1_pd(0.8),
                  c4 = _mm256_set1_pd(1.7);
    for (std::size_t k = 0; k < x.size(); k += 4) {
        const __m256d v = _mm256_loadu_pd(x.data() + k);
        const __m256d g1 = _mm256_mul_pd(_mm256_mul_pd(c1, v), _mm256_mul_pd(v, v));
        const __m256d g2 = _mm256_mul_pd(c2, v);
        const __m256d g3 = _mm256_div_pd(c3, _mm256_add_pd(v, c4));
        _mm256_storeu_pd(s.data() + k, _mm256_add_pd(_mm256_add_pd(g1, g2), g3));
    }
    return scaledRmse(s.data(), y.data(), x.size());
}

double handTranscendental(const std::vector<double>& x, const std::vector<double>& y,
                                                       std::vector<double>& s) {
    const __m256d c1 = _mm256_set1_pd(1.5), c2 = _mm256_set1_pd(-0.5), c3 = _mm256_set1_pd(0.8);
    for (std::size_t k = 0; k < x.size(); k += 4) {
        const __m256d v = _mm256_loadu_pd(x.data() + k);
        const __m256d g1 = Sleef_sind4_u10avx2(_mm256_mul_pd(v, c1));
        const __m256d g2 = Sleef_expd4_u10avx2(_mm256_mul_pd(c2, v));
        const __m256d g3 = Sleef_cosd4_u10avx2(_mm256_add_pd(v, c3));
        _mm256_storeu_pd(s.data() + k, _mm256_add_pd(_mm256_add_pd(g1, g2), g3));
    }
    return scaledRmse(s.data(), y.data(), x.size());
}

double engineError(const gep::Settings& settings, gep::ExperimentState& state) {
    gep::forgetGenes(state.geneValues);
    gep::scoreGenerationFast(settings, state);
    return state.scores.bestError;
}

std::unique_ptr<gep::ExperimentState> stateWith(const gep::Settings& settings, const char* chromosome) {
    auto state = std::make_unique<gep::ExperimentState>(settings);
    state->geneValues.evaluator.vectorRules = gep::vectorRuleOf;
    gep::Chromosome row;
    if (const auto error = gep::readChromosome(settings, chromosome, row)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        std::abort();
    }
    std::copy(row.codes.begin(), row.codes.end(), state->population.codeRow(0).begin());
    state->population.refined = row.constants;
    return state;
}

// Engine (0) or hand loop (1); arithmetic (0) or transcendental (1); rows.
void BM_PresetIndividual(benchmark::State& bench) {
    if (!gep::vectorRuleOf('S')) {
        bench.SkipWithError("no AVX2, FMA and SLEEF here");
        return;
    }
    const bool hand = bench.range(0) == 1;
    const bool withFunctions = bench.range(1) == 1;
    const gep::Settings& settings = settingsOf(bench.range(2));
    const std::vector<double>& x = settings.trainingCases.inputs;
    const std::vector<double>& y = settings.trainingCases.targets;
    std::vector<double> s(x.size());
    auto state = stateWith(settings, withFunctions ? transcendental : arithmetic);
    const auto handError = [&] { return withFunctions ? handTranscendental(x, y, s) : handArithmetic(x, y, s); };
    const double expected = engineError(settings, *state);
    if (handError() != expected) {
        bench.SkipWithError("the hand loop and the engine disagree");
        return;
    }
    for (auto _ : bench) {
        benchmark::DoNotOptimize(hand ? handError() : engineError(settings, *state));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PresetIndividual)->ArgNames({"hand", "functions", "rows"})->ArgsProduct({{0, 1}, {0, 1}, {1000, 10000}});

}  // namespace
