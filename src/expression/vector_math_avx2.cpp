// The loops of the vector math rules, the only code of this file, compiled for AVX2 and FMA (SLEEF
// declares its AVX2 functions only then) and run only where the processor has both. It includes
// C headers alone, so that no inline function of a shared header is compiled here for AVX2.
#include <immintrin.h>
#include <sleef.h>
#include <stdint.h>

#include "expression/vector_math_kernels.h"

namespace gep::kernels {

namespace {

// When a function fails: where its result is not a number (sine, cosine), where its argument is
// not above 0 (the logarithm), where its result is not a number or beyond the limit (exp), and
// for the power also where x is 0 and y < 0, or x < 0 and y is not whole.
enum class Failure { notANumber, notPositive, beyondLimit, power };

// The lanes where x to the power y is refused: x is 0 and y < 0, or x < 0 and y is not whole (a
// whole number is finite and its own floor).
inline __m256d refusedPower(__m256d base, __m256d exponent) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), exponent);
    const __m256d whole = _mm256_and_pd(_mm256_cmp_pd(_mm256_floor_pd(exponent), exponent, _CMP_EQ_OQ),
                                        _mm256_cmp_pd(magnitude, _mm256_set1_pd(__builtin_inf()), _CMP_LT_OQ));
    const __m256d pole = _mm256_and_pd(_mm256_cmp_pd(base, zero, _CMP_EQ_OQ), _mm256_cmp_pd(exponent, zero, _CMP_LT_OQ));
    return _mm256_or_pd(pole, _mm256_andnot_pd(whole, _mm256_cmp_pd(base, zero, _CMP_LT_OQ)));
}

// The lanes of `value` (the function's value at x, and y for the power) that break the rule of
// `failure`.
template <Failure failure>
inline __m256d failed(__m256d x, __m256d y, __m256d value, __m256d limit) {
    if constexpr (failure == Failure::notANumber) return _mm256_cmp_pd(value, value, _CMP_UNORD_Q);
    if constexpr (failure == Failure::notPositive) return _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_NGT_UQ);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), value);
    const __m256d beyond = _mm256_cmp_pd(magnitude, limit, _CMP_NLE_UQ);
    if constexpr (failure == Failure::power) return _mm256_or_pd(beyond, refusedPower(x, y));
    return beyond;
}

// SLEEF's sine and cosine reduce an argument of this size or more by a slower method, which it
// then takes for all four lanes of the register; with the rest of the lanes the result of a small
// argument changes in its last place. Registers that hold such an argument are computed lane by
// lane, each from a register filled with its own argument (see apart).
constexpr double largeTrigonometric = 1e12;

// `function` of each lane of `argument` computed on its own: every value depends on its own
// argument only.
template <auto function>
inline __m256d apart(__m256d argument) {
    alignas(32) double in[4];
    alignas(32) double out[4];
    _mm256_store_pd(in, argument);
    for (int lane = 0; lane < 4; ++lane) out[lane] = _mm256_cvtsd_f64(function(_mm256_set1_pd(in[lane])));
    return _mm256_load_pd(out);
}

// `function` of four cases (of x, and y for the power); sine and cosine lane by lane where one
// of the arguments is large.
template <Failure failure, auto function>
inline __m256d fourAtOnce(__m256d x, __m256d y) {
    if constexpr (failure == Failure::power) {
        return function(x, y);
    } else {
        if constexpr (failure == Failure::notANumber) {
            const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
            if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(largeTrigonometric), _CMP_NLT_UQ)) != 0) {
                return apart<function>(x);
            }
        }
        return function(x);
    }
}

// `function` on every case, four at a time (`y` is read for the power only); the last few cases
// are padded into one register (with ones, on which no function fails). Every case is computed by
// the same instructions wherever it lies and whatever cases lie beside it.
template <Failure failure, auto function>
bool overCases(const double* __restrict x, const double* __restrict y, double* __restrict result, int32_t cases,
               double limit) {
    constexpr bool binary = failure == Failure::power;
    const __m256d bound = _mm256_set1_pd(limit);
    __m256d bad = _mm256_setzero_pd();
    const auto four = [&](__m256d a, __m256d b) {
        const __m256d value = fourAtOnce<failure, function>(a, b);
        bad = _mm256_or_pd(bad, failed<failure>(a, b, value, bound));
        return value;
    };
    int32_t k = 0;
    for (; k + 4 <= cases; k += 4) {
        const __m256d a = _mm256_loadu_pd(x + k);
        _mm256_storeu_pd(result + k, four(a, binary ? _mm256_loadu_pd(y + k) : a));
    }
    if (k < cases) {
        alignas(32) double first[4] = {1, 1, 1, 1};
        alignas(32) double second[4] = {1, 1, 1, 1};
        alignas(32) double out[4];
        for (int32_t i = 0; k + i < cases; ++i) {
            first[i] = x[k + i];
            if (binary) second[i] = y[k + i];
        }
        _mm256_store_pd(out, four(_mm256_load_pd(first), _mm256_load_pd(second)));
        for (int32_t i = 0; k + i < cases; ++i) result[k + i] = out[i];
    }
    return _mm256_movemask_pd(bad) == 0;
}

}  // namespace

bool sine(const double* __restrict x, double* __restrict result, int32_t cases) {
    return overCases<Failure::notANumber, Sleef_sind4_u10avx2>(x, nullptr, result, cases, 0);
}

bool cosine(const double* __restrict x, double* __restrict result, int32_t cases) {
    return overCases<Failure::notANumber, Sleef_cosd4_u10avx2>(x, nullptr, result, cases, 0);
}

bool exponential(const double* __restrict x, double* __restrict result, int32_t cases, double limit) {
    return overCases<Failure::beyondLimit, Sleef_expd4_u10avx2>(x, nullptr, result, cases, limit);
}

bool logarithm(const double* __restrict x, double* __restrict result, int32_t cases) {
    return overCases<Failure::notPositive, Sleef_logd4_u10avx2>(x, nullptr, result, cases, 0);
}

bool power(const double* __restrict x, const double* __restrict y, double* __restrict result, int32_t cases,
           double limit) {
    return overCases<Failure::power, Sleef_powd4_u10avx2>(x, y, result, cases, limit);
}

}  // namespace gep::kernels
