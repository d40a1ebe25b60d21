// Arbitrary bytes as the journal of a small sweep: refused with a message, or read into records
// that fit the sweep's points and seeds, each at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "study/formats/journal.hpp"

namespace {

struct Sweep {
    std::vector<gep::study::Variation> variations;
    std::vector<gep::study::SweepPoint> points;
    gep::study::SeedRange seeds{1, 2};
    nlohmann::json header;
};

// Runs 2, generations 3, head 4 and 5, seeds 1 and 2: the sweep the corpus journal was written by
// (gep-study sweep --vary chromosome.head=4,5 --seeds 1..2 --set experiment.runs=2
// --set experiment.generations=3 --journal journal.jsonl).
const Sweep& sweep() {
    static const Sweep fixed = [] {
        Sweep made;
        gep::ExperimentConfig base;
        base.runs = 2;
        base.generations = 3;
        made.variations = {gep::study::parseVariation("chromosome.head=4,5")};
        made.points = gep::study::sweepPoints(base, made.variations);
        made.header = gep::study::journalHeader(made.variations, made.points, made.seeds);
        return made;
    }();
    return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Sweep& fixed = sweep();
    std::istringstream journal(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const gep::study::JournalContents contents = gep::study::readJournal(journal, fixed.header, fixed.points, fixed.seeds);
        if (contents.wholeBytes > size) std::abort();
        std::uint64_t records = 0;
        for (std::size_t point = 0; point < contents.records.size(); ++point) {
            for (std::size_t seed = 0; seed < contents.records[point].size(); ++seed) {
                const auto& record = contents.records[point][seed];
                if (!record) continue;
                ++records;
                if (record->seed != fixed.seeds.first + seed || record->runs.size() != 2) std::abort();
            }
        }
        if (records != contents.recordCount || (records > 0 && !contents.hasHeader)) std::abort();
    } catch (const gep::study::JournalError&) {
    }
    return 0;
}
