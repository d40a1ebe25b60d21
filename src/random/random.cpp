#include "random/random.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if GEP_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace gep {

namespace {

// A class's reduction: the smallest shift with a 16-bit multiplier that divides every raw number
// exactly by the class's modulus, as checked here for each one.
constexpr ClassReduction classReductionOf(std::int32_t modulus) {
    if (modulus == 0) return {};
    const auto divisor = static_cast<std::uint64_t>(modulus);
    for (std::int32_t shift = 0; shift < 16; ++shift) {
        const std::uint64_t multiplier = ((std::uint64_t{1} << (16 + shift)) + divisor - 1) / divisor;
        if (multiplier > 0xFFFF) break;
        bool exact = true;
        for (std::uint64_t x = 0; x <= 32767 && exact; ++x) exact = ((x * multiplier) >> (16 + shift)) == x / divisor;
        if (exact) return {static_cast<std::uint16_t>(multiplier), static_cast<std::uint16_t>(modulus), shift};
    }
    throw "no 16-bit multiplier divides every raw number exactly";
}

constexpr std::array<ClassReduction, classModuli.size()> computedReductions = [] {
    std::array<ClassReduction, classModuli.size()> reductions{};
    for (std::size_t k = 0; k < classModuli.size(); ++k) reductions[k] = classReductionOf(classModuli[k]);
    return reductions;
}();

// The generator advanced by a number of steps at once: state -> multiplier * state + increment.
struct Jump {
    std::uint32_t multiplier = 1;
    std::uint32_t increment = 0;
};

constexpr Jump jumpOf(std::uint32_t steps) {
    Jump jump;
    for (std::uint32_t k = 0; k < steps; ++k) {
        jump = {jump.multiplier * generatorMultiplier, jump.increment * generatorMultiplier + generatorIncrement};
    }
    return jump;
}

// Lane j of a block of sixteen holds the state j + 1 steps after the state before the block.
constexpr std::array<Jump, produceLanes> laneJumps = [] {
    std::array<Jump, produceLanes> jumps{};
    for (std::uint32_t lane = 0; lane < produceLanes; ++lane) jumps[lane] = jumpOf(lane + 1);
    return jumps;
}();

// The multiplier's inverse modulo 2^32, to step the generator back.
constexpr std::uint32_t inverseMultiplier = [] {
    std::uint32_t inverse = generatorMultiplier;  // right in the lowest 3 bits; each step doubles that
    for (int k = 0; k < 5; ++k) inverse *= 2u - generatorMultiplier * inverse;
    return inverse;
}();
static_assert(inverseMultiplier * generatorMultiplier == 1u);

// Generic vectors of 16 bytes, which every vector target has: four states, eight raw numbers.
using StateQuad = std::uint32_t __attribute__((vector_size(16)));
using RawOctet = std::uint16_t __attribute__((vector_size(16)));

// Produces `blocks` blocks of sixteen raw numbers after `state` into `out`, and leaves in
// `state` the state after the last of them. Written with the compiler's generic
// vectors, so that each target it is compiled for gets that target's vector instructions.
[[gnu::always_inline]] inline void produceBlocks(std::uint32_t& generatorState, std::uint16_t* out, std::size_t blocks) {
    std::uint32_t state = generatorState;
    StateQuad lanes[4];
    for (std::uint32_t lane = 0; lane < produceLanes; ++lane) {
        lanes[lane / 4][lane % 4] = laneJumps[lane].multiplier * state + laneJumps[lane].increment;
    }
    const std::uint32_t blockMultiplier = laneJumps[produceLanes - 1].multiplier;
    const std::uint32_t blockIncrement = laneJumps[produceLanes - 1].increment;
    for (std::size_t block = 0; block < blocks; ++block) {
        for (std::size_t half = 0; half < 2; ++half, out += 8) {
            const StateQuad first = (lanes[2 * half] >> 16) & 0x7FFFu;
            const StateQuad second = (lanes[2 * half + 1] >> 16) & 0x7FFFu;
            const RawOctet raw = {static_cast<std::uint16_t>(first[0]),  static_cast<std::uint16_t>(first[1]),
                                  static_cast<std::uint16_t>(first[2]),  static_cast<std::uint16_t>(first[3]),
                                  static_cast<std::uint16_t>(second[0]), static_cast<std::uint16_t>(second[1]),
                                  static_cast<std::uint16_t>(second[2]), static_cast<std::uint16_t>(second[3])};
            std::memcpy(out, &raw, sizeof raw);
        }
        for (StateQuad& quad : lanes) quad = quad * blockMultiplier + blockIncrement;
        // The last lane of the block, followed alone.
        state = state * blockMultiplier + blockIncrement;
    }
    generatorState = state;
}

void producePortable(std::uint32_t& state, std::uint16_t* out, std::size_t blocks) { produceBlocks(state, out, blocks); }

#if GEP_AVX2_KERNELS
// The same production with the sixteen lanes in two 256-bit registers.
[[gnu::target("avx2")]] void produceAvx2(std::uint32_t& generatorState, std::uint16_t* out, std::size_t blocks) {
    std::uint32_t state = generatorState;
    alignas(32) std::array<std::uint32_t, produceLanes> initial;
    for (std::uint32_t lane = 0; lane < produceLanes; ++lane) {
        initial[lane] = laneJumps[lane].multiplier * state + laneJumps[lane].increment;
    }
    __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(initial.data()));
    __m256i second = _mm256_load_si256(reinterpret_cast<const __m256i*>(initial.data() + 8));
    const std::uint32_t blockMultiplier = laneJumps[produceLanes - 1].multiplier;
    const std::uint32_t blockIncrement = laneJumps[produceLanes - 1].increment;
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(blockMultiplier));
    const __m256i increment = _mm256_set1_epi32(static_cast<int>(blockIncrement));
    const __m256i fifteenBits = _mm256_set1_epi16(0x7FFF);
    for (std::size_t block = 0; block < blocks; ++block, out += produceLanes) {
        // The high halves of the states, packed (within 128-bit halves, then put in order).
        const __m256i packed = _mm256_packus_epi32(_mm256_srli_epi32(first, 16), _mm256_srli_epi32(second, 16));
        const __m256i raw = _mm256_and_si256(_mm256_permute4x64_epi64(packed, 0xD8), fifteenBits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), raw);
        first = _mm256_add_epi32(_mm256_mullo_epi32(first, multiplier), increment);
        second = _mm256_add_epi32(_mm256_mullo_epi32(second, multiplier), increment);
        state = state * blockMultiplier + blockIncrement;
    }
    generatorState = state;
}
#endif

