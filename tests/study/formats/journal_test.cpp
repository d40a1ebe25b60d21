#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/sweep.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/journal.hpp"
#include "study/io/config_file.hpp"
#include "study/io/identity.hpp"
#include "study/render/chart.hpp"
#include "study/render/formula.hpp"
#include "study/study_runner.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A resumed sweep takes the records of the same settings and data only, wherever the data are.
TEST(Journal, ResumeComparesTheDataNotTheirPath) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", quarticCases);
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1..2 --jobs 2" + smallStudy;
    const Outcome whole = study(dir, sweep + "--set fitness.cases=cases.csv --journal j.jsonl");
    ASSERT_EQ(whole.status, 0) << whole.errors;
    const std::string journal = readFile(dir.path / "j.jsonl");
    writeFile(dir.path / "cases.csv", "a,y\n1,4\n2,30\n3,120\n4,341\n");
    const Outcome edited = study(dir, sweep + "--set fitness.cases=cases.csv --journal j.jsonl");
    EXPECT_EQ(edited.status, exitInvalidInput);
    EXPECT_NE(edited.errors.find("it is the journal of another sweep"), std::string::npos) << edited.errors;
    EXPECT_EQ(readFile(dir.path / "j.jsonl"), journal);
    writeFile(dir.path / "moved.csv", quarticCases);
    const Outcome moved = study(dir, sweep + "--set fitness.cases=moved.csv --journal j.jsonl");
    ASSERT_EQ(moved.status, 0) << moved.errors;
    EXPECT_EQ(moved.out, whole.out);
    EXPECT_EQ(readFile(dir.path / "j.jsonl"), journal);  // nothing was left to run
}

// A journal's records are checked as merge checks a batch file, and more: no record twice, sums
// that agree with the runs, and best chromosomes that score what they state.
TEST(Journal, RefusesDuplicatedAndForgedRecords) {
    TempDir dir;
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1..2 --jobs 2" + smallStudy + "--journal j.jsonl";
    const Outcome whole = study(dir, sweep);
    ASSERT_EQ(whole.status, 0) << whole.errors;
    const std::vector<std::string> lines = linesOf(readFile(dir.path / "j.jsonl"));
    ASSERT_EQ(lines.size(), 5u);
    const auto refused = [&](const std::vector<std::string>& journal, const std::string& why) {
        writeFile(dir.path / "j.jsonl", joined(journal));
        const Outcome outcome = study(dir, sweep);
        EXPECT_EQ(outcome.status, exitInvalidInput) << why;
        EXPECT_NE(outcome.errors.find(why), std::string::npos) << why << ": " << outcome.errors;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(readFile(dir.path / "j.jsonl"), joined(journal)) << why;  // left as it was
    };
    refused({lines[0], lines[1], lines[2], lines[1]}, "are recorded twice");

    // Every run made to succeed, as a forger would, with everything that follows from it.
    nlohmann::json entry = nlohmann::json::parse(lines[1]);
    nlohmann::json forged = entry;
    for (auto& run : forged["record"]["runs"]) {
        const int last = run["generations"].get<int>() - 1;
        run["first_success"] = last;
        run["best"]["fitness"] = 1000;
        run["best"]["generation"] = last;
    }
    forged["record"]["success_count"] = forged["record"]["runs"].size();
    const std::string forgedLine = forged.dump();
    refused({lines[0], forgedLine, lines[2]}, "disagrees with the runs' best fitness and first successes");

    // A best chromosome replaced by another that scores differently.
    nlohmann::json swapped = entry;
    const Settings settings = resolveConfig(readConfig(std::nullopt, {"experiment.runs=6", "experiment.generations=12",
                                                                      "chromosome.head=4"}));
    const std::string other(static_cast<std::size_t>(settings.chromosomeLength), 'a');
    ExperimentState state(settings);
    const std::int32_t otherFitness = scoreChromosome(settings, state, chromosomeRow(settings, other));
    bool replaced = false;
    for (auto& run : swapped["record"]["runs"]) {
        if (run["best"]["fitness"] != otherFitness) {
            run["best"]["chromosome"] = other;
            replaced = true;
            break;
        }
    }
    ASSERT_TRUE(replaced);
    refused({lines[0], swapped.dump(), lines[2]}, "a run's best chromosome scores");

    // Lines of another kind, and a first line that is not this tool's header.
    refused({lines[0], "{\"point\": 0}"}, "does not fit this sweep");
    refused({"{\"journal\": \"gep-study sweep journal 1\", \"base\": \"\"}", lines[1]}, "earlier version");

    // Merge checks the same sums in a batch file.
    ASSERT_EQ(study(dir, "batch --seeds 1..2 --jobs 1 --set experiment.runs=6 --set experiment.generations=3 --json b.json")
                  .status,
              0);
    nlohmann::json batch = nlohmann::json::parse(readFile(dir.path / "b.json"));
    for (auto& run : batch["records"][0]["runs"]) {
        const int last = run["generations"].get<int>() - 1;
        run["first_success"] = last;
        run["best"]["fitness"] = 1000;
        run["best"]["generation"] = last;
    }
    batch["records"][0]["success_count"] = 6;
    writeFile(dir.path / "b.json", batch.dump());
    const Outcome merged = study(dir, "merge b.json");
    EXPECT_EQ(merged.status, exitInvalidInput);
    EXPECT_NE(merged.errors.find("disagrees with the runs' best fitness and first successes"), std::string::npos)
        << merged.errors;
}

