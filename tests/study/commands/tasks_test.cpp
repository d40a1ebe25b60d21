/*
 * Tests two things around the running of tasks: the text that draws and clears the progress line,
 * and the bounds on memory that refuse a study before it starts. The first calls progressLine
 * directly, the second runs the program and reads its status and message.
 */
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/sweep.hpp"
#include "study/commands/tasks.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/journal.hpp"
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

TEST(Tasks, ClearsTheProgressLine) {
    std::size_t shown = 0;
    EXPECT_EQ(progressLine("[###...] 1/60 seeds, about 20 s left", shown, false), "\r[###...] 1/60 seeds, about 20 s left");
    // The first line has 36 characters and this one 20, so 16 spaces cover what is left of the old
    // text. The width passes from call to call in shown. The last call then blanks its own 20
    // characters and returns to the start of the line.
    EXPECT_EQ(progressLine("[######] 60/60 seeds", shown, true),
              "\r[######] 60/60 seeds" + std::string(16, ' ') + "\r" + std::string(20, ' ') + "\r");
}

// A batch or sweep whose records could not be held, or a population whose case sums could not,
// is refused before any work, with its bound.
TEST(Tasks, RefusesStudiesThatCouldNotBeHeldInMemory) {
    TempDir dir;
    const Outcome batch = study(dir, "batch --seeds 1..200000 --set experiment.runs=2000000000");
    EXPECT_EQ(batch.status, exitInvalidInput);
    EXPECT_EQ(batch.errors, "Error: the records of this batch would take more than the 8192 MiB a batch keeps; split "
                            "the seed range and merge the batches.\n");
    // Each point alone has 1000 seeds, but the bound is on the sum: 1000 times 3000000 runs.
    const Outcome sweep = study(dir, "sweep --vary experiment.runs=1000000,2000000 --seeds 1..1000");
    EXPECT_EQ(sweep.status, exitInvalidInput);
    EXPECT_NE(sweep.errors.find("the records of this sweep would take more than"), std::string::npos) << sweep.errors;
    std::string many = "a,y\n";
    // A million cases times a population of 200 is 200000000 sums, above the bound of 134217728.
    for (int k = 0; k < 1000000; ++k) many += std::to_string(k % 97) + ",1\n";
    writeFile(dir.path / "many.csv", many);
    const Outcome sums = study(dir, "config --set fitness.cases=many.csv --set experiment.population=200");
    EXPECT_EQ(sums.status, exitInvalidInput);
    EXPECT_NE(sums.errors.find("population x cases is 200000000, must be at most 134217728"), std::string::npos)
        << sums.errors;
}

}  // namespace
}  // namespace gep::study
