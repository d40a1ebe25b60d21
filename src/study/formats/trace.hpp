#pragma once

#include <cstdint>
#include <iosfwd>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "study/render/formula.hpp"

namespace gep::study {

enum class TraceFormat { csv, jsonl };

// Runs the experiment for `seed` (no results file, no questions) and writes one record per
// generation pass and one per run.
// As JSON lines, the first record is the provenance: `provenance` (tool, version, commit,
// command line) with the seed and the configuration.
void writeTrace(std::uint32_t seed, TraceFormat format, std::ostream& out,
                const Settings& settings = defaultSettings(), FormulaStyle style = FormulaStyle::infix,
                const nlohmann::json& provenance = nlohmann::json::object());

}  // namespace gep::study