// The journal is a regular file of this tool's or a new one; anything else is refused at once
// and left as it was.
TEST(Journal, IsARegularFileOfThisToolOrNew) {
    TempDir dir;
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1 --jobs 1" + smallStudy + "--journal ";
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const char* special : {"fifo", "/dev/zero", "/dev/full", "."}) {
        const Outcome outcome = study(dir, sweep + special);
        EXPECT_EQ(outcome.status, exitInvalidInput) << special;
        EXPECT_EQ(outcome.errors.rfind("Error: ", 0), 0u) << outcome.errors;
        EXPECT_EQ(outcome.out, "") << special;
    }
    for (const std::string& text : {std::string("my notes"), std::string("{\"a\": 1}\n"), std::string("\n"),
                                    std::string("{\"journal\": \"gep-study sweep journal 2\"")}) {
        writeFile(dir.path / "notes.txt", text);
        const Outcome outcome = study(dir, sweep + "notes.txt");
        EXPECT_EQ(outcome.status, exitInvalidInput) << text;
        EXPECT_NE(outcome.errors.find("does not start with the header of a sweep journal"), std::string::npos)
            << outcome.errors;
        EXPECT_EQ(readFile(dir.path / "notes.txt"), text);
    }
    // An empty file is a new journal.
    writeFile(dir.path / "empty.jsonl", "");
    EXPECT_EQ(study(dir, sweep + "empty.jsonl").status, 0);
    EXPECT_EQ(linesOf(readFile(dir.path / "empty.jsonl")).size(), 3u);
}

// One sweep at a time on a journal, and no output may name another.
TEST(Journal, IsLockedAndNamesNoOtherOutput) {
    TempDir dir;
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1 --jobs 1" + smallStudy;
    writeFile(dir.path / "j.jsonl", "");
    const int held = ::open(dir.file("j.jsonl").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Outcome locked = study(dir, sweep + "--journal j.jsonl");
    EXPECT_EQ(locked.status, exitInvalidInput);
    EXPECT_EQ(locked.errors, "Error: the journal j.jsonl is in use by another sweep.\n");
    ::close(held);
    EXPECT_EQ(study(dir, sweep + "--journal j.jsonl").status, 0);

    std::filesystem::create_directory(dir.path / "sub");
    std::filesystem::create_symlink(dir.path / "j.jsonl", dir.path / "link.json");
    for (const char* clash : {"--journal j.jsonl --json j.jsonl", "--journal sub/../s.svg --chart s.svg",
                              "--journal j.jsonl --json link.json", "--json x.svg --chart ./x.svg"}) {
        const std::string before = readFile(dir.path / "j.jsonl");
        const Outcome outcome = study(dir, sweep + clash);
        EXPECT_EQ(outcome.status, exitInvalidInput) << clash;
        EXPECT_NE(outcome.errors.find("name the same file"), std::string::npos) << outcome.errors;
        EXPECT_EQ(readFile(dir.path / "j.jsonl"), before) << clash;
    }
}

// A journal that cannot be written stops the sweep at once, keeping what it holds; the same
// command then finishes it, to the uninterrupted result.
TEST(Journal, AFailedJournalWriteStopsTheSweep) {
    TempDir dir;
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1..6 --jobs 2" + smallStudy;
    const Outcome whole = study(dir, sweep + "--journal whole.jsonl");
    ASSERT_EQ(whole.status, 0) << whole.errors;
    // Files of at most 4 KiB: the header and a few records fit, the twelfth record does not.
    const Outcome stopped = study(dir, sweep + "--journal j.jsonl", "", "trap '' XFSZ; ulimit -f 4;");
    EXPECT_EQ(stopped.status, exitOutputFailed);
    EXPECT_NE(stopped.errors.find("the sweep stopped there"), std::string::npos) << stopped.errors;
    EXPECT_EQ(stopped.out, "");
    const std::string kept = readFile(dir.path / "j.jsonl");
    EXPECT_LE(kept.size(), 4096u);
    EXPECT_LT(linesOf(kept).size(), 13u);
    const Outcome resumed = study(dir, sweep + "--journal j.jsonl");
    ASSERT_EQ(resumed.status, 0) << resumed.errors;
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_EQ(linesOf(readFile(dir.path / "j.jsonl")).size(), 13u);
}

}  // namespace
}  // namespace gep::study
