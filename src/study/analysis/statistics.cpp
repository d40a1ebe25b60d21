/*
 * Reduces the run records of one or more seeds to success rates, intervals, computational effort
 * and test statistics, and writes them out as text. Data flows one way: summarize walks the seed
 * records once to pool counts per generation, passes these to quartiles, wilsonInterval and
 * computationalEffort, and the text functions then read only the finished Summary. The bootstrap
 * takes the same records and reuses computationalEffort on resampled seeds, while the Fisher test
 * and the Holm adjustment stand apart and work on plain numbers. Optional values carry "not known"
 * through to the text, and several are set in pairs or groups that later code relies on.
 */
#include "study/analysis/statistics.hpp"

#include <algorithm>
#include <sstream>
#include <iomanip>
#include <cstdio>
#include <cassert>
#include <cmath>

namespace gep::study {

std::int32_t SeedRecord::successCount() const {
    return static_cast<std::int32_t>(
        std::count_if(runs.begin(), runs.end(), [](const RunRecord& run) { return run.firstSuccess.has_value(); }));
}

// The Wilson score interval at 95 % for a share between 0 and 1 of `trials`. A share of 0.5 in 100
// trials gives about 0.404 to 0.596; a share of 0 in 10 gives 0 to about 0.278, so the interval
// keeps a width even where every trial went the same way.
Interval wilsonInterval(double share, double trials) {
    // Written as a negation so that a NaN also ends here; without trials nothing is known, hence
    // the whole range.
    if (!(trials > 0)) return {0, 1};
    const double z = 1.959963984540054;
    const double centre = (share + z * z / (2 * trials)) / (1 + z * z / trials);
    const double half = z * std::sqrt(share * (1 - share) / trials + z * z / (4 * trials * trials)) / (1 + z * z / trials);
    // At no success or all of them, the bound at 0 or 1 is exact.
    return {share <= 0 ? 0.0 : std::max(centre - half, 0.0), share >= 1 ? 1.0 : std::min(centre + half, 1.0)};
}

// The least number of independent runs of which at least one succeeds with probability z, when
// each succeeds with probability p: the smallest R with 1 - (1 - p)^R >= z. For p = 0.5 and z =
// 0.99, log 0.01 / log 0.5 is 6.64, so 7 runs. p must be above 0, since log(1 - 0) is 0 and would
// be the divisor; computationalEffort skips that case before it calls.
std::int64_t runsRequired(double p, double z) {
    // A certain success needs one run; log(1 - p) would be minus infinity here.
    if (p >= 1) return 1;
    return static_cast<std::int64_t>(std::ceil(std::log(1 - z) / std::log(1 - p)));
}

// Joins neighbouring records whose seeds follow one another. The records are taken in their given
// order and not sorted: seeds 1, 2, 3, 7 give 1 to 3 and 7, while 3, 2, 1 give three ranges of one
// seed.
std::vector<SeedRange> seedRangesOf(const std::vector<SeedRecord>& records) {
    std::vector<SeedRange> ranges;
    for (const SeedRecord& record : records) {
        // The largest 32-bit seed is tested first because adding 1 to it would wrap to 0 and join
        // a following seed 0 to its range.
        if (!ranges.empty() && ranges.back().last != 0xFFFFFFFFu && ranges.back().last + 1 == record.seed) {
            ranges.back().last = record.seed;
        } else {
            ranges.push_back({record.seed, record.seed});
        }
    }
    return ranges;
}

std::string seedRangesText(const std::vector<SeedRange>& ranges) {
    std::string text;
    for (const SeedRange& range : ranges) {
        if (!text.empty()) text += ", ";
        text += std::to_string(range.first);
        if (range.last != range.first) text += ".." + std::to_string(range.last);
    }
    return text;
}

// Quartiles by linear interpolation at position q × (n - 1) of the sorted values: 1, 2, 3, 4 give
// 1.75, 2.5 and 3.25. The values are taken by copy because they are sorted in place.
Quartiles quartiles(std::vector<std::optional<double>> values) {
    if (values.empty()) return {};
    // A missing value (none) sorts first: std::optional orders nothing below every value.
    std::sort(values.begin(), values.end());
    auto at = [&](double q) -> std::optional<double> {
        const double position = q * static_cast<double>(values.size() - 1);
        const auto below = static_cast<std::size_t>(std::floor(position));
        // With a single value there is no neighbour above, so the index stays on that value.
        const std::size_t above = std::min(below + 1, values.size() - 1);
        const double share = position - static_cast<double>(below);
        // Missing values lie at the front, so a value at `below` guarantees one at `above`, and
        // both can be read further down. For none, none, 3, 5 the lower quartile and the median
        // are none, and the upper one is 3 + 0.25 × 2 = 3.5.
        if (!values[below]) return std::nullopt;
        if (share == 0) return values[below];
        return *values[below] + share * (*values[above] - *values[below]);
    };
    return {at(0.25), at(0.5), at(0.75)};
}

// Needs at least one record, each with sums for at least `generations` generations, and every
// first success below `generations`: these index the vectors without a check.
Summary summarize(const std::vector<SeedRecord>& records, std::int32_t population, std::int32_t generations) {
    assert(!records.empty());
    const auto numberOfGenerations = static_cast<std::size_t>(generations);
    Summary summary;
    summary.population = population;
    summary.cumulativeSuccess.assign(numberOfGenerations, 0.0);
    summary.firstSuccesses.assign(numberOfGenerations, 0);
    summary.meanBestFitness.assign(numberOfGenerations, std::nullopt);
    summary.meanAverageFitness.assign(numberOfGenerations, std::nullopt);
    summary.seedRanges = seedRangesOf(records);
    summary.seeds = static_cast<std::int64_t>(records.size());

    std::vector<double> rates;
    std::vector<double> bestSum(numberOfGenerations), averageSum(numberOfGenerations);
    std::vector<std::int64_t> reaching(numberOfGenerations);
    std::vector<std::optional<double>> testR2;
    std::vector<double> evaluations;
    // Turns false at the first run without a count of evaluations and stays so; a total over only
    // some of the runs is then not reported.
    bool counted = true;
    for (const SeedRecord& record : records) {
        for (std::size_t g = 0; g < numberOfGenerations; ++g) {
            bestSum[g] += record.bestFitnessSum[g];
            averageSum[g] += record.averageFitnessSum[g];
            reaching[g] += record.runsReaching[g];
        }
        summary.runs += static_cast<std::int64_t>(record.runs.size());
        // A seed without runs enters the spread over seeds with a rate of 0, which also avoids
        // dividing by zero.
        rates.push_back(record.runs.empty() ? 0.0
                                            : static_cast<double>(record.successCount()) /
                                                  static_cast<double>(record.runs.size()));
        for (const RunRecord& run : record.runs) {
            if (run.firstSuccess) ++summary.firstSuccesses[static_cast<std::size_t>(*run.firstSuccess)];
            else ++summary.runsWithoutSuccess;
            if (neverScored(run)) ++summary.runsNeverScored;
            counted = counted && run.evaluations;
            if (run.evaluations) evaluations.push_back(static_cast<double>(*run.evaluations));
            // A tested run without an R² is still added, as an empty value, so that it ranks
            // lowest in the quartiles instead of dropping out and making the others look better.
            if (run.tested) {
                testR2.push_back(run.testR2);
                if (!run.testR2) ++summary.runsWithoutTestR2;
            }
        }
    }

    // `counted` guarantees that each run has a count, which the loop below reads unchecked. The
    // total is summed again as whole numbers, because the doubles kept for the median are exact
    // only up to 2^53.
    if (counted && !evaluations.empty()) {
        std::uint64_t total = 0;
        for (const SeedRecord& record : records) {
            for (const RunRecord& run : record.runs) total += *run.evaluations;
        }
        summary.evaluations = total;
        std::sort(evaluations.begin(), evaluations.end());
        summary.evaluationsLow = evaluations.front();
        summary.evaluationsHigh = evaluations.back();
        const std::size_t middle = evaluations.size() / 2;
        // For an even number the mean of the two middle counts: 10, 20, 30, 40 give 25.
        summary.evaluationsMedian = evaluations.size() % 2 == 1 ? evaluations[middle]
                                                                : (evaluations[middle - 1] + evaluations[middle]) / 2;
    }
    // The size has to be read before the next statement moves the vector away.
    summary.testedRuns = static_cast<std::int64_t>(testR2.size());
    const Quartiles test = quartiles(std::move(testR2));
    summary.testR2Low = test.low;
    summary.testR2Median = test.median;
    summary.testR2High = test.high;

    // Each seed weighs the same in this mean, however many runs it has; the interval below pools
    // the runs instead. The two shares agree when all seeds have equally many runs.
    double rateSum = 0;
    for (double rate : rates) rateSum += rate;
    const double n = static_cast<double>(rates.size());
    summary.meanSuccessRate = rateSum / n;
    summary.lowestSuccessRate = *std::min_element(rates.begin(), rates.end());
    summary.highestSuccessRate = *std::max_element(rates.begin(), rates.end());
    // The sample standard deviation divides by n - 1, so it needs two seeds. Rates of 0.2 and 0.4
    // give the square root of 0.02 / 1, about 0.141.
    if (rates.size() >= 2) {
        double squares = 0;
        for (double rate : rates) squares += (rate - summary.meanSuccessRate) * (rate - summary.meanSuccessRate);
        summary.standardDeviation = std::sqrt(squares / (n - 1));
    }
    if (summary.runs > 0) {
        std::int64_t successes = 0;
        for (const SeedRecord& record : records) successes += record.successCount();
        const Interval interval =
            wilsonInterval(static_cast<double>(successes) / static_cast<double>(summary.runs), static_cast<double>(summary.runs));
        summary.confidenceLow = interval.low;
        summary.confidenceHigh = interval.high;
    }

    std::int64_t succeededSoFar = 0;
    for (std::size_t g = 0; g < numberOfGenerations; ++g) {
        succeededSoFar += summary.firstSuccesses[g];
        const double p = summary.runs ? static_cast<double>(succeededSoFar) / static_cast<double>(summary.runs) : 0;
        summary.cumulativeSuccess[g] = p;
        // The mean is over the runs that reached this generation, so runs that ended earlier do
        // not pull it down; where none did, the value stays empty.
        if (reaching[g]) {
            summary.meanBestFitness[g] = bestSum[g] / static_cast<double>(reaching[g]);
            summary.meanAverageFitness[g] = averageSum[g] / static_cast<double>(reaching[g]);
        }
    }
    if (const auto effort = computationalEffort(summary.firstSuccesses, summary.runs, population)) {
        summary.computationalEffort = effort->effort;
        summary.effortGeneration = effort->generation;
    }
    return summary;
}

// The smallest over all generations g of population × (g + 1) × runsRequired(p), with p the share
// of runs that succeeded by g. With a population of 50, 10 runs, first successes 0, 5, 3 and z at
// 0.99, generation 1 costs 50 × 2 × 7 = 700 and generation 2 costs 50 × 3 × 3 = 450, so the result
// is 450 at generation 2. None when no run succeeded.
std::optional<Effort> computationalEffort(const std::vector<std::int64_t>& firstSuccesses, std::int64_t runs,
                                          std::int32_t population) {
    std::optional<Effort> best;
    std::int64_t succeededSoFar = 0;
    for (std::size_t g = 0; g < firstSuccesses.size(); ++g) {
        succeededSoFar += firstSuccesses[g];
        const double p = runs ? static_cast<double>(succeededSoFar) / static_cast<double>(runs) : 0;
        if (p <= 0) continue;
        const std::int64_t effort = static_cast<std::int64_t>(population) * static_cast<std::int64_t>(g + 1) * runsRequired(p);
        // The strict comparison keeps the earliest generation among equal efforts; g + 1 counts
        // generation 0 as well.
        if (!best || effort < best->effort) best = Effort{effort, static_cast<std::int32_t>(g)};
    }
    return best;
}

namespace {

// The logarithm of the hypergeometric probability of x successes among `drawn` of `total`, of
// which `successes` are successes.
double logHypergeometric(std::int64_t x, std::int64_t total, std::int64_t successes, std::int64_t drawn) {
    // lgamma(n + 1) is the logarithm of n!; working in logarithms avoids factorials that overflow
    // a double beyond 170!.
    const auto logChoose = [](double n, double k) {
        return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1);
    };
    return logChoose(static_cast<double>(successes), static_cast<double>(x)) +
           logChoose(static_cast<double>(total - successes), static_cast<double>(drawn - x)) -
           logChoose(static_cast<double>(total), static_cast<double>(drawn));
}

}  // namespace

