#include "random/random.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GEP_RANDOM_X86 1
#else
#define GEP_RANDOM_X86 0
#endif

namespace gep {

namespace {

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
constexpr std::array<Jump, aheadLanes> laneJumps = [] {
    std::array<Jump, aheadLanes> jumps{};
    for (std::uint32_t lane = 0; lane < aheadLanes; ++lane) jumps[lane] = jumpOf(lane + 1);
    return jumps;
}();

// The multiplier's inverse modulo 2^32, to step the generator back.
constexpr std::uint32_t inverseMultiplier = [] {
    std::uint32_t inverse = generatorMultiplier;  // right in the lowest 3 bits; each step doubles that
    for (int k = 0; k < 5; ++k) inverse *= 2u - generatorMultiplier * inverse;
    return inverse;
}();
static_assert(inverseMultiplier * generatorMultiplier == 1u);

using StateLanes = std::uint32_t __attribute__((vector_size(4 * aheadLanes)));
using RawLanes = std::uint16_t __attribute__((vector_size(2 * aheadLanes)));

// Produces `blocks` blocks of sixteen raw numbers after `state` into `out`, and leaves in `state`
// the state after the last of them. Written with the compiler's generic vectors, so that each
// target it is compiled for gets that target's vector instructions.
[[gnu::always_inline]] inline void produceBlocks(std::uint32_t& state, std::uint16_t* out, std::uint32_t blocks) {
    StateLanes lanes;
    for (std::uint32_t lane = 0; lane < aheadLanes; ++lane) {
        lanes[lane] = laneJumps[lane].multiplier * state + laneJumps[lane].increment;
    }
    const std::uint32_t blockMultiplier = laneJumps[aheadLanes - 1].multiplier;
    const std::uint32_t blockIncrement = laneJumps[aheadLanes - 1].increment;
    std::uint32_t last = state;
    for (std::uint32_t block = 0; block < blocks; ++block) {
        const RawLanes raw = __builtin_convertvector((lanes >> 16) & 0x7FFFu, RawLanes);
        std::memcpy(out + block * aheadLanes, &raw, sizeof raw);
        last = lanes[aheadLanes - 1];
        lanes = lanes * blockMultiplier + blockIncrement;
    }
    state = last;
}

void producePortable(std::uint32_t& state, std::uint16_t* out, std::uint32_t blocks) {
    produceBlocks(state, out, blocks);
}

#if GEP_RANDOM_X86
[[gnu::target("avx2")]] void produceAvx2(std::uint32_t& state, std::uint16_t* out, std::uint32_t blocks) {
    produceBlocks(state, out, blocks);
}
#endif

// Advances the buffer by `count` numbers, all of them drawn.
inline void consume(RandomGenerator& generator, std::uint32_t count) {
    generator.position += count;
    generator.drawn += count;
}

#if GEP_RANDOM_SSE2
// A run of draws eight raw numbers at a time: every accepted lane of a step is taken in order.
template <std::int32_t modulus>
void runAheadSse2(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, std::span<std::int32_t> out) {
    const __m128i low = _mm_set1_epi16(static_cast<short>(lo));
    const __m128i high = _mm_set1_epi16(static_cast<short>(std::min(hi, rawRandomMax)));
    std::size_t taken = 0;
    while (taken < out.size()) {
        if (generator.filled - generator.position < aheadLanes) [[unlikely]] refillAhead(generator);
        const std::uint16_t* raw = generator.ahead.data() + generator.position;
        std::uint32_t accepted = acceptedLanes<modulus>(raw, low, high);
        std::uint32_t used = 8;
        while (accepted != 0) {
            const auto lane = static_cast<std::uint32_t>(__builtin_ctz(accepted)) >> 1;
            out[taken++] = reduceRaw(raw[lane], modulus);
            accepted &= accepted - 1;
            if (taken == out.size()) {
                used = lane + 1;
                break;
            }
        }
        consume(generator, used);
    }
}
#endif

#if GEP_RANDOM_X86
// The same, sixteen raw numbers at a time.
template <std::int32_t modulus>
[[gnu::target("avx2")]] void runAheadAvx2(RandomGenerator& generator, std::int32_t lo, std::int32_t hi,
                                          std::span<std::int32_t> out) {
    const __m256i low = _mm256_set1_epi16(static_cast<short>(lo));
    const __m256i high = _mm256_set1_epi16(static_cast<short>(std::min(hi, rawRandomMax)));
    std::size_t taken = 0;
    while (taken < out.size()) {
        if (generator.filled - generator.position < aheadLanes) [[unlikely]] refillAhead(generator);
        const std::uint16_t* raw = generator.ahead.data() + generator.position;
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(raw));
        if constexpr (modulus != 0) {
            constexpr DivisionMagic magic = magicOf<modulus>;
            static_assert(magic.shift >= 0);
            const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(magic.multiplier)));
            const __m256i quotient = _mm256_srli_epi16(_mm256_mulhi_epu16(x, multiplier), magic.shift);
            x = _mm256_sub_epi16(x, _mm256_mullo_epi16(quotient, _mm256_set1_epi16(static_cast<short>(modulus))));
        }
        const __m256i rejected = _mm256_or_si256(_mm256_cmpgt_epi16(low, x), _mm256_cmpgt_epi16(x, high));
        std::uint32_t accepted = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(rejected)) & 0x55555555u;
        std::uint32_t used = aheadLanes;
        while (accepted != 0) {
            const auto lane = static_cast<std::uint32_t>(__builtin_ctz(accepted)) >> 1;
            out[taken++] = reduceRaw(raw[lane], modulus);
            accepted &= accepted - 1;
            if (taken == out.size()) {
                used = lane + 1;
                break;
            }
        }
        consume(generator, used);
    }
}
#endif

