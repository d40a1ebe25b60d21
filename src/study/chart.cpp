#include "study/chart.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "study/output.hpp"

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
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".svg") return std::string("svg size 900,700 dynamic enhanced font 'sans,12' background rgb 'white'");
    if (extension == ".pdf") return std::string("pdfcairo size 9in,7in enhanced font 'sans,12'");
    if (extension == ".png") return std::string("pngcairo size 900,700 enhanced font 'sans,12' background rgb 'white'");
    return std::nullopt;
}

std::optional<std::string> chartPathError(const std::string& path) {
    if (!chartTerminal(path)) return "a chart is drawn as .svg, .pdf or .png, not as " + path;
    return outputPathError(path);
}

std::string chartScript(const Summary& summary, const std::string& terminal) {
    std::ostringstream script;
    script << "$data << EOD\n";
    const std::size_t generations = summary.cumulativeSuccess.size();
    for (std::size_t g = 0; g < generations; ++g) {
        script << g << ' ' << summary.cumulativeSuccess[g] << ' ' << valueOrMissing(summary.meanBestFitness[g]) << ' '
               << valueOrMissing(summary.meanAverageFitness[g]) << '\n';
    }
    script << "EOD\n"
              "set terminal " << terminal << "\n"
              "set multiplot layout 2,1 title 'Seeds "
           << seedRangesText(summary.seedRanges) << " (" << summary.runs << " runs)'\n"
           << "set grid\n"
              "set key left top\n"
              "set xrange [0:" << std::max<std::size_t>(generations, 2) - 1 << "]\n"
              "set xlabel 'generation'\n"
              "set ylabel 'P(M, i)'\n"
              "set yrange [0:1]\n"
              "set title 'Cumulative probability of success'\n"
              "plot $data using 1:2 with lines linewidth 2 title 'P(M, i)'\n"
              "set ylabel 'fitness'\n"
              "set yrange [0:*]\n"
              "set title 'Mean fitness per generation'\n"
              "plot $data using 1:3 with lines linewidth 2 title 'best', "
              "$data using 1:4 with lines linewidth 2 title 'average'\n"
              "unset multiplot\n";
    return script.str();
}

std::optional<std::string> drawChart(const Summary& summary, const std::string& path) {
    const std::optional<std::string> terminal = chartTerminal(path);
    if (!terminal) return chartPathError(path);
    if (auto error = renderOutput(path, {"gnuplot"}, chartScript(summary, *terminal), "gnuplot-nox to draw charts")) {
        return error;
    }
    return std::nullopt;
}

}  // namespace gep::study
