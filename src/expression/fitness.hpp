#pragma once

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

    Scores() = default;
    explicit Scores(const Settings& settings) : fitness(static_cast<std::size_t>(settings.population)) {}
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

// The fitness of one valid individual from its case values.
std::int32_t fitnessOfCases(const Settings& settings, const double* values);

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
using LaneMask = std::int64_t __attribute__((vector_size(16)));

inline DoublePair loadPair(const double* from) {
    DoublePair pair;
    std::memcpy(&pair, from, sizeof pair);
    return pair;
}

inline void storePair(double* to, DoublePair pair) { std::memcpy(to, &pair, sizeof pair); }

inline DoublePair broadcast(double value) { return DoublePair{value, value}; }

inline DoublePair pickLanes(LaneMask mask, DoublePair yes, DoublePair no) {
    return std::bit_cast<DoublePair>((mask & std::bit_cast<LaneMask>(yes)) | (~mask & std::bit_cast<LaneMask>(no)));
}

struct PairFitness {
    DoublePair ceiling;
    DoublePair absoluteError;
    DoublePair whole{};     // the whole parts added so far, in each lane
    LaneMask nearWhole{};  // lanes that met a fraction near 1

    explicit PairFitness(const Settings& settings)
        : ceiling(broadcast(settings.perCaseCeiling)), absoluteError(broadcast(settings.absoluteError)) {}

    // Two cases, with the error of caseError: the distance, none within the absolute error, the
    // ceiling beyond it or for a distance that is not a number.
    void add(DoublePair target, DoublePair value) {
        constexpr LaneMask magnitude = {INT64_MAX, INT64_MAX};
        const DoublePair distance = std::bit_cast<DoublePair>(std::bit_cast<LaneMask>(target - value) & magnitude);
        const DoublePair capped = pickLanes(distance <= ceiling, distance, ceiling);
        const DoublePair share = ceiling - pickLanes(distance <= absoluteError, DoublePair{}, capped);
        // The whole part of a share in [0, 2^31): rounded to a whole number by adding and taking
        // away 2^52, one less where that rounded up.
        const DoublePair rounded = (share + broadcast(0x1p52)) - broadcast(0x1p52);
        const DoublePair part = rounded - pickLanes(rounded > share, broadcast(1.0), DoublePair{});
        whole += part;
        nearWhole |= share - part >= broadcast(nearWholeFraction);
    }

    bool exact() const { return (nearWhole[0] | nearWhole[1]) == 0; }
    std::int32_t total() const { return static_cast<std::int32_t>(whole[0] + whole[1]); }
};

// The fitness of one valid individual from its case values, as fitnessOfCases gives it, by whole
// parts two cases at a time where that is exact.
std::int32_t fitnessByWholeParts(const Settings& settings, const double* values);

// Sets the best fitness and its individual from the fitness values; among equal fitnesses the
// later individual wins, so an all-zero generation gives the last individual.
void findBest(Scores& scores);

// Scores every individual and finds the best.
void scoreFitness(const Settings& settings, const Evaluation& evaluation, Scores& scores);

}  // namespace gep
