#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "experiment/run_driver.hpp"
#include "study/statistics.hpp"

namespace gep::study {

// The whole experiment for one seed with no results file, no console and no questions (the
// answer is to go on), watched by `observer`.
void runUnattended(std::uint32_t seed, const Settings& settings, const ExperimentObserver& observer);

// The whole experiment for one seed, as records.
SeedRecord runSeed(std::uint32_t seed, const Settings& settings = defaultSettings());

// The experiment for every seed from `first` to `last`, spread over `jobs` threads; the records
// come back in seed order whatever the number of threads. `progress`, when set, is called from
// the calling thread with the number of seeds done so far.
std::vector<SeedRecord> runBatch(std::uint32_t first, std::uint32_t last, unsigned jobs,
                                 const Settings& settings = defaultSettings(),
                                 const std::function<void(std::uint64_t done)>& progress = {});

inline constexpr const char* batchFormat = "gep-study batch 2";

// One seed's records as JSON, and back: every field checked against `settings` (std::runtime_error
// naming the field when one is wrong).
nlohmann::json recordJson(const SeedRecord& record);
SeedRecord recordFrom(const nlohmann::json& json, const Settings& settings);

// A share as a percentage with two decimals: "98.52 %".
std::string percentText(double share);

// Writes the formula of every run's best chromosome into its record (the records of runSeed leave
// it empty: formulas are worked out in one thread, as GiNaC requires).
void addFormulas(std::vector<SeedRecord>& records, const Settings& settings);

// A batch as JSON: where it came from, its configuration, its seeds, every seed's records (each
// run's hall of fame included) and the summary.
nlohmann::json batchJson(const std::vector<SeedRecord>& records, const Summary& summary, const Settings& settings,
                         const nlohmann::json& provenance = nlohmann::json::object());
nlohmann::json summaryJson(const Summary& summary);

// The records of several batch files of one configuration, in seed order, with its settings.
// Every field is checked, and each file's seeds, records and summary must agree. Throws
// std::runtime_error with a message for the user when a file is not a valid batch file, when two
// files share a seed or when their configurations differ.
struct MergedBatches {
    Settings settings;
    std::vector<SeedRecord> records;
};
MergedBatches mergeBatches(const std::vector<nlohmann::json>& batches, const std::vector<std::string>& names);

// The summary as text for the console.
std::string summaryText(const Summary& summary);

}  // namespace gep::study
