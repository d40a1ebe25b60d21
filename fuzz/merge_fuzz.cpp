// Arbitrary bytes as a batch file for merge: refused with a message, or merged into records that
// agree with the configuration they claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool tooDeep = false;
    nlohmann::json batch = nlohmann::json::parse(
        text,
        [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > 16) tooDeep = true;
            return !tooDeep;
        },
        false);
    if (tooDeep || batch.is_discarded()) return 0;
    // Data of millions of cases are possible, but their stand-in cases would take most of the
    // fuzzer's memory limit for nothing: the fuzzer keeps to small ones.
    if (batch.is_object() && batch.contains("data") && batch["data"].is_object()) {
        const auto& identity = batch["data"];
        for (const char* count : {"cases", "test_cases"}) {
            if (identity.contains(count) && identity[count].is_number() && identity[count].get<double>() > 100000) {
                return 0;
            }
        }
    }
    try {
        const gep::study::MergedBatches merged = gep::study::mergeBatches({batch}, {"fuzz.json"});
        for (const gep::study::SeedRecord& record : merged.records) {
            if (record.runs.size() != static_cast<std::size_t>(merged.settings.runs)) std::abort();
            if (record.runsReaching.size() != static_cast<std::size_t>(merged.settings.generations)) std::abort();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
