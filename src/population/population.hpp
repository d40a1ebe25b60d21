#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/config.hpp"
#include "random/random.hpp"

namespace gep {

// The population twice over, one row per individual: as codes, which selection and the
// operators work on, and as characters, which decoding reads. Row 0 is the place of the elite.
//
// With constants a gene's Dc cells hold indices 0 to count - 1 (their characters the digits) and
// its constant cells each constant's k (their characters `constantCell`): see geneCellKind.
struct Population {
    std::int32_t rows = 0;
    std::int32_t length = 0;  // positions of a row, the chromosome length
    std::vector<SymbolCode> codes;
    std::vector<Symbol> symbols;

    Population() = default;
    explicit Population(const Settings& settings)
        : rows(settings.population),
          length(settings.chromosomeLength),
          codes(static_cast<std::size_t>(rows * length)),
          symbols(static_cast<std::size_t>(rows * length)) {}

    std::span<SymbolCode> codeRow(std::int32_t row) { return {codes.data() + row * length, rowSize()}; }
    std::span<const SymbolCode> codeRow(std::int32_t row) const { return {codes.data() + row * length, rowSize()}; }
    std::span<Symbol> symbolRow(std::int32_t row) { return {symbols.data() + row * length, rowSize()}; }
    std::span<const Symbol> symbolRow(std::int32_t row) const { return {symbols.data() + row * length, rowSize()}; }
    std::size_t rowSize() const { return static_cast<std::size_t>(length); }
    bool operator==(const Population&) const = default;
};


// The character of a constant cell in the character array; chromosome text writes the constants
// themselves.
inline constexpr Symbol constantCell = '$';

// What a cell of a gene is, by its offset in the gene.
enum class CellKind : std::uint8_t { tail, head, dc, constant };
inline CellKind geneCellKind(const Settings& settings, std::int32_t offset) {
    if (offset < settings.head) return CellKind::head;
    if (offset < settings.expressionLength) return CellKind::tail;
    return offset < settings.constantsStart() ? CellKind::dc : CellKind::constant;
}

// Rebuilds every character of the population from its code.
void regenerateSymbols(const Settings& settings, Population& population);
// Rebuilds the characters of one row from its codes.
void regenerateRow(const Settings& settings, Population& population, std::int32_t row);

void clearPopulation(Population& population);

// Writes a fresh random population into both arrays, in batches of as many genes as there are
// individuals: per batch the roots, then the rest of the heads, then the tails (which draw
// nothing when there is a single terminal); with constants then each gene's Dc, gene after gene,
// and then each gene's constants.
void initPopulation(const Settings& settings, Population& population, RandomGenerator& generator);

}  // namespace gep
