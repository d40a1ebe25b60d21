#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "expression/evaluate.hpp"
#include "study/render/formula.hpp"
#include "study/io/output.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

inline constexpr std::uint64_t maximumBatchSeeds = 200000;

// The console experiment seeded with `seed`, with the results file and the answer given
// instead of asked. Returns 0, 1 when the answer declines, 3 when the results file could not be
// written.
int runCommand(std::uint32_t seed, const std::optional<std::string>& resultsFile, char answer, std::ostream& out,
               std::ostream& errors, const Settings& settings = defaultSettings());

// A chromosome as its level lines, its genes in infix, its simplified formula and its fitness;
// with `treeFile`, also its expression tree drawn by Graphviz (.svg or .pdf).
int showCommand(const std::string& chromosome, std::ostream& out, std::ostream& errors,
                const Settings& settings = defaultSettings(), FormulaStyle style = FormulaStyle::infix,
                const std::optional<std::string>& treeFile = std::nullopt);

// A seed: decimal digits only, from 0 to 4294967295.
std::optional<std::uint32_t> parseSeed(const std::string& text);

// "A..B" with A not above B, or a single seed "A" for A..A.
std::optional<SeedRange> parseSeedRange(const std::string& text);

struct SummaryOutputs {
    std::optional<std::string> json;
    std::optional<std::string> chart;
    std::optional<std::string> runsCsv;  // one row per run (batch and sweep)
    std::optional<std::string> pareto;   // the front of complexity against error (batch and merge)
    std::optional<std::string> paretoChart;        // the front drawn (batch and merge)
    std::optional<std::string> distributionChart;  // test R² and complexity of each point (sweep)
    std::vector<std::string> commandLine;  // for the provenance of the JSON output
    std::vector<NamedPath> inputs;          // what the command reads, which no output may name
};

// Where a JSON output came from: the tool, its version and commit, the command line, when the
// process started (UTC), on which host, and how long it had run when the output was written.
nlohmann::json provenanceJson(const std::vector<std::string>& commandLine);

// Why the outputs cannot be written, or nothing; checked before any work starts. `others` are
// further outputs of the command (a journal), which no output may name again; no output may
// name one of the outputs' inputs.
std::optional<PathError> outputsError(const SummaryOutputs& outputs, const std::vector<std::string>& others = {});


int batchCommand(SeedRange seeds, unsigned jobs, const SummaryOutputs& outputs, bool showProgress, std::ostream& out,
                 std::ostream& errors, const Settings& settings = defaultSettings());

int mergeCommand(const std::vector<std::string>& files, const SummaryOutputs& outputs, std::ostream& out,
                 std::ostream& errors);

struct DataTable;

// The rows of `data` with a prediction column: the chromosome's value on each row, computed as
// the engine evaluates it (each variable read from the column of its name), or "error" where the
// expression cannot be evaluated; `failures` counts those. Under linear scaling the values are
// scaled by `scaling` where it is known (the model's own), otherwise by a and b fitted on the
// settings' training cases. ConfigError when a variable has no column.
std::string predictionsCsv(const Settings& settings, const Chromosome& chromosome, const DataTable& data,
                           std::int64_t& failures, const std::optional<LinearScaling>& scaling = std::nullopt);

}  // namespace gep::study
