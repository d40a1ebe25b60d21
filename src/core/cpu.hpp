#pragma once

#include <cstdint>
#include <vector>

// Which vector kernels are compiled: SSE2 kernels wherever the compiler targets SSE2, AVX2
// kernels (chosen at run time) on x86-64. A portable build (GEP_PORTABLE) compiles neither, so
// that the plain C++ paths that other processors take are built and tested here too.
#if defined(__SSE2__) && !defined(GEP_PORTABLE)
#define GEP_SSE2_KERNELS 1
#else
#define GEP_SSE2_KERNELS 0
#endif
#if (defined(__x86_64__) || defined(__i386__)) && !defined(GEP_PORTABLE)
#define GEP_AVX2_KERNELS 1
#else
#define GEP_AVX2_KERNELS 0
#endif

// A function compiled twice, for the baseline instructions and for AVX2, the copy chosen when the
// program loads: for loops whose values are the same on both (each case computed on its own, and
// sums in the same order).
#if GEP_AVX2_KERNELS
#define GEP_AVX2_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define GEP_AVX2_CLONES
#endif

namespace gep {

// The instruction sets the kernels are compiled for. `portable` is plain C++ (with the
// compiler's generic vectors); `sse2` and `avx2` use those instructions where a kernel has them.
enum class SimdTarget : std::uint8_t { portable, sse2, avx2 };

// The best target this processor runs among those compiled, found once.
SimdTarget bestSimdTarget();
// Every target this processor runs, portable first.
std::vector<SimdTarget> supportedSimdTargets();
const char* simdTargetName(SimdTarget target);

}  // namespace gep