// The probability, with both group sizes and the total of successes held fixed, of all tables at
// most as likely as the observed one. For 3 of 3 against 0 of 3, group A can have 0 to 3 successes
// with probabilities 1/20, 9/20, 9/20, 1/20; the two outer tables count, so the result is 0.1.
double fisherExactTwoSided(std::int64_t successesA, std::int64_t runsA, std::int64_t successesB, std::int64_t runsB) {
    const std::int64_t total = runsA + runsB;
    const std::int64_t successes = successesA + successesB;
    // Group B can hold at most runsB of the successes, so the rest must fall to A.
    const std::int64_t lowest = std::max<std::int64_t>(0, successes - runsB);
    const std::int64_t highest = std::min(successes, runsA);
    // Only one table is possible, as when no run or every run succeeded, so the data cannot tell
    // the groups apart.
    if (lowest == highest) return 1.0;
    const auto logP = [&](std::int64_t x) { return logHypergeometric(x, total, successes, runsA); };
    const double observed = logP(successesA);
    // A small relative margin, so that a table exactly as likely as the observed one is not lost
    // to rounding. In the example above, the table at 0 has to count although its logarithm may
    // differ in the last digits.
    const double bound = observed + std::log1p(1e-7);
    // The distribution rises to its mode and falls after it: the tables at most as likely as the
    // observed one are the two tails, found by halving on each side of the mode.
    const auto mode = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor((static_cast<double>(runsA) + 1) * (static_cast<double>(successes) + 1) /
                                             (static_cast<double>(total) + 2))),
        lowest, highest);
    // The last x at or below the mode with logP(x) <= bound (lowest - 1 when none), and the
    // first one above it (highest + 1 when none).
    std::int64_t low = lowest - 1, high = mode + 1;
    // `low` stays at a table within the bound and `high` at one beyond it, apart from their
    // starting values outside the range. `middle` lies strictly between them, so those outside
    // values are never evaluated.
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (logP(middle) <= bound ? low : high) = middle;
    }
    const std::int64_t leftEnd = low;
    // The right search starts above the mode, so no table is counted in both tails.
    low = mode;  // the mode itself belongs to the left side
    high = highest + 1;
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (logP(middle) <= bound ? high : low) = middle;
    }
    const std::int64_t rightStart = high;
    // Each tail summed outwards from its inner end, until its terms no longer count.
    const auto tail = [&](std::int64_t from, std::int64_t to, std::int64_t step) {
        double sum = 0;
        for (std::int64_t x = from; step > 0 ? x <= to : x >= to; x += step) {
            const double term = std::exp(logP(x));
            sum += term;
            // Terms shrink away from the mode, so once one is this small against the sum, it and
            // those after it no longer change a double.
            if (term < sum * 1e-17) break;
        }
        return sum;
    };
    double p = 0;
    if (leftEnd >= lowest) p += tail(leftEnd, lowest, -1);
    if (rightStart <= highest) p += tail(rightStart, highest, 1);
    // Rounding can carry the sum of all tables slightly above 1.
    return std::min(p, 1.0);
}

