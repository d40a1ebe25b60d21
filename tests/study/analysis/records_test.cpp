#include "study/analysis/records.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace gep::study {
namespace {

// Enough from the start: the first run ends after its first generation, recorded as the run
// so far, and no other run starts. A run that succeeds can be what says enough.
TEST(RunSeed, EndsItsRunAndStartsNoOtherOnceItHasHadEnough) {
    std::atomic<bool> enough{true};
    const SeedRecord record = runSeed(777, defaultSettings(), SeedStops{nullptr, &enough, false});
    ASSERT_EQ(record.runs.size(), 100u);
    EXPECT_EQ(record.runs[0].generations, 1);
    EXPECT_FALSE(record.runs[0].bestCodes.empty());
    for (std::size_t run = 1; run < record.runs.size(); ++run) {
        EXPECT_TRUE(record.runs[run].bestCodes.empty()) << run;
        EXPECT_EQ(record.runs[run].generations, 0) << run;
    }

    std::atomic<bool> solved{false};
    const SeedRecord first = runSeed(777, defaultSettings(), SeedStops{nullptr, &solved, true});
    const SeedRecord whole = runSeed(777);
    EXPECT_TRUE(solved);
    ASSERT_TRUE(first.runs[0].firstSuccess);
    EXPECT_EQ(first.runs[0], whole.runs[0]);
    EXPECT_TRUE(first.runs[1].bestCodes.empty());
}

}  // namespace
}  // namespace gep::study
