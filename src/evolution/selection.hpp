#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "evolution/picks.hpp"
#include "expression/fitness.hpp"
#include "population/population.hpp"
#include "random/random.hpp"

namespace gep {

// One entry per generation of the current run: the best fitness and the best chromosome as it
// was evaluated, written in every generation in which selection takes place.
struct GenerationRecord {
    std::int32_t length = 0;
    std::vector<double> bestFitness;
    std::vector<char> solved;        // whether the generation's best was a solution
    std::vector<SymbolCode> codes;   // [generation][position]

    GenerationRecord() = default;
    explicit GenerationRecord(const Settings& settings)
        : length(settings.chromosomeLength),
          bestFitness(static_cast<std::size_t>(settings.generations)),
          solved(static_cast<std::size_t>(settings.generations)),
          codes(static_cast<std::size_t>(settings.generations * settings.chromosomeLength)) {}

    std::span<SymbolCode> chromosome(std::int32_t generation) {
        return {codes.data() + generation * length, static_cast<std::size_t>(length)};
    }
    std::span<const SymbolCode> chromosome(std::int32_t generation) const {
        return {codes.data() + generation * length, static_cast<std::size_t>(length)};
    }
};

void clearGenerationRecord(GenerationRecord& record);

// The first recorded generation whose best individual was a solution, if any.
std::optional<std::int32_t> firstPerfectGeneration(const Settings& settings, const GenerationRecord& record);

// From generation 1 on, puts the best chromosome of the previous generation into row 0.
void transferElite(std::int32_t generation, const GenerationRecord& record, Population& population);

// The average fitness: the integer total times the double nearest 1 / population.
double averageFitness(const Settings& settings, const Scores& scores);

// The fitness-proportional slot table for fitness values whose average is `average` (positive):
// entry i is the last draw that selects individual i.
void cumulativeSlots(const Settings& settings, std::span<const std::int32_t> fitness, double average,
                     std::span<std::int32_t> slots);

// The individual that owns draw `draw` (1 to the last entry of the table).
std::int32_t selectedIndividual(std::span<const std::int32_t> slots, std::int32_t draw);
// The owners of many draws at once, `owners[i]` that of `draws[i]`, with the instructions of
// `target` (the same owners on each).
void selectedIndividuals(std::span<const std::int32_t> slots, std::span<const std::int32_t> draws,
                         std::span<std::int32_t> owners, SimdTarget target = SimdTarget::portable);

// Selection's working tables, set up once.
struct SelectionBuffers {
    std::vector<SymbolCode> rows;  // the new code array, exchanged with the population's
    std::vector<std::int32_t> slots;
    std::vector<std::int32_t> draws;
    std::vector<std::int32_t> owners;
    std::vector<std::int32_t> entrants;  // a tournament's draws, tournament size a row
    std::vector<std::int32_t> sizes;     // with parsimony: each individual's expressed nodes

    SelectionBuffers() = default;
    explicit SelectionBuffers(const Settings& settings)
        : rows(static_cast<std::size_t>(settings.population) * static_cast<std::size_t>(settings.chromosomeLength)),
          slots(static_cast<std::size_t>(settings.population)),
          draws(static_cast<std::size_t>(settings.population)),
          owners(static_cast<std::size_t>(settings.population)),
          entrants(settings.selection == Selection::tournament
                       ? static_cast<std::size_t>(settings.population) * static_cast<std::size_t>(settings.tournamentSize)
                       : 0) {}
};

// The owners of the new rows by tournaments: for row k = 0 to N - 1 in turn, tournament size
// individuals are drawn with randomInRange(0, N - 1) and the fittest wins (among equals, the one
// drawn first). Scored by error (`error` not empty) the lowest error wins, and with parsimony
// a contestant whose error is within less than that share of the larger of the two wins by
// having fewer expressed nodes.
void tournamentOwners(const Settings& settings, std::span<const std::int32_t> fitness, const Population& population,
                      SelectionBuffers& buffers, RandomGenerator& generator, std::span<const double> error = {});

// Computes the average fitness and returns it. When there is something to select (selectable),
// also records generation
// `generation` and replaces the code array by a selection of the population (roulette or
// tournaments): the new rows are built in `buffers.rows`, which then becomes the code array.
double selectPopulation(const Settings& settings, std::int32_t generation, const Scores& scores,
                        Population& population, GenerationRecord& record, SelectionBuffers& buffers,
                        RandomGenerator& generator);

}  // namespace gep
