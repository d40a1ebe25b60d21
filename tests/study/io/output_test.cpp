// Outputs never land on what a command reads: the same file by its name, through a link, a
// relative path with "..", or a hard link is refused before any work, and the input stays as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "study/io/output.hpp"
#include "study/study_runner.hpp"
#include "support/test_support.hpp"
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

// A configuration beside its cases file, a data file for predict, and a batch file.
void writeInputs(const TempDir& dir) {
    writeFile(dir.path / "cases.csv", "x,y\n1,2\n2,4\n3,6\n4,8\n");
    writeFile(dir.path / "held.csv", "x,y\n5,10\n6,12\n");
    // The configuration names both cases files, so a command given only study.toml also reads
    // cases.csv and held.csv. That makes them inputs even of commands that never mention them.
    writeFile(dir.path / "study.toml", "[fitness]\ncases = \"cases.csv\"\ntest_cases = \"held.csv\"\n[experiment]\n"
                                       "runs = 2\ngenerations = 3\n");
    writeFile(dir.path / "data.csv", "x\n1\n2\n");
    // The folder has to exist for sub/../cases.csv to resolve: the system looks up sub before it
    // steps back out of it.
    std::filesystem::create_directory(dir.path / "sub");
    std::filesystem::create_symlink(dir.path / "cases.csv", dir.path / "link.csv");
    // A hard link is a second name for the same inode, with no target to follow, so comparing
    // resolved paths cannot show that hard.toml is study.toml; comparing device and inode can.
    ASSERT_EQ(::link(dir.file("study.toml").c_str(), dir.file("hard.toml").c_str()), 0);
    // The cases file gets a name ending in .svg because it serves as the target of chart options,
    // whose format goes by the file's name.
    ASSERT_EQ(::link(dir.file("cases.csv").c_str(), dir.file("hard.svg").c_str()), 0);
}

// Each command in the list names one of its own inputs as an output. The test checks the exit
// status, the message and the empty standard output of each, and at the end compares the inputs
// with what they held before the first refusal.
TEST(OutputPaths, AnOutputThatIsAnInputIsRefusedBeforeAnyWork) {
    TempDir dir;
    writeInputs(dir);
    // batch.json has to be made first: the merge and predict commands below take it as input, and
    // its stored configuration leads them to cases.csv and held.csv.
    ASSERT_EQ(study(dir, "batch --seeds 1 --config study.toml --json batch.json").status, 0);
    // Here fitness.cases is given as a full path, so absolute.json names the same cases file in
    // another way than batch.json does.
    ASSERT_EQ(study(dir, "batch --seeds 1 --config study.toml --set fitness.cases=" + dir.file("cases.csv") +
                             " --json absolute.json")
                  .status,
              0);
    // The long seed range makes a late check show: with 2 runs for each seed, 1..200000 stands for
    // 400,000 runs, which would take far longer than a refusal made at the start.
    const char* const commands[] = {
        "batch --seeds 1..200000 --config study.toml --runs-csv cases.csv",
        "batch --seeds 1..200000 --config study.toml --json study.toml",
        "batch --seeds 1..200000 --config study.toml --json link.csv",
        "batch --seeds 1..200000 --config study.toml --json sub/../cases.csv",
        "batch --seeds 1..200000 --config study.toml --json hard.toml",
        "batch --seeds 1..200000 --config study.toml --chart hard.svg",
        "sweep --seeds 1..200000 --vary experiment.population=5,6 --config study.toml --json cases.csv",
        "sweep --seeds 1..200000 --vary experiment.population=5,6 --config study.toml --journal study.toml",
        "run --seed 1 --config study.toml --results cases.csv",
        "merge batch.json --json batch.json",
        // The cases files that a batch's stored configuration names are read by the commands
        // that take the batch, by any path to them.
        "merge batch.json --pareto cases.csv",
        "merge batch.json --json held.csv",
        "merge batch.json --json link.csv",
        "merge batch.json --json sub/../held.csv",
        "merge absolute.json --pareto-chart hard.svg",
        "merge batch.json absolute.json --pareto sub/../cases.csv",
        "predict --batch batch.json --seed 1 --run 0 --data data.csv --output cases.csv",
        "predict --batch batch.json --seed 1 --run 0 --data data.csv --output sub/../held.csv",
        "predict --batch batch.json --seed 1 --run 0 --data data.csv --output link.csv",
        "batch --seeds 1..200000 --config study.toml --pareto held.csv",
        "predict --batch batch.json --seed 1 --run 0 --data data.csv --output batch.json",
        "predict --data data.csv --output data.csv --config study.toml -- '+xxxx'",
        "predict --data data.csv --output link.csv --config study.toml -- '+xxxx'",
    };
    const std::string casesBefore = readFile(dir.path / "cases.csv");
    const std::string configBefore = readFile(dir.path / "study.toml");
    const std::string batchBefore = readFile(dir.path / "batch.json");
    const std::string heldBefore = readFile(dir.path / "held.csv");
    for (const char* command : commands) {
        const Outcome refused = study(dir, command);
        EXPECT_EQ(refused.status, exitInvalidInput) << command << "\n" << refused.errors;
        // The status alone would not do, since a folder that cannot take a file ends with the same
        // one; the message shows that the command was refused for this reason.
        EXPECT_NE(refused.errors.find("an output never replaces an input"), std::string::npos) << command << "\n"
                                                                                               << refused.errors;
        EXPECT_EQ(refused.out, "") << command;
    }
    // The links need no check of their own: writing in place through link.csv, hard.svg or
    // hard.toml would change the content read here.
    EXPECT_EQ(readFile(dir.path / "cases.csv"), casesBefore);
    EXPECT_EQ(readFile(dir.path / "study.toml"), configBefore);
    EXPECT_EQ(readFile(dir.path / "batch.json"), batchBefore);
    EXPECT_EQ(readFile(dir.path / "held.csv"), heldBefore);
    EXPECT_EQ(readFile(dir.path / "data.csv"), "x\n1\n2\n");
}

