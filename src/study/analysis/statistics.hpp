#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "study/analysis/archive.hpp"
#include "core/primitives.hpp"
#include "expression/evaluate.hpp"

namespace gep::study {

inline constexpr double successProbabilityTarget = 0.99;  // z of the computational effort

using PerGeneration = std::vector<std::optional<double>>;

// What one run did: the first generation whose best individual scored 1000 (none when no
// generation did), and how many generations went through selection (fewer than all of them
// after an extinction).
// One generation of a run as a fit's history keeps it (the last pass of a generation that was
// drawn again): the best and the median fitness of the population, scored by error the lowest
// and the median error (an individual that cannot be scored counts as an infinite error), the
// best individual's complexity (modelComplexity), the run's evaluations so far and the seconds
// since the run began (the only figure that is not the same each time).
struct GenerationPoint {
    std::int32_t generation = 0;
    std::int32_t bestFitness = 0;
    double medianFitness = 0;
    std::optional<double> bestError;
    std::optional<double> medianError;
    std::int32_t bestComplexity = 0;
    std::uint64_t evaluations = 0;
    double seconds = 0;
    bool operator==(const GenerationPoint&) const = default;
};

struct RunRecord {
    std::optional<std::int32_t> firstSuccess;
    std::int32_t generations = 0;
    // The run's hall of fame: its best individual, the first generation that scored it, and its
    // formula; no chromosome for runs read from batch files older than the hall of fame.
    std::int32_t bestFitness = 0;
    std::int32_t bestGeneration = 0;
    Chromosome best;  // the chromosome on its own; written as text
    std::string bestFormula;
    // With held-out cases: R² of the best individual on them; none when it cannot be evaluated on
    // some test case or the test targets are all equal.
    bool tested = false;
    std::optional<double> testR2;
    // The evaluations of models on the training cases the run made (RunReport::evaluations);
    // none for runs read from batch files older than the count.
    std::optional<std::uint64_t> evaluations;
    bool unscored = false;  // see neverScored
    // Under linear scaling, the a and b the run scaled its best by (RunReport::bestScaling); none
    // for runs read from batch files older than it, whose a and b are fitted again on the data.
    std::optional<LinearScaling> bestScaling;
    // Scored by error, the models of the run's every generation that no other it met dominates
    // (complexity against training error); empty otherwise, and for runs read from batch files,
    // which keep the best alone.
    ModelArchive archive;
    // For a fit that asks for it (SeedStops::keepHistory), every generation of the run, in order.
    std::vector<GenerationPoint> history;
    bool operator==(const RunRecord&) const = default;
};

// A run that kept its best and in which no individual ever scored (RunReport::neverScored): it
// ended at its first generation, with nothing to select from.
inline bool neverScored(const RunRecord& run) { return !run.best.empty() && run.unscored; }

// The runs of one seed, and per generation the sums, in run order, of the best and the average
// fitness of the runs that reached it (one entry per generation of the configuration).
struct SeedRecord {
    std::uint32_t seed = 0;
    std::vector<RunRecord> runs;
    std::vector<double> bestFitnessSum;
    std::vector<double> averageFitnessSum;
    std::vector<std::int32_t> runsReaching;
    std::int32_t successCount() const;
    bool operator==(const SeedRecord&) const = default;
};

// Seeds from `first` to `last`, both included.
struct SeedRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const SeedRange&) const = default;
};

// The seeds of sorted, distinct records as the fewest ranges.
std::vector<SeedRange> seedRangesOf(const std::vector<SeedRecord>& records);

// "1..20, 41..60"; a single seed as "7".
std::string seedRangesText(const std::vector<SeedRange>& ranges);

