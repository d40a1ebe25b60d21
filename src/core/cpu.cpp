/*
 * Finds the best compiled instruction set this processor has, once per process, then lists the
 * targets up to it or names one.
 */
#include "core/cpu.hpp"

namespace gep {

namespace {

SimdTarget detectSimdTarget() {
#if GEP_AVX2_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdTarget::avx2;
#endif
    return GEP_SSE2_KERNELS ? SimdTarget::sse2 : SimdTarget::portable;
}

}  // namespace

SimdTarget bestSimdTarget() {
    static const SimdTarget best = detectSimdTarget();
    return best;
}

std::vector<SimdTarget> supportedSimdTargets() {
    std::vector<SimdTarget> targets{SimdTarget::portable};
    const SimdTarget best = bestSimdTarget();
    // Relies on the enumerators rising from portable to avx2: when best is avx2 both comparisons
    // hold, which gives portable, sse2, avx2 in that order.
    if (best >= SimdTarget::sse2) targets.push_back(SimdTarget::sse2);
    if (best >= SimdTarget::avx2) targets.push_back(SimdTarget::avx2);
    return targets;
}

const char* simdTargetName(SimdTarget target) {
    switch (target) {
        case SimdTarget::portable: return "portable";
        case SimdTarget::sse2: return "sse2";
        case SimdTarget::avx2: return "avx2";
    }
    return "unknown";
}

}  // namespace gep
