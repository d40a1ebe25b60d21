// Arbitrary bytes as a cases file: refused with a ConfigError, or read into cases whose every
// row has a value for each variable and a target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "study/config_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const gep::FitnessCases cases = gep::study::parseCases(text, "fuzz.csv");
        if (cases.variables.empty() || cases.targets.empty()) std::abort();
        if (cases.inputs.size() != cases.targets.size() * cases.variables.size()) std::abort();
    } catch (const gep::ConfigError&) {
    }
    return 0;
}