// An output whose folder cannot take a file (missing; read-only, for a user other than root) is
// refused before any work, as invalid input.
TEST(OutputPaths, AnOutputWhoseFolderCannotTakeAFileIsInvalidInput) {
    TempDir dir;
    writeFile(dir.path / "data.csv", "a\n1\n");
    std::filesystem::create_directory(dir.path / "locked");
    // Read and execute without write lets the owner list and enter the folder but not create a
    // file in it.
    std::filesystem::permissions(dir.path / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::vector<std::string> folders = {"missing"};
    // Permission bits do not hold root back, so as root a write into locked would succeed and the
    // refusal expected below would not come.
    if (::geteuid() != 0) folders.push_back("locked");
    for (const std::string& folder : folders) {
        for (const std::string& command :
             {"batch --seeds 1..200000 --json " + folder + "/b.json", "batch --seeds 1..200000 --chart " + folder + "/c.svg",
              "run --seed 1 --results " + folder + "/r.txt",
              "predict --data data.csv --output " + folder + "/p.csv -- '+aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa'"}) {
            const Outcome refused = study(dir, command);
            EXPECT_EQ(refused.status, exitInvalidInput) << command << "\n" << refused.errors;
            EXPECT_NE(refused.errors.find("cannot write"), std::string::npos) << command << "\n" << refused.errors;
        }
    }
    std::filesystem::permissions(dir.path / "locked", std::filesystem::perms::owner_all);
}

// Appending to a file of another kind would mix results into it, so the beginning of the file
// decides: notes.txt lacks the expected words and must come out unchanged.
TEST(OutputPaths, ResultsAreAppendedOnlyToAResultsFile) {
    TempDir dir;
    writeFile(dir.path / "notes.txt", "my notes\n");
    const Outcome refused = study(dir, "run --seed 1 --results notes.txt");
    EXPECT_EQ(refused.status, exitInvalidInput);
    EXPECT_EQ(refused.errors, "Error: notes.txt is not a results file (it does not begin with \"Number of runs: \"); "
                              "results are only appended to one.\n");
    EXPECT_EQ(readFile(dir.path / "notes.txt"), "my notes\n");
    // A new file, an empty one and an earlier results file take results.
    writeFile(dir.path / "empty.txt", "");
    // new.txt comes twice on purpose: the first run creates it and the last one has to accept what
    // the first one wrote.
    for (const char* name : {"new.txt", "empty.txt", "new.txt"}) {
        EXPECT_EQ(study(dir, std::string("run --seed 1 --results ") + name).status, 0) << name;
    }
    // rfind with position 0 tries only the start of the text, so this tests for a prefix: the
    // header is still at the top after the second run.
    EXPECT_EQ(readFile(dir.path / "new.txt").rfind("Number of runs: 100\n", 0), 0u);
}

TEST(OutputPaths, AJournalThatLinksToNothingIsRefused) {
    TempDir dir;
    // Neither the target nor its folder exists, so opening the link for writing could not create
    // the journal.
    std::filesystem::create_symlink(dir.path / "nowhere" / "journal.jsonl", dir.path / "journal.jsonl");
    const Outcome refused = study(dir, "sweep --seeds 1 --vary experiment.population=5,6 --journal journal.jsonl");
    EXPECT_EQ(refused.status, exitInvalidInput) << refused.errors;
    EXPECT_NE(refused.errors.find("link to nothing"), std::string::npos) << refused.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "nowhere"));
}

TEST(OutputPaths, AReplacedFileKeepsItsModeWithoutSetuidOrSetgid) {
    TempDir dir;
    writeFile(dir.path / "b.json", "earlier");
    // 06740 is setuid (04000) and setgid (02000) on top of 0740. Replacing the file has to keep
    // the 0740 and drop the rest, because those two bits would let new content run with the
    // owner's or group's rights.
    std::filesystem::permissions(dir.path / "b.json", static_cast<std::filesystem::perms>(06740));
    ASSERT_EQ(study(dir, "batch --seeds 1 --json b.json").status, 0);
    EXPECT_EQ(static_cast<int>(std::filesystem::status(dir.path / "b.json").permissions()), 0740);
}

