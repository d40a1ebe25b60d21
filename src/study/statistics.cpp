/*
 * Condenses the runs of many seeds into one summary: success rates with a confidence interval,
 * success and mean fitness by generation, and the computational effort. One pass over the records
 * gathers sums and counts, the rates then give the mean and its interval, and a last pass over the
 * generations turns the counts into cumulative shares. The Student t quantile for the interval is
 * computed here from the incomplete beta function, without a table. Seeds weigh equally in the
 * mean success rate, while the cumulative shares pool the runs of all seeds.
 */
#include "study/statistics.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace gep::study {

std::int32_t SeedRecord::successCount() const {
    return static_cast<std::int32_t>(
        std::count_if(runs.begin(), runs.end(), [](const RunRecord& run) { return run.firstSuccess.has_value(); }));
}

namespace {

// The regularized incomplete beta function I_x(a, b), by its continued fraction.
double incompleteBeta(double x, double a, double b) {
    // The ends are answered first because the logarithms below need x strictly between 0 and 1.
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // The fraction converges fast only below this bound, so above it the symmetry I_x(a, b) = 1 -
    // I_(1-x)(b, a) is used. The swapped call has 1 - x below its own bound, so it recurses no
    // further.
    if (x > (a + 1) / (a + b + 2)) return 1 - incompleteBeta(1 - x, b, a);
    // Taken through logarithms of gamma, since the gamma values themselves overflow for large a or
    // b.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) +
                                  b * std::log1p(-x)) / a;
    // Replaces a denominator that comes too near zero, so that the divisions of Lentz's method
    // stay finite.
    const double tiny = 1e-300;
    double c = 1, d = 1 - (a + b) * x / (a + 1);
    d = 1 / (std::fabs(d) < tiny ? tiny : d);
    double result = d;
    for (int m = 1; m <= 300; ++m) {
        // Each m adds two terms of the fraction, the even one and then the odd one, whose
        // numerators differ.
        for (int step = 0; step < 2; ++step) {
            const double numerator = step == 0 ? m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m))
                                               : -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1));
            d = 1 + numerator * d;
            d = 1 / (std::fabs(d) < tiny ? tiny : d);
            c = 1 + numerator / c;
            if (std::fabs(c) < tiny) c = tiny;
            result *= c * d;
        }
        // c * d is the factor the odd term just applied; once it is 1 to within 1e-15, further
        // terms change nothing that matters.
        if (std::fabs(c * d - 1) < 1e-15) break;
    }
    return front * result;
}

// P(T <= t) for Student's t with `degrees` degrees of freedom, t >= 0.
double studentCdf(double t, double degrees) {
    // At t = 0 this is 1 and the result 0.5; as t grows it falls towards 0 and the result rises
    // towards 1.
    const double x = degrees / (degrees + t * t);
    return 1 - 0.5 * incompleteBeta(x, degrees / 2, 0.5);
}

}  // namespace

// The t that leaves 2.5% in the upper tail, found by bisection: the distribution rises with t, so
// each step keeps the half that holds 0.975. One degree of freedom gives the largest answer, about
// 12.71, well inside the starting bracket.
double studentT975(std::int64_t degrees) {
    assert(degrees >= 1);
    double low = 0, high = 1000;
    for (int k = 0; k < 200; ++k) {
        const double middle = (low + high) / 2;
        (studentCdf(middle, static_cast<double>(degrees)) < 0.975 ? low : high) = middle;
    }
    return (low + high) / 2;
}

// The smallest number of independent runs, each succeeding with probability p, that gives at least
// one success with probability z. For p = 0.5 and z = 0.99, log 0.01 / log 0.5 is 6.64, hence 7
// runs. Needs p > 0, as the divisor is 0 at p = 0; p = 1 is answered apart because its logarithm
// is infinite.
std::int64_t runsRequired(double p, double z) {
    if (p >= 1) return 1;
    return static_cast<std::int64_t>(std::ceil(std::log(1 - z) / std::log(1 - p)));
}

