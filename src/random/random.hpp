#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "core/cpu.hpp"

#if GEP_SSE2_KERNELS
#include <emmintrin.h>
#endif

namespace gep {

// The generator of every random choice of an experiment is a linear congruential generator whose
// state is one unsigned 32-bit word; each raw number is bits 16 to 30 of the next state.
inline constexpr std::uint32_t generatorMultiplier = 214013u;
inline constexpr std::uint32_t generatorIncrement = 2531011u;
inline constexpr std::int32_t rawRandomMax = 32767;

// How raw numbers reach the draws. `buffered` and `scalar` give the same numbers in the same
// order; `wide` is another generator, for bounds above 32768 (see drawWide).
enum class Sampler : std::uint8_t {
    // Raw numbers are produced ahead into a buffer, many lanes at once, and a draw tests many of
    // the upcoming ones for acceptance at once.
    buffered,
    // Each raw number is produced when a draw asks for it: the reference for the buffered one.
    scalar,
    // Draws take 64-bit numbers of the standard library's mt19937_64, for any bounds.
    wide,
};

// The buffered sampler on each target (core/cpu.hpp): `portable` tests one number at a time;
// `sse2` tests sixteen at once; `avx2` also produces sixteen in two registers and tests
// thirty-two at once for runs.

// Raw numbers held ahead, the numbers produced at once (one per lane of the generator) and the
// most that one step of a scan reads.
inline constexpr std::size_t aheadCapacity = 1024;
inline constexpr std::size_t produceLanes = 16;
inline constexpr std::size_t scanLanes = 32;

// The last modulus of each class of draws (0: raw numbers taken unreduced).
inline constexpr std::array<std::int32_t, 5> classModuli = {0, 10000, 1000, 100, 10};

// Which class a draw with upper bound `hi` belongs to, as an index into classModuli.
constexpr std::size_t reductionFor(std::int32_t hi) {
    return static_cast<std::size_t>(hi <= 9999) + static_cast<std::size_t>(hi <= 999) +
           static_cast<std::size_t>(hi <= 99) + static_cast<std::size_t>(hi <= 9);
}

// A class's reduction of a raw number x as arithmetic: x - modulus * ((x * multiplier) >> (16 +
// shift)) is the remainder by the modulus for every x from 0 to 32767 (checked for each one), and
// x itself for the multiplier and modulus 0. Vector registers compute it for many numbers at once.
struct ClassReduction {
    std::uint16_t multiplier = 0;
    std::uint16_t modulus = 0;
    std::int32_t shift = 0;
};

// The reductions of the classes, in the order of classModuli (computed and checked when compiled).
extern const std::array<ClassReduction, classModuli.size()> classReductions;

// The generator's whole state. `drawn` counts the raw numbers used by draws since seeding
// (numbers produced ahead but not yet used do not count).
//
// The scalar sampler keeps in `state` the state after the last number drawn. The buffered one
// keeps there the state after the last number produced: the raw numbers at [position, filled)
// of `ahead` are produced and not yet drawn. A draw reduces them by its class as it reads them.
//
// Tests may set `replay` to a list of raw numbers: nextRandom then hands those out, in order,
// instead of advancing the generator, until the list is used up. When `callLog` is set, every
// randomInRange call that draws appends its bounds to it.
struct RandomGenerator {
    std::uint32_t state = 0;
    std::uint64_t drawn = 0;
    Sampler sampler = Sampler::buffered;
    SimdTarget target = bestSimdTarget();
    std::size_t position = 0;
    std::size_t filled = 0;
    std::span<const std::int32_t> replay{};
    std::size_t replayPosition = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>>* callLog = nullptr;
    alignas(64) std::array<std::uint16_t, aheadCapacity> ahead{};
    // The wide sampler's generator (seeded with the same seed; unused by the others).
    std::mt19937_64 wideEngine;
};

// Seeds the generator; its sampler and target stay as they are.
void seedRandom(RandomGenerator& generator, std::uint32_t seed);

// The state after the last number drawn, whichever the sampler.
std::uint32_t currentState(const RandomGenerator& generator);

// Moves the numbers not yet drawn to the front of the buffer and fills the rest of it.
void refillAhead(RandomGenerator& generator);

// The raw numbers ahead from `position` on, at least `lanes` of them (at most the buffer's size
// less a block of production).
inline const std::uint16_t* rawAhead(RandomGenerator& generator, std::size_t lanes) {
    if (generator.filled < generator.position + lanes) [[unlikely]] refillAhead(generator);
    return generator.ahead.data() + generator.position;
}

// One raw number from 0 to 32767.
inline std::int32_t nextRandom(RandomGenerator& generator) {
    ++generator.drawn;
    if (generator.replayPosition < generator.replay.size()) [[unlikely]] {
        return generator.replay[generator.replayPosition++];
    }
    if (generator.sampler == Sampler::scalar) {
        generator.state = generator.state * generatorMultiplier + generatorIncrement;
        return static_cast<std::int32_t>((generator.state >> 16) & 0x7FFFu);
    }
    if (generator.position == generator.filled) refillAhead(generator);
    return generator.ahead[generator.position++];
}

// The reduction of a raw number for an upper bound `hi`, exactly as the modulus chain of its
// class applies it: 30000, 20000, 10000, 1000, 100, 10, cut after the class's last modulus.
// Only meaningful for hi <= 32768.
std::int32_t reduceByChain(std::int32_t raw, std::int32_t hi);

// The last modulus of the chain for `hi`, or 0 when the class takes raw numbers unreduced.
constexpr std::int32_t chainModulus(std::int32_t hi) {
    if (hi <= 9) return 10;
    if (hi <= 99) return 100;
    if (hi <= 999) return 1000;
    if (hi <= 9999) return 10000;
    return 0;
}

// Every modulus of a chain is a multiple of its last one, so the chain comes down to one remainder.
inline std::int32_t reduceRaw(std::int32_t raw, std::int32_t modulus) {
    return modulus == 0 ? raw : raw % modulus;
}

// The draw loop of the scalar sampler for one class, with the generator held in registers and a
// constant modulus.
template <std::int32_t modulus>
std::int32_t drawInClass(RandomGenerator& generator, std::int32_t lo, std::int32_t hi) {
    std::uint32_t state = generator.state;
    std::uint64_t drawn = generator.drawn;
    std::int32_t x;
    do {
        state = state * generatorMultiplier + generatorIncrement;
        ++drawn;
        x = static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
        if constexpr (modulus != 0) x %= modulus;
    } while (x < lo || x > hi);
    generator.state = state;
    generator.drawn = drawn;
    return x;
}

#if GEP_SSE2_KERNELS
// A class's reduction in 128-bit registers, eight numbers at a time.
struct ReductionSse2 {
    __m128i multiplier;
    __m128i modulus;
    __m128i shift;  // the class's shift after the high half of the product, as a shift count

