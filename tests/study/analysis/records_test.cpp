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
    EXPECT_FALSE(record.runs[0].best.empty());
    for (std::size_t run = 1; run < record.runs.size(); ++run) {
        EXPECT_TRUE(record.runs[run].best.empty()) << run;
        EXPECT_EQ(record.runs[run].generations, 0) << run;
    }

    std::atomic<bool> solved{false};
    const SeedRecord first = runSeed(777, defaultSettings(), SeedStops{nullptr, &solved, true});
    const SeedRecord whole = runSeed(777);
    EXPECT_TRUE(solved);
    ASSERT_TRUE(first.runs[0].firstSuccess);
    EXPECT_EQ(first.runs[0], whole.runs[0]);
    EXPECT_TRUE(first.runs[1].best.empty());
}

// Independent runs: each run alone, put together in the order of the runs, is the record of the
// whole experiment, to the bit; every run has a seed of its own, and a share of the runs needs
// them.
TEST(RunSeed, IndependentRunsAloneMakeTheWholeRecord) {
    ExperimentConfig config;
    config.runs = 12;
    config.measure = "rmse";
    config.independentRuns = true;
    const Settings settings = resolveConfig(config);
    const SeedRecord whole = runSeed(31337, settings);
    SeedRecord assembled = emptySeedRecord(31337, settings);
    for (std::int32_t run = 0; run < settings.runs; ++run) {
        SeedRecord alone = runSeed(31337, settings, {}, run);
        ASSERT_EQ(alone.runs.size(), 1u);
        addRun(assembled, std::move(alone), run);
    }
    EXPECT_EQ(assembled, whole);
    EXPECT_NE(whole.runs[0], whole.runs[1]);
    config.independentRuns = false;
    EXPECT_NE(runSeed(31337, resolveConfig(config)).runs[1], whole.runs[1]);
    EXPECT_THROW(runSeed(31337, defaultSettings(), {}, 3), std::invalid_argument);
    EXPECT_NE(runSeedOf(1, 0), runSeedOf(0, 1));
    EXPECT_NE(runSeedOf(7, 3), runSeedOf(7, 4));
}

}  // namespace
}  // namespace gep::study
