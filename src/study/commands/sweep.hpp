#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "study/io/output.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

// One varied key and its values, as given: "chromosome.head=3..10" is the key and 3, 4, ..., 10.
struct Variation {
    std::string key;
    std::vector<std::string> values;
};

// Reads KEY=VALUES: a range "3..10", a stepped range "10..100:10" (the step may be a decimal,
// "0.01..0.05:0.01"), or a list "0.02,0.044,0.1" (any texts, such as function sets). Throws
// ConfigError for an unknown key or a malformed or empty set of values.
Variation parseVariation(const std::string& text);

// One point of a sweep: the values of the varied keys, and its settings or why they were refused.
struct SweepPoint {
    std::vector<std::string> values;
    std::optional<Settings> settings;
    std::string refusal;
};

// Every point of the grid (the first key outermost), each with `base` and then its values applied.
std::vector<SweepPoint> sweepPoints(const ExperimentConfig& base, const std::vector<Variation>& variations);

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

// The most experiments (points x seeds) a sweep runs.
inline constexpr std::uint64_t mostSweepExperiments = 2000000;

// Pairwise comparisons of every point with every other are made up to this many points; beyond,
// only against a baseline.
inline constexpr std::size_t mostPairwisePoints = 100;

// The index of the point whose values are those of `settings` ("key=value", one for each varied
// key), or a ConfigError saying why there is none.
std::size_t baselinePoint(const std::vector<Variation>& variations, const std::vector<std::string>& settings);

struct SweepOptions {
    SeedRange seeds;
    std::optional<std::size_t> baseline;  // the point the others are compared with
    unsigned jobs = 1;
    std::optional<std::string> json;
    std::optional<std::string> chart;
    std::optional<std::string> runsCsv;
    std::optional<std::string> journal;
    std::vector<std::string> commandLine;
    std::vector<NamedPath> inputs;  // the base configuration's files; the points' cases files are added
    bool showProgress = false;  // a progress bar on the error stream
};

// Runs every (point, seed) of a sweep over threads, resuming from the journal when there is one
// (every finished pair is appended to it as a line and flushed), and writes the table, and the
// JSON and the chart when asked. The output does not depend on the number of jobs or on
// interruptions. Returns the exit status.
int sweepCommand(const ExperimentConfig& base, const std::string& baseText, const std::vector<Variation>& variations,
                 const SweepOptions& options, std::ostream& out, std::ostream& errors);

}  // namespace gep::study