// Holm's step-down adjustment, returned in the order of the input. The smallest of m values is
// multiplied by m, the next by m - 1, and so on: 0.01, 0.04, 0.03 become 0.03, 0.06, 0.06.
std::vector<double> holmAdjusted(const std::vector<double>& pValues) {
    const std::size_t m = pValues.size();
    std::vector<std::size_t> order(m);
    for (std::size_t k = 0; k < m; ++k) order[k] = k;
    // Indices are sorted rather than values, so that each result can be put back in its own place.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return pValues[x] < pValues[y]; });
    std::vector<double> adjusted(m);
    double running = 0;
    for (std::size_t rank = 0; rank < m; ++rank) {
        // The running maximum keeps a larger p-value from getting a smaller adjusted one: in the
        // example 0.04 × 1 is raised to the 0.06 of the value before it.
        running = std::max(running, std::min(1.0, static_cast<double>(m - rank) * pValues[order[rank]]));
        adjusted[order[rank]] = running;
    }
    return adjusted;
}

namespace {

// splitmix64: a small generator whose output is the same on every machine and library.
std::uint64_t nextRandom(std::uint64_t& state) {
    // Only this addition changes the state; the steps after it mix a copy, so a given starting
    // state fixes the whole sequence.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A whole number from 0 to n - 1, every one equally likely (the draws that would favour some
// are drawn again).
std::uint64_t below(std::uint64_t n, std::uint64_t& state) {
    // The largest multiple of n that fits in 64 bits; values from it upwards are drawn again,
    // because the remainder would otherwise favour small numbers. n must not be 0.
    const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % n);
    for (;;) {
        const std::uint64_t value = nextRandom(state);
        if (value < limit) return value % n;
    }
}

}  // namespace

