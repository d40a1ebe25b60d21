#include "random/random.hpp"

#include <array>

namespace gep {

void seedRandom(RandomGenerator& generator, std::uint32_t seed) {
    generator.state = seed;
    generator.drawn = 0;
}

std::int32_t drawReplayed(RandomGenerator& generator, std::int32_t lo, std::int32_t hi) {
    const std::int32_t modulus = chainModulus(hi);
    for (;;) {
        const std::int32_t x = reduceRaw(nextRandom(generator), modulus);
        if (lo <= x && x <= hi) return x;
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
