#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "study/analysis/pareto.hpp"
#include "study/io/identity.hpp"
#include "study/io/output.hpp"
#include "study/analysis/statistics.hpp"

namespace gep::study {

inline constexpr const char* batchFormat = "gep-study batch 5";

// One seed's records as JSON, and back: every field checked against `settings`, and every sum
// against the runs (std::runtime_error naming the field when one is wrong).
nlohmann::json recordJson(const SeedRecord& record, const Settings& settings);
SeedRecord recordFrom(const nlohmann::json& json, const Settings& settings);

// A batch as JSON: where it came from, its configuration, the identity of its data, its seeds,
// every seed's records (each run's hall of fame included) and the summary.
nlohmann::json batchJson(const std::vector<SeedRecord>& records, const Summary& summary, const Settings& settings,
                         const DataIdentity& data, const nlohmann::json& provenance = nlohmann::json::object());

// The fit of a model; null where it cannot be evaluated on some case, and null for a number that
// is not finite.
nlohmann::json metricsJson(const std::optional<FitMetrics>& metrics);

// A Pareto front as JSON: per point, simplest first, its seed and run, complexity, training and
// test fit (metricsJson; test null without held-out cases), formula and chromosome.
nlohmann::json paretoJson(const std::vector<ParetoPoint>& front, const Settings& settings);
nlohmann::json summaryJson(const Summary& summary);

// The records of several batch files of one configuration and one data set, in seed order, with
// its settings and the identity of the data. Every field is checked, and each file's seeds,
// records and summary must agree. The files are compared by their settings and the SHA-256 of
// their data, never by the path of a cases file, which is not read: the settings' cases are
// stand-ins of the data's shape. Throws std::runtime_error with a message for the user when a
// file is not a valid batch file, when two files share a seed or when their configurations or
// data differ.
// Every run's best formula is made again from its chromosome and must be the one stored; where
// the data are at hand (the built-in cases, or a cases file that is where the configuration
// names it and has the recorded SHA-256), every run's best fitness is scored again and must be
// the one recorded, and where the held-out cases are at hand too, every run's test R² is
// computed again and must be the one recorded. `notes` say, for each file whose data or
// held-out cases were not at hand, which file is gone or changed and which values were taken as
// recorded.
struct MergedBatches {
    Settings settings;  // with stand-in data of the shape of the records' data
    // The first file's settings with its data, when they are at hand (what linear scaling needs
    // to give a prediction).
    std::optional<Settings> settingsWithData;
    DataIdentity data;
    std::vector<SeedRecord> records;
    std::vector<std::string> notes;
};
MergedBatches mergeBatches(const std::vector<nlohmann::json>& batches, const std::vector<std::string>& names);

// The cases and held-out cases files that a batch's stored configuration names, as a command
// that reads the batch would read them (relative to the working folder); none when the batch
// holds no readable configuration (which reading it then refuses).
std::vector<NamedPath> storedDataFiles(const nlohmann::json& batch, const std::string& name);

// The largest batch file that is read.
inline constexpr std::uintmax_t largestBatchFile = std::uintmax_t{256} << 20;

// A batch file of at most largestBatchFile bytes as JSON, nested no deeper than a batch is, or
// why it cannot be read.
std::variant<nlohmann::json, std::string> readBatchFile(const std::string& name);

}  // namespace gep::study
