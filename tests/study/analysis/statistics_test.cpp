#include "study/analysis/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_support.hpp"

namespace gep::study {
namespace {

TEST(RunsRequired, IsTheRunsNeededForNinetyNinePercent) {
    EXPECT_EQ(runsRequired(1.0), 1);
    EXPECT_EQ(runsRequired(0.99), 1);
    EXPECT_EQ(runsRequired(0.9), 2);
    EXPECT_EQ(runsRequired(0.5), 7);    // ln 0.01 / ln 0.5 = 6.64
    EXPECT_EQ(runsRequired(0.25), 17);  // ln 0.01 / ln 0.75 = 16.01
}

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
    for (SeedRecord* record : {&first, &second}) {
        record->runsReaching.assign(50, 0);
        record->bestFitnessSum.assign(50, 0.0);
        record->averageFitnessSum.assign(50, 0.0);
    }
    for (std::size_t g = 0; g < 50; ++g) {
        first.runsReaching[g] = g < 7 ? 4 : 3;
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
    // Success rates 3/4 and 1/4: mean 1/2, standard deviation sqrt(1/8); Wilson's interval is
    // over the 8 runs, 4 of which succeeded.
    EXPECT_DOUBLE_EQ(summary.meanSuccessRate, 0.5);
    EXPECT_NEAR(*summary.standardDeviation, std::sqrt(0.125), 1e-12);
    EXPECT_NEAR(*summary.confidenceLow, 0.2152, 1e-4);
    EXPECT_NEAR(*summary.confidenceHigh, 0.7848, 1e-4);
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

TEST(Summarize, HasAnIntervalButNoSpreadForOneSeedAndNoEffortWithoutSuccess) {
    SeedRecord only;
    only.seed = 3;
    only.runs = {run(std::nullopt, 50), run(std::nullopt, 50)};
    only.runsReaching.assign(50, 0);
    only.bestFitnessSum.assign(50, 0.0);
    only.averageFitnessSum.assign(50, 0.0);
    const Summary summary = summarize({only}, 30, 50);
    EXPECT_EQ(summary.meanSuccessRate, 0.0);
    EXPECT_EQ(*summary.confidenceLow, 0.0);
    EXPECT_NEAR(*summary.confidenceHigh, 0.6576, 1e-4);
    EXPECT_FALSE(summary.standardDeviation);
    EXPECT_FALSE(summary.computationalEffort);
    EXPECT_FALSE(summary.meanBestFitness[0]);
}

// Quartiles as NumPy's default percentile gives them; a run without a value ranks lowest and
// leaves a quartile that reaches it without one.
TEST(Quartiles, InterpolateAndRankMissingValuesLowest) {
    const auto near = [](const std::optional<double>& value, double expected) {
        return value && std::fabs(*value - expected) < 1e-12;
    };
    const Quartiles four = quartiles({0.9, 0.1, 0.5, 0.3});
    EXPECT_TRUE(near(four.low, 0.25) && near(four.median, 0.4) && near(four.high, 0.6));
    const Quartiles missing = quartiles({0.9, std::nullopt, 0.5, 0.3});
    EXPECT_FALSE(missing.low);
    EXPECT_TRUE(near(missing.median, 0.4) && near(missing.high, 0.6));
    const Quartiles one = quartiles({-3.0});
    EXPECT_TRUE(near(one.low, -3) && near(one.median, -3) && near(one.high, -3));
    EXPECT_FALSE(quartiles({}).median);
}

TEST(SeedRanges, AreTheFewestRangesOfTheSeeds) {
    std::vector<SeedRecord> records(6);
    const std::uint32_t seeds[] = {0, 1, 2, 7, 4294967294u, 4294967295u};
    for (std::size_t k = 0; k < records.size(); ++k) records[k].seed = seeds[k];
    const std::vector<SeedRange> ranges = seedRangesOf(records);
    EXPECT_EQ(ranges, (std::vector<SeedRange>{{0, 2}, {7, 7}, {4294967294u, 4294967295u}}));
    EXPECT_EQ(seedRangesText(ranges), "0..2, 7, 4294967294..4294967295");
}

// Fisher's exact test against SciPy's (Debian's python3-scipy; skipped where it is missing), on
// tables from the smallest to those of 20,000 runs a point, with ties, zeros and certainties;
// Holm's adjustment against its definition computed there too.
TEST(Comparisons, AgreeWithSciPy) {
    if (std::system("/usr/bin/python3 -c 'import scipy.stats' > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Debian's python3-scipy is not installed";
    }
    const std::int64_t tables[][4] = {{3, 4, 1, 4},          {0, 10, 10, 10},       {5, 10, 5, 10},
                                      {1, 1, 0, 1},          {0, 5, 0, 7},          {99, 100, 93, 100},
                                      {9990, 10000, 9840, 10000}, {19700, 20000, 19720, 20000}, {12, 40, 30, 45},
                                      {200, 1000, 230, 1000}, {7, 7, 0, 9},         {1, 20000, 9, 20000}};
    std::string lines;
    std::vector<double> pValues;
    for (const auto& t : tables) {
        const double p = fisherExactTwoSided(t[0], t[1], t[2], t[3]);
        pValues.push_back(p);
        char line[160];
        std::snprintf(line, sizeof line, "%lld %lld %lld %lld %.17g\n", static_cast<long long>(t[0]),
                      static_cast<long long>(t[1]), static_cast<long long>(t[2]), static_cast<long long>(t[3]), p);
        lines += line;
    }
    const std::vector<double> adjusted = holmAdjusted(pValues);
    testing::TempDir dir;
    testing::writeFile(dir.path / "fisher.txt", lines);
    std::string adjustedText;
    for (double value : adjusted) {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g\n", value);
        adjustedText += number;
    }
    testing::writeFile(dir.path / "holm.txt", adjustedText);
    testing::writeFile(dir.path / "check.py", R"(import sys
from scipy.stats import fisher_exact
failures = []
ps = []
for line in open(sys.argv[1]):
    a, n, b, m, p = line.split()
    a, n, b, m, p = int(a), int(n), int(b), int(m), float(p)
    want = fisher_exact([[a, n - a], [b, m - b]], alternative='two-sided')[1]
    ps.append(want)
    if abs(p - want) > 1e-6 * max(want, 1e-300) and abs(p - want) > 1e-12:
        failures.append('%s: ours %r, SciPy %r' % (line.strip(), p, want))
# Holm's step-down adjustment, by its definition.
order = sorted(range(len(ps)), key=lambda k: ps[k])
expected = [0.0] * len(ps)
running = 0.0
for rank, k in enumerate(order):
    running = max(running, min(1.0, (len(ps) - rank) * ps[k]))
    expected[k] = running
for k, line in enumerate(open(sys.argv[2])):
    if abs(float(line) - expected[k]) > 1e-6 * max(expected[k], 1e-300) and abs(float(line) - expected[k]) > 1e-12:
        failures.append('Holm %d: ours %s, expected %r' % (k, line.strip(), expected[k]))
print('\n'.join(failures))
sys.exit(1 if failures else 0)
)");
    const std::string command = "/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file("fisher.txt") + "' '" +
                                dir.file("holm.txt") + "' > '" + dir.file("out.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::readFile(dir.path / "out.txt");
}

TEST(Comparisons, AdjustByHolmsStepDown) {
    // Sorted 0.01, 0.02, 0.03, 0.5 over four: 0.04, 0.06, 0.06 (kept from the step before), 0.5.
    EXPECT_EQ(holmAdjusted({0.03, 0.5, 0.01, 0.02}), (std::vector<double>{0.06, 0.5, 0.04, 0.06}));
    EXPECT_EQ(holmAdjusted({0.9, 0.8}), (std::vector<double>{1.0, 1.0}));  // 2 x 0.8 is cut to 1
    EXPECT_TRUE(holmAdjusted({}).empty());
}

// The bootstrap interval of E is the same every time, holds E, and has no upper end when too
// many resamples hold no success.
TEST(Comparisons, BootstrapsTheEffortOverSeeds) {
    std::vector<SeedRecord> records = handMadeRecords();
    const Summary summary = summarize(records, 30, 50);
    const EffortInterval interval = effortBootstrap(records, 30, 50);
    EXPECT_EQ(effortBootstrap(records, 30, 50).low, interval.low);
    ASSERT_TRUE(interval.low);
    EXPECT_LE(*interval.low, *summary.computationalEffort);
    ASSERT_TRUE(interval.high);
    EXPECT_GE(*interval.high, *summary.computationalEffort);
    // One seed of four with a single success: a quarter of the resamples hold none.
    std::vector<SeedRecord> rare = records;
    for (SeedRecord& record : rare) {
        for (RunRecord& each : record.runs) each.firstSuccess.reset();
    }
    rare.push_back(rare[0]);
    rare.push_back(rare[0]);
    rare[3 - 1].runs[0].firstSuccess = 3;
    const EffortInterval wide = effortBootstrap(rare, 30, 50);
    EXPECT_TRUE(wide.low);
    EXPECT_FALSE(wide.high);
    // Without any success there is no effort and no interval.
    rare[2].runs[0].firstSuccess.reset();
    const EffortInterval none = effortBootstrap(rare, 30, 50);
    EXPECT_FALSE(none.low);
    EXPECT_FALSE(none.high);
}

}  // namespace
}  // namespace gep::study
