/*
 * Turns the values an individual gives on the fitness cases into an integer fitness, and from a
 * whole population finds the best individual and whether it solves the problem. scoreFitness runs
 * the passes in a fixed order: it scores the individuals, findBestOf then sets the best index and
 * fitness, and markSolution reads both. Scoring goes through fitnessOfCases, which switches on the
 * measure, or, when the settings score by error, through scoreByErrorOf, which keeps the error
 * beside the fitness. The measures built on means or correlation have a weighted and an unweighted
 * form, chosen by whether the training cases carry weights. Results travel in Scores, which the
 * caller owns and which is overwritten here.
 */
#include "expression/fitness.hpp"

#include <algorithm>

namespace gep {

namespace {

std::int32_t absoluteFitness(const Settings& settings, const double* values) {
    const double ceiling = settings.perCaseCeiling;
    std::int32_t total = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        const double error = caseError(settings, settings.target(fitnessCase), values[fitnessCase]);
        // The cast cuts the running total after each case, so the result depends on the chain.
        // With a ceiling of 100 and two errors of 0.5, the total goes 99.5 to 99, then 198.5 to
        // 198; a single cut at the end would give 199.
        total = static_cast<std::int32_t>((ceiling - error) + total);
    }
    return total;
}

std::int32_t relativeFitness(const Settings& settings, const double* values) {
    const double ceiling = settings.perCaseCeiling;
    std::int32_t total = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        const double target = settings.target(fitnessCase);
        // Target 50 and value 45 give 100 * 5 / 50 = 10 percent. A target of 0 divides by zero and
        // gives infinity or NaN; neither passes the comparisons below, so the error becomes the
        // ceiling and the case adds nothing.
        const double percent = (100 * std::fabs(target - values[fitnessCase])) / std::fabs(target);
        const double capped = percent <= ceiling ? percent : ceiling;
        // The setting that is a distance for the absolute measure is read as a percentage here.
        const double error = percent <= settings.absoluteError ? 0.0 : capped;
        total = static_cast<std::int32_t>((ceiling - error) + total);
    }
    return total;
}

std::int32_t hitsFitness(const Settings& settings, const double* values) {
    std::int32_t total = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        // A NaN value compares false and so counts as a miss.
        if (std::fabs(settings.target(fitnessCase) - values[fitnessCase]) <= settings.absoluteError) {
            total += settings.perCaseCeiling;
        }
    }
    return total;
}

// Every sum over the cases weighs each term by its case's weight w, and n is the sum of the
// weights W; without weights (`Weighted` false) each weight is 1 and n the number of cases.
template <bool Weighted>
double rootMeanSquareOf(const Settings& settings, const double* values) {
    double squares = 0, total = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        const double difference = settings.target(fitnessCase) - values[fitnessCase];
        const double weight = settings.caseWeight<Weighted>(fitnessCase);
        squares += weight * (difference * difference);
        total += weight;
    }
    return std::sqrt(squares / (Weighted ? total : settings.caseCount));
}

// The fitness of the measures rmse, mae and mse from the error.
std::int32_t fitnessOfError(const Settings& settings, double error) {
    // Converting a NaN to an integer is undefined, so it has to be caught before the cast.
    if (!std::isfinite(error)) return 0;
    // With a maximum of 1000, error 0 gives 1000, error 0.5 gives 666 and error 1 gives 500, so
    // the fitness falls as the error grows but does not go below 0.
    return static_cast<std::int32_t>(settings.maximumFitness / (1 + error));
}

// The mean of the cases' errors: of their absolute errors (`Squared` false) or their squares.
template <bool Weighted, bool Squared>
double meanErrorOf(const Settings& settings, const double* values) {
    // Errors 2 and 4 with weights 1 and 3 give (2 + 12) / 4 = 3.5 as absolute errors and (4 + 48)
    // / 4 = 13 as squares.
    double sum = 0, total = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        const double difference = settings.target(fitnessCase) - values[fitnessCase];
        const double weight = settings.caseWeight<Weighted>(fitnessCase);
        sum += weight * (Squared ? difference * difference : std::fabs(difference));
        total += weight;
    }
    return sum / (Weighted ? total : settings.caseCount);
}