struct Summary {
    std::int32_t population = 0;  // M of the computational effort
    std::vector<SeedRange> seedRanges;
    std::int64_t seeds = 0;
    std::int64_t runs = 0;
    // The success rate of a seed is its share of successful runs; their mean is the share of all
    // runs, with Wilson's 95 % interval over the runs (none without runs).
    double meanSuccessRate = 0;
    std::optional<double> confidenceLow, confidenceHigh;
    std::optional<double> standardDeviation;  // over seeds; needs two seeds
    double lowestSuccessRate = 0;
    double highestSuccessRate = 0;
    // P(M, i): the share of all runs that succeeded at generation i or before.
    std::vector<double> cumulativeSuccess;
    // E = min over i of M (i + 1) R(z, i), with R = ceil(ln(1 - z) / ln(1 - P(M, i))).
    std::optional<std::int64_t> computationalEffort;
    std::optional<std::int32_t> effortGeneration;
    std::vector<std::int64_t> firstSuccesses;  // runs by first generation of success
    std::int64_t runsWithoutSuccess = 0;
    // Runs that keep their best and in which no individual ever scored above 0: they end at
    // their first generation (errors that overflow, evaluations that fail, errors beyond the
    // measure's).
    std::int64_t runsNeverScored = 0;
    PerGeneration meanBestFitness;
    PerGeneration meanAverageFitness;
    // Over the runs with held-out cases (none without): the quartiles of their best individuals'
    // test R², and how many have none.
    std::int64_t testedRuns = 0;
    std::int64_t runsWithoutTestR2 = 0;
    std::optional<double> testR2Low, testR2Median, testR2High;
    // The evaluations of models the runs made, in all and per run (the lowest, the median, the
    // highest); none when a run's count is not known.
    std::optional<std::uint64_t> evaluations;
    std::optional<double> evaluationsLow, evaluationsMedian, evaluationsHigh;
    bool operator==(const Summary&) const = default;
};

// The median and quartiles of test R² over runs, where a run without one (its model fails on a
// test case, or the test targets are all equal) ranks below every value: linear interpolation
// between order statistics (the 0.25, 0.5 and 0.75 quantiles of R's type 7); none where the
// interpolation reaches such a run.
struct Quartiles {
    std::optional<double> low, median, high;
};
Quartiles quartiles(std::vector<std::optional<double>> values);

// Wilson's 95 % interval of a share of successes among `trials` (all of 0 to 1 without trials):
// the one interval every summary and chart gives a success rate.
struct Interval {
    double low = 0;
    double high = 1;
};
Interval wilsonInterval(double share, double trials);

// The number of independent runs that reach success with probability z when one run does
// with probability p (p > 0).
std::int64_t runsRequired(double p, double z = successProbabilityTarget);

// The summary of a set of seeds of one configuration, with `population` individuals and
// `generations` generations; `records` must be sorted by seed and not be empty.
Summary summarize(const std::vector<SeedRecord>& records, std::int32_t population, std::int32_t generations);

// The computational effort E and the generation that gives it, from the runs that first
// succeeded at each generation out of `runs`; nothing when no run succeeded.
struct Effort {
    std::int64_t effort = 0;
    std::int32_t generation = 0;
};
std::optional<Effort> computationalEffort(const std::vector<std::int64_t>& firstSuccesses, std::int64_t runs,
                                          std::int32_t population);

// Fisher's exact test of two success counts (successes of runs each): the two-sided p-value, the
// probability under the hypergeometric distribution of the margins of every table at most as
// likely as the one observed (a relative tolerance of 1e-7 counts ties, as SciPy does).
double fisherExactTwoSided(std::int64_t successesA, std::int64_t runsA, std::int64_t successesB, std::int64_t runsB);

// Holm's step-down adjustment of p-values for the comparisons made, in the order given.
std::vector<double> holmAdjusted(const std::vector<double>& pValues);

// A 95 % percentile bootstrap interval of E over seeds: `resamples` resamples of the seeds with
// replacement, drawn by a generator seeded with `seed` (the same interval every time), each
// giving E of its runs; the 2.5th and 97.5th percentiles, where a resample without success
// counts as an unbounded effort (an unbounded end is nothing).
inline constexpr int effortResamples = 1000;
inline constexpr std::uint64_t effortBootstrapSeed = 20261213;
struct EffortInterval {
    std::optional<std::int64_t> low, high;
};
EffortInterval effortBootstrap(const std::vector<SeedRecord>& records, std::int32_t population,
                               std::int32_t generations, int resamples = effortResamples,
                               std::uint64_t seed = effortBootstrapSeed);

// A share as a percentage with two decimals: "98.52 %".
std::string percentText(double share);

// An R² as summaries write it: four decimals, "none" where there is none.
std::string r2Text(const std::optional<double>& r2);

// The summary of a batch as text for the console.
std::string summaryText(const Summary& summary);

// What a summary with runs that never scored above 0 says of them, a sentence without its end;
// empty when there are none. A success rate of 0 alone does not tell a fit without any signal
// from a hard problem.
std::string neverScoredText(const Summary& summary);

// "Model evaluations: 1250000 in all; per run median 125000, from 98000 to 131000"; empty when
// some run's count is not known.
std::string evaluationsText(const Summary& summary);

// The median and interquartile range of the runs' test R² (a summary with held-out cases).
std::string testR2Text(const Summary& summary);

}  // namespace gep::study
