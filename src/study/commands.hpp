#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"

namespace gep::study {

inline constexpr int exitInvalidInput = 2;
inline constexpr std::uint64_t maximumBatchSeeds = 200000;

// The console experiment seeded with `seed`, with the results file and the answer given
// instead of asked. Returns the experiment's exit status.
int runCommand(std::uint32_t seed, const std::optional<std::string>& resultsFile, char answer, std::ostream& out,
               std::ostream& errors, const Settings& settings = defaultSettings());

// A chromosome as its level lines, its genes in infix, its simplified formula and its fitness.
int showCommand(const std::string& chromosome, std::ostream& out, std::ostream& errors,
                const Settings& settings = defaultSettings());

struct SeedRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// Parses "A..B"; nothing for anything else or for A > B.
std::optional<SeedRange> parseSeedRange(const std::string& text);

struct SummaryOutputs {
    std::optional<std::string> json;
    std::optional<std::string> chart;
};

int batchCommand(SeedRange seeds, unsigned jobs, const SummaryOutputs& outputs, bool showProgress, std::ostream& out,
                 std::ostream& errors, const Settings& settings = defaultSettings());

int mergeCommand(const std::vector<std::string>& files, const SummaryOutputs& outputs, std::ostream& out,
                 std::ostream& errors);

}  // namespace gep::study
