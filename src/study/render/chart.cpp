#include "study/render/chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/text.hpp"
#include "study/io/config_file.hpp"
#include "study/io/output.hpp"

namespace gep::study {

namespace {

// A panel with only a note in its middle, for a chart without data to draw.
std::string emptyPanel(const std::string& note) {
    return "set label 1 '" + note + "' at graph 0.5, 0.5 center\nplot 1/0 notitle\nunset label 1\n";
}

std::string valueOrMissing(const std::optional<double>& value) {
    if (!value) return "NaN";
    std::ostringstream text;
    text << *value;
    return text.str();
}

}  // namespace

std::optional<std::string> chartTerminal(const std::string& path, int height) {
    // Sized so that the figure printed 8.5 cm wide (a column of a paper) keeps text of at least
    // 7 points, superscripts included.
    const std::string extension = std::filesystem::path(path).extension().string();
    const std::string pixels = std::to_string(height);
    // 480 pixels print as 8.5 cm: 18 pixels are 9 points, and superscripts (0.8 of that) 7.2.
    if (extension == ".svg") {
        return "svg size 480," + pixels + " dynamic enhanced font 'sans,18' background rgb 'white'";
    }
    if (extension == ".pdf") {
        char centimetres[16];
        std::snprintf(centimetres, sizeof centimetres, "%.1f", 8.5 * height / 480);
        return "pdfcairo size 8.5cm," + std::string(centimetres) + "cm enhanced font 'sans,9'";
    }
    // Twice the SVG's size (cairo's points are larger than the SVG's pixels): text of about 7
    // points at 8.5 cm.
    if (extension == ".png") {
        return "pngcairo size 960," + std::to_string(2 * height) + " enhanced font 'sans,25' background rgb 'white'";
    }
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

std::string chartScript(const Summary& summary, const std::string& terminal, const std::string& problem) {
    std::ostringstream script;
    script << "$data << EOD\n";
    const std::size_t generations = summary.cumulativeSuccess.size();
    const double runs = static_cast<double>(summary.runs);
    double highestBand = 0;  // the top of the interval, over the generations
    for (std::size_t g = 0; g < generations; ++g) {
        // Wilson's 95 % interval of P(M, i) from the runs, and I(M, i, z) = M (i + 1) R(z, i).
        const double p = summary.cumulativeSuccess[g];
        const Interval band = wilsonInterval(p, runs);
        const std::string individuals =
            p > 0 ? std::to_string(static_cast<std::int64_t>(summary.population) * static_cast<std::int64_t>(g + 1) *
                                   runsRequired(p))
                  : std::string("NaN");
        highestBand = std::max(highestBand, band.high);
        script << g << ' ' << p << ' ' << band.low << ' ' << band.high << ' '
               << individuals << ' ' << valueOrMissing(summary.meanBestFitness[g]) << ' '
               << valueOrMissing(summary.meanAverageFitness[g]) << '\n';
    }
    // Tic steps that leave room for their labels at the figure's size.
    double highestP = 0, highestFitness = 0;
    for (std::size_t g = 0; g < generations; ++g) {
        highestP = std::max(highestP, summary.cumulativeSuccess[g]);
        highestFitness = std::max(highestFitness, summary.meanBestFitness[g].value_or(0.0));
    }
    // The top of the curve and its band, which the panel's axis reaches.
    const double bandTop = highestBand > 0 ? highestBand : 1.0;
    // The label of E goes left of its mark when the mark is in the last third of the generations.
    const bool effortLate = summary.effortGeneration &&
                            static_cast<double>(*summary.effortGeneration) > 2.0 * static_cast<double>(generations - 1) / 3;
    script << "EOD\n"
              "set terminal " << terminal << "\n"
              "set multiplot layout 3,1 title "
           << gnuplotText(problem + ", seeds " + seedRangesText(summary.seedRanges) + " (" + std::to_string(summary.runs) +
                          " runs, M = " + std::to_string(summary.population) + ")")
           << " noenhanced margins 0.24,0.95,0.12,0.86 spacing 0,0.09\n"
           << "set grid\n"
              // The top panel's title says what its curve and band are: no legend to cover them.
              "unset key\n"
              "set format x ''\n"
              "set xrange [0:" << std::max<std::size_t>(generations, 2) - 1 << "]\n"
              "set ylabel 'P(M, i)'\n"
              // From 0 to a little above what the curve and its interval reach (a low curve is not
              // flattened, and nothing lies on the frame).
              "set yrange [0:" << bandTop * 1.1 << "]\n"
              // At most three tic labels in the panel's height, so that they never touch.
              "set ytics 0, " << tickStep(2 * bandTop) << ", " << bandTop << "\n"
              "set title 'P(M, i) and its 95 % band (Wilson)'\n"
              "plot $data using 1:3:4 with filledcurves fillcolor rgb '#c8d8f0' notitle, "
              "$data using 1:2 with lines linewidth 2 linecolor rgb '#2050a0' notitle\n"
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
        // On a white box, so that the curve never crosses the text.
        script << "set style textbox opaque noborder\n"
               << "set label 1 sprintf('E = %d', " << *summary.computationalEffort << ") at " << *summary.effortGeneration
               << ", " << *summary.computationalEffort
               << (effortLate ? " right" : "") << " boxed front point pointtype 6 pointsize 1.5 linewidth 2 linecolor rgb '#a03020' offset "
               << (effortLate ? "-0.5,1" : "0.5,1") << "\n";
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
              // Told apart by their dashes, which the panel's title names: no legend on the curves.
              "unset key\n"
              "set format x '%g'\n"
              "set xlabel 'generation'\n"
              "set ylabel 'fitness'\n"
              "set ytics " << tickStep(highestFitness) << "\n"
              "set title 'Mean best (solid) and average (dashed)'\n"
              "plot $data using 1:6 with lines linewidth 2 dashtype 1 notitle, "
              "$data using 1:7 with lines linewidth 2 dashtype 2 notitle\n"
              "unset multiplot\n";
    return script.str();
}

std::optional<std::string> drawChart(const Summary& summary, const std::string& path, const std::string& problem) {
    const std::optional<std::string> terminal = chartTerminal(path);
    if (!terminal) return chartPathError(path)->message;
    return renderChart(path, chartScript(summary, *terminal, problem));
}

std::optional<std::string> renderChart(const std::string& path, const std::string& script) {
    return renderOutput(path, {"gnuplot"}, script, "gnuplot-nox to draw charts");
}

std::string gnuplotText(std::string_view text) {
    // In single quotes gnuplot reads every character as itself but the quote, which is doubled;
    // a line break or another control character would end the command, so it is written as a
    // visible escape, as is a byte that is not UTF-8.
    std::string quotedText = "'";
    for (std::string_view character : utf8Characters(text)) {
        if (character == "'") {
            quotedText += "''";
        } else {
            quotedText += characterName(character);
        }
    }
    return quotedText + "'";
}

std::string sweepChartScript(const std::vector<Variation>& variations, const std::vector<SweepPoint>& points,
                             const std::vector<std::optional<Summary>>& summaries, const std::string& terminal,
                             const std::string& subtitle) {
    std::ostringstream script;
    auto numeric = [](const Variation& variation) {
        return std::all_of(variation.values.begin(), variation.values.end(),
                           [](const std::string& value) { return numberValue(value).has_value(); });
    };
    // The values as tic labels, each a gnuplot text that cannot end early (see gnuplotText),
    // drawn as they are (no enhanced-text markup).
    auto xtics = [](const Variation& variation, const char* axis) {
        std::string tics = std::string("set ") + axis + "tics noenhanced\nset " + axis + "tics (";
        for (std::size_t k = 0; k < variation.values.size(); ++k) {
            tics += (k ? ", " : "") + gnuplotText(variation.values[k]) + " " + std::to_string(k);
        }
        return tics + ")\n";
    };
    // A title of two short lines (what is shown; the problem and the seeds), each a quoted text.
    auto title = [&](const std::string& first) {
        return "set title " + gnuplotText(first) + ".\"\\n\"." + gnuplotText(subtitle) + " noenhanced\n";
    };
    script << "set terminal " << terminal << "\nset grid\nset key top left\n";
    if (std::none_of(summaries.begin(), summaries.end(), [](const auto& summary) { return summary.has_value(); })) {
        return script.str() + title("Every point of the sweep was refused") +
               "unset key\nset xrange [0:1]\nset yrange [0:1]\nplot 1/0 notitle\n";
    }
    const bool anyEffort = std::any_of(summaries.begin(), summaries.end(), [](const auto& summary) {
        return summary && summary->computationalEffort.has_value();
    });
    if (variations.size() == 1) {
        const Variation& variation = variations[0];
        const bool byValue = numeric(variation);
        script << "$data << EOD\n";
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (!summaries[k]) continue;
            const Summary& summary = *summaries[k];
            // The rate of all the point's runs with Wilson's interval over them.
            const double runs = static_cast<double>(summary.runs);
            const double rate = runs > 0 ? (runs - static_cast<double>(summary.runsWithoutSuccess)) / runs : 0;
            const Interval interval = wilsonInterval(rate, runs);
            script << (byValue ? variation.values[k] : std::to_string(k)) << ' ' << rate * 100 << ' '
                   << interval.low * 100 << ' ' << interval.high * 100 << ' '
                   << (summary.computationalEffort ? std::to_string(*summary.computationalEffort) : std::string("NaN"))
                   << '\n';
        }
        script << "EOD\n";
        if (!byValue) script << xtics(variation, "x");
        // Every point's place on the axis, refused ones too, and a tic at each value when they are few enough to read.
        double first = 0, last = static_cast<double>(points.size()) - 1;
        if (byValue) {
            first = last = *numberValue(variation.values[0]);
            for (const std::string& value : variation.values) {
                first = std::min(first, *numberValue(value));
                last = std::max(last, *numberValue(value));
            }
            if (variation.values.size() <= 6) {
                script << "set xtics (";
                for (std::size_t k = 0; k < variation.values.size(); ++k) script << (k ? ", " : "") << variation.values[k];
                script << ")\n";
            } else {
                script << "set xtics " << shortestNumber(first) << ", " << shortestNumber(tickStep(last - first)) << "\n";
            }
        }
        const double margin = last > first ? (last - first) * 0.08 : 0.5;
        script << "set xrange [" << shortestNumber(first - margin) << ":" << shortestNumber(last + margin) << "]\n";
        // A refused point is marked where it would be, not left out silently.
        int label = 1;
        for (std::size_t k = 0; k < points.size(); ++k) {
            if (summaries[k]) continue;
            script << "set label " << label++ << " 'refused' at " << (byValue ? variation.values[k] : std::to_string(k))
                   << ", graph 0.04 rotate by 90 left textcolor rgb '#808080'\n";
        }
        const std::string words = keyWords(variation.key);
        // Two panels on one axis of the values: the rate from 0 % to 100 % (every point and its
        // interval inside the frame), and E on an axis of its own from 0.
        script << "set multiplot layout 2,1 title " << gnuplotText("Success rate and effort E") << ".\"\\n\"."
               << gnuplotText(subtitle) << " noenhanced margins 0.24,0.95,0.14,0.8 spacing 0,0.1\n"
               << "unset key\nset format x ''\nset ylabel 'success rate (%)'\n"
               << "set yrange [-5:105]\nset ytics 0, 25, 100\nset bars 1\n"
               << "set title 'with 95 % intervals (Wilson)'\n"
               << "plot $data using 1:2:3:4 with yerrorlines linewidth 2 pointtype 7 pointsize 0.8 "
                  "linecolor rgb '#2050a0' notitle\n"
               << "unset label\nset format x '%g'\nset xlabel " << gnuplotText(words)
               << " noenhanced\nset yrange [0:*]\nset offsets 0, 0, graph 0.1, 0\n"
               << "set ytics auto\nset title 'computational effort E'\n";
        // Tic labels of at most four digits, so that the axis label keeps its room on the canvas.
        std::int64_t mostEffort = 0;
        for (const auto& summary : summaries) {
            if (summary && summary->computationalEffort) mostEffort = std::max(mostEffort, *summary->computationalEffort);
        }
        const bool thousands = mostEffort >= 10000;
        script << (thousands ? "set ylabel 'E (thousands)'\n" : "set ylabel 'E'\n");
        if (anyEffort) {
            script << "plot $data using 1:(" << (thousands ? "$5 / 1000" : "$5")
                   << ") with linespoints linewidth 2 pointtype 5 pointsize 0.8 linecolor rgb '#a03020' notitle\n";
        } else {
            script << "set yrange [0:1]\nset ytics ('' 0)\n" << emptyPanel("no run succeeded at any point");
        }
        script << "unset multiplot\n";
    } else {
        script << "$data << EOD\n";
        const std::size_t columns = variations[1].values.size();
        for (std::size_t k = 0; k < points.size(); ++k) {
            const Summary* summary = summaries[k] ? &*summaries[k] : nullptr;
            const double runs = summary ? static_cast<double>(summary->runs) : 0;
            const double share = runs > 0 ? (runs - static_cast<double>(summary->runsWithoutSuccess)) / runs : 0;
            const double rate = summary ? share * 100 : NAN;
            // Each cell: its rate to one decimal, and as far as the cells' width allows at this
            // size, Wilson's interval and E (the table and the JSON hold them all).
            char cell[96] = "refused";
            if (summary) {
                const Interval interval = wilsonInterval(share, runs);
                const std::string effort =
                    summary->computationalEffort ? std::to_string(*summary->computationalEffort) : std::string("none");
                if (columns <= 2) {
                    std::snprintf(cell, sizeof cell, "%.1f (%.0f–%.0f)\\nE %s", rate, interval.low * 100, interval.high * 100,
                                  effort.c_str());
                } else if (columns <= 4) {
                    std::snprintf(cell, sizeof cell, "%.1f\\nE %s", rate, effort.c_str());
                } else {
                    std::snprintf(cell, sizeof cell, "%.1f", rate);
                }
            }
            script << k % columns << ' ' << k / columns << ' ' << (std::isnan(rate) ? std::string("NaN") : shortestNumber(rate))
                   << " \"" << cell << "\"\n";
        }
        // Light text on the dark half of the scale, dark text on the light half.
        const double middle = 50;
        script << "EOD\n" << xtics(variations[1], "x") << xtics(variations[0], "y")
               << title(columns <= 2 ? "Success rate (%), its interval and E"
                                     : columns <= 4 ? "Success rate (%) and E" : "Success rate (%)")
               << "set xlabel " << gnuplotText(keyWords(variations[1].key)) << " noenhanced\nset ylabel "
               << gnuplotText(keyWords(variations[0].key)) << " noenhanced\n"
               // The whole scale of rates, so that a colour means the same rate in every map.
               << "set cbrange [0:100]\nset cbtics 0, 25, 100\nset cblabel 'success rate (%)'\n"
               // Viridis: perceptually uniform, readable in grey and by most colour-blind readers.
               << "set palette defined (0 '#440154', 0.25 '#3b528b', 0.5 '#21918c', 0.75 '#5ec962', 1 '#fde725')\n"
               << "unset grid\nunset key\n"
               << "plot $data using 1:2:3 with image pixels notitle, "
                  "$data using 1:2:(stringcolumn(3) ne 'NaN' && $3 < " << shortestNumber(middle)
               << " ? stringcolumn(4) : '') with labels textcolor rgb 'white' noenhanced notitle, "
                  "$data using 1:2:(stringcolumn(3) eq 'NaN' || $3 >= " << shortestNumber(middle)
               << " ? stringcolumn(4) : '') with labels textcolor rgb 'black' noenhanced notitle\n";
    }
    return script.str();
}

std::string paretoChartScript(const std::vector<ParetoPoint>& candidates, const std::vector<ParetoPoint>& front,
                              const std::string& terminal, const std::string& subtitle, double floor) {
    std::ostringstream script;
    script << "set terminal " << terminal << "\nset grid\n"
           << "set title 'Accuracy against complexity'.\"\\n\"." << gnuplotText(subtitle) << " noenhanced\n"
           << "set xlabel 'complexity (nodes)'\nset ylabel 'RMSE'\n";
    if (candidates.empty()) {
        return script.str() + "set xrange [0:1]\nset yrange [0:1]\n" +
               emptyPanel("no best of a run can be evaluated on every training case");
    }
    const bool tested = std::any_of(front.begin(), front.end(), [](const ParetoPoint& point) {
        return point.test && std::isfinite(point.test->rmse);
    });
    // Errors below the data's precision are drawn at it: their differences are rounding.
    const auto shown = [&](double error) { return shortestNumber(std::max(error, floor)); };
    double lowest = HUGE_VAL, highest = 0;
    const auto span = [&](double error) {
        if (!std::isfinite(error)) return;
        lowest = std::min(lowest, std::max(error, floor));
        highest = std::max(highest, std::max(error, floor));
    };
    for (const ParetoPoint& point : candidates) span(point.train.rmse);
    for (const ParetoPoint& point : front) span(point.test ? point.test->rmse : HUGE_VAL);
    script << "$runs << EOD\n";
    for (const ParetoPoint& point : candidates) script << point.complexity << ' ' << shown(point.train.rmse) << '\n';
    script << "EOD\n$front << EOD\n";
    for (const ParetoPoint& point : front) {
        script << point.complexity << ' ' << shown(point.train.rmse) << ' '
               << (point.test && std::isfinite(point.test->rmse) ? shown(point.test->rmse) : "NaN") << '\n';
    }
    // The staircase (only a line) goes on to the largest complexity of the runs at the front's
    // lowest error; the front's marks are its own points alone.
    script << "EOD\n$stairs << EOD\n";
    for (const ParetoPoint& point : front) script << point.complexity << ' ' << shown(point.train.rmse) << '\n';
    script << candidates.back().complexity << ' ' << shown(front.back().train.rmse) << "\nEOD\n";
    // A logarithmic axis when the errors span more than two decades, from the floor up.
    if (lowest > 0 && highest / lowest > 100) {
        script << "set logscale y\nset format y '10^{%L}'\nset yrange [" << shortestNumber(lowest / 2) << ":*]\n";
    } else {
        script << "set yrange [0:*]\n";
    }
    script << "set offsets 1, 1, graph 0.05, 0\n"
              "set key outside below horizontal\n"
              "plot $runs using 1:2 with points pointtype 7 pointsize 0.6 linecolor rgb '#909090' title 'best of a run', "
              "$stairs using 1:2 with steps linewidth 2 linecolor rgb '#2050a0' title 'front (training)', "
              "$front using 1:2 with points pointtype 7 pointsize 1 linecolor rgb '#2050a0' notitle";
    if (tested) {
        script << ", $front using 1:3 with points pointtype 6 pointsize 1.2 linewidth 2 linecolor rgb '#a03020' "
                  "title 'front, held-out cases'";
    }
    return script.str() + "\n";
}

std::string distributionChartScript(const std::vector<PointDistribution>& points, const std::string& terminal,
                                    const std::string& subtitle, const std::vector<Variation>& variations) {
    std::ostringstream script;
    // One block of values for each point that has some, and which point each block is.
    auto blocks = [&](const char* name, auto values) {
        std::vector<std::size_t> drawn;
        script << '$' << name << " << EOD\n";
        for (std::size_t k = 0; k < points.size(); ++k) {
            const std::vector<double>& each = values(points[k]);
            if (each.empty()) continue;
            if (!drawn.empty()) script << "\n\n";
            for (const double value : each) script << shortestNumber(value) << '\n';
            drawn.push_back(k);
        }
        script << "EOD\n";
        return drawn;
    };
    const std::vector<std::size_t> tested =
        blocks("r2", [](const PointDistribution& point) -> const std::vector<double>& { return point.testR2; });
    const std::vector<std::size_t> sized =
        blocks("size", [](const PointDistribution& point) -> const std::vector<double>& { return point.sizes; });
    auto plot = [&](const char* name, const std::vector<std::size_t>& drawn, const char* value) {
        std::string command = "plot ";
        for (std::size_t block = 0; block < drawn.size(); ++block) {
            command += (block ? ", $" : "$") + std::string(name) + " index " + std::to_string(block) + " using (" +
                       std::to_string(drawn[block]) + "):(" + value + ") with boxplot linecolor rgb '#2050a0' notitle";
        }
        return command + "\n";
    };
    // Every point's place: unlabelled above, labelled with its values below.
    std::string marks = "set xtics (", tics = "set xtics noenhanced rotate by 30 right (";
    for (std::size_t k = 0; k < points.size(); ++k) {
        marks += (k ? ", '' " : "'' ") + std::to_string(k);
        tics += (k ? ", " : "") + gnuplotText(points[k].label) + " " + std::to_string(k);
    }
    marks += ")\n";
    tics += ")\n";
    script << "set terminal " << terminal << "\n"
           << "set multiplot layout 2,1 title 'Models of each point'.\"\\n\"." << gnuplotText(subtitle)
           << " noenhanced margins 0.24,0.95,0.2,0.8 spacing 0,0.13\n"
           << "set grid ytics\nset style boxplot outliers pointtype 7\nset pointsize 0.5\nset style fill empty\n"
           << "set xrange [-0.5:" << (points.empty() ? 0.5 : static_cast<double>(points.size()) - 0.5) << "]\n"
           << "set format x ''\n" << marks
           << "set title 'R² on the held-out cases'\nset ylabel 'test R²'\n";
    // From a little below the lowest value drawn to a little above 1, the best R².
    double lowest = 1;
    for (const PointDistribution& point : points) {
        for (const double r2 : point.testR2) lowest = std::min(lowest, std::max(r2, -1.0));
    }
    const double bottom = lowest < 1 ? lowest - 0.05 * (1 - lowest) : 0.99;
    if (tested.empty()) {
        script << "set yrange [0:1]\n" << emptyPanel("no held-out cases, or no model evaluated on them");
    } else {
        // At most five tic intervals, whose labels have room at a column's size.
        script << "set yrange [" << bottom << ":" << 1 + 0.05 * (1 - bottom) << "]\nset ytics " << tickStep(1 - bottom) << "\n"
               << plot("r2", tested, "$1 < -1 ? -1 : $1");
    }
    std::string keys;
    for (const Variation& variation : variations) keys += (keys.empty() ? "" : ", ") + keyWords(variation.key);
    script << "set title 'Complexity of the best models'\nset ylabel 'nodes'\nset yrange [0:*]\nset format x '%g'\n"
           << "set xlabel " << gnuplotText(keys) << " noenhanced\n" << tics;
    if (sized.empty()) {
        // gnuplot cannot scale an axis to no values.
        script << "set yrange [0:1]\n" << emptyPanel("no run ended with a model");
    } else {
        double largest = 1;
        for (const PointDistribution& point : points) {
            for (const double size : point.sizes) largest = std::max(largest, size);
        }
        script << "set ytics " << tickStep(largest) << "\n" << plot("size", sized, "$1");
    }
    return script.str() + "unset multiplot\n";
}

}  // namespace gep::study
