// Studies that cannot be corrupted: what a careless or hostile user tried, each once a defect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "study/render/chart.hpp"
#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/io/config_file.hpp"
#include "study/render/formula.hpp"
#include "study/io/identity.hpp"
#include "study/formats/journal.hpp"
#include "study/study_runner.hpp"
#include "study/commands/sweep.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

const std::string small = " --set experiment.runs=6 --set experiment.generations=12 ";
const std::string cases = "a,y\n1,4\n2,30\n3,120\n4,340\n";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Two batches on the same data at different paths are one study; on other data they are not,
// and merge never reads the data again (the files may have moved or gone).
TEST(Integrity, MergeComparesTheDataNotTheirPath) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", cases);
    std::filesystem::create_directory(dir.path / "elsewhere");
    writeFile(dir.path / "elsewhere" / "copy.csv", cases);
    ASSERT_EQ(study(dir, "batch --seeds 1..3 --jobs 1" + small + "--set fitness.cases=cases.csv --json a.json").status, 0);
    ASSERT_EQ(study(dir, "batch --seeds 4..6 --jobs 1" + small + "--set fitness.cases=elsewhere/copy.csv --json b.json")
                  .status,
              0);
    writeFile(dir.path / "cases.csv", "a,y\n1,4\n2,30\n3,120\n4,341\n");
    ASSERT_EQ(study(dir, "batch --seeds 7..9 --jobs 1" + small + "--set fitness.cases=cases.csv --json c.json").status, 0);
    const nlohmann::json a = nlohmann::json::parse(readFile(dir.path / "a.json"));
    EXPECT_EQ(a.at("format"), "gep-study batch 3");
    EXPECT_EQ(a.at("data").at("sha256").get<std::string>().size(), 64u);
    EXPECT_EQ(a.at("data").at("cases"), 4);
    EXPECT_NE(a.at("data"), nlohmann::json::parse(readFile(dir.path / "c.json")).at("data"));

    std::filesystem::remove_all(dir.path / "elsewhere");
    std::filesystem::remove(dir.path / "cases.csv");
    const Outcome same = study(dir, "merge a.json b.json --json ab.json");
    ASSERT_EQ(same.status, 0) << same.errors;
    EXPECT_EQ(same.out.rfind("Seeds 1..6: 6 experiments", 0), 0u) << same.out;
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path / "ab.json")).at("data"), a.at("data"));
    const Outcome other = study(dir, "merge a.json c.json");
    EXPECT_EQ(other.status, exitInvalidInput);
    EXPECT_EQ(other.errors, "Error: c.json is not a batch file of gep-study (its data differ from those of a.json "
                            "(another SHA-256 of the cases)).\n");
    EXPECT_EQ(other.out, "");
}

// With held-out cases every run's best carries its test R², which merge keeps without the data
// and checks: R² is at most 1, and a run of such a batch without one is refused.
TEST(Integrity, MergeKeepsAndChecksTheTestR2) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", cases + "5,780\n6,1554\n");
    const std::string batch = "batch --jobs 1" + small + "--set fitness.cases=cases.csv --set fitness.test_fraction=0.34";
    ASSERT_EQ(study(dir, batch + " --seeds 1..2 --json a.json").status, 0);
    const Outcome second = study(dir, batch + " --seeds 3 --json b.json");
    ASSERT_EQ(second.status, 0) << second.errors;
    EXPECT_NE(second.out.find("Test R² of the runs' best: median "), std::string::npos) << second.out;
    const nlohmann::json a = nlohmann::json::parse(readFile(dir.path / "a.json"));
    EXPECT_EQ(a.at("data").at("cases"), 4);
    EXPECT_EQ(a.at("data").at("test_cases"), 2);
    EXPECT_EQ(a.at("summary").at("test_r2").at("runs"), 12);
    EXPECT_TRUE(a.at("records").at(0).at("runs").at(0).at("best").contains("test_r2"));
    std::filesystem::remove(dir.path / "cases.csv");
    const Outcome merged = study(dir, "merge a.json b.json --json ab.json");
    ASSERT_EQ(merged.status, 0) << merged.errors;
    const nlohmann::json ab = nlohmann::json::parse(readFile(dir.path / "ab.json"));
    EXPECT_EQ(ab.at("data"), a.at("data"));
    EXPECT_EQ(ab.at("records").at(0), a.at("records").at(0));
    EXPECT_EQ(ab.at("summary").at("test_r2").at("runs"), 18);
    for (const nlohmann::json& forged : {nlohmann::json(2.0), nlohmann::json("1")}) {
        nlohmann::json edited = a;
        edited["records"][0]["runs"][0]["best"]["test_r2"] = forged;
        writeFile(dir.path / "edited.json", edited.dump());
        EXPECT_EQ(study(dir, "merge edited.json b.json").status, exitInvalidInput) << forged;
    }
    nlohmann::json missing = a;
    missing["records"][0]["runs"][0]["best"].erase("test_r2");
    writeFile(dir.path / "edited.json", missing.dump());
    const Outcome refused = study(dir, "merge edited.json b.json");
    EXPECT_EQ(refused.status, exitInvalidInput);
    EXPECT_NE(refused.errors.find("test_r2"), std::string::npos) << refused.errors;
}

