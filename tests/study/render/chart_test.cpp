// Every chart, in every format, is drawn at the size of a paper's column with every label on the
// canvas and text of at least 7 points: checked by rendering it and reading its text layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "study/study_runner.hpp"
#include "support/test_support.hpp"
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/sweep.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/journal.hpp"
#include "study/io/config_file.hpp"
#include "study/io/identity.hpp"
#include "study/render/chart.hpp"
#include "study/render/formula.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;

// A column of a paper, 8.5 cm, in points.
constexpr double columnPoints = 8.5 / 2.54 * 72;

// One case of the suite below: the command line that draws a figure and the labels that must be
// readable in it. The SVG is searched for each label whole, the PDF for its words one at a time.
struct Figure {
    const char* name;
    std::string arguments;  // FILE stands for the chart's file
    std::vector<std::string> labels;
};

void PrintTo(const Figure& figure, std::ostream* out) { *out << figure.name; }

// The arguments are taken by value because replace edits them in place. They have to contain FILE:
// without it find returns npos and replace throws std::out_of_range.
std::string withFile(std::string arguments, const std::string& file) {
    return arguments.replace(arguments.find("FILE"), 4, file);
}

// The texts of a gnuplot SVG with where they are anchored and their sizes.
struct SvgText {
    double x, y, size;
    std::string text;
};

