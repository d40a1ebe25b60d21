/*
 * Turns a batch summary into a gnuplot script and has gnuplot draw it. The extension of the path
 * picks the terminal, and the script carries its data inline, one row per generation, for three
 * stacked panels: success probability with its interval, individuals to process, and mean fitness.
 * drawChart joins these steps and returns a message on failure, while chartPathError lets a caller
 * refuse a path before the runs start.
 */
#include "study/chart.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/text.hpp"
#include "study/output.hpp"

namespace gep::study {

namespace {

// gnuplot leaves a point out where it reads NaN, so a missing mean becomes a gap in the curve
// while the row keeps its seven columns.
std::string valueOrMissing(const std::optional<double>& value) {
    if (!value) return "NaN";
    std::ostringstream text;
    text << *value;
    return text.str();
}

}  // namespace

std::optional<std::string> chartTerminal(const std::string& path) {
    // Sized so that the figure printed 8.5 cm wide (a column of a paper) keeps 8-point text.
    const std::string extension = std::filesystem::path(path).extension().string();
    // The comparison is case-sensitive: "a.SVG" gets no terminal, just like a path without an
    // extension.
    if (extension == ".svg") return std::string("svg size 480,640 dynamic enhanced font 'sans,16' background rgb 'white'");
    if (extension == ".pdf") return std::string("pdfcairo size 8.5cm,11.3cm enhanced font 'sans,8'");
    if (extension == ".png") return std::string("pngcairo size 960,1280 enhanced font 'sans,22' background rgb 'white'");
    return std::nullopt;
}

// The extension is tested before the path, so there is always an error here when chartTerminal
// gives nothing; drawChart relies on that.
std::optional<PathError> chartPathError(const std::string& path) {
    if (!chartTerminal(path)) {
        return PathError{"a chart is drawn as .svg, .pdf or .png, not as " + printable(path), exitInvalidInput};
    }
    return outputPathError(path);
}

std::string chartScript(const Summary& summary, const std::string& terminal) {
    std::ostringstream script;
    script << "$data << EOD\n";
    const std::size_t generations = summary.cumulativeSuccess.size();
    const double runs = static_cast<double>(summary.runs);
    for (std::size_t g = 0; g < generations; ++g) {
        // Wilson's 95 % interval of P(M, i) from the runs, and I(M, i, z) = M (i + 1) R(z, i).
        const double p = summary.cumulativeSuccess[g];
        // The two-sided 95 % quantile of the normal distribution. With p = 1 over 10 runs the
        // centre is about 0.86 and the half width 0.14, so the band runs from 0.72 to 1 instead of
        // shrinking to a point.
        const double z = 1.959963984540054;
        const double centre = (p + z * z / (2 * runs)) / (1 + z * z / runs);
        const double half = z * std::sqrt(p * (1 - p) / runs + z * z / (4 * runs * runs)) / (1 + z * z / runs);
        // With p = 0 no number of runs is enough, hence NaN. Otherwise M = 50, g = 9 and 3
        // required runs give 50 * 10 * 3 = 1500, multiplied in 64 bits.
        const std::string individuals =
            p > 0 ? std::to_string(static_cast<std::int64_t>(summary.population) * static_cast<std::int64_t>(g + 1) *
                                   runsRequired(p))
                  : std::string("NaN");
        // The plot commands below address these columns by number: 1 generation, 2 to 4
        // probability and its bounds, 5 individuals, 6 and 7 mean best and average fitness. The
        // clamps keep rounding from pushing a bound outside 0 to 1.
        script << g << ' ' << p << ' ' << std::max(centre - half, 0.0) << ' ' << std::min(centre + half, 1.0) << ' '
               << individuals << ' ' << valueOrMissing(summary.meanBestFitness[g]) << ' '
               << valueOrMissing(summary.meanAverageFitness[g]) << '\n';
    }
    // Settings persist from one panel to the next, so each panel must undo what it does not want
    // to inherit. The x range ends at the last generation, 49 for 50 of them, but at 1 for a
    // single generation, since a range from 0 to 0 would be empty.
    script << "EOD\n"
              "set terminal " << terminal << "\n"
              "set multiplot layout 3,1 title 'Seeds "
           << seedRangesText(summary.seedRanges) << " (" << summary.runs << " runs, M = " << summary.population << ")'"
           << " margins 0.2,0.96,0.08,0.86 spacing 0,0.07\n"
           << "set grid\n"
              "set key right bottom samplen 2\n"
              "set format x ''\n"
              "set xrange [0:" << std::max<std::size_t>(generations, 2) - 1 << "]\n"
              "set ylabel 'P(M, i)'\n"
              "set yrange [0:1]\n"
              "set title 'Cumulative probability of success'\n"
              "plot $data using 1:3:4 with filledcurves fillcolor rgb '#c8d8f0' title '95 % interval (Wilson)', "
              "$data using 1:2 with lines linewidth 2 linecolor rgb '#2050a0' title 'P(M, i)'\n"
              "set ylabel 'I(M, i, z)'\n"
              "set yrange [*:*]\n"
              "set logscale y\n"
              "set format y '%.0f'\n"
              "set key right top\n"
              "set title 'Individuals to process, z = 0.99'\n";
    // The label sits at data coordinates of the second panel, so it is set just before that plot
    // and removed after it; otherwise it would show up in the fitness panel too.
    if (summary.computationalEffort) {
        script << "set label 1 sprintf('E = %d', " << *summary.computationalEffort << ") at " << *summary.effortGeneration
               << ", " << *summary.computationalEffort << " point pointtype 7 pointsize 1.5 offset 1,1\n";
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
              "set key right bottom\n"
              "set format x '%g'\n"
              "set xlabel 'generation'\n"
              "set ylabel 'fitness'\n"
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
