#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "expression/evaluate.hpp"

namespace gep {

struct Scores {
    std::vector<std::int32_t> fitness;
    std::int32_t bestFitness = 0;
    std::int32_t bestIndex = 0;
    bool bestSolves = false;  // the best individual is a solution (see markSolution)
    // Scored by error: every individual's training RMSE (infinite where it cannot be evaluated or
    // the error is not finite), and the best's.
    std::vector<double> error;
    double bestError = HUGE_VAL;

    Scores() = default;
    explicit Scores(const Settings& settings)
        : fitness(static_cast<std::size_t>(settings.population)),
          error(settings.scoreByError ? static_cast<std::size_t>(settings.population) : 0) {}
    bool operator==(const Scores&) const = default;
};

// The error of one fitness case: the distance of `value` from `target`, counted as none when
// it is at most the absolute error and as the per-case ceiling when it is above it (or not a
// number). A case adds the whole part of the ceiling minus its error to the fitness.
inline double caseError(const Settings& settings, double target, double value) {
    const double ceiling = settings.perCaseCeiling;
    const double distance = std::fabs(target - value);
    const double capped = distance <= ceiling ? distance : ceiling;
    return distance <= settings.absoluteError ? 0.0 : capped;
}

// The fitness of one valid individual from its case values, by the settings' measure (C the
// per-case ceiling, n cases, e the absolute error, maximum n C; sums in case order, in doubles):
// - absolute: each case adds the whole part of C minus its error (caseError), truncating after
//   each case;
// - relative: the same with the error in percent of the target, 100 |T - P| / |T|;
// - hits: each case adds C when |T - P| <= e;
// - rmse: trunc(maximum / (1 + R)) with R = sqrt(sum (T - P)^2 / n), 0 when R is not finite;
// - r2: trunc(maximum q), at most the maximum, with q the squared correlation of targets and
//   values, 0 when q is not a number.
std::int32_t fitnessOfCases(const Settings& settings, const double* values);

// Whether case values of a valid individual are exact as Settings::stopWhenExact counts it.
bool exactOnEveryCase(const Settings& settings, const double* values);

// Whether case values are within the absolute error of every target.
bool withinErrorOnEveryCase(const Settings& settings, const double* values);

// Sets bestSolves: for absolute and hits, the best fitness is the maximum; for the other
// measures, the best individual is valid and within the absolute error of every target.
void markSolution(const Settings& settings, const Evaluation& evaluation, Scores& scores);

// Adding a value v >= 0 to a whole number N and truncating gives N plus the whole part of v,
// unless the sum rounds up to the next whole number, which needs a fraction of v within half a
// rounding step of 1. Below 2^22 that step is at most 2^-31, so while the sums stay below
// mostWholePartTotal, whole parts can be added instead wherever no fraction reaches
// nearWholeFraction. Fitness and the roulette's slot table are such chains of truncated sums.
inline constexpr std::int32_t mostWholePartTotal = std::int32_t{1} << 22;
inline constexpr double nearWholeFraction = 1.0 - 0x1p-30;

// Fitness by whole parts, two cases at a time. fitnessOfCases adds the cases one by one,
// truncating after each: a chain from case to case. Here the whole parts of all cases are
// computed side by side and added; an individual with a fraction near 1 (practically never)
// takes the chain, and so do settings whose totals can reach mostWholePartTotal.
using DoublePair = double __attribute__((vector_size(16)));
using IntPair = std::int32_t __attribute__((vector_size(8)));
using LaneMask = std::int64_t __attribute__((vector_size(16)));

inline DoublePair loadPair(const double* from) {
    DoublePair pair;
    std::memcpy(&pair, from, sizeof pair);
    return pair;
}

inline void storePair(double* to, DoublePair pair) { std::memcpy(to, &pair, sizeof pair); }

inline DoublePair broadcast(double value) { return DoublePair{value, value}; }

struct PairFitness {
    DoublePair ceiling;
    DoublePair absoluteError;
    IntPair whole{};       // the whole parts added so far, in each lane
    LaneMask nearWhole{};  // lanes that met a fraction near 1

    // Settings whose totals can reach mostWholePartTotal start with every lane marked, so that
    // they take the chain.
    explicit PairFitness(const Settings& settings)
        : ceiling(broadcast(settings.perCaseCeiling)),
          absoluteError(broadcast(settings.absoluteError)),
          nearWhole(LaneMask{} - (settings.maximumFitness >= mostWholePartTotal ? 1 : 0)) {}

    // Two cases, with the error of caseError: ceiling minus the distance, but nothing beyond the
    // ceiling or for a distance that is not a number, and the whole ceiling within the absolute
    // error. (A maximum that prefers its second operand when the first is not a number.)
    void add(DoublePair target, DoublePair value) {
        constexpr LaneMask magnitude = {INT64_MAX, INT64_MAX};
        const DoublePair distance = std::bit_cast<DoublePair>(std::bit_cast<LaneMask>(target - value) & magnitude);
        const DoublePair left = ceiling - distance;
        const DoublePair positive = left > DoublePair{} ? left : DoublePair{};
        const DoublePair share = distance <= absoluteError ? ceiling : positive;
        // Shares lie in [0, 2^31): conversion truncates them to their whole parts.
        const IntPair part = __builtin_convertvector(share, IntPair);
        whole += part;
        nearWhole |= share - __builtin_convertvector(part, DoublePair) >= broadcast(nearWholeFraction);
    }

    // The fitness of the individual whose case values are `values`, all of them added: the whole
    // parts where that is exact, otherwise the chain of fitnessOfCases.
    std::int32_t fitness(const Settings& settings, const double* values) const {
        return (nearWhole[0] | nearWhole[1]) == 0 ? whole[0] + whole[1] : fitnessOfCases(settings, values);
    }
};

// The fitness of one valid individual from its case values, as fitnessOfCases gives it, by whole
// parts two cases at a time where that is exact.
std::int32_t fitnessByWholeParts(const Settings& settings, const double* values);

// Sets the best fitness and its individual from the fitness values; among equal fitnesses the
// later individual wins, so an all-zero generation gives the last individual.
void findBest(Scores& scores);

// Scored by error: the fitness and the training RMSE of one individual, both from one root mean
// square (fitness 0 and an infinite error where it is not valid).
void scoreByErrorOf(const Settings& settings, const Evaluation& evaluation, std::int32_t individual, Scores& scores);

// The best individual by the settings' scoring: the highest fitness (findBest), or scored by
// error the lowest error that scoreByErrorOf set (among equals the later individual), its
// fitness the best fitness.
void findBestOf(const Settings& settings, Scores& scores);

// Scored by error: whether error `a` is lower than `b` by more than counts as equal (see
// Settings::equalErrorFloor); an infinite error is higher than any finite one.
inline bool lowerError(const Settings& settings, double a, double b) {
    if (!(a < b)) return false;
    if (!std::isfinite(b)) return true;
    return b - a > std::max(equalErrorShare * b, settings.equalErrorFloor);
}

// Whether the generation has anything to select from: a fitness above 0 on average, or scored by
// error an individual of finite error.
inline bool selectable(const Settings& settings, const Scores& scores, double averageFitness) {
    return averageFitness > 0 || (settings.scoreByError && std::isfinite(scores.bestError));
}

// Scores every individual and finds the best.
void scoreFitness(const Settings& settings, const Evaluation& evaluation, Scores& scores);

}  // namespace gep
