#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "expression/fitness.hpp"
#include "population/population.hpp"
#include "random/random.hpp"

namespace gep {

inline constexpr std::int32_t selectionSlots = 300;
// The double nearest to 1/30; the average is a product with it, not a division.
inline constexpr double reciprocalPopulationSize = 0.03333333333333333;

struct GenerationEntry {
    double bestFitness = 0.0;
    SymbolRow bestChromosome{};
};

// One entry per generation of the current run.
using GenerationRecord = std::array<GenerationEntry, numberOfGenerations>;

void clearGenerationRecord(GenerationRecord& record);

// The first generation whose recorded best fitness is exactly the maximum fitness, if any.
std::optional<std::int32_t> firstPerfectGeneration(const GenerationRecord& record);

// From generation 1 on, puts the best chromosome of the previous generation into row 0.
void transferElite(std::int32_t generation, const GenerationRecord& record, Population& population);

// The fitness-proportional slot table: entry i is the last draw that selects individual i.
using SlotTable = std::array<std::int32_t, populationSize>;

// The slot table for fitness values whose average is `average` (positive).
SlotTable cumulativeSlots(const std::array<std::int32_t, populationSize>& fitness, double average);

// The individual that owns draw `draw` (1 to the last entry of the table).
std::int32_t selectedIndividual(const SlotTable& slots, std::int32_t draw);

// Computes the average fitness and returns it. When it is positive, also records generation
// `generation` and replaces the code array by a roulette selection of the population.
double selectPopulation(std::int32_t generation, const Scores& scores, Population& population,
                        GenerationRecord& record, StagingBuffer& staging, RandomGenerator& generator);

}  // namespace gep
