#pragma once

#include <array>
#include <cstdint>

#include "experiment/settings.hpp"
#include "population/population.hpp"

namespace gep {

inline constexpr std::int32_t gridLevels = 6;
inline constexpr std::int32_t gridSlots = 6;
inline constexpr char emptyCell = '#';

// One gene read level by level: level 0 slot 0 is the root, each further level holds the
// arguments of the level above, left to right.
using GeneGrid = std::array<std::array<char, gridSlots>, gridLevels>;
using GeneValues = std::array<std::array<double, gridSlots>, gridLevels>;
using ExpressionGrid = std::array<std::array<GeneGrid, genesPerChromosome>, populationSize>;
using ValueGrid = std::array<std::array<GeneValues, genesPerChromosome>, populationSize>;

// Number of arguments of a symbol the decoder knows, or -1 for an unrecognised character.
constexpr std::int32_t arityOf(char symbol) {
    switch (symbol) {
        case 'a': return 0;
        case 'Q': case 'F': case 'T': case 'E': case 'L': return 1;
        case '*': case '/': case '%': case 'P': case '+': case '-': return 2;
        default: return -1;
    }
}

// Decodes gene `gene` of one chromosome, given as its symbol row and code row, into the cells of
// one gene grid, which must be all empty on entry. Reading never passes the end of the row.
void decodeGene(const Symbol* symbols, const SymbolCode* codes, std::int32_t gene, GeneGrid& cells,
                GeneValues& values);

void decodeGene(const Population& population, std::int32_t individual, std::int32_t gene,
                ExpressionGrid& expressions, ValueGrid& values);

void clearGrids(ExpressionGrid& expressions, ValueGrid& values);

void decodePopulation(const Population& population, ExpressionGrid& expressions, ValueGrid& values);

// Clears the grids of one individual and decodes its four genes into them.
void decodeIndividual(const Population& population, std::int32_t individual, ExpressionGrid& expressions,
                      ValueGrid& values);

// Writes `a` into every terminal cell of one gene, level by level up to the first empty level.
void fillGeneTerminals(const GeneGrid& cells, GeneValues& values, double a);

// Writes `a` into every terminal cell of every individual whose first gene has a root.
void fillTerminals(const ExpressionGrid& expressions, ValueGrid& values, double a);

}  // namespace gep