double meanError(const Settings& settings, const double* values) {
    const bool squared = settings.measure == Measure::mse;
    if (settings.trainingCases.weights.empty()) {
        return squared ? meanErrorOf<false, true>(settings, values) : meanErrorOf<false, false>(settings, values);
    }
    return squared ? meanErrorOf<true, true>(settings, values) : meanErrorOf<true, false>(settings, values);
}

// The same with its sums in lanes (LaneSums), as scoring by error takes it.
template <bool Weighted>
[[gnu::always_inline]] inline double rootMeanSquareInLanes(const Settings& settings, const double* values) {
    // Adding in lanes rounds in another order than the case by case sum of rootMeanSquareOf, so
    // the two results can differ in their last bits.
    const std::int32_t cases = settings.caseCount;
    const double* const targets = settings.trainingCases.targets.data();
    const double* const weights = settings.trainingCases.weights.data();
    // The weight lanes start as ones and stay so without weights; with weights each block of four
    // overwrites them.
    Lanes squareLanes{}, totalLanes{}, weightLanes = {1, 1, 1, 1}, target, value;
    std::int32_t k = 0;
    for (; k + 4 <= cases; k += 4) {
        const Lanes difference = lanesAt(targets + k, target) - lanesAt(values + k, value);
        if constexpr (Weighted) lanesAt(weights + k, weightLanes);
        squareLanes += weightLanes * (difference * difference);
        totalLanes += weightLanes;
    }
    LaneSums squares = laneSumsOf(squareLanes), total = laneSumsOf(totalLanes);
    // Up to three cases remain after the blocks of four. Here k starts at a multiple of 4, so k &
    // 3 keeps each case in the lane a full block would have given it: of 7 cases, cases 4, 5 and 6
    // go to lanes 0, 1 and 2.
    for (; k < cases; ++k) {
        const double difference = targets[k] - values[k];
        const double weight = settings.caseWeight<Weighted>(k);
        squares.s[k & 3] += weight * (difference * difference);
        total.s[k & 3] += weight;
    }
    return std::sqrt(squares.total() / (Weighted ? total.total() : settings.caseCount));
}

GEP_AVX2_CLONES double rootMeanSquareOfLanes(const Settings& settings, const double* values) {
    return settings.trainingCases.weights.empty() ? rootMeanSquareInLanes<false>(settings, values)
                                                  : rootMeanSquareInLanes<true>(settings, values);
}

template <bool Weighted>
std::int32_t rmseFitnessOf(const Settings& settings, const double* values) {
    return fitnessOfError(settings, rootMeanSquareOf<Weighted>(settings, values));
}

std::int32_t rmseFitness(const Settings& settings, const double* values) {
    return settings.trainingCases.weights.empty() ? rmseFitnessOf<false>(settings, values)
                                                  : rmseFitnessOf<true>(settings, values);
}

// The squared correlation of the values with the targets (the measure named r2).
template <bool Weighted>
std::int32_t squaredCorrelationFitnessOf(const Settings& settings, const double* values) {
    // Two passes are needed, because the deviations summed in the second are taken from the means
    // that the first one finds.
    double targetSum = 0, valueSum = 0, total = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        const double weight = settings.caseWeight<Weighted>(fitnessCase);
        targetSum += weight * settings.target(fitnessCase);
        valueSum += weight * values[fitnessCase];
        total += weight;
    }
    const double n = Weighted ? total : settings.caseCount;
    const double targetMean = targetSum / n;
    const double valueMean = valueSum / n;
    double covariance = 0, targetSpread = 0, valueSpread = 0;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        const double weight = settings.caseWeight<Weighted>(fitnessCase);
        const double t = settings.target(fitnessCase) - targetMean;
        const double p = values[fitnessCase] - valueMean;
        covariance += weight * (t * p);
        targetSpread += weight * (t * t);
        valueSpread += weight * (p * p);
    }
    // Targets 1, 2, 3 and values 2, 4, 6 give covariance 4 and spreads 2 and 8, so q = 16 / 16 =
    // 1. Values that are a scaled, shifted or mirrored copy of the targets score as high as exact
    // ones, so a high fitness here does not show that the values are near the targets. Where a
    // spread is 0, 0 / 0 gives NaN.
    const double q = (covariance * covariance) / (targetSpread * valueSpread);
    if (std::isnan(q)) return 0;
    const double maximum = settings.maximumFitness;
    // Rounding can lift q slightly above 1; the minimum keeps the fitness within the maximum.
    return static_cast<std::int32_t>(std::min(maximum, std::trunc(maximum * q)));
}