// Scans for the groups that carry a translation, a font size and a text. For example, a group with
// translate(60,20), font-size 12 and the text E = 600 gives {60, 20, 12, "E = 600"}. Text written
// in another form is skipped, so the caller checks that the result is not empty.
std::vector<SvgText> svgTexts(const std::string& svg) {
    std::vector<SvgText> texts;
    // [\s\S] is used since a dot does not match a line break in this regex grammar, and the lazy
    // *? stops at the first closing text tag instead of running on to the last.
    const std::regex group(R"re(<g transform="translate\(([-0-9.]+),([-0-9.]+)\)[^"]*"[^>]*font-size="([0-9.]+)"[^>]*>\s*<text>([\s\S]*?)</text>)re");
    const std::regex tag(R"(<[^>]*>)");
    for (auto match = std::sregex_iterator(svg.begin(), svg.end(), group); match != std::sregex_iterator(); ++match) {
        const std::string inner = (*match)[4].str();
        texts.push_back({std::stod((*match)[1].str()), std::stod((*match)[2].str()), std::stod((*match)[3].str()),
                         std::regex_replace(inner, tag, "")});
        // A superscript or subscript has a size of its own.
        const std::regex sized(R"re(font-size="([0-9.]+)")re");
        for (auto size = std::sregex_iterator(inner.begin(), inner.end(), sized); size != std::sregex_iterator(); ++size) {
            // Keeping the minimum makes the later size check apply to the smallest characters: 14
            // with a subscript of 11 counts as 11.
            texts.back().size = std::min(texts.back().size, std::stod((*size)[1].str()));
        }
    }
    return texts;
}

class Figures : public ::testing::TestWithParam<Figure> {};

TEST_P(Figures, KeepEveryLabelOnTheCanvasAtColumnSize) {
    const Figure& figure = GetParam();
    if (std::system("command -v rsvg-convert > /dev/null && command -v pdftotext > /dev/null") != 0) {
        GTEST_SKIP() << "Debian's librsvg2-bin and poppler-utils are not installed";
    }
    TempDir dir;
    // SVG: its texts, anchored inside the canvas, large enough at 8.5 cm, and a rendering.
    const Outcome svg = study(dir, withFile(figure.arguments, "figure.svg"));
    ASSERT_EQ(svg.status, 0) << svg.errors;
    const std::string drawn = readFile(dir.path / "figure.svg");
    std::smatch size;
    ASSERT_TRUE(std::regex_search(drawn, size, std::regex(R"re(<svg[^>]*viewBox="0 0 ([0-9.]+) ([0-9.]+)")re")));
    const double width = std::stod(size[1].str()), height = std::stod(size[2].str());
    const std::vector<SvgText> texts = svgTexts(drawn);
    ASSERT_FALSE(texts.empty());
    std::string all;
    for (const SvgText& text : texts) {
        all += text.text + "\n";
        EXPECT_TRUE(text.x >= 0 && text.x <= width && text.y >= 0 && text.y <= height)
            << text.text << " at " << text.x << "," << text.y;
        // Scales the font size from canvas units to points at column width. On a canvas 480 wide,
        // a size of 14 gives 14 * 240.9 / 480 = 7.03 and passes, while 13 gives 6.5 and fails.
        EXPECT_GE(text.size * columnPoints / width, 7.0) << text.text;
    }
    for (const std::string& label : figure.labels) EXPECT_NE(all.find(label), std::string::npos) << label << "\n" << all;
    EXPECT_EQ(std::system(("rsvg-convert -o '" + dir.file("svg.png") + "' '" + dir.file("figure.svg") + "'").c_str()), 0);

    // PDF: a column wide, every word of its text layer on the page, every label there.
    ASSERT_EQ(study(dir, withFile(figure.arguments, "figure.pdf")).status, 0);
    ASSERT_EQ(std::system(("pdftotext -bbox '" + dir.file("figure.pdf") + "' '" + dir.file("pdf.html") + "'").c_str()), 0);
    const std::string layer = readFile(dir.path / "pdf.html");
    std::smatch page;
    ASSERT_TRUE(std::regex_search(layer, page, std::regex(R"re(<page width="([0-9.]+)" height="([0-9.]+)")re")));
    const double pageWidth = std::stod(page[1].str()), pageHeight = std::stod(page[2].str());
    EXPECT_NEAR(pageWidth, columnPoints, 1.0);
    const std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::string words;
    for (auto match = std::sregex_iterator(layer.begin(), layer.end(), word); match != std::sregex_iterator(); ++match) {
        words += (*match)[5].str() + " ";
        EXPECT_GE(std::stod((*match)[1].str()), 0.0) << (*match)[5];
        EXPECT_GE(std::stod((*match)[2].str()), 0.0) << (*match)[5];
        EXPECT_LE(std::stod((*match)[3].str()), pageWidth) << (*match)[5];
        EXPECT_LE(std::stod((*match)[4].str()), pageHeight) << (*match)[5];
    }
    for (const std::string& label : figure.labels) {
        std::istringstream pieces(label);
        // The text layer holds single words, so a label is split at its spaces and each piece is
        // looked for alone; their order is not checked.
        for (std::string piece; pieces >> piece;) {
            EXPECT_NE(words.find(piece), std::string::npos) << piece << " of " << label << "\n" << words;
        }
    }
    EXPECT_EQ(std::system(("pdftoppm -png -r 50 '" + dir.file("figure.pdf") + "' '" + dir.file("pdf") + "'").c_str()), 0);

    // PNG: twice the SVG's size.
    ASSERT_EQ(study(dir, withFile(figure.arguments, "figure.png")).status, 0);
    const std::string png = readFile(dir.path / "figure.png");
    // The first 24 bytes are the 8-byte signature, the length and type of the IHDR chunk, and then
    // width and height of 4 bytes each; the reads below need all of them.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto bigEndian = [&](std::size_t at) {
        // The casts come first because char may be signed, and a byte such as 0xC0 would then fill
        // the upper bits with ones. The bytes 00 00 03 C0 give 3 * 256 + 192 = 960.
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(bigEndian(16), 2 * width);
    EXPECT_EQ(bigEndian(20), 2 * height);
}

// The spaces at both ends let this be joined to the options around it. Ten runs for each seed make
// seeds 1..3 the 30 runs that the pareto label below states.
const std::string small = " --set experiment.runs=10 --set experiment.generations=20 --jobs 2 ";

// Each figure's name becomes part of a test name, so it has to be unique and made of letters,
// digits or underscores. The pareto and distributions figures set a test fraction because their
// labels speak of held-out cases.
INSTANTIATE_TEST_SUITE_P(
    Charts, Figures,
    ::testing::Values(
        Figure{"batch", "batch --seeds 1..3" + small + "--chart FILE",
               {"generation", "P(M, i)", "I(M, i, z)", "fitness", "E = ", "a^4+a^3+a^2+a, seeds 1..3", "best (solid)",
                "average (dashed)", "95 % band (Wilson)"}},
        Figure{"curve", "sweep --vary chromosome.genes=1..3 --seeds 1..2" + small + "--chart FILE",
               {"number of genes", "success rate (%)", "computational effort E", "refused", "Success rate and effort E",
                "seeds 1..2"}},
        Figure{"heatmap", "sweep --vary chromosome.head=4,5 --vary chromosome.genes=1,3 --seeds 1..2" + small +
                              "--chart FILE",
               {"head length", "number of genes", "refused", "Success rate (%), its interval and E"}},
        Figure{"pareto", "batch --seeds 1..3 --set fitness.test_fraction=0.3" + small + "--pareto-chart FILE",
               {"Accuracy against complexity", "a^4+a^3+a^2+a, seeds 1..3 (30 runs)", "complexity (nodes)", "RMSE",
                "best of a run", "front (training)", "front, held-out cases"}},
        Figure{"distributions",
               "sweep --vary chromosome.head=2,5 --seeds 1..2 --set fitness.test_fraction=0.3" + small +
                   "--distribution-chart FILE",
               {"Models of each point", "held-out cases", "test R²", "Complexity of the best models", "nodes",
                "head length"}}),
    [](const ::testing::TestParamInfo<Figure>& figure) { return std::string(figure.param.name); });

using gep::testing::readFile;
using gep::testing::TempDir;

// E found at the last generation: its label goes left of its mark, on the canvas; the success
// curve and its interval have no legend to cover them (the panel's title names them), and the
// axis reaches a little above them.
TEST(Charts, KeepTheLabelOfALateEffortOnTheCanvasAndNoLegendOnTheInterval) {
    TempDir dir;
    Summary summary;
    // The numbers fit together: success comes only at generation 19, the last of 20, so one run of
    // 30 individuals over 20 generations gives an effort of 30 * 20 = 600.
    summary.population = 30;
    summary.seedRanges = {{1, 3}};
    summary.runs = 30;
    summary.cumulativeSuccess.assign(20, 0.0);
    summary.cumulativeSuccess.back() = 1.0;
    summary.computationalEffort = 600;
    summary.effortGeneration = 19;
    summary.meanBestFitness.assign(20, 500.0);
    summary.meanAverageFitness.assign(20, 200.0);
    const std::string script = chartScript(summary, *chartTerminal("late.svg"), "late");
    EXPECT_NE(script.find("unset key\nset format x ''"), std::string::npos);
    EXPECT_NE(script.find("set yrange [0:1.1]"), std::string::npos) << script;
    // The word right makes the text end at the mark instead of starting there, which at the last
    // generation would run off the canvas.
    EXPECT_NE(script.find("at 19, 600 right boxed"), std::string::npos) << script;
    ASSERT_FALSE(renderOutput(dir.file("late.svg"), {"gnuplot"}, script, "gnuplot-nox"));
    const std::string svg = readFile(dir.path / "late.svg");
    const std::regex label(R"re(<g transform="translate\(([-0-9.]+),[-0-9.]+\)"[^>]*text-anchor="end"[^>]*>\s*<text>(?:<[^>]*>)*E = 600)re");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(svg, found, label)) << svg.substr(0, 2000);
    // The x of a text anchored at its end is its right edge, so below 480 the label ends inside
    // the canvas.
    EXPECT_LT(std::stod(found[1].str()), 480);

    // Early, the label stays right of its mark.
    summary.effortGeneration = 3;
    EXPECT_NE(chartScript(summary, *chartTerminal("early.svg"), "early").find("at 3, 600 boxed"), std::string::npos);
}

