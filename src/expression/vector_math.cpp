/*
 * Picks a rule that computes one function over many cases with the AVX2 kernels, or null where
 * there is none. Small adapters bring the kernels to one signature: the unary ones ignore the
 * second argument, and the exponential and the power pass valueLimit as their bound. The processor
 * check precedes the choice, as the kernels' instructions would fault on a processor without them.
 */
#include "expression/vector_math.hpp"

#include "core/cpu.hpp"

#if GEP_VECTOR_MATH
#include "expression/vector_math_kernels.h"
#endif

namespace gep {

#if GEP_VECTOR_MATH

namespace {

bool sineOnCases(const double* __restrict x, const double* __restrict, double* __restrict result, std::int32_t cases) {
    return kernels::sine(x, result, cases);
}

bool cosineOnCases(const double* __restrict x, const double* __restrict, double* __restrict result, std::int32_t cases) {
    return kernels::cosine(x, result, cases);
}

bool exponentialOnCases(const double* __restrict x, const double* __restrict, double* __restrict result,
                        std::int32_t cases) {
    return kernels::exponential(x, result, cases, valueLimit);
}

bool logarithmOnCases(const double* __restrict x, const double* __restrict, double* __restrict result,
                      std::int32_t cases) {
    return kernels::logarithm(x, result, cases);
}

bool powerOnCases(const double* __restrict x, const double* __restrict y, double* __restrict result, std::int32_t cases) {
    return kernels::power(x, y, result, cases, valueLimit);
}

bool processorRunsThem() {
    __builtin_cpu_init();
    // FMA is a processor feature of its own, which AVX2 support does not imply.
    return bestSimdTarget() == SimdTarget::avx2 && __builtin_cpu_supports("fma");
}

}  // namespace

CasesRule vectorRuleOf(Symbol symbol) {
    // Tested on the first call and kept; initialisation of a local static is thread-safe.
    static const bool runs = processorRunsThem();
    if (!runs) return nullptr;
    switch (symbol) {
        case 'S': return sineOnCases;
        case 'C': return cosineOnCases;
        case 'E': return exponentialOnCases;
        case 'L': return logarithmOnCases;
        case 'P': return powerOnCases;
        default: return nullptr;
    }
}

#else

CasesRule vectorRuleOf(Symbol) { return nullptr; }

#endif

}  // namespace gep
