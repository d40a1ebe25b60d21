// Arbitrary bytes as a --vary argument: refused with a ConfigError, or read into at most 10000
// values, each one the key takes, with no overflow on the way (the fuzzers run with the
// undefined-behaviour sanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "study/commands/sweep.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const gep::study::Variation variation = gep::study::parseVariation(text);
        if (variation.values.empty() || variation.values.size() > 10000) std::abort();
        if (variation.key.empty() || text.compare(0, variation.key.size(), variation.key) != 0) std::abort();
    } catch (const gep::ConfigError&) {
    }
    return 0;
}
