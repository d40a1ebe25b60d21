#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "population/population.hpp"

namespace gep {

inline constexpr Symbol emptyCell = U'#';

// The grids of every gene of every individual: [individual][gene][level][slot]. A gene's grid
// has `levels` levels of `slots` slots, level l slot s at l * slots + s; level 0 slot 0 is the
// root, and each further level holds the arguments of the level above, left to right.
template <typename Cell>
struct Grid {
    std::int32_t individuals = 0;
    std::int32_t genes = 0;
    std::int32_t levels = 0;
    std::int32_t slots = 0;
    std::vector<Cell> cells;

    Grid() = default;
    Grid(std::int32_t individualCount, const Settings& settings)
        : individuals(individualCount),
          genes(settings.genes),
          levels(settings.levels),
          slots(settings.gridSlots),
          cells(static_cast<std::size_t>(individualCount * genes * levels * slots)) {}
    explicit Grid(const Settings& settings) : Grid(settings.population, settings) {}

    std::int32_t geneCells() const { return levels * slots; }
    Cell* gene(std::int32_t individual, std::int32_t g) {
        return cells.data() + (individual * genes + g) * geneCells();
    }
    const Cell* gene(std::int32_t individual, std::int32_t g) const {
        return cells.data() + (individual * genes + g) * geneCells();
    }
    Cell& at(std::int32_t individual, std::int32_t g, std::int32_t level, std::int32_t slot) {
        return gene(individual, g)[level * slots + slot];
    }
    const Cell& at(std::int32_t individual, std::int32_t g, std::int32_t level, std::int32_t slot) const {
        return gene(individual, g)[level * slots + slot];
    }
    bool operator==(const Grid&) const = default;
};
using ExpressionGrid = Grid<Symbol>;  // symbol characters, `emptyCell` where nothing is
using ValueGrid = Grid<double>;     // the value of each cell, parallel to the expression grid

// The shape of one gene's grid.
struct GeneShape {
    std::int32_t levels = 0;
    std::int32_t slots = 0;
};

// Decodes the gene that starts at `start` in a row of `length` codes into one gene grid whose
// cells are all empty on entry. Each level takes the next symbols, as many as the arities of the
// level above add up to; a cell that holds no symbol of the table (a code outside it, a Dc or a
// constant cell) uses up its position and its slot. Reading never passes the end of the row.
void decodeGene(const Settings& settings, GeneShape shape, const SymbolCode* codes, std::int32_t length,
                std::int32_t start, Symbol* cells, double* values);

// With constants: gives each cell of the constant terminal in one decoded gene (`gene`, its codes
// from its first position) its constant: the k-th such cell read level by level, which is
// breadth first, takes the constant that the gene's k-th Dc cell names. `table` holds the values
// of refined constants (see constantOf).
void fillGeneConstants(const Settings& settings, GeneShape shape, const SymbolCode* gene,
                       std::span<const double> table, const Symbol* cells, double* values);

// The k (as held in the row) of the constant that the k-th constant terminal of a gene (its
// codes from its first position) stands for: the one that the gene's Dc cell k names.
inline SymbolCode geneConstantCode(const Settings& settings, const SymbolCode* gene, std::int32_t k) {
    return gene[settings.constantsStart() + gene[settings.expressionLength + k]];
}

// The value of that constant, with `table` the values of refined constants.
inline double geneConstant(const Settings& settings, const SymbolCode* gene, std::span<const double> table,
                           std::int32_t k) {
    return constantOf(settings, table, geneConstantCode(settings, gene, k));
}

void clearGrids(ExpressionGrid& expressions, ValueGrid& values);

void decodePopulation(const Settings& settings, const Population& population, ExpressionGrid& expressions,
                      ValueGrid& values);

// Clears the grids of one individual and decodes its genes into them.
void decodeIndividual(const Settings& settings, const Population& population, std::int32_t individual,
                      ExpressionGrid& expressions, ValueGrid& values);

// The same for a chromosome on its own, as individual `individual` of the grids.
void decodeRow(const Settings& settings, const Chromosome& chromosome, std::int32_t individual,
               ExpressionGrid& expressions, ValueGrid& values);

// Writes each variable's value (`inputs`, one per variable) into every cell of its terminal in
// one gene, level by level up to the first empty level.
void fillGeneTerminals(const SymbolTable& table, GeneShape shape, const Symbol* cells, double* values,
                       const double* inputs);

// Writes each variable's value (`inputs`, one per variable: a fitness case) into every terminal
// cell of every individual whose first gene has a root.
void fillTerminals(const SymbolTable& table, const ExpressionGrid& expressions, ValueGrid& values,
                   const double* inputs);

// One level of an individual's expression tree as it is printed: the symbols of that level of
// every gene, in gene order, with nothing between them.
std::string levelLine(const ExpressionGrid& expressions, std::int32_t individual, std::int32_t level);

}  // namespace gep