// A percentile bootstrap of the computational effort. Each resample draws as many seeds as there
// are records, with replacement, and pools all their runs, so the runs of one seed stay together.
// The same records, resample count and `seed` give the same interval.
EffortInterval effortBootstrap(const std::vector<SeedRecord>& records, std::int32_t population,
                               std::int32_t generations, int resamples, std::uint64_t seed) {
    const auto numberOfGenerations = static_cast<std::size_t>(generations);
    // Each seed's runs by the generation of their first success.
    std::vector<std::vector<std::int64_t>> firsts(records.size(), std::vector<std::int64_t>(numberOfGenerations, 0));
    std::vector<std::int64_t> runs(records.size(), 0);
    for (std::size_t s = 0; s < records.size(); ++s) {
        runs[s] = static_cast<std::int64_t>(records[s].runs.size());
        for (const RunRecord& run : records[s].runs) {
            if (run.firstSuccess) ++firsts[s][static_cast<std::size_t>(*run.firstSuccess)];
        }
    }
    std::vector<double> efforts;  // unbounded for a resample without success
    std::vector<std::int64_t> pooled(numberOfGenerations);
    std::uint64_t state = seed;
    for (int r = 0; r < resamples; ++r) {
        std::fill(pooled.begin(), pooled.end(), 0);
        std::int64_t pooledRuns = 0;
        for (std::size_t k = 0; k < records.size(); ++k) {
            const std::size_t s = static_cast<std::size_t>(below(records.size(), state));
            for (std::size_t g = 0; g < numberOfGenerations; ++g) pooled[g] += firsts[s][g];
            pooledRuns += runs[s];
        }
        const auto effort = computationalEffort(pooled, pooledRuns, population);
        // An infinite effort sorts after all finite ones, so resamples without success push the
        // upper bound outwards instead of being left out.
        efforts.push_back(effort ? static_cast<double>(effort->effort) : HUGE_VAL);
    }
    std::sort(efforts.begin(), efforts.end());
    EffortInterval interval;
    if (efforts.empty()) return interval;
    const auto at = [&](double share) {
        // The index is rounded down and held within the vector: with 100 resamples the bounds are
        // the sorted efforts at 2 and 97.
        const double value = efforts[std::min(efforts.size() - 1, static_cast<std::size_t>(share * static_cast<double>(efforts.size())))];
        // A bound that falls on a resample without success is left empty, as infinity has no
        // whole-number value.
        return std::isfinite(value) ? std::optional<std::int64_t>(static_cast<std::int64_t>(value)) : std::nullopt;
    };
    interval.low = at(0.025);
    interval.high = at(0.975);
    return interval;
}

