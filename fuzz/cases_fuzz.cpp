// Arbitrary bytes as a cases file: refused with a ConfigError, or read into cases whose every
// row has a value for each variable and a target, with a terminal letter for every variable and
// a name for each when they are named by words; and as a data table for predictions, whose every
// row has a cell and a value for every column.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "study/io/config_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const gep::FitnessCases cases = gep::study::parseCases(text, "fuzz.csv");
        if (cases.variables.empty() || cases.targets.empty()) std::abort();
        if (cases.inputs.size() != cases.targets.size() * cases.variables.size()) std::abort();
        if (cases.variables.size() > gep::mostVariables) std::abort();
        if (!cases.names.empty() && cases.names.size() != cases.variables.size()) std::abort();
        // Any column may then be the target.
        for (std::size_t v = 0; v < cases.variables.size(); ++v) {
            const gep::FitnessCases chosen = gep::withTarget(cases, cases.nameOf(v));
            if (chosen.inputs.size() != cases.inputs.size() || chosen.targets.size() != cases.targets.size()) {
                std::abort();
            }
        }
    } catch (const gep::ConfigError&) {
    }
    try {
        const gep::study::DataTable table = gep::study::parseTable(text, "fuzz.csv", "--data");
        if (table.values.size() != table.rows() * table.names.size()) std::abort();
        for (const auto& row : table.cells) {
            if (row.size() != table.names.size()) std::abort();
        }
    } catch (const gep::ConfigError&) {
    }
    return 0;
}