std::int32_t squaredCorrelationFitness(const Settings& settings, const double* values) {
    return settings.trainingCases.weights.empty() ? squaredCorrelationFitnessOf<false>(settings, values)
                                                  : squaredCorrelationFitnessOf<true>(settings, values);
}

}  // namespace

// The absolute, relative and hits measures do not read the case weights; the others do.
std::int32_t fitnessOfCases(const Settings& settings, const double* values) {
    switch (settings.measure) {
        case Measure::absolute: return absoluteFitness(settings, values);
        case Measure::relative: return relativeFitness(settings, values);
        case Measure::hits: return hitsFitness(settings, values);
        case Measure::rmse: return rmseFitness(settings, values);
        case Measure::squaredCorrelation: return squaredCorrelationFitness(settings, values);
        case Measure::mae: case Measure::mse: return fitnessOfError(settings, meanError(settings, values));
    }
    return 0;
}

bool withinErrorOnEveryCase(const Settings& settings, const double* values) {
    const std::vector<double>& weights = settings.trainingCases.weights;
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        // A case of weight 0 does not count.
        if (!weights.empty() && weights[static_cast<std::size_t>(fitnessCase)] == 0) continue;
        // Written as a negated "at most" so that a NaN value fails the case; testing for "greater
        // than" would let it pass.
        if (!(std::fabs(settings.target(fitnessCase) - values[fitnessCase]) <= settings.absoluteError)) return false;
    }
    return true;
}

// This bounds the weighted mean of the squared errors, not each case by itself. With a limit of
// 0.01 and four cases of weight 1, the sum may reach 0.04, so a single error of 0.15 among exact
// cases (0.0225) still passes. A NaN value makes the sum NaN and the answer false.
bool exactOnEveryCase(const Settings& settings, const double* values) {
    double squares = 0, weights = 0;
    for (std::int32_t k = 0; k < settings.caseCount; ++k) {
        const double weight = settings.trainingCases.weightOf(static_cast<std::size_t>(k));
        const double error = values[k] - settings.target(k);
        squares += weight * (error * error);
        weights += weight;
    }
    return squares <= settings.exactSquaredError * weights;
}

// Call it after findBestOf, since it relies on the best index and best fitness of the same
// generation.
void markSolution(const Settings& settings, const Evaluation& evaluation, Scores& scores) {
    if (measureKind(settings.measure).solvedByMaximum) {
        scores.bestSolves = scores.bestFitness == settings.maximumFitness;
        return;
    }
    const auto best = static_cast<std::size_t>(scores.bestIndex);
    // The best individual can be an invalid one, as when every fitness is 0 and the last
    // individual wins, so its status is tested before its sums are used.
    scores.bestSolves =
        evaluation.status[best] == IndividualStatus::valid && withinErrorOnEveryCase(settings, evaluation.sums(scores.bestIndex));
}

