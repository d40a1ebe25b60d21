/*
 * Runs the study program as a user would, each test in its own temporary folder, and checks what
 * it refuses and how it says so. The study helper takes the folder and the arguments, sometimes
 * also a target for standard output and a text put before the command, and returns an Outcome with
 * the exit status, output and errors. Tests therefore write their input files first, then run the
 * command, then compare. The last test calls the seed parsers directly, covering spellings that
 * the command tests only sample.
 */
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "experiment/run_driver.hpp"
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/sweep.hpp"
#include "study/commands/tasks.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/journal.hpp"
#include "study/formats/runs_table.hpp"
#include "study/formats/trace.hpp"
#include "study/io/config_file.hpp"
#include "study/io/identity.hpp"
#include "study/io/output.hpp"
#include "study/render/chart.hpp"
#include "study/render/formula.hpp"
#include "study/study_runner.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::TempDir;
using gep::testing::writeFile;

TEST(CommandLine, ReportsEveryFileErrorWithoutAborting) {
    TempDir dir;
    const Outcome folder = study(dir, "merge .");
    EXPECT_EQ(folder.status, exitInvalidInput);
    EXPECT_EQ(folder.errors, "Error: cannot read .: it is a folder.\n");
    // A file of brackets nests far deeper than a batch: refused without building it.
    writeFile(dir.path / "deep.json", std::string(1'000'000, '['));
    // No bracket is ever closed, so the file is invalid JSON as well; expecting the nesting
    // message shows that depth is judged before the end of the text is reached.
    const Outcome deep = study(dir, "merge deep.json");
    EXPECT_EQ(deep.status, exitInvalidInput);
    EXPECT_EQ(deep.errors, "Error: deep.json nests deeper than a batch file does.\n");
}

TEST(CommandLine, ReadsSeedsAsDecimalDigitsInEveryCommand) {
    TempDir dir;
    // The quoted '' reaches the program as an empty argument, and 4294967296 is 2^32, one more
    // than a 32-bit seed holds.
    for (const char* bad : {"--seed 0x10", "--seed ''", "--seed -1", "--seed 4294967296"}) {
        const Outcome outcome = study(dir, std::string("trace ") + bad);
        EXPECT_EQ(outcome.status, exitInvalidInput) << bad;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(outcome.errors.rfind("Error: --seed takes decimal digits only", 0), 0u) << bad;
        EXPECT_EQ(outcome.out, "") << bad;
    }
    // 010 is ten, as in --seeds, not eight.
    std::ostringstream ten;
    writeTrace(10, TraceFormat::csv, ten);
    EXPECT_EQ(study(dir, "trace --seed 010").out, ten.str());
    const Outcome one = study(dir, "batch --seeds 5 --jobs 1");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out.rfind("Seeds 5: 1 experiment, 100 runs\n", 0), 0u) << one.out;
}

TEST(CommandLine, SaysSoWhenStandardOutputFails) {
    TempDir dir;
    for (const char* command : {"trace --seed 1", "run --seed 1", "show '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'",
                                "batch --seeds 1..2", "config"}) {
        // On Linux /dev/full opens normally but fails writes for lack of space. Short output may
        // sit in a buffer until it is flushed, so a command has to flush and check before it
        // settles its status.
        const Outcome outcome = study(dir, command, "/dev/full");
        EXPECT_EQ(outcome.status, exitOutputFailed) << command;
        EXPECT_EQ(outcome.errors, "Error: standard output could not be written.\n") << command;
    }
}

TEST(CommandLine, ReportsItsVersionEverywhere) {
    TempDir dir;
    for (const char* command : {"--version", "batch --version", "show --version"}) {
        const Outcome outcome = study(dir, command);
        EXPECT_EQ(outcome.status, 0) << command;
        EXPECT_EQ(outcome.out.rfind("gep-study ", 0), 0u) << command;
    }
}

