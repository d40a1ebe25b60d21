#pragma once

// The AVX2 loops behind vectorRuleOf (vector_math_avx2.cpp): each function on `cases` cases,
// false where it fails on one. Plain declarations, shared by code compiled for AVX2 and code that
// is not.
#include <stdint.h>

namespace gep::kernels {
bool sine(const double* __restrict x, double* __restrict result, int32_t cases);
bool cosine(const double* __restrict x, double* __restrict result, int32_t cases);
bool exponential(const double* __restrict x, double* __restrict result, int32_t cases, double limit);
bool logarithm(const double* __restrict x, double* __restrict result, int32_t cases);
bool power(const double* __restrict x, const double* __restrict y, double* __restrict result, int32_t cases,
           double limit);
}  // namespace gep::kernels