std::int32_t fitnessByWholeParts(const Settings& settings, const double* sums) {
    // Cases are taken in pairs, so an odd count goes to the chain, as do measures that do not
    // allow whole parts.
    if (settings.caseCount % 2 != 0 || !measureKind(settings.measure).byWholeParts) return fitnessOfCases(settings, sums);
    PairFitness fitness(settings);
    const double* targets = settings.trainingCases.targets.data();
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; fitnessCase += 2) {
        fitness.add(loadPair(targets + fitnessCase), loadPair(sums + fitnessCase));
    }
    // The case values are passed again because the pair sums may have met a fraction near 1, and
    // the fitness is then recomputed from them by the chain.
    return fitness.fitness(settings, sums);
}

void findBest(Scores& scores) {
    // Kept in registers and chosen without a branch, which the fitness values would mispredict.
    std::int32_t best = 0;
    std::int32_t bestIndex = 0;
    for (std::size_t individual = 0; individual < scores.fitness.size(); ++individual) {
        const std::int32_t fitness = scores.fitness[individual];
        // "At least" rather than "greater" makes the later of equals win: fitnesses 5, 9, 9, 2
        // give index 2. The start at 0 relies on fitnesses not being negative, and an empty list
        // leaves both results 0.
        const bool atLeast = fitness >= best;
        best = atLeast ? fitness : best;
        bestIndex = atLeast ? static_cast<std::int32_t>(individual) : bestIndex;
    }
    scores.bestFitness = best;
    scores.bestIndex = bestIndex;
}

void scoreByErrorOf(const Settings& settings, const Evaluation& evaluation, std::int32_t individual, Scores& scores) {
    const auto k = static_cast<std::size_t>(individual);
    if (evaluation.status[k] != IndividualStatus::valid) {
        scores.fitness[k] = 0;
        scores.error[k] = HUGE_VAL;
        return;
    }
    // One error gives both: the root mean square, its sums in lanes, or the mean error.
    const double* values = evaluation.sums(individual);
    const double error = settings.measure == Measure::rmse ? rootMeanSquareOfLanes(settings, values)
                                                           : meanError(settings, values);
    scores.fitness[k] = fitnessOfError(settings, error);
    // A NaN must not be stored: lowerError is false for any comparison with NaN, so findBestOf
    // would take such an individual as the best.
    scores.error[k] = std::isfinite(error) ? error : HUGE_VAL;
}

void findBestOf(const Settings& settings, Scores& scores) {
    if (!settings.scoreByError) {
        findBest(scores);
        return;
    }
    scores.bestIndex = 0;
    scores.bestError = HUGE_VAL;
    for (std::int32_t individual = 0; individual < settings.population; ++individual) {
        const auto k = static_cast<std::size_t>(individual);
        // The newcomer wins unless the best so far is lower by more than the margin of lowerError.
        // With a margin of 0.01, errors 1.000 and then 1.005 leave the second as best, so the kept
        // error can lie slightly above the smallest one. Starting from infinity, the first
        // individual is accepted whatever its error.
        if (!lowerError(settings, scores.bestError, scores.error[k])) {
            scores.bestError = scores.error[k];
            scores.bestIndex = individual;
        }
    }
    // Needs a population of at least one, since index 0 is read even if the loop did not run.
    scores.bestFitness = scores.fitness[static_cast<std::size_t>(scores.bestIndex)];
}

void scoreFitness(const Settings& settings, const Evaluation& evaluation, Scores& scores) {
    // The loop skips invalid individuals when not scoring by error, so without this reset they
    // would keep the fitness of an earlier call.
    std::fill(scores.fitness.begin(), scores.fitness.end(), 0);
    for (std::int32_t individual = 0; individual < settings.population; ++individual) {
        if (settings.scoreByError) {
            scoreByErrorOf(settings, evaluation, individual, scores);
        } else if (evaluation.status[static_cast<std::size_t>(individual)] == IndividualStatus::valid) {
            scores.fitness[static_cast<std::size_t>(individual)] = fitnessOfCases(settings, evaluation.sums(individual));
        }
    }
    findBestOf(settings, scores);
    markSolution(settings, evaluation, scores);
}

}  // namespace gep