std::vector<SeedRange> seedRangesOf(const std::vector<SeedRecord>& records) {
    std::vector<SeedRange> ranges;
    for (const SeedRecord& record : records) {
        // The records are taken in the order given: seeds 1, 2, 3, 7 make 1..3 and 7, but 3, 2
        // stay two ranges. The test against the largest seed keeps last + 1 from wrapping to 0 and
        // joining a following seed 0.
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

// Expects at least one record, with per-generation sums and counts for `generations` entries, and
// first successes below `generations`, since these index the vectors directly.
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
    for (const SeedRecord& record : records) {
        for (std::size_t g = 0; g < numberOfGenerations; ++g) {
            bestSum[g] += record.bestFitnessSum[g];
            averageSum[g] += record.averageFitnessSum[g];
            reaching[g] += record.runsReaching[g];
        }
        summary.runs += static_cast<std::int64_t>(record.runs.size());
        rates.push_back(record.runs.empty() ? 0.0
                                            : static_cast<double>(record.successCount()) /
                                                  static_cast<double>(record.runs.size()));
        for (const RunRecord& run : record.runs) {
            if (run.firstSuccess) ++summary.firstSuccesses[static_cast<std::size_t>(*run.firstSuccess)];
            else ++summary.runsWithoutSuccess;
        }
    }

    double rateSum = 0;
    for (double rate : rates) rateSum += rate;
    const double n = static_cast<double>(rates.size());
    summary.meanSuccessRate = rateSum / n;
    summary.lowestSuccessRate = *std::min_element(rates.begin(), rates.end());
    summary.highestSuccessRate = *std::max_element(rates.begin(), rates.end());
    // A spread needs two seeds; with one, the deviation and the interval stay unset. Rates 0.2 and
    // 0.4 give deviation 0.141 and half width 12.71 * 0.141 / 1.414 = 1.27, so the interval is
    // clipped to 0..1 and marked so.
    if (rates.size() >= 2) {
        double squares = 0;
        for (double rate : rates) squares += (rate - summary.meanSuccessRate) * (rate - summary.meanSuccessRate);
        summary.standardDeviation = std::sqrt(squares / (n - 1));
        const double half = studentT975(summary.seeds - 1) * *summary.standardDeviation / std::sqrt(n);
        const double low = summary.meanSuccessRate - half;
        const double high = summary.meanSuccessRate + half;
        summary.confidenceLow = std::max(low, 0.0);
        summary.confidenceHigh = std::min(high, 1.0);
        summary.confidenceClipped = low < 0.0 || high > 1.0;
    }

    std::int64_t succeededSoFar = 0;
    for (std::size_t g = 0; g < numberOfGenerations; ++g) {
        succeededSoFar += summary.firstSuccesses[g];
        const double p = summary.runs ? static_cast<double>(succeededSoFar) / static_cast<double>(summary.runs) : 0;
        summary.cumulativeSuccess[g] = p;
        if (p > 0) {
            // Individuals evaluated if every required run goes through generation g, counted from
            // 0, hence g + 1. The strict comparison below keeps the earliest generation on a tie.
            const std::int64_t effort =
                static_cast<std::int64_t>(population) * static_cast<std::int64_t>(g + 1) * runsRequired(p);
            if (!summary.computationalEffort || effort < *summary.computationalEffort) {
                summary.computationalEffort = effort;
                summary.effortGeneration = static_cast<std::int32_t>(g);
            }
        }
        // Averages over the runs that reached this generation, not over all runs; where none did,
        // the means stay empty.
        if (reaching[g]) {
            summary.meanBestFitness[g] = bestSum[g] / static_cast<double>(reaching[g]);
            summary.meanAverageFitness[g] = averageSum[g] / static_cast<double>(reaching[g]);
        }
    }
    return summary;
}

}  // namespace gep::study
