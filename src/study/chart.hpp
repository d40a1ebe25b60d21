#pragma once

#include <optional>
#include <string>

#include "study/statistics.hpp"

namespace gep::study {

// The gnuplot script that draws the chart of a summary as SVG on its standard output, data
// included: the cumulative probability of success and the mean best and average fitness per
// generation.
std::string chartScript(const Summary& summary);

// Renders the chart with gnuplot into the file `path`. Returns an error message for the user,
// or nothing when the chart was written.
std::optional<std::string> drawChart(const Summary& summary, const std::string& path);

}  // namespace gep::study