std::string percentText(double share) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << share * 100 << " %";
    return text.str();
}

std::string r2Text(const std::optional<double>& r2) {
    if (!r2) return "none";
    char digits[48];
    std::snprintf(digits, sizeof digits, "%.4f", *r2);
    return digits;
}

// The median or a quartile can read "none" even when some runs have an R², since runs without one
// fill the lowest ranks.
std::string testR2Text(const Summary& summary) {
    std::string text = "median " + r2Text(summary.testR2Median) + ", interquartile range " + r2Text(summary.testR2Low) +
                       " to " + r2Text(summary.testR2High) + " (" + std::to_string(summary.testedRuns) + " runs";
    if (summary.runsWithoutTestR2 > 0) {
        text += ", " + std::to_string(summary.runsWithoutTestR2) + " without one, ranked lowest";
    }
    return text + ")";
}

std::string evaluationsText(const Summary& summary) {
    // summarize sets the total, median, lowest and highest together, so this one test covers the
    // values read below.
    if (!summary.evaluations) return {};
    // Counts below 2^53, and medians halfway between two of them.
    const auto count = [](double value) {
        char text[40];
        std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%.1f", value);
        return std::string(text);
    };
    return "Model evaluations: " + std::to_string(*summary.evaluations) + " in all; per run median " +
           count(*summary.evaluationsMedian) + ", from " + count(*summary.evaluationsLow) + " to " +
           count(*summary.evaluationsHigh);
}