// Only batch and sweep spread over processes; any other command refuses to run in several,
// rather than write its outputs once in each.
TEST(CommandLine, OnlyBatchAndSweepRunUnderMpi) {
#ifndef GEP_WITH_MPI
    GTEST_SKIP() << "gep-study is built without MPI (Debian's libopenmpi-dev and openmpi-bin)";
#else
    // A build with MPI may still run on a machine without the launcher, which skips the test
    // instead of failing it.
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "mpirun is not installed";
    TempDir dir;
    // Open MPI refuses to start as root unless both variables are set, and --oversubscribe allows
    // two processes on a machine with one slot.
    const std::string mpirun = "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpirun --oversubscribe -n 2";
    const Outcome run = study(dir, "run --seed 777 --results r.txt", "", mpirun);
    // The status comes back through mpirun, so only nonzero is required, not a particular code.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("only batch and sweep run under MPI"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "r.txt"));
#endif
}

// A configuration reached through a link finds its cases beside the file it links to.
TEST(CommandLine, ConfigurationThroughALinkReadsBesideTheRealFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "real");
    writeFile(dir.path / "real" / "c.toml", "[fitness]\ncases = \"cases.csv\"\n");
    writeFile(dir.path / "real" / "cases.csv", quarticCases);
    // The link's relative target is resolved from the folder holding the link, so it leads to
    // real/c.toml.
    std::filesystem::create_symlink("real/c.toml", dir.path / "link.toml");
    const Outcome config = study(dir, "config --config link.toml");
    ASSERT_EQ(config.status, 0) << config.errors;
    EXPECT_NE(config.out.find("cases = \"" + (dir.path / "real" / "cases.csv").string() + "\""), std::string::npos);
    std::filesystem::remove(dir.path / "real" / "cases.csv");
    writeFile(dir.path / "cases.csv", quarticCases);  // beside the link: not where the name is read
    const Outcome missing = study(dir, "config --config link.toml");
    EXPECT_EQ(missing.status, exitInvalidInput);
    EXPECT_NE(missing.errors.find("where link.toml links to"), std::string::npos) << missing.errors;
}

// What a refused input holds is echoed short and escaped: an environment or a terminal's
// escape sequences do not reach the terminal.
TEST(CommandLine, EchoesInputsShortAndEscaped) {
    TempDir dir;
    // The assignment before the command puts SECRET_TOKEN in the environment of the very process
    // that reads /proc/self/environ.
    const Outcome environment = study(dir, "config --set fitness.cases=/proc/self/environ", "", "SECRET_TOKEN=abc");
    EXPECT_EQ(environment.status, exitInvalidInput);
    EXPECT_EQ(environment.errors.find("SECRET_TOKEN"), std::string::npos) << environment.errors;
    EXPECT_LT(environment.errors.size(), 200u) << environment.errors;
    // These sequences would set a terminal's title and clear its screen.
    writeFile(dir.path / "escape.csv", "a,y\n1,\x1b]0;title\x07\x1b[2J\n");
    const Outcome escape = study(dir, "config --set fitness.cases=escape.csv");
    EXPECT_EQ(escape.status, exitInvalidInput);
    EXPECT_EQ(escape.errors.find('\x1b'), std::string::npos) << escape.errors;
    EXPECT_NE(escape.errors.find("'\\x1B]0;title\\x07\\x1B[2J' is not a number"), std::string::npos) << escape.errors;
}

TEST(CommandLine, SeedsAreDecimalDigitsOnly) {
    EXPECT_EQ(parseSeedRange("3..7"), (SeedRange{3, 7}));
    EXPECT_EQ(parseSeedRange("0..4294967295"), (SeedRange{0, 4294967295u}));
    EXPECT_EQ(parseSeedRange("5"), (SeedRange{5, 5}));
    // Read as octal, these would be 8 and 9.
    EXPECT_EQ(parseSeedRange("010..011"), (SeedRange{10, 11}));
    EXPECT_EQ(parseSeed("010"), 10u);
    // Covers reversed and open ranges, a third dot, an end past 32 bits, and the leading space and
    // plus sign that strtoul would accept.
    for (const char* bad : {"7..3", "3..", "..7", "-1..3", "3..4294967296", "a..b", "3...7", "", "0x10", " 5", "+5"}) {
        EXPECT_FALSE(parseSeedRange(bad)) << bad;
    }
    // Wrapped to 32 bits, 4294967296 would pass as seed 0 and 12345678901 as 3755744309, so
    // overflow must be refused.
    for (const char* bad : {"", "0x10", "4294967296", "-1", "1e3", "12345678901"}) EXPECT_FALSE(parseSeed(bad)) << bad;
}

}  // namespace
}  // namespace gep::study
