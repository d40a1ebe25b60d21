#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "random/random.hpp"

namespace gep {

// The population, one row of codes per individual (see SymbolTable); row 0 is the place of the
// elite. Characters are made from the codes only where text is written (rowCharacters).
//
// With constants a gene's Dc cells hold indices 0 to count - 1 and its constant cells each
// constant's k: see geneCellKind.
struct Population {
    std::int32_t rows = 0;
    std::int32_t length = 0;  // positions of a row, the chromosome length
    std::vector<SymbolCode> codes;
    // With constants fitted by least squares: the values that constant cells above the grid's
    // bound name (see constantOf).
    std::vector<double> refined;

    Population() = default;
    explicit Population(const Settings& settings)
        : rows(settings.population),
          length(settings.chromosomeLength),
          codes(static_cast<std::size_t>(rows * length)) {}

    std::span<SymbolCode> codeRow(std::int32_t row) { return {codes.data() + row * length, rowSize()}; }
    std::span<const SymbolCode> codeRow(std::int32_t row) const { return {codes.data() + row * length, rowSize()}; }
    std::size_t rowSize() const { return static_cast<std::size_t>(length); }
    bool operator==(const Population&) const = default;
};


// The character of a constant cell where a row is written cell by cell; chromosome text writes
// the constants themselves.
inline constexpr Symbol constantCell = '$';

// The layout of a gene, which the operators, the gene-value cache, chromosome text and its
// validation read: the head, the tail, with constants the Dc and the constants (lengths in
// Settings: head, tail, dcLength, constants, geneLength).
//
// What a cell of a gene is, by its offset in the gene.
enum class CellKind : std::uint8_t { tail, head, dc, constant };
inline CellKind geneCellKind(const GeneLayout& layout, std::int32_t offset) {
    if (offset < layout.head) return CellKind::head;
    if (offset < layout.expressionLength) return CellKind::tail;
    return offset < layout.constantsStart() ? CellKind::dc : CellKind::constant;
}

// The codes a cell of a kind holds, both bounds included: any symbol in a head (a root is drawn
// from the functions only), a terminal in a tail, the index of one of the gene's constants in a
// Dc cell, a k of the constants' grid in a constant cell.
struct CodeRange {
    SymbolCode lowest = 0;
    SymbolCode highest = 0;
    bool holds(SymbolCode code) const { return code >= lowest && code <= highest; }
};
inline CodeRange cellCodes(const Settings& settings, CellKind kind) {
    switch (kind) {
        case CellKind::head: return {1, settings.symbols.size()};
        case CellKind::tail: return {settings.symbols.functions + 1, settings.symbols.size()};
        case CellKind::dc: return {0, settings.constants - 1};
        case CellKind::constant: break;
    }
    return {0, settings.constantBound};
}

// The character of the cell at `offset` in its gene that holds `code`: a head or tail cell's
// symbol ('\0' for a code outside the table), a Dc cell's index as a digit, `constantCell` for a
// constant cell. None of the last two is a symbol that decoding recognises.
inline Symbol cellCharacter(const Settings& settings, std::int32_t offset, SymbolCode code) {
    switch (geneCellKind(settings, offset)) {
        case CellKind::head:
        case CellKind::tail: return codeToSymbol(settings.symbols, code);
        case CellKind::dc: return code >= 0 && code <= 9 ? static_cast<Symbol>('0' + code) : '\0';
        case CellKind::constant: return constantCell;
    }
    return '\0';
}

// Constants fitted by least squares may be any finite doubles. A constant cell then holds either
// a k of the grid or, above the grid's bound, bound + 1 + i: the i-th value of a table of values.
// A population keeps one table for all its rows (Population::refined, rebuilt before each
// generation is fitted); a chromosome on its own (a run's best, a chromosome read from text)
// carries its own, one value per refined cell in the order of its cells, so that chromosomes
// compare as their texts do.

// The k of a value that is a point of the grid, or nothing.
std::optional<SymbolCode> gridCode(const ConstantGrid& grid, double value);

// The code of a constant cell that is to hold `value`: its k when it is a point of the grid,
// otherwise the next code above the bound, the value going to the end of `table`.
SymbolCode appendConstant(const ConstantGrid& grid, std::vector<double>& table, double value);

// The value of a constant cell that holds `code`, with `table` the values of refined cells.
inline double constantOf(const ConstantGrid& grid, std::span<const double> table, SymbolCode code) {
    if (code <= grid.constantBound) return grid.constantValue(code);
    return table[static_cast<std::size_t>(code - grid.constantBound - 1)];
}

// A chromosome on its own, a value: its codes (chromosomeLength of them; none for a run that
// kept no best) and the values of its refined cells (see above).
struct Chromosome {
    std::vector<SymbolCode> codes;
    std::vector<double> constants;

    bool empty() const { return codes.empty(); }
    bool operator==(const Chromosome&) const = default;
    auto operator<=>(const Chromosome&) const = default;
};

// A row of a population whose refined cells name values of `table`, as a chromosome on its own.
void rowOnItsOwn(const Settings& settings, std::span<const SymbolCode> row, std::span<const double> table,
                 Chromosome& own);

// Renumbers the refined cells of every row so that the population's table holds only the values
// its rows name, in the order of rows and cells.
void compactConstants(const Settings& settings, Population& population);

// A row's characters, cell by cell, as traces and tests print them.
std::string rowCharacters(const Settings& settings, std::span<const SymbolCode> row);

void clearPopulation(Population& population);

// Writes a fresh random population, in batches of as many genes as there are
// individuals: per batch the roots, then the rest of the heads, then the tails (which draw
// nothing when there is a single terminal); with constants then each gene's Dc, gene after gene,
// and then each gene's constants.
void initPopulation(const Settings& settings, Population& population, RandomGenerator& generator);

}  // namespace gep
