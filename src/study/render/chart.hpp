#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "study/io/output.hpp"
#include "study/analysis/grid.hpp"
#include "study/analysis/pareto.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

// The gnuplot terminal for a chart file, chosen by its extension (.svg, .pdf, .png), or nothing:
// a column of a paper wide, `height` SVG pixels high for 480 wide (three panels take 640).
std::optional<std::string> chartTerminal(const std::string& path, int height = 640);

// Why a chart cannot be drawn into `path`, or nothing; checked before the work starts.
std::optional<PathError> chartPathError(const std::string& path);


// A step of 1, 2 or 5 times a power of ten that divides a span of `top` into at most five
// intervals: tic labels that have room at a column's size.
double tickStep(double top);

// The gnuplot script that draws the chart of a summary on its standard output with `terminal`,
// data included: the cumulative probability of success and the mean best and average fitness
// per generation, titled with the problem's name (problemName), the seeds and the runs.
std::string chartScript(const Summary& summary, const std::string& terminal, const std::string& problem);

// Renders the chart with gnuplot into the file `path`, whole or not at all. Returns an error
// message for the user, or nothing when the chart was written.
std::optional<std::string> drawChart(const Summary& summary, const std::string& path, const std::string& problem);

// Renders any chart's gnuplot script into `path` the same way.
std::optional<std::string> renderChart(const std::string& path, const std::string& script);

// A text as a gnuplot string constant that reads back as the same characters and cannot end
// early or run as code, whatever quotes, backslashes, semicolons or line breaks it holds
// (control characters are shown as escapes).
std::string gnuplotText(std::string_view text);

// The gnuplot script of a sweep's chart with `terminal`, data included: for one key the success
// rate with its interval and the effort on a second axis, for two a heat map of the success rate
// with the values in the cells. The values of the keys become labels, never code.
// `subtitle` says which problem and which seeds.
std::string sweepChartScript(const std::vector<Variation>& variations, const std::vector<SweepPoint>& points,
                             const std::vector<std::optional<Summary>>& summaries, const std::string& terminal,
                             const std::string& subtitle = "");

// The gnuplot script of the accuracy-complexity chart with `terminal`, data included: every
// run's best model (paretoCandidates) as a point of complexity and training RMSE, the front as a
// staircase through its points and, with held-out cases, the front's models on those cases.
// Errors below `floor`, the data's precision (the error under which models count as exact), are
// drawn at it; the RMSE axis is logarithmic when the errors drawn span more than two decades.
std::string paretoChartScript(const std::vector<ParetoPoint>& candidates, const std::vector<ParetoPoint>& front,
                              const std::string& terminal, const std::string& subtitle, double floor);

// The distributions of a sweep's points: per point, the runs' best models' R² on the held-out
// cases (values below -1 drawn at -1) and their complexity.
struct PointDistribution {
    std::string label;           // the point's values, or that it was refused
    std::vector<double> testR2;  // of the runs whose best could be evaluated on the held-out cases
    std::vector<double> sizes;   // of every run's best
};

// The gnuplot script of the distribution chart with `terminal`, data included: two panels of box
// plots (quartiles, whiskers to the farthest value within 1.5 interquartile ranges, the others as
// points), test R² above (a note instead when no point has held-out cases) and complexity below.
// The axis names the varied keys.
std::string distributionChartScript(const std::vector<PointDistribution>& points, const std::string& terminal,
                                    const std::string& subtitle, const std::vector<Variation>& variations);

}  // namespace gep::study
