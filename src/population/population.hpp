#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "experiment/settings.hpp"
#include "random/random.hpp"

namespace gep {

using SymbolCode = std::int32_t;
using Symbol = char;

// The five symbols: four functions of two arguments, then the terminal.
inline constexpr std::int32_t symbolTableSize = numberOfFunctions + numberOfTerminals;
inline constexpr std::array<Symbol, symbolTableSize + 1> symbolCharacters = {'*', '+', '-', '/', 'a', '\0'};
inline constexpr std::array<SymbolCode, symbolTableSize> symbolCodes = {1, 2, 3, 4, 5};
inline constexpr SymbolCode terminalCode = 5;

using CodeRow = std::array<SymbolCode, chromosomeLength>;
using SymbolRow = std::array<Symbol, chromosomeLength>;

// The population twice over: as codes, which selection and the operators work on, and as
// characters, which decoding reads. Row 0 is the place of the elite.
struct Population {
    std::array<CodeRow, populationSize> codes{};
    std::array<SymbolRow, populationSize> symbols{};
    bool operator==(const Population&) const = default;
};

// Copies of the whole code array, used by the steps that rebuild rows from other rows.
using StagingBuffer = std::array<std::array<std::uint16_t, chromosomeLength>, populationSize>;
using WideStagingBuffer = std::array<std::array<std::int32_t, chromosomeLength>, populationSize>;

// The character of a code, or '\0' for a code outside the table.
Symbol codeToSymbol(SymbolCode code);
// The code of a character, or 0 for a character outside the table.
SymbolCode symbolToCode(Symbol symbol);

// Rebuilds every character of the population from its code.
void regenerateSymbols(Population& population);
// Rebuilds the characters of one row from its codes.
void regenerateRow(Population& population, std::int32_t row);

void clearPopulation(Population& population);

// Writes a fresh random population into both arrays. Each call also opens the results file for
// appending and closes it again without writing; a failure to open is told on `console`.
void initPopulation(const std::string& fileName, std::int32_t populationCount, std::int32_t genes,
                    std::int32_t head, std::int32_t tail, std::int32_t functions, std::int32_t terminals,
                    const SymbolCode* codeTable, const Symbol* characterTable, Population& population,
                    RandomGenerator& generator, std::ostream& console);

// The population part of initPopulation alone, without touching the results file.
void fillRandomPopulation(std::int32_t populationCount, std::int32_t genes, std::int32_t head, std::int32_t tail,
                          std::int32_t functions, std::int32_t terminals, const SymbolCode* codeTable,
                          const Symbol* characterTable, Population& population, RandomGenerator& generator);
void fillRandomPopulation(Population& population, RandomGenerator& generator);

// The call that the run driver makes, with the experiment's settings.
void initPopulation(const std::string& fileName, Population& population, RandomGenerator& generator,
                    std::ostream& console);

}  // namespace gep
