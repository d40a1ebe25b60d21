/*
 * Runs the run command with seed 777 and holds the files it writes against a stored reference and
 * against what the console program writes for the same answers.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>

#include "experiment/run_driver.hpp"
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/tasks.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/runs_table.hpp"
#include "study/formats/trace.hpp"
#include "study/io/config_file.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;

const std::filesystem::path seed777 = std::filesystem::path(GEP_REFERENCE_DIR) / "seed-777";

TEST(RunCommand, WritesTheResultsFileOfTheConsoleProgram) {
    TempDir dir;
    std::ostringstream out, errors;
    EXPECT_EQ(runCommand(777, dir.file("yes.txt"), 'y', out, errors), 0);
    EXPECT_EQ(readFile(dir.path / "yes.txt"), readFile(seed777 / "results.txt"));

    // For the answer no the reference is made on the spot: the console program gets the file name
    // and "n" as its input, and the capital N given here must lead to the same file, with status 1
    // instead of 0.
    std::ostringstream declinedOut;
    EXPECT_EQ(runCommand(777, dir.file("no.txt"), 'N', declinedOut, errors), 1);
    const auto console = gep::testing::runWithInput(777, dir.file("typed.txt") + "\nn\n");
    EXPECT_EQ(readFile(dir.path / "no.txt"), readFile(dir.path / "typed.txt"));
    EXPECT_EQ(declinedOut.str(), "Run N: 0\n");
    EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace gep::study
