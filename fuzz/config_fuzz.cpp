// Arbitrary bytes as a configuration file: every input is either refused with a ConfigError or
// gives settings that a generation can be sized by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "study/io/config_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    gep::ExperimentConfig config;
    try {
        gep::study::applyToml(config, document, "fuzz.toml", "/nonexistent");
        const gep::Settings settings = gep::resolveConfig(config);
        if (settings.population * settings.chromosomeLength > gep::largestDrawBound) std::abort();
        if (settings.rouletteSlots > gep::largestDrawBound) std::abort();
        // What is printed reads back to the same settings.
        gep::ExperimentConfig again;
        gep::study::applyToml(again, gep::study::configToml(settings), "printed.toml", "/nonexistent");
        if (!(gep::resolveConfig(again) == settings)) std::abort();
    } catch (const gep::ConfigError&) {
    }
    return 0;
}
