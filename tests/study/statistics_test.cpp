/*
 * Checks the study statistics against values worked out by hand: the Student t quantiles, the
 * number of runs needed for 99 percent success, the summary of a batch and the text of its seed
 * ranges. The summary tests build SeedRecords directly, so no experiment runs. Their expected
 * numbers follow from the success generations and per-generation sums put into those records, and
 * a change to the records changes the expectations too.
 */
#include "study/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace gep::study {
namespace {

TEST(StudentT, MatchesTheTabledQuantiles) {
    const std::pair<std::int64_t, double> table[] = {{1, 12.706}, {2, 4.303}, {4, 2.776}, {10, 2.228}, {30, 2.042},
                                                     {1000, 1.962}};
    // The tolerance is half a unit of the table's third decimal, so a quantile that rounds to the
    // tabled value passes.
    for (const auto& [degrees, quantile] : table) EXPECT_NEAR(studentT975(degrees), quantile, 5e-4) << degrees;
}

TEST(RunsRequired, IsTheRunsNeededForNinetyNinePercent) {
    // With p = 1 the quotient ln 0.01 / ln(1 - p) tends to 0, yet one run is still needed.
    EXPECT_EQ(runsRequired(1.0), 1);
    EXPECT_EQ(runsRequired(0.99), 1);
    // A boundary case: 0.1 squared is exactly 0.01, so the quotient is 2 and a rounding error
    // upwards would give 3.
    EXPECT_EQ(runsRequired(0.9), 2);
    EXPECT_EQ(runsRequired(0.5), 7);    // ln 0.01 / ln 0.5 = 6.64
    EXPECT_EQ(runsRequired(0.25), 17);  // ln 0.01 / ln 0.75 = 16.01
}

// An empty `firstSuccess` is a run that never succeeded; 0 is a success in the very first
// generation.
RunRecord run(std::optional<std::int32_t> firstSuccess, std::int32_t generations) {
    RunRecord record;
    record.firstSuccess = firstSuccess;
    record.generations = generations;
    return record;
}

// Two seeds of four runs each, made by hand.
std::vector<SeedRecord> handMadeRecords() {
    SeedRecord first;
    first.seed = 10;
    first.runs = {run(2, 50), run(2, 50), run(std::nullopt, 7), run(5, 50)};
    SeedRecord second;
    second.seed = 11;
    second.runs = {run(0, 50), run(std::nullopt, 50), run(std::nullopt, 50), run(std::nullopt, 50)};
    // The loop goes over pointers so that it sizes the two records themselves, which the loop
    // below then indexes.
    for (SeedRecord* record : {&first, &second}) {
        record->runsReaching.assign(50, 0);
        record->bestFitnessSum.assign(50, 0.0);
        record->averageFitnessSum.assign(50, 0.0);
    }
    for (std::size_t g = 0; g < 50; ++g) {
        // The run of 7 generations counts in generations 0 to 6 only, so the runs reaching a
        // generation fall from 4 to 3 at 7.
        first.runsReaching[g] = g < 7 ? 4 : 3;
        // The sums shrink with the runs, which keeps the first seed's mean at 400 against the
        // second's 600. The different means show whether the summary weights by runs.
        first.bestFitnessSum[g] = 400.0 * static_cast<double>(first.runsReaching[g]);
        first.averageFitnessSum[g] = 100.0 * static_cast<double>(first.runsReaching[g]);
        second.runsReaching[g] = 4;
        second.bestFitnessSum[g] = 4 * 600.0;
        second.averageFitnessSum[g] = 4 * 200.0;
    }
    return {first, second};
}

TEST(Summarize, ComputesRatesSuccessProbabilityAndEffort) {
    const Summary summary = summarize(handMadeRecords(), 30, 50);
    EXPECT_EQ(summary.seedRanges, (std::vector<SeedRange>{{10, 11}}));
    EXPECT_EQ(summary.runs, 8);
    // Success rates 3/4 and 1/4: mean 1/2, standard deviation sqrt(1/8), t(1) = 12.706.
    EXPECT_DOUBLE_EQ(summary.meanSuccessRate, 0.5);
    // The sample deviation divides by n - 1: two squared deviations of 1/16 over 1 give 1/8.
    // Dividing by n would give 1/16.
    EXPECT_NEAR(*summary.standardDeviation, std::sqrt(0.125), 1e-12);
    // The half-width 12.7062 x sqrt(1/8) / sqrt(2) = 3.18 reaches far past 0 and 1: cut there.
    EXPECT_EQ(*summary.confidenceHigh, 1.0);
    EXPECT_EQ(*summary.confidenceLow, 0.0);
    EXPECT_TRUE(summary.confidenceClipped);
    EXPECT_EQ(summary.lowestSuccessRate, 0.25);
    EXPECT_EQ(summary.highestSuccessRate, 0.75);

    // First successes at 0, 2, 2 and 5 of 8 runs.
    EXPECT_EQ(summary.cumulativeSuccess[0], 0.125);
    EXPECT_EQ(summary.cumulativeSuccess[1], 0.125);
    EXPECT_EQ(summary.cumulativeSuccess[2], 0.375);
    EXPECT_EQ(summary.cumulativeSuccess[4], 0.375);
    EXPECT_EQ(summary.cumulativeSuccess[5], 0.5);
    EXPECT_EQ(summary.cumulativeSuccess[49], 0.5);
    EXPECT_EQ(summary.firstSuccesses[2], 2);
    EXPECT_EQ(summary.runsWithoutSuccess, 4);
    // Effort: i = 0 gives 30 * 1 * 35 = 1050, i = 2 gives 30 * 3 * 10 = 900, i = 5 gives
    // 30 * 6 * 7 = 1260; the least is 900 at generation 2.
    EXPECT_EQ(summary.computationalEffort, 900);
    EXPECT_EQ(summary.effortGeneration, 2);

    // The first seed's fourth run ended by extinction after generation 6.
    EXPECT_DOUBLE_EQ(*summary.meanBestFitness[6], 500.0);
    EXPECT_DOUBLE_EQ(*summary.meanBestFitness[7], (3 * 400.0 + 4 * 600.0) / 7);
    EXPECT_DOUBLE_EQ(*summary.meanAverageFitness[7], (3 * 100.0 + 4 * 200.0) / 7);
}

TEST(Summarize, HasNoIntervalForOneSeedAndNoEffortWithoutSuccess) {
    SeedRecord only;
    only.seed = 3;
    only.runs = {run(std::nullopt, 50), run(std::nullopt, 50)};
    only.runsReaching.assign(50, 0);
    only.bestFitnessSum.assign(50, 0.0);
    only.averageFitnessSum.assign(50, 0.0);
    const Summary summary = summarize({only}, 30, 50);
    EXPECT_EQ(summary.meanSuccessRate, 0.0);
    // One seed leaves n - 1 = 0 degrees of freedom, so deviation and interval are empty rather
    // than 0.
    EXPECT_FALSE(summary.confidenceLow);
    EXPECT_FALSE(summary.standardDeviation);
    EXPECT_FALSE(summary.computationalEffort);
    // No run reaches generation 0 in this record, so the mean would be 0 / 0 and stays empty.
    EXPECT_FALSE(summary.meanBestFitness[0]);
}

TEST(SeedRanges, AreTheFewestRangesOfTheSeeds) {
    std::vector<SeedRecord> records(6);
    // The last seed is the largest 32-bit value, where adding 1 wraps to 0, the first seed here.
    const std::uint32_t seeds[] = {0, 1, 2, 7, 4294967294u, 4294967295u};
    for (std::size_t k = 0; k < records.size(); ++k) records[k].seed = seeds[k];
    const std::vector<SeedRange> ranges = seedRangesOf(records);
    EXPECT_EQ(ranges, (std::vector<SeedRange>{{0, 2}, {7, 7}, {4294967294u, 4294967295u}}));
    EXPECT_EQ(seedRangesText(ranges), "0..2, 7, 4294967294..4294967295");
}

}  // namespace
}  // namespace gep::study
