#pragma once

#include <array>
#include <cstdint>

// The fixed constants of the experiment. Nothing here changes while the program runs.
namespace gep {

inline constexpr std::int32_t numberOfRuns = 100;
inline constexpr std::int32_t numberOfGenerations = 50;
inline constexpr std::int32_t populationSize = 30;
inline constexpr double absoluteError = 0.01;
inline constexpr std::int32_t maximumFitness = 1000;
inline constexpr std::int32_t perCaseCeiling = 100;
inline constexpr std::int32_t numberOfFitnessCases = 10;
inline constexpr std::int32_t genesPerChromosome = 4;
inline constexpr std::int32_t headLength = 5;
inline constexpr std::int32_t tailLength = 6;
inline constexpr std::int32_t geneLength = headLength + tailLength;
inline constexpr std::int32_t chromosomeLength = genesPerChromosome * geneLength;
inline constexpr std::int32_t numberOfFunctions = 4;
inline constexpr std::int32_t numberOfTerminals = 1;

static_assert(tailLength == headLength * (2 - 1) + 1, "a gene must always decode within its own positions");
static_assert(perCaseCeiling * numberOfFitnessCases == maximumFitness);

// The ten sample points of a^4 + a^3 + a^2 + a, as two parallel arrays.
inline constexpr std::array<double, numberOfFitnessCases> fitnessCaseA = {
    2.81, 6, 7.043, 8, 10, 11.38, 12, 14, 15, 20};
inline constexpr std::array<double, numberOfFitnessCases> fitnessCaseTarget = {
    95.2425, 1554, 2866.5486, 4680, 11110, 18386.0341, 22620, 41370, 54240, 168420};

// The longest results-file name that is accepted.
inline constexpr std::size_t maximumFileNameLength = 79;

}  // namespace gep
