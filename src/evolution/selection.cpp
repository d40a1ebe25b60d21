#include "evolution/selection.hpp"

#include <algorithm>
#include <cassert>

namespace gep {

void clearGenerationRecord(GenerationRecord& record) {
    for (GenerationEntry& entry : record) {
        entry.bestFitness = 0.0;
        entry.bestChromosome.fill('\0');
    }
}

std::optional<std::int32_t> firstPerfectGeneration(const GenerationRecord& record) {
    for (std::int32_t generation = 0; generation < numberOfGenerations; ++generation) {
        if (record[static_cast<std::size_t>(generation)].bestFitness == static_cast<double>(maximumFitness)) {
            return generation;
        }
    }
    return std::nullopt;
}

void transferElite(std::int32_t generation, const GenerationRecord& record, Population& population) {
    if (generation < 1) return;
    const SymbolRow& elite = record[generation - 1].bestChromosome;
    population.symbols[0] = elite;
    for (std::int32_t position = 0; position < chromosomeLength; ++position) {
        population.codes[0][position] = symbolToCode(elite[position]);
    }
}

SlotTable cumulativeSlots(const std::array<std::int32_t, populationSize>& fitness, double average) {
    double relativeSum = 0.0;
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        relativeSum += fitness[individual] / average;
    }
    const double divisor = relativeSum * average;
    SlotTable slots{};
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        const double share = static_cast<double>(fitness[individual] * selectionSlots) / divisor;
        slots[individual] = static_cast<std::int32_t>(individual == 0 ? share : share + slots[individual - 1]);
    }
    return slots;
}

std::int32_t selectedIndividual(const SlotTable& slots, std::int32_t draw) {
    // The table never decreases, so the first entry not below the draw comes right after the
    // entries below it. Counting them takes no branch that a random draw could mispredict.
    std::int32_t below = 0;
    for (std::int32_t entry : slots) below += entry < draw ? 1 : 0;
    return std::min(below, populationSize - 1);
}

double selectPopulation(std::int32_t generation, const Scores& scores, Population& population,
                        GenerationRecord& record, StagingBuffer& staging, RandomGenerator& generator) {
    std::int32_t total = 0;
    for (std::int32_t value : scores.fitness) total += value;
    const double average = total * reciprocalPopulationSize;
    if (!(average > 0)) return average;

    record[generation].bestFitness = static_cast<double>(scores.bestFitness);
    record[generation].bestChromosome = population.symbols[scores.bestIndex];

    const SlotTable slots = cumulativeSlots(scores.fitness, average);
    // The shares add up to 300 and each entry loses less than one slot to truncation, so the
    // last entry is above 300 - 30: the draw below always has a value to land on.
    assert(slots[populationSize - 1] >= 1);
    std::array<std::int32_t, populationSize> draws{};
    for (std::int32_t& draw : draws) draw = randomInRange(generator, 1, slots[populationSize - 1]);

    for (auto& row : staging) row.fill(0);
    for (std::int32_t row = 0; row < populationSize; ++row) {
        const CodeRow& source = population.codes[selectedIndividual(slots, draws[row])];
        for (std::int32_t position = 0; position < chromosomeLength; ++position) {
            staging[row][position] = static_cast<std::uint16_t>(source[position]);
        }
    }
    for (std::int32_t row = 0; row < populationSize; ++row) {
        for (std::int32_t position = 0; position < chromosomeLength; ++position) {
            population.codes[row][position] = staging[row][position];
        }
    }
    return average;
}

}  // namespace gep
