/*
 * Keeps a sweep's finished seed records as lines of JSON and reads them back, so that an
 * interrupted sweep can go on. The first line is a header naming the variations, the seed range
 * and a digest of the points; every later line holds one record and the index of its point.
 * Reading compares that header with the one expected for the present sweep, then checks and scores
 * each record again before it fills the slot for its point and seed. Indexes refer to the order of
 * the points, so both sides must use the same list.
 */
#include "study/formats/journal.hpp"

#include <map>
#include <memory>

#include "evolution/run.hpp"
#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"
#include "study/io/identity.hpp"
#include "study/io/output.hpp"

namespace gep::study {

namespace {

constexpr const char* journalFormat = "gep-study sweep journal 2";
// The part of journalFormat before its number, so that a journal with another number is told apart
// from a file that is no journal at all.
constexpr const char* journalFamily = "gep-study sweep journal";

// Every point's identity in one digest: a header stays one short line however large the grid.
std::string pointsDigest(const std::vector<SweepPoint>& points) {
    std::string text;
    for (const SweepPoint& point : points) {
        // The separators keep neighbouring values apart: "ab", "c" and "a", "bc" would otherwise
        // give the same text and the same digest.
        for (const std::string& value : point.values) text += value + "\x1f";
        if (point.settings) {
            const DataIdentity data = dataIdentity(*point.settings);
            text += settingsIdentity(*point.settings) + "\x1f" + data.sha256;
            if (!data.testSha256.empty()) text += "\x1f" + data.testSha256;
        } else {
            // A point without settings still leaves its mark, so the digest changes if it later
            // becomes one that runs.
            text += "refused";
        }
        text += "\x1e";
    }
    return sha256Hex(text);
}

}  // namespace

nlohmann::json journalHeader(const std::vector<Variation>& variations, const std::vector<SweepPoint>& points,
                             SeedRange seeds) {
    nlohmann::json vary = nlohmann::json::array();
    for (const Variation& variation : variations) vary.push_back({{"key", variation.key}, {"values", variation.values}});
    // As it reads back from the file: text that is not UTF-8 is written with replacements.
    return nlohmann::json::parse(jsonText({{"journal", journalFormat},
                                           {"vary", vary},
                                           {"seeds", {seeds.first, seeds.last}},
                                           {"points_sha256", pointsDigest(points)}}));
}

// The closing newline marks the line as whole: readJournal drops a last line that lacks it.
std::string journalLine(std::size_t point, const SeedRecord& record, const Settings& settings) {
    return jsonText({{"point", point}, {"record", recordJson(record, settings)}}) + "\n";
}

JournalContents readJournal(std::istream& journal, const nlohmann::json& header, const std::vector<SweepPoint>& points,
                            SeedRange seeds) {
    // Both ends count: seeds 3 to 7 give 5 slots. Widening comes first so that the sum is done in
    // 64 bits.
    const std::uint64_t seedCount = static_cast<std::uint64_t>(seeds.last) - seeds.first + 1;
    JournalContents contents;
    contents.records.resize(points.size());
    for (std::size_t p = 0; p < points.size(); ++p) {
        if (points[p].settings) contents.records[p].resize(seedCount);
    }
    // Scratch to score the best chromosomes of each point, and the fitness of each one scored.
    std::map<std::size_t, std::unique_ptr<ExperimentState>> states;
    // The point is part of the key because the same chromosome can score differently under another
    // point's settings.
    std::map<std::pair<std::size_t, Chromosome>, std::int32_t> scored;
    std::string line;
    std::uint64_t lineNumber = 0;
    while (std::getline(journal, line)) {
        ++lineNumber;
        // Reaching the end while reading a line means it had no newline. After a whole last line
        // this is not yet set, and the next getline ends the loop instead.
        if (journal.eof()) {
            // No newline: a line cut off by an interruption, run again. A header cut off is
            // no header of this tool: the file is left as it is.
            if (!contents.hasHeader) throw JournalError("it does not start with the header of a sweep journal");
            break;
        }
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (!contents.hasHeader) {
            // The type checks come first because at() throws on a value that is not an object or
            // lacks the key.
            const bool journalOfThisTool = !entry.is_discarded() && entry.is_object() && entry.contains("journal") &&
                                           entry.at("journal").is_string() &&
                                           entry.at("journal").get<std::string>().rfind(journalFamily, 0) == 0;
            if (!journalOfThisTool) throw JournalError("it does not start with the header of a sweep journal");
            if (entry.at("journal") != journalFormat) {
                throw JournalError("it was written by an earlier version, which did not identify the data of its "
                                   "points; it cannot be resumed");
            }
            if (entry != header) throw JournalError("it is the journal of another sweep (settings, data, variations or seeds)");
            contents.hasHeader = true;
            // One more for the newline that getline removes: a line of 120 bytes adds 121. The
            // total ends after the last whole line, leaving out a cut-off one.
            contents.wholeBytes += line.size() + 1;
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber);
        if (entry.is_discarded()) throw JournalError(where + " is not JSON");
        try {
            if (!entry.is_object() || entry.size() != 2 || !entry.contains("point") || !entry.contains("record") ||
                !entry.at("point").is_number_unsigned()) {
                throw std::runtime_error("it is not a record of a point");
            }
            const auto point = entry.at("point").get<std::uint64_t>();
            // Checked before indexing: a point without settings has no slots.
            if (point >= points.size() || !points[point].settings) throw std::runtime_error("no such point runs");
            const Settings& settings = *points[point].settings;
            SeedRecord record = recordFrom(entry.at("record"), settings);
            // This must precede the subtraction below: with seeds 10 to 19, seed 12 takes slot 2,
            // while seed 9 would fall outside.
            if (record.seed < seeds.first || record.seed > seeds.last) throw std::runtime_error("a seed outside the sweep");
            auto& slot = contents.records[point][record.seed - seeds.first];
            if (slot) {
                throw std::runtime_error("point " + std::to_string(point) + " and seed " + std::to_string(record.seed) +
                                         " are recorded twice");
            }
            // Each run's best individual must score what the record says it scored.
            for (const RunRecord& run : record.runs) {
                if (run.best.empty()) throw std::runtime_error("a run has no best individual");
                const auto key = std::make_pair(static_cast<std::size_t>(point), run.best);
                auto fitness = scored.find(key);
                // Runs of one point that share a best chromosome are scored once, and the point's
                // state is built only when first needed.
                if (fitness == scored.end()) {
                    auto& state = states[point];
                    if (!state) state = std::make_unique<ExperimentState>(settings);
                    fitness = scored.emplace(key, scoreChromosome(settings, *state, run.best)).first;
                }
                if (fitness->second != run.bestFitness) {
                    throw std::runtime_error("a run's best chromosome scores " + std::to_string(fitness->second) +
                                             ", not the " + std::to_string(run.bestFitness) + " it states");
                }
            }
            // Stored only after every run has passed, so recordCount equals the number of filled
            // slots.
            slot = std::move(record);
            ++contents.recordCount;
        } catch (const std::exception& error) {
            throw JournalError(where + " holds a record that does not fit this sweep (" + error.what() + ")");
        }
        contents.wholeBytes += line.size() + 1;
    }
    // A read error also ends the loop, and would otherwise look like a shorter journal. An empty
    // file is no error: it returns with hasHeader unset.
    if (journal.bad()) throw JournalError("it could not be read");
    if (!contents.hasHeader && lineNumber > 0) throw JournalError("it does not start with the header of a sweep journal");
    return contents;
}

}  // namespace gep::study