// The values of a sweep are labels of its chart, never gnuplot code, whatever they hold; the
// same for the labels of a tree in DOT.
TEST(Charts, LabelsCannotRunAsCode) {
    TempDir dir;
    // Several of the strings below try to create this file when run as gnuplot or shell code, so
    // its absence after a rendering shows that they stayed text.
    const std::string marker = dir.file("ran");
    // The strings try different ways out of a quoted label: a backslash or quote that would extend
    // or end it, a call, a statement separator, a line break, backticks for the shell, and markup
    // of gnuplot's enhanced text.
    const std::vector<std::string> hostile = {
        "a\\", "system('touch " + marker + "')", "\"", "x'; system('touch " + marker + "'); '", "a;b", "line\nbreak",
        "`touch " + marker + "`", "é^{2}_x"};
    // In gnuplot's single quotes a quote is written twice and a backslash stands for itself, so of
    // these three only the quote and the line break are changed.
    EXPECT_EQ(gnuplotText("it's"), "'it''s'");
    EXPECT_EQ(gnuplotText("a\\"), "'a\\'");
    EXPECT_EQ(gnuplotText("line\nbreak"), "'line\\x0Abreak'");
    for (const std::size_t keys : {1u, 2u}) {
        std::vector<Variation> variations(keys, Variation{"chromosome.functions", hostile});
        variations[0].key = "fitness.cases";
        std::vector<SweepPoint> points;
        std::vector<std::optional<Summary>> summaries;
        const std::size_t count = keys == 1 ? hostile.size() : hostile.size() * hostile.size();
        for (std::size_t k = 0; k < count; ++k) {
            SweepPoint point;
            point.values.assign(keys, hostile[k % hostile.size()]);
            points.push_back(point);
            Summary summary;
            summary.meanSuccessRate = 0.5;
            summary.meanBestFitness = {1.0};
            summaries.emplace_back(summary);
        }
        const std::string script = sweepChartScript(variations, points, summaries, "svg size 480,360");
        EXPECT_FALSE(renderOutput(dir.file("chart.svg"), {"gnuplot"}, script, "gnuplot-nox"));
        EXPECT_FALSE(std::filesystem::exists(marker)) << script;
        EXPECT_NE(readFile(dir.path / "chart.svg").find("system"), std::string::npos);  // drawn as a label
    }
    std::vector<PointDistribution> distributions;
    for (const std::string& label : hostile) distributions.push_back({label, {0.5, 0.9}, {3, 7}});
    const std::string script = distributionChartScript(distributions, "svg size 480,640", hostile[3],
                                                       {Variation{hostile[1], hostile}});
    EXPECT_FALSE(renderOutput(dir.file("distributions.svg"), {"gnuplot"}, script, "gnuplot-nox"));
    EXPECT_FALSE(std::filesystem::exists(marker)) << script;
    // DOT strings are in double quotes, so here the quote and the backslash both need a backslash
    // in front, unlike in gnuplot's single quotes.
    EXPECT_EQ(dotText("a\"b\\c\n"), "\"a\\\"b\\\\c\\x0A\"");
}

