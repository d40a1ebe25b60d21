/*
 * Checks how a sweep bounds its grid, with the product of points and seeds tested through the
 * sweep command and the length of a single range through parseVariation.
 */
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

using gep::testing::TempDir;

// Grids too large to run are refused from their size alone, before anything is built, and
// ranges at the ends of the whole numbers are read without overflowing.
TEST(Grid, RefusesHugeGridsAtOnceAndReadsExtremeRanges) {
    TempDir dir;
    // Each range holds 10000 values, which is allowed alone; together they make 100,000,000
    // points, so the product is what gets refused.
    const Outcome huge = study(dir, "sweep --vary chromosome.head=1..10000 --vary experiment.population=1..10000 "
                                    "--seeds 1");
    EXPECT_EQ(huge.status, exitInvalidInput);
    EXPECT_EQ(huge.errors, "Error: a sweep runs at most 2000000 experiments (points x seeds).\n");
    // The upper end is the largest signed 64-bit integer, so stepping once past it to find the end
    // would overflow.
    EXPECT_EQ(parseVariation("experiment.runs=9223372036854775806..9223372036854775807").values,
              (std::vector<std::string>{"9223372036854775806", "9223372036854775807"}));
    // The span, 2^64 - 2, exceeds a signed 64-bit integer; with steps of 2^62 three fit, giving
    // four values.
    EXPECT_EQ(parseVariation("experiment.runs=-9223372036854775807..9223372036854775807:4611686018427387904").values,
              (std::vector<std::string>{"-9223372036854775807", "-4611686018427387903", "1", "4611686018427387905"}));
    // The first holds 2^64 values, a count that wraps to 0 in 64 bits; the second's quotient,
    // 1e600, overflows a double; the third is one value too long.
    for (const char* tooMany : {"experiment.runs=-9223372036854775808..9223372036854775807",
                                "fitness.absolute_error=0..1e300:1e-300", "experiment.runs=1..10001"}) {
        EXPECT_THROW(parseVariation(tooMany), ConfigError) << tooMany;
    }
    EXPECT_EQ(parseVariation("experiment.runs=1..10000").values.size(), 10000u);
}

}  // namespace
}  // namespace gep::study
