#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "experiment/run_driver.hpp"
#include "study/identity.hpp"
#include "study/statistics.hpp"

namespace gep::study {

// The whole experiment for one seed with no results file, no console and no questions (the
// answer is to go on), watched by `observer`.
void runUnattended(std::uint32_t seed, const Settings& settings, const ExperimentObserver& observer);

// The whole experiment for one seed, as records.
SeedRecord runSeed(std::uint32_t seed, const Settings& settings = defaultSettings());

inline constexpr const char* batchFormat = "gep-study batch 3";

// One seed's records as JSON, and back: every field checked against `settings`, and every sum
// against the runs (std::runtime_error naming the field when one is wrong).
nlohmann::json recordJson(const SeedRecord& record);
SeedRecord recordFrom(const nlohmann::json& json, const Settings& settings);

// A share as a percentage with two decimals: "98.52 %".
std::string percentText(double share);

// Writes the formula of every run's best chromosome into its record (the records of runSeed leave
// it empty: formulas are worked out in one thread, as GiNaC requires).
void addFormulas(std::vector<SeedRecord>& records, const Settings& settings);

// A batch as JSON: where it came from, its configuration, the identity of its data, its seeds,
// every seed's records (each run's hall of fame included) and the summary.
nlohmann::json batchJson(const std::vector<SeedRecord>& records, const Summary& summary, const Settings& settings,
                         const DataIdentity& data, const nlohmann::json& provenance = nlohmann::json::object());
nlohmann::json summaryJson(const Summary& summary);

// The records of several batch files of one configuration and one data set, in seed order, with
// its settings and the identity of the data. Every field is checked, and each file's seeds,
// records and summary must agree. The files are compared by their settings and the SHA-256 of
// their data, never by the path of a cases file, which is not read: the settings' cases are
// stand-ins of the data's shape. Throws std::runtime_error with a message for the user when a
// file is not a valid batch file, when two files share a seed or when their configurations or
// data differ.
struct MergedBatches {
    Settings settings;
    DataIdentity data;
    std::vector<SeedRecord> records;
};
MergedBatches mergeBatches(const std::vector<nlohmann::json>& batches, const std::vector<std::string>& names);

// What the records of one seed take in memory, about: a batch or a sweep keeps every seed's
// records until it ends, so the total is checked before any work starts.
std::uint64_t recordBytes(const Settings& settings);
inline constexpr std::uint64_t mostRecordBytes = std::uint64_t{8} << 30;

// The fitness of one chromosome exactly as a generation scores it, with `state` (of `settings`)
// as scratch; the chromosome must be one of the settings (chromosomeError).
std::int32_t scoreChromosome(const Settings& settings, ExperimentState& state, const std::string& chromosome);

// The summary as text for the console.
std::string summaryText(const Summary& summary);

}  // namespace gep::study
