#pragma once

#include <cstdint>
#include <iosfwd>

#include "core/config.hpp"
#include "study/formula.hpp"

namespace gep::study {

enum class TraceFormat { csv, jsonl };

// Runs the experiment for `seed` (no results file, no questions) and writes one record per
// generation pass and one per run.
void writeTrace(std::uint32_t seed, TraceFormat format, std::ostream& out,
                const Settings& settings = defaultSettings(), FormulaStyle style = FormulaStyle::infix);

}  // namespace gep::study