    explicit ReductionSse2(std::size_t reduction)
        : multiplier(_mm_set1_epi16(static_cast<short>(classReductions[reduction].multiplier))),
          modulus(_mm_set1_epi16(static_cast<short>(classReductions[reduction].modulus))),
          shift(_mm_cvtsi32_si128(classReductions[reduction].shift)) {}

    __m128i reduce(__m128i raw) const {
        const __m128i quotient = _mm_srl_epi16(_mm_mulhi_epu16(raw, multiplier), shift);
        return _mm_sub_epi16(raw, _mm_mullo_epi16(quotient, modulus));
    }
};

// Reduces sixteen raw numbers into `reduced` and returns one bit per lane whose number lies in
// [lo, hi], lane 0 lowest.
inline std::uint32_t acceptedLanes(const std::uint16_t* raw, const ReductionSse2& reduction, __m128i low, __m128i high,
                                   std::uint16_t* reduced) {
    const __m128i first = reduction.reduce(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw)));
    const __m128i second = reduction.reduce(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reduced), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reduced + 8), second);
    const __m128i firstRejected = _mm_or_si128(_mm_cmplt_epi16(first, low), _mm_cmpgt_epi16(first, high));
    const __m128i secondRejected = _mm_or_si128(_mm_cmplt_epi16(second, low), _mm_cmpgt_epi16(second, high));
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(firstRejected, secondRejected))) & 0xFFFFu;
}
#endif