// A drawing program's own messages are shown only when it fails, with what went wrong.
TEST(OutputPaths, ShowsWhatTheDrawingProgramSaidOnlyWhenItFailed) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "bin");
    // Both scripts read all of their input first, so the command can finish writing to them
    // without hitting a closed pipe. This one warns on standard error yet exits with 0.
    writeFile(dir.path / "bin" / "gnuplot", "#!/bin/sh\ncat > /dev/null\necho 'warning: no such font' >&2\necho '<svg/>'\n");
    writeFile(dir.path / "bin" / "failing", "#!/bin/sh\ncat > /dev/null\necho 'fatal: out of colours' >&2\nexit 1\n");
    for (const char* program : {"gnuplot", "failing"}) {
        std::filesystem::permissions(dir.path / "bin" / program, std::filesystem::perms::owner_all);
    }
    // Putting bin at the front of PATH makes the command find this gnuplot before an installed
    // one.
    const Outcome drawn = study(dir, "batch --seeds 1 --chart c.svg", "", "PATH=" + dir.file("bin") + ":$PATH");
    EXPECT_EQ(drawn.status, 0);
    EXPECT_EQ(drawn.errors, "");
    EXPECT_EQ(readFile(dir.path / "c.svg"), "<svg/>\n");
    std::filesystem::rename(dir.path / "bin" / "failing", dir.path / "bin" / "gnuplot");
    const Outcome failed = study(dir, "batch --seeds 1 --chart d.svg", "", "PATH=" + dir.file("bin") + ":$PATH");
    EXPECT_EQ(failed.status, exitOutputFailed);
    EXPECT_EQ(failed.errors, "Error: gnuplot could not draw d.svg (fatal: out of colours).\n");
    // A failed drawing leaves no partial or empty file under the requested name.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "d.svg"));
}

// Memory that runs out while the experiments run (here the case sums of 700 individuals on
// 100,000 cases, 560 MB, under a limit of 400 MB) ends the command with a message and exit 3.
TEST(OutputPaths, MemoryThatRunsOutIsAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    std::string cases = "x,f\n";
    for (int k = 0; k < 100000; ++k) cases += std::to_string(k % 97) + "," + std::to_string(k % 13) + "\n";
    writeFile(dir.path / "cases.csv", cases);
    writeFile(dir.path / "big.toml", "[experiment]\npopulation = 700\nruns = 1\ngenerations = 2\n[fitness]\n"
                                     "cases = \"cases.csv\"\nmeasure = \"rmse\"\n");
    // ulimit -v counts in KiB and binds the shell that starts the command, so the test process
    // itself keeps its memory.
    const Outcome out = study(dir, "batch --seeds 1 --jobs 1 --config big.toml", "", "ulimit -v 400000;");
    EXPECT_EQ(out.status, exitOutputFailed) << out.errors;
    EXPECT_EQ(out.errors, "Error: out of memory; a smaller population, fewer cases or a smaller "
                          "experiment.cache_mib needs less.\n");
#endif
}

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

// An output keeps the permissions of the file it replaces, a new one gets what the umask
// leaves, and a link is written through.
TEST(OutputPaths, OutputsKeepTheirModeAndWriteThroughLinks) {
    TempDir dir;
    writeFile(dir.path / "kept.json", "an earlier batch");
    ::chmod(dir.file("kept.json").c_str(), 0600);
    ASSERT_EQ(study(dir, "batch --seeds 1 --jobs 1" + smallStudy + "--json kept.json").status, 0);
    struct stat status {};
    ASSERT_EQ(::stat(dir.file("kept.json").c_str(), &status), 0);
    // The mask drops the file type from st_mode and keeps the permission bits along with setuid,
    // setgid and sticky.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // With umask 077 the group and others lose every bit: a file created with 0666 ends up as
    // 0600.
    ASSERT_EQ(study(dir, "batch --seeds 1 --jobs 1" + smallStudy + "--json new.json", "", "umask 077;").status, 0);
    ASSERT_EQ(::stat(dir.file("new.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    std::filesystem::create_symlink("kept.json", dir.path / "link.json");
    // Seed 2 tells this batch from the one with seed 1 already in kept.json, so the ranges [[2,
    // 2]] read from there prove that the write went through the link.
    ASSERT_EQ(study(dir, "batch --seeds 2 --jobs 1" + smallStudy + "--json link.json").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "link.json"));
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path / "kept.json")).at("seeds").at("ranges"),
              nlohmann::json::parse("[[2, 2]]"));
    std::filesystem::create_symlink("nowhere/x.json", dir.path / "dangling.json");
    EXPECT_EQ(study(dir, "batch --seeds 2 --jobs 1" + smallStudy + "--json dangling.json").status, exitInvalidInput);
}

}  // namespace
}  // namespace gep::study
