#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/analysis/statistics.hpp"
#include "study/analysis/grid.hpp"

namespace gep::study {

// The first line of a sweep's journal: what the sweep is, by the settings and the data of every
// point as they decide results (never by a path), its variations and its seeds. A journal whose
// header differs belongs to another sweep.
nlohmann::json journalHeader(const std::vector<Variation>& variations, const std::vector<SweepPoint>& points,
                             SeedRange seeds);

// A journal that cannot be taken: std::runtime_error with the message for the user.
struct JournalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a journal holds for a sweep: the records by point and by seed (the position in the seed
// range), and the bytes of the whole, valid lines that hold them; a last line cut off by an
// interruption is not counted, and is run again.
struct JournalContents {
    std::vector<std::vector<std::optional<SeedRecord>>> records;
    std::uint64_t wholeBytes = 0;
    bool hasHeader = false;
    std::uint64_t recordCount = 0;
};

// Reads a journal for the sweep of `header`, `points` and `seeds`. Everything is checked: the
// first line is a journal header of this tool and this sweep's; every record belongs to a point
// that runs and a seed of the range, is recorded once, has every field in range and sums that
// agree with its runs, and each run's best chromosome scores the fitness it states. Throws
// JournalError. An empty journal is a new one.
JournalContents readJournal(std::istream& journal, const nlohmann::json& header, const std::vector<SweepPoint>& points,
                            SeedRange seeds);

// One finished (point, seed) as its journal line, newline included.
std::string journalLine(std::size_t point, const SeedRecord& record, const Settings& settings);

}  // namespace gep::study