// Advances the buffer by `count` numbers, all of them drawn.
inline void consume(RandomGenerator& generator, std::size_t count) {
    generator.position += count;
    generator.drawn += count;
}

// Takes from `reduced` the numbers of the lanes set in `accepted` (lane 0 lowest) until `out` is
// full, and consumes the lanes read: all `lanes` of them, or up to the last one taken.
inline void takeAccepted(RandomGenerator& generator, const std::uint16_t* reduced, std::uint32_t accepted,
                         std::size_t lanes, std::span<std::int32_t> out, std::size_t& taken) {
    while (accepted != 0) {
        const std::size_t lane = static_cast<std::uint32_t>(__builtin_ctz(accepted));
        out[taken++] = reduced[lane];
        accepted &= accepted - 1;
        if (taken == out.size()) {
            consume(generator, lane + 1);
            return;
        }
    }
    consume(generator, lanes);
}

#if GEP_SSE2_KERNELS
// A run of draws sixteen raw numbers at a time: every accepted lane of a step is taken in order.
void runAheadSse2(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, std::span<std::int32_t> out) {
    const ReductionSse2 reduction(reductionFor(hi));
    const __m128i low = _mm_set1_epi16(static_cast<short>(lo));
    const __m128i high = _mm_set1_epi16(static_cast<short>(std::min(hi, rawRandomMax)));
    alignas(16) std::uint16_t reduced[16];
    std::size_t taken = 0;
    while (taken < out.size()) {
        const std::uint32_t accepted = acceptedLanes(rawAhead(generator, 16), reduction, low, high, reduced);
        takeAccepted(generator, reduced, accepted, 16, out, taken);
    }
}
#endif