template <std::int32_t modulus>
void runAhead(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, std::span<std::int32_t> out) {
#if GEP_RANDOM_X86
    if (generator.target == SimdTarget::avx2) return runAheadAvx2<modulus>(generator, lo, hi, out);
#endif
#if GEP_RANDOM_SSE2
    if (generator.target != SimdTarget::portable) return runAheadSse2<modulus>(generator, lo, hi, out);
#endif
    for (std::int32_t& x : out) x = drawAhead<modulus>(generator, lo, hi);
}

SimdTarget detectSimdTarget() {
#if GEP_RANDOM_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdTarget::avx2;
#endif
    return GEP_RANDOM_SSE2 ? SimdTarget::sse2 : SimdTarget::portable;
}

}  // namespace

SimdTarget bestSimdTarget() {
    static const SimdTarget best = detectSimdTarget();
    return best;
}

std::vector<SimdTarget> supportedSimdTargets() {
    std::vector<SimdTarget> targets{SimdTarget::portable};
    const SimdTarget best = bestSimdTarget();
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

void seedRandom(RandomGenerator& generator, std::uint32_t seed) {
    generator.state = seed;
    generator.drawn = 0;
    generator.position = 0;
    generator.filled = 0;
}

std::uint32_t currentState(const RandomGenerator& generator) {
    std::uint32_t state = generator.state;
    if (generator.sampler == Sampler::buffered) {
        for (std::uint32_t k = generator.position; k < generator.filled; ++k) {
            state = (state - generatorIncrement) * inverseMultiplier;
        }
    }
    return state;
}

void refillAhead(RandomGenerator& generator) {
    const std::uint32_t kept = generator.filled - generator.position;
    std::uint16_t* ahead = generator.ahead.data();
    std::memmove(ahead, ahead + generator.position, kept * sizeof *ahead);
    const std::uint32_t blocks = (aheadCapacity - kept) / aheadLanes;
#if GEP_RANDOM_X86
    if (generator.target == SimdTarget::avx2) {
        produceAvx2(generator.state, ahead + kept, blocks);
    } else {
        producePortable(generator.state, ahead + kept, blocks);
    }
#else
    producePortable(generator.state, ahead + kept, blocks);
#endif
    generator.position = 0;
    generator.filled = kept + blocks * aheadLanes;
}

std::int32_t drawReplayed(RandomGenerator& generator, std::int32_t lo, std::int32_t hi) {
    const std::int32_t modulus = chainModulus(hi);
    for (;;) {
        const std::int32_t x = reduceRaw(nextRandom(generator), modulus);
        if (lo <= x && x <= hi) return x;
    }
}

void randomRunInRange(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, std::span<std::int32_t> out,
                      std::int32_t fallback) {
    if (hi > rawRandomMax + 1) {
        std::fill(out.begin(), out.end(), fallback);
        return;
    }
    if (generator.sampler == Sampler::scalar || generator.callLog != nullptr ||
        generator.replayPosition < generator.replay.size()) {
        for (std::int32_t& x : out) x = randomInRange(generator, lo, hi, fallback);
        return;
    }
    switch (chainModulus(hi)) {
        case 10: return runAhead<10>(generator, lo, hi, out);
        case 100: return runAhead<100>(generator, lo, hi, out);
        case 1000: return runAhead<1000>(generator, lo, hi, out);
        case 10000: return runAhead<10000>(generator, lo, hi, out);
        default: return runAhead<0>(generator, lo, hi, out);
    }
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