// A resumed sweep takes the records of the same settings and data only, wherever the data are.
TEST(Integrity, ResumeComparesTheDataNotTheirPath) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", cases);
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1..2 --jobs 2" + small;
    const Outcome whole = study(dir, sweep + "--set fitness.cases=cases.csv --journal j.jsonl");
    ASSERT_EQ(whole.status, 0) << whole.errors;
    const std::string journal = readFile(dir.path / "j.jsonl");
    writeFile(dir.path / "cases.csv", "a,y\n1,4\n2,30\n3,120\n4,341\n");
    const Outcome edited = study(dir, sweep + "--set fitness.cases=cases.csv --journal j.jsonl");
    EXPECT_EQ(edited.status, exitInvalidInput);
    EXPECT_NE(edited.errors.find("it is the journal of another sweep"), std::string::npos) << edited.errors;
    EXPECT_EQ(readFile(dir.path / "j.jsonl"), journal);
    writeFile(dir.path / "moved.csv", cases);
    const Outcome moved = study(dir, sweep + "--set fitness.cases=moved.csv --journal j.jsonl");
    ASSERT_EQ(moved.status, 0) << moved.errors;
    EXPECT_EQ(moved.out, whole.out);
    EXPECT_EQ(readFile(dir.path / "j.jsonl"), journal);  // nothing was left to run
}