// Success rates carry Wilson's interval over the runs everywhere (none of 50 still has one), on
// the whole scale of rates; the front's marks are its own points, and errors below the data's
// precision are drawn at it on a logarithmic axis.
TEST(Charts, GiveRatesWilsonsIntervalAndDrawOnlyTheFrontAboveTheDatasPrecision) {
    // The first argument is a rate from 0 to 1, not a count. With z = 1.96 and no success the
    // upper end is z² / (n + z²) = 3.84 / 53.84, about 0.0713.
    const Interval none = wilsonInterval(0, 50);
    EXPECT_EQ(none.low, 0);
    EXPECT_NEAR(none.high, 0.0714, 1e-4);
    const Interval some = wilsonInterval(0.8, 10);
    EXPECT_NEAR(some.low, 0.4902, 1e-4);
    EXPECT_NEAR(some.high, 0.9433, 1e-4);

    Summary failing;
    failing.runs = 50;
    failing.runsWithoutSuccess = 50;
    failing.meanBestFitness = {1.0};
    const std::vector<Variation> one = {Variation{"chromosome.head", {"4"}}};
    const std::string curve = sweepChartScript(one, {SweepPoint{{"4"}, std::nullopt, ""}}, {failing}, "svg size 480,640");
    // The row holds the value 4, then the rate and its interval in percent: 0, 0 and 7.13.
    EXPECT_NE(curve.find("4 0 0 7.13"), std::string::npos) << curve;
    EXPECT_NE(curve.find("set yrange [-5:105]"), std::string::npos);
    const std::vector<Variation> two = {Variation{"chromosome.head", {"4"}}, Variation{"chromosome.genes", {"2"}}};
    const std::string map = sweepChartScript(two, {SweepPoint{{"4", "2"}, std::nullopt, ""}}, {failing}, "svg size 480,640");
    EXPECT_NE(map.find("set cbrange [0:100]"), std::string::npos);
    EXPECT_NE(map.find("0.0 (0–7)"), std::string::npos) << map;

    std::vector<ParetoPoint> candidates(3), front(2);
    candidates[0].complexity = front[0].complexity = 3;
    candidates[0].train.rmse = front[0].train.rmse = 2;
    candidates[1].complexity = front[1].complexity = 7;
    candidates[1].train.rmse = front[1].train.rmse = 0;
    // The third candidate is larger than the second and has more error, so it is not on the front.
    // It is still a candidate, and the stairs below run on to its complexity of 12.
    candidates[2].complexity = 12;
    candidates[2].train.rmse = 1e-16;
    // The last argument is the floor for drawn errors: 0 has no logarithm and 1e-16 is below the
    // precision, so both are drawn at 1e-10.
    const std::string pareto = paretoChartScript(candidates, front, "svg size 480,560", "p", 1e-10);
    EXPECT_NE(pareto.find("$front << EOD\n3 2 NaN\n7 1e-10 NaN\nEOD\n"), std::string::npos) << pareto;
    EXPECT_NE(pareto.find("$stairs << EOD\n3 2\n7 1e-10\n12 1e-10\nEOD\n"), std::string::npos) << pareto;
    EXPECT_NE(pareto.find("set logscale y"), std::string::npos);
    // The axis starts at half of the floor, so marks at 1e-10 stand clear of its lower end.
    EXPECT_NE(pareto.find("set yrange [5e-11:*]"), std::string::npos) << pareto;
}

}  // namespace
}  // namespace gep::study
