#pragma once

#include <optional>
#include <string>

#include "study/io/output.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

// The gnuplot terminal for a chart file, chosen by its extension (.svg, .pdf, .png), or nothing.
std::optional<std::string> chartTerminal(const std::string& path);

// Why a chart cannot be drawn into `path`, or nothing; checked before the work starts.
std::optional<PathError> chartPathError(const std::string& path);

// A step of 1, 2 or 5 times a power of ten that divides a span of `top` into at most five
// intervals: tic labels that have room at a column's size.
double tickStep(double top);

// The gnuplot script that draws the chart of a summary on its standard output with `terminal`,
// data included: the cumulative probability of success and the mean best and average fitness
// per generation.
std::string chartScript(const Summary& summary, const std::string& terminal);

// Renders the chart with gnuplot into the file `path`, whole or not at all. Returns an error
// message for the user, or nothing when the chart was written.
std::optional<std::string> drawChart(const Summary& summary, const std::string& path);

}  // namespace gep::study
