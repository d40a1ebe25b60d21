#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace gep {

// The generator of every random choice of an experiment. It is a linear congruential generator
// whose state is one unsigned 32-bit word; `drawn` counts the raw numbers produced since seeding.
//
// Tests may set `replay` to a list of raw numbers: nextRandom then hands those out, in order,
// instead of advancing the state, until the list is used up. When `callLog` is set, every
// randomInRange call that draws appends its bounds to it.
struct RandomGenerator {
    std::uint32_t state = 0;
    std::uint64_t drawn = 0;
    std::span<const std::int32_t> replay{};
    std::size_t replayPosition = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>>* callLog = nullptr;
};

inline constexpr std::int32_t rawRandomMax = 32767;

void seedRandom(RandomGenerator& generator, std::uint32_t seed);

// One raw number from 0 to 32767.
inline std::int32_t nextRandom(RandomGenerator& generator) {
    ++generator.drawn;
    if (generator.replayPosition < generator.replay.size()) [[unlikely]] {
        return generator.replay[generator.replayPosition++];
    }
    generator.state = generator.state * 214013u + 2531011u;
    return static_cast<std::int32_t>((generator.state >> 16) & 0x7FFFu);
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

// The draw loop for one class, with the generator held in registers and a constant modulus.
template <std::int32_t modulus>
std::int32_t drawInClass(RandomGenerator& generator, std::int32_t lo, std::int32_t hi) {
    std::uint32_t state = generator.state;
    std::uint64_t drawn = generator.drawn;
    std::int32_t x;
    do {
        state = state * 214013u + 2531011u;
        ++drawn;
        x = static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
        if constexpr (modulus != 0) x %= modulus;
    } while (x < lo || x > hi);
    generator.state = state;
    generator.drawn = drawn;
    return x;
}

// The same draw for a generator that replays given raw numbers.
std::int32_t drawReplayed(RandomGenerator& generator, std::int32_t lo, std::int32_t hi);

// A random integer from lo to hi inclusive. When hi is above 32768 nothing is drawn and
// `fallback` is returned. The caller keeps 0 <= lo <= hi and lo <= 32767; other bounds admit
// no value and would never return.
inline std::int32_t randomInRange(RandomGenerator& generator, std::int32_t lo, std::int32_t hi,
                                  std::int32_t fallback = 0) {
    if (hi > rawRandomMax + 1) return fallback;
    if (generator.callLog) [[unlikely]] generator.callLog->emplace_back(lo, hi);
    if (generator.replayPosition < generator.replay.size()) [[unlikely]] return drawReplayed(generator, lo, hi);
    switch (chainModulus(hi)) {
        case 10: return drawInClass<10>(generator, lo, hi);
        case 100: return drawInClass<100>(generator, lo, hi);
        case 1000: return drawInClass<1000>(generator, lo, hi);
        case 10000: return drawInClass<10000>(generator, lo, hi);
        default: return drawInClass<0>(generator, lo, hi);
    }
}

}  // namespace gep
