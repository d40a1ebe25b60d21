#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "study/analysis/grid.hpp"
#include "study/io/output.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

struct SweepOptions {
    SeedRange seeds;
    std::optional<std::size_t> baseline;  // the point the others are compared with
    unsigned jobs = 1;
    std::optional<std::string> json;
    std::optional<std::string> chart;
    std::optional<std::string> distributionChart;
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