// The buffered sampler's scan: the accepted numbers ahead, reduced by the class of `hi`, handed
// to `take` in order until it returns false; the numbers read up to the last one taken are
// drawn. No branch depends on the class, and sixteen numbers are reduced and tested at once.
template <typename Take>
[[gnu::always_inline]] inline void takeAhead(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, Take take) {
    const std::size_t reduction = reductionFor(hi);
#if GEP_SSE2_KERNELS
    if (generator.target != SimdTarget::portable) [[likely]] {
        const ReductionSse2 reduce(reduction);
        // Reduced numbers never exceed 32767, so an upper bound of 32768 tests as 32767.
        const __m128i low = _mm_set1_epi16(static_cast<short>(lo));
        const __m128i high = _mm_set1_epi16(static_cast<short>(hi > rawRandomMax ? rawRandomMax : hi));
        alignas(16) std::uint16_t reduced[16];
        for (;;) {
            std::uint32_t accepted = acceptedLanes(rawAhead(generator, 16), reduce, low, high, reduced);
            while (accepted != 0) {
                const std::size_t lane = static_cast<std::uint32_t>(__builtin_ctz(accepted));
                accepted &= accepted - 1;
                if (!take(static_cast<std::int32_t>(reduced[lane]))) {
                    generator.position += lane + 1;
                    generator.drawn += lane + 1;
                    return;
                }
            }
            generator.position += 16;
            generator.drawn += 16;
        }
    }
#endif
    const std::int32_t modulus = classModuli[reduction];
    for (;;) {
        const std::int32_t x = reduceRaw(*rawAhead(generator, 1), modulus);
        ++generator.drawn;
        ++generator.position;
        if (lo <= x && x <= hi && !take(x)) return;
    }
}

// The draw of the buffered sampler: the first accepted number ahead.
[[gnu::always_inline]] inline std::int32_t drawAhead(RandomGenerator& generator, std::int32_t lo, std::int32_t hi) {
    std::int32_t drawn = 0;
    takeAhead(generator, lo, hi, [&drawn](std::int32_t x) {
        drawn = x;
        return false;
    });
    return drawn;
}

// Whether draws are served from the buffer: the buffered sampler, with no call log to write and
// no replayed numbers left.
inline bool drawsAhead(const RandomGenerator& generator) {
    return generator.sampler == Sampler::buffered && generator.callLog == nullptr &&
           generator.replayPosition >= generator.replay.size();
}

// The draw loop for a generator that replays given raw numbers.
std::int32_t drawReplayed(RandomGenerator& generator, std::int32_t lo, std::int32_t hi);

// The wide sampler's draw of an integer from lo to hi (any 0 <= lo <= hi): with n = hi - lo + 1,
// it takes the generator's next 64-bit number x until x >= 2^64 mod n (so that every value is
// equally likely), and returns lo + x mod n. `drawn` counts the 64-bit numbers taken.
std::int32_t drawWide(RandomGenerator& generator, std::int32_t lo, std::int32_t hi);

// A random integer from lo to hi inclusive. When hi is above 32768 nothing is drawn and
// `fallback` is returned, except by the wide sampler. The caller keeps 0 <= lo <= hi and
// lo <= 32767; other bounds admit no value and would never return.
[[gnu::always_inline]] inline std::int32_t randomInRange(RandomGenerator& generator, std::int32_t lo, std::int32_t hi,
                                  std::int32_t fallback = 0) {
    if (hi > rawRandomMax + 1) [[unlikely]] {
        if (generator.sampler != Sampler::wide) return fallback;
    }
    if (generator.callLog) [[unlikely]] generator.callLog->emplace_back(lo, hi);
    if (generator.replayPosition < generator.replay.size()) [[unlikely]] return drawReplayed(generator, lo, hi);
    if (generator.sampler == Sampler::buffered) [[likely]] return drawAhead(generator, lo, hi);
    if (generator.sampler == Sampler::wide) return drawWide(generator, lo, hi);
    switch (chainModulus(hi)) {
        case 10: return drawInClass<10>(generator, lo, hi);
        case 100: return drawInClass<100>(generator, lo, hi);
        case 1000: return drawInClass<1000>(generator, lo, hi);
        case 10000: return drawInClass<10000>(generator, lo, hi);
        default: return drawInClass<0>(generator, lo, hi);
    }
}

// Draws with the same bounds one after the other, handing each number to `take` for as long as
// it returns true: the same numbers, the same count of raw numbers drawn and the same call log
// as calling randomInRange while `take` asks for more. `take` must not draw itself.
template <typename Take>
void drawWhile(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, Take take) {
    if (hi <= rawRandomMax + 1 && drawsAhead(generator)) [[likely]] return takeAhead(generator, lo, hi, take);
    while (take(randomInRange(generator, lo, hi))) {
    }
}

// out.size() draws with the same bounds, one after the other: the same numbers, the same count
// of raw numbers drawn and the same call log as that many randomInRange calls.
void randomRunInRange(RandomGenerator& generator, std::int32_t lo, std::int32_t hi, std::span<std::int32_t> out,
                      std::int32_t fallback = 0);

}  // namespace gep
