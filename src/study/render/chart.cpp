#include "study/render/chart.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/text.hpp"
#include "study/io/output.hpp"

namespace gep::study {

namespace {

std::string valueOrMissing(const std::optional<double>& value) {
    if (!value) return "NaN";
    std::ostringstream text;
    text << *value;
    return text.str();
}

}  // namespace

std::optional<std::string> chartTerminal(const std::string& path) {
    // Sized so that the figure printed 8.5 cm wide (a column of a paper) keeps text of at least
    // 7 points, superscripts included.
    const std::string extension = std::filesystem::path(path).extension().string();
    // 480 pixels print as 8.5 cm: 18 pixels are 9 points, and superscripts (0.8 of that) 7.2.
    if (extension == ".svg") return std::string("svg size 480,640 dynamic enhanced font 'sans,18' background rgb 'white'");
    if (extension == ".pdf") return std::string("pdfcairo size 8.5cm,11.3cm enhanced font 'sans,9'");
    // Twice the SVG's size (cairo's points are larger than the SVG's pixels): text of about 7
    // points at 8.5 cm.
    if (extension == ".png") return std::string("pngcairo size 960,1280 enhanced font 'sans,25' background rgb 'white'");
    return std::nullopt;
}

std::optional<PathError> chartPathError(const std::string& path) {
    if (!chartTerminal(path)) {
        return PathError{"a chart is drawn as .svg, .pdf or .png, not as " + printable(path), exitInvalidInput};
    }
    return outputPathError(path);
}

double tickStep(double top) {
    if (!(top > 0)) return 1;
    double power = std::pow(10.0, std::floor(std::log10(top)) - 1);
    for (;;) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            if (top / (factor * power) <= 5) return factor * power;
        }
        power *= 10;
    }
}

std::string chartScript(const Summary& summary, const std::string& terminal) {
    std::ostringstream script;
    script << "$data << EOD\n";
    const std::size_t generations = summary.cumulativeSuccess.size();
    const double runs = static_cast<double>(summary.runs);
    for (std::size_t g = 0; g < generations; ++g) {
        // Wilson's 95 % interval of P(M, i) from the runs, and I(M, i, z) = M (i + 1) R(z, i).
        const double p = summary.cumulativeSuccess[g];
        const double z = 1.959963984540054;
        const double centre = (p + z * z / (2 * runs)) / (1 + z * z / runs);
        const double half = z * std::sqrt(p * (1 - p) / runs + z * z / (4 * runs * runs)) / (1 + z * z / runs);
        const std::string individuals =
            p > 0 ? std::to_string(static_cast<std::int64_t>(summary.population) * static_cast<std::int64_t>(g + 1) *
                                   runsRequired(p))
                  : std::string("NaN");
        script << g << ' ' << p << ' ' << std::max(centre - half, 0.0) << ' ' << std::min(centre + half, 1.0) << ' '
               << individuals << ' ' << valueOrMissing(summary.meanBestFitness[g]) << ' '
               << valueOrMissing(summary.meanAverageFitness[g]) << '\n';
    }
    // Tic steps that leave room for their labels at the figure's size.
    double highestP = 0, highestFitness = 0;
    for (std::size_t g = 0; g < generations; ++g) {
        highestP = std::max(highestP, summary.cumulativeSuccess[g]);
        highestFitness = std::max(highestFitness, summary.meanBestFitness[g].value_or(0.0));
    }
    script << "EOD\n"
              "set terminal " << terminal << "\n"
              "set multiplot layout 3,1 title 'Seeds "
           << seedRangesText(summary.seedRanges) << " (" << summary.runs << " runs, M = " << summary.population << ")'"
           << " margins 0.22,0.95,0.12,0.86 spacing 0,0.09\n"
           << "set grid\n"
              "set key right bottom samplen 2\n"
              "set format x ''\n"
              "set xrange [0:" << std::max<std::size_t>(generations, 2) - 1 << "]\n"
              "set ylabel 'P(M, i)'\n"
              // From 0 to what the curve and its interval reach: a low curve is not flattened.
              "set yrange [0:*]\n"
              "set ytics " << tickStep(std::min(1.0, highestP * 1.1)) << "\n"
              "set title 'Cumulative probability of success'\n"
              "plot $data using 1:3:4 with filledcurves fillcolor rgb '#c8d8f0' title '95 % interval (Wilson)', "
              "$data using 1:2 with lines linewidth 2 linecolor rgb '#2050a0' title 'P(M, i)'\n"
              "set ylabel 'I(M, i, z)'\n"
              "set yrange [*:*]\n"
              "set ytics auto\n"
              "set logscale y\n"
              // Powers of ten keep the tick labels short, so that the axis label stays on the canvas.
              "set format y '10^{%L}'\n"
              "set key right top\n"
              "set title 'Individuals to process, z = " << successProbabilityTarget << "'\n";
    if (summary.computationalEffort) {
        // A small open mark in the curve's colour, beside its label: the curve stays visible.
        script << "set label 1 sprintf('E = %d', " << *summary.computationalEffort << ") at " << *summary.effortGeneration
               << ", " << *summary.computationalEffort
               << " point pointtype 6 pointsize 1.5 linewidth 2 linecolor rgb '#a03020' offset 0.5,1\n";
    }
    if (summary.computationalEffort) {
        script << "plot $data using 1:5 with lines linewidth 2 linecolor rgb '#a03020' title 'I(M, i, z)'\n";
    } else {
        // No run succeeded: no individuals to process can be given.
        script << "unset logscale y\nset yrange [0:1]\nset ytics ('' 0)\n"
                  "set label 2 'no run succeeded' at graph 0.5, 0.5 center\nplot 1/0 notitle\n"
                  "unset label 2\nset ytics auto\n";
    }
    script << "unset label 1\n"
              "unset logscale y\n"
              "set format y '%g'\n"
              "set yrange [0:*]\n"
              "set key right bottom horizontal samplen 2\n"
              "set format x '%g'\n"
              "set xlabel 'generation'\n"
              "set ylabel 'fitness'\n"
              "set ytics " << tickStep(highestFitness) << "\n"
              "set title 'Mean fitness per generation'\n"
              "plot $data using 1:6 with lines linewidth 2 title 'best', "
              "$data using 1:7 with lines linewidth 2 title 'average'\n"
              "unset multiplot\n";
    return script.str();
}

std::optional<std::string> drawChart(const Summary& summary, const std::string& path) {
    const std::optional<std::string> terminal = chartTerminal(path);
    if (!terminal) return chartPathError(path)->message;
    if (auto error = renderOutput(path, {"gnuplot"}, chartScript(summary, *terminal), "gnuplot-nox to draw charts")) {
        return error;
    }
    return std::nullopt;
}

}  // namespace gep::study