#if GEP_AVX2_KERNELS
// The same, thirty-two raw numbers at a time.
[[gnu::target("avx2")]] void runAheadAvx2(RandomGenerator& generator, std::int32_t lo, std::int32_t hi,
                                          std::span<std::int32_t> out) {
    const ClassReduction& reduction = classReductions[reductionFor(hi)];
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(reduction.multiplier));
    const __m256i modulus = _mm256_set1_epi16(static_cast<short>(reduction.modulus));
    const __m128i shift = _mm_cvtsi32_si128(reduction.shift);
    const __m256i low = _mm256_set1_epi16(static_cast<short>(lo));
    const __m256i high = _mm256_set1_epi16(static_cast<short>(std::min(hi, rawRandomMax)));
    alignas(32) std::uint16_t reduced[scanLanes];
    std::size_t taken = 0;
    while (taken < out.size()) {
        const std::uint16_t* raw = rawAhead(generator, scanLanes);
        // Each half of the scan reduced by the class, kept for taking, and tested against the bounds.
        __m256i rejected[2];
        for (std::size_t half = 0; half < 2; ++half) {
            const __m256i numbers = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw + 16 * half));
            const __m256i quotient = _mm256_srl_epi16(_mm256_mulhi_epu16(numbers, multiplier), shift);
            const __m256i remainders = _mm256_sub_epi16(numbers, _mm256_mullo_epi16(quotient, modulus));
            _mm256_store_si256(reinterpret_cast<__m256i*>(reduced + 16 * half), remainders);
            rejected[half] = _mm256_or_si256(_mm256_cmpgt_epi16(low, remainders), _mm256_cmpgt_epi16(remainders, high));
        }
        // Packing works within each 128-bit half; the permutation puts the lanes back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(rejected[0], rejected[1]), 0xD8);
        const auto accepted = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
        takeAccepted(generator, reduced, accepted, scanLanes, out, taken);
    }
}
#endif

void runAhead(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, std::span<std::int32_t> out) {
#if GEP_AVX2_KERNELS
    if (generator.target == SimdTarget::avx2) return runAheadAvx2(generator, lo, hi, out);
#endif
#if GEP_SSE2_KERNELS
    if (generator.target != SimdTarget::portable) return runAheadSse2(generator, lo, hi, out);
#endif
    for (std::int32_t& x : out) x = drawAhead(generator, lo, hi);
}


}  // namespace

const std::array<ClassReduction, classModuli.size()> classReductions = computedReductions;

void seedRandom(RandomGenerator& generator, std::uint32_t seed) {
    if (generator.sampler == Sampler::wide) generator.wideEngine.seed(seed);
    generator.state = seed;
    generator.drawn = 0;
    generator.position = 0;
    generator.filled = 0;
}

std::uint32_t currentState(const RandomGenerator& generator) {
    std::uint32_t state = generator.state;
    if (generator.sampler == Sampler::buffered) {
        for (std::size_t k = generator.position; k < generator.filled; ++k) {
            state = (state - generatorIncrement) * inverseMultiplier;
        }
    }
    return state;
}

void refillAhead(RandomGenerator& generator) {
    const std::size_t kept = generator.filled - generator.position;
    std::uint16_t* raw = generator.ahead.data();
    std::memmove(raw, raw + generator.position, kept * sizeof *raw);
    const std::size_t blocks = (aheadCapacity - kept) / produceLanes;
#if GEP_AVX2_KERNELS
    if (generator.target == SimdTarget::avx2) {
        produceAvx2(generator.state, raw + kept, blocks);
    } else {
        producePortable(generator.state, raw + kept, blocks);
    }
#else
    producePortable(generator.state, raw + kept, blocks);
#endif
    generator.position = 0;
    generator.filled = kept + blocks * produceLanes;
}

std::int32_t drawReplayed(RandomGenerator& generator, std::int32_t lo, std::int32_t hi) {
    const std::int32_t modulus = chainModulus(hi);
    for (;;) {
        const std::int32_t x = reduceRaw(nextRandom(generator), modulus);
        if (lo <= x && x <= hi) return x;
    }
}

std::int32_t drawWide(RandomGenerator& generator, std::int32_t lo, std::int32_t hi) {
    const std::uint64_t n = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    const std::uint64_t rejected = (0 - n) % n;  // 2^64 mod n
    std::uint64_t x;
    do {
        x = generator.wideEngine();
        ++generator.drawn;
    } while (x < rejected);
    return lo + static_cast<std::int32_t>(x % n);
}

void randomRunInRange(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, std::span<std::int32_t> out,
                      std::int32_t fallback) {
    if (hi > rawRandomMax + 1 && generator.sampler != Sampler::wide) {
        std::fill(out.begin(), out.end(), fallback);
        return;
    }
    if (drawsAhead(generator)) return runAhead(generator, lo, hi, out);
    for (std::int32_t& x : out) x = randomInRange(generator, lo, hi, fallback);
}

std::int32_t reduceByChain(std::int32_t raw, std::int32_t hi) {
    static constexpr std::array<std::int32_t, 6> moduli = {30000, 20000, 10000, 1000, 100, 10};
    std::size_t chainLength = 0;
    if (hi <= 9) chainLength = 6;
    else if (hi <= 99) chainLength = 5;
    else if (hi <= 999) chainLength = 4;
    else if (hi <= 9999) chainLength = 3;
    std::int32_t x = raw;
    for (std::size_t k = 0; k < chainLength; ++k) {
        if (x >= moduli[k]) x %= moduli[k];
    }
    return x;
}

}  // namespace gep