// Empty when there is nothing to report, which also covers a summary without runs, where both
// counts are 0.
std::string neverScoredText(const Summary& summary) {
    if (summary.runsNeverScored == 0) return {};
    return (summary.runsNeverScored == summary.runs
                ? std::string("no individual of any run")
                : "in " + std::to_string(summary.runsNeverScored) + " of the " + std::to_string(summary.runs) +
                      " runs no individual") +
           " scored above 0, and such a run ends at its first generation: the cases cannot be scored (errors that "
           "overflow, evaluations that fail on every individual, or errors beyond what the measure counts)";
}

std::string summaryText(const Summary& summary) {
    std::ostringstream text;
    text << "Seeds " << seedRangesText(summary.seedRanges) << ": " << summary.seeds
         << (summary.seeds == 1 ? " experiment, " : " experiments, ") << summary.runs
         << (summary.runs == 1 ? " run\n" : " runs\n");
    text << "Success rate: mean " << percentText(summary.meanSuccessRate);
    // Both bounds are set together in summarize, so the test of the lower one also covers the
    // upper; the effort and its generation below are paired in the same way.
    if (summary.confidenceLow) {
        text << ", 95 % interval " << percentText(*summary.confidenceLow) << " to "
             << percentText(*summary.confidenceHigh) << " (Wilson, over the runs)";
    }
    text << "\n";
    text << "Spread over seeds: ";
    if (summary.standardDeviation) text << "standard deviation " << percentText(*summary.standardDeviation) << ", ";
    text << "lowest " << percentText(summary.lowestSuccessRate) << ", highest " << percentText(summary.highestSuccessRate)
         << "\n";
    text << "Computational effort (z = " << successProbabilityTarget << ", M = " << summary.population << "): ";
    if (summary.computationalEffort) {
        text << *summary.computationalEffort << " individuals, at generation " << *summary.effortGeneration << "\n";
    } else {
        text << "none (no run succeeded)\n";
    }
    if (summary.evaluations) text << evaluationsText(summary) << "\n";
    if (summary.testedRuns > 0) text << "Test R² of the runs' best: " << testR2Text(summary) << "\n";
    text << "\ngeneration  P(M, i)   first successes\n";
    for (std::size_t g = 0; g < summary.cumulativeSuccess.size(); ++g) {
        // The widths in the format are minimums, but even two 20-digit numbers beside a share of
        // at most 1 make 52 characters, which fit.
        char line[64];
        std::snprintf(line, sizeof line, "%10zu  %7.4f  %16lld\n", g, summary.cumulativeSuccess[g],
                      static_cast<long long>(summary.firstSuccesses[g]));
        text << line;
    }
    text << "runs without success: " << summary.runsWithoutSuccess << "\n";
    return text.str();
}

}  // namespace gep::study