// A journal's records are checked as merge checks a batch file, and more: no record twice, sums
// that agree with the runs, and best chromosomes that score what they state.
TEST(Integrity, JournalRefusesDuplicatedAndForgedRecords) {
    TempDir dir;
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1..2 --jobs 2" + small + "--journal j.jsonl";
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
TEST(Integrity, JournalIsARegularFileOfThisToolOrNew) {
    TempDir dir;
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1 --jobs 1" + small + "--journal ";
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
TEST(Integrity, JournalIsLockedAndNamesNoOtherOutput) {
    TempDir dir;
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1 --jobs 1" + small;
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
TEST(Integrity, AFailedJournalWriteStopsTheSweep) {
    TempDir dir;
    const std::string sweep = "sweep --vary chromosome.head=4..5 --seeds 1..6 --jobs 2" + small;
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

// Text that is not UTF-8 (a file name, a cases file's path) reaches every JSON output replaced,
// and the user is told before the work starts.
TEST(Integrity, WritesTextThatIsNotUtf8IntoJson) {
    TempDir dir;
    writeFile(dir.path / "c\xff.csv", cases);
    const Outcome batch = study(dir, "batch --seeds 1 --jobs 1" + small + "--json 'o\xff.json'");
    ASSERT_EQ(batch.status, 0) << batch.errors;
    EXPECT_NE(batch.errors.find("Warning: the command line holds bytes that are not UTF-8"), std::string::npos);
    const nlohmann::json written = nlohmann::json::parse(readFile(dir.path / "o\xff.json"));
    EXPECT_NE(written.at("provenance").at("command_line").dump().find("o\xEF\xBF\xBD.json"), std::string::npos);

    const Outcome trace = study(dir, "trace --seed 1 --format jsonl" + small + "--set 'fitness.cases=c\xff.csv'");
    ASSERT_EQ(trace.status, 0) << trace.errors;
    EXPECT_NE(trace.errors.find("Warning: the configuration"), std::string::npos) << trace.errors;
    for (const std::string& line : linesOf(trace.out)) EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded());

    const std::string sweep = "sweep --vary chromosome.head=4,5 --seeds 1 --jobs 1" + small +
                              "--set 'fitness.cases=c\xff.csv' --journal 'j\xff.jsonl' --json s.json";
    const Outcome first = study(dir, sweep);
    ASSERT_EQ(first.status, 0) << first.errors;
    const Outcome again = study(dir, sweep);
    ASSERT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(again.out, first.out);
    EXPECT_FALSE(nlohmann::json::parse(readFile(dir.path / "s.json"), nullptr, false).is_discarded());
}

// Grids too large to run are refused from their size alone, before anything is built, and
// ranges at the ends of the whole numbers are read without overflowing.
TEST(Integrity, RefusesHugeGridsAtOnceAndReadsExtremeRanges) {
    TempDir dir;
    const Outcome huge = study(dir, "sweep --vary chromosome.head=1..10000 --vary experiment.population=1..10000 "
                                    "--seeds 1");
    EXPECT_EQ(huge.status, exitInvalidInput);
    EXPECT_EQ(huge.errors, "Error: a sweep runs at most 2000000 experiments (points x seeds).\n");
    EXPECT_EQ(parseVariation("experiment.runs=9223372036854775806..9223372036854775807").values,
              (std::vector<std::string>{"9223372036854775806", "9223372036854775807"}));
    EXPECT_EQ(parseVariation("experiment.runs=-9223372036854775807..9223372036854775807:4611686018427387904").values,
              (std::vector<std::string>{"-9223372036854775807", "-4611686018427387903", "1", "4611686018427387905"}));
    for (const char* tooMany : {"experiment.runs=-9223372036854775808..9223372036854775807",
                                "fitness.absolute_error=0..1e300:1e-300", "experiment.runs=1..10001"}) {
        EXPECT_THROW(parseVariation(tooMany), ConfigError) << tooMany;
    }
    EXPECT_EQ(parseVariation("experiment.runs=1..10000").values.size(), 10000u);
}

// A batch or sweep whose records could not be held, or a population whose case sums could not,
// is refused before any work, with its bound.
TEST(Integrity, RefusesStudiesThatCouldNotBeHeldInMemory) {
    TempDir dir;
    const Outcome batch = study(dir, "batch --seeds 1..200000 --set experiment.runs=2000000000");
    EXPECT_EQ(batch.status, exitInvalidInput);
    EXPECT_EQ(batch.errors, "Error: the records of this batch would take more than the 8192 MiB a batch keeps; split "
                            "the seed range and merge the batches.\n");
    const Outcome sweep = study(dir, "sweep --vary experiment.runs=1000000,2000000 --seeds 1..1000");
    EXPECT_EQ(sweep.status, exitInvalidInput);
    EXPECT_NE(sweep.errors.find("the records of this sweep would take more than"), std::string::npos) << sweep.errors;
    std::string many = "a,y\n";
    for (int k = 0; k < 1000000; ++k) many += std::to_string(k % 97) + ",1\n";
    writeFile(dir.path / "many.csv", many);
    const Outcome sums = study(dir, "config --set fitness.cases=many.csv --set experiment.population=200");
    EXPECT_EQ(sums.status, exitInvalidInput);
    EXPECT_NE(sums.errors.find("population x cases is 200000000, must be at most 134217728"), std::string::npos)
        << sums.errors;
}

// Only batch and sweep spread over processes; any other command refuses to run in several,
// rather than write its outputs once in each.
TEST(Integrity, OnlyBatchAndSweepRunUnderMpi) {
#ifndef GEP_WITH_MPI
    GTEST_SKIP() << "gep-study is built without MPI (Debian's libopenmpi-dev and openmpi-bin)";
#else
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "mpirun is not installed";
    TempDir dir;
    const std::string mpirun = "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpirun --oversubscribe -n 2";
    const Outcome run = study(dir, "run --seed 777 --results r.txt", "", mpirun);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("only batch and sweep run under MPI"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "r.txt"));
#endif
}

// An output keeps the permissions of the file it replaces, a new one gets what the umask
// leaves, and a link is written through.
TEST(Integrity, OutputsKeepTheirModeAndWriteThroughLinks) {
    TempDir dir;
    writeFile(dir.path / "kept.json", "an earlier batch");
    ::chmod(dir.file("kept.json").c_str(), 0600);
    ASSERT_EQ(study(dir, "batch --seeds 1 --jobs 1" + small + "--json kept.json").status, 0);
    struct stat status {};
    ASSERT_EQ(::stat(dir.file("kept.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(study(dir, "batch --seeds 1 --jobs 1" + small + "--json new.json", "", "umask 077;").status, 0);
    ASSERT_EQ(::stat(dir.file("new.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    std::filesystem::create_symlink("kept.json", dir.path / "link.json");
    ASSERT_EQ(study(dir, "batch --seeds 2 --jobs 1" + small + "--json link.json").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "link.json"));
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path / "kept.json")).at("seeds").at("ranges"),
              nlohmann::json::parse("[[2, 2]]"));
    std::filesystem::create_symlink("nowhere/x.json", dir.path / "dangling.json");
    EXPECT_EQ(study(dir, "batch --seeds 2 --jobs 1" + small + "--json dangling.json").status, exitInvalidInput);
}

// A configuration reached through a link finds its cases beside the file it links to.
TEST(Integrity, ConfigurationThroughALinkReadsBesideTheRealFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "real");
    writeFile(dir.path / "real" / "c.toml", "[fitness]\ncases = \"cases.csv\"\n");
    writeFile(dir.path / "real" / "cases.csv", cases);
    std::filesystem::create_symlink("real/c.toml", dir.path / "link.toml");
    const Outcome config = study(dir, "config --config link.toml");
    ASSERT_EQ(config.status, 0) << config.errors;
    EXPECT_NE(config.out.find("cases = \"" + (dir.path / "real" / "cases.csv").string() + "\""), std::string::npos);
    std::filesystem::remove(dir.path / "real" / "cases.csv");
    writeFile(dir.path / "cases.csv", cases);  // beside the link: not where the name is read
    const Outcome missing = study(dir, "config --config link.toml");
    EXPECT_EQ(missing.status, exitInvalidInput);
    EXPECT_NE(missing.errors.find("where link.toml links to"), std::string::npos) << missing.errors;
}

// What a refused input holds is echoed short and escaped: an environment or a terminal's
// escape sequences do not reach the terminal.
TEST(Integrity, EchoesInputsShortAndEscaped) {
    TempDir dir;
    const Outcome environment = study(dir, "config --set fitness.cases=/proc/self/environ", "", "SECRET_TOKEN=abc");
    EXPECT_EQ(environment.status, exitInvalidInput);
    EXPECT_EQ(environment.errors.find("SECRET_TOKEN"), std::string::npos) << environment.errors;
    EXPECT_LT(environment.errors.size(), 200u) << environment.errors;
    writeFile(dir.path / "escape.csv", "a,y\n1,\x1b]0;title\x07\x1b[2J\n");
    const Outcome escape = study(dir, "config --set fitness.cases=escape.csv");
    EXPECT_EQ(escape.status, exitInvalidInput);
    EXPECT_EQ(escape.errors.find('\x1b'), std::string::npos) << escape.errors;
    EXPECT_NE(escape.errors.find("'\\x1B]0;title\\x07\\x1B[2J' is not a number"), std::string::npos) << escape.errors;
}

// The values of a sweep are labels of its chart, never gnuplot code, whatever they hold; the
// same for the labels of a tree in DOT.
TEST(Integrity, ChartLabelsCannotRunAsCode) {
    TempDir dir;
    const std::string marker = dir.file("ran");
    const std::vector<std::string> hostile = {
        "a\\", "system('touch " + marker + "')", "\"", "x'; system('touch " + marker + "'); '", "a;b", "line\nbreak",
        "`touch " + marker + "`", "é^{2}_x"};
    EXPECT_EQ(gnuplotText("it's"), "'it''s'");
    EXPECT_EQ(gnuplotText("a\\"), "'a\\'");
    EXPECT_EQ(gnuplotText("line\nbreak"), "'line\\x0Abreak'");
    for (const std::size_t keys : {1u, 2u}) {
        std::vector<Variation> variations(keys, Variation{"chromosome.functions", hostile});
        variations[0].key = "fitness.cases";
        std::vector<SweepPoint> points;
        std::vector<std::optional<Summary>> summaries;
        const std::size_t count = keys == 1 ? hostile.size() : hostile.size() * hostile.size();
        for (std::size_t k = 0; k < count; ++k) {
            SweepPoint point;
            point.values.assign(keys, hostile[k % hostile.size()]);
            points.push_back(point);
            Summary summary;
            summary.meanSuccessRate = 0.5;
            summary.meanBestFitness = {1.0};
            summaries.emplace_back(summary);
        }
        const std::string script = sweepChartScript(variations, points, summaries, "svg size 480,360");
        EXPECT_FALSE(renderOutput(dir.file("chart.svg"), {"gnuplot"}, script, "gnuplot-nox"));
        EXPECT_FALSE(std::filesystem::exists(marker)) << script;
        EXPECT_NE(readFile(dir.path / "chart.svg").find("system"), std::string::npos);  // drawn as a label
    }
    EXPECT_EQ(dotText("a\"b\\c\n"), "\"a\\\"b\\\\c\\x0A\"");
}

}  // namespace
}  // namespace gep::study
