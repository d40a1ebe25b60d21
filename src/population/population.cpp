#include "population/population.hpp"

#include <cassert>
#include <fstream>

#include "experiment/report.hpp"

namespace gep {

namespace {

// The table's characters indexed by code, for the codes 0 to 5; the codes are 1 to 5 in order.
constexpr std::array<Symbol, symbolTableSize + 1> symbolByCode = {'\0', '*', '+', '-', '/', 'a'};
static_assert(symbolCodes[0] == 1 && symbolCodes[symbolTableSize - 1] == symbolTableSize);

}  // namespace

Symbol codeToSymbol(SymbolCode code) {
    const auto index = static_cast<std::uint32_t>(code);
    return index <= static_cast<std::uint32_t>(symbolTableSize) ? symbolByCode[index] : '\0';
}

SymbolCode symbolToCode(Symbol symbol) {
    for (std::int32_t entry = 0; entry < symbolTableSize; ++entry) {
        if (symbolCharacters[entry] == symbol) return symbolCodes[entry];
    }
    return 0;
}

void regenerateRow(Population& population, std::int32_t row) {
    for (std::int32_t position = 0; position < chromosomeLength; ++position) {
        population.symbols[row][position] = codeToSymbol(population.codes[row][position]);
    }
}

void regenerateSymbols(Population& population) {
    for (std::int32_t row = 0; row < populationSize; ++row) regenerateRow(population, row);
}

void clearPopulation(Population& population) {
    for (auto& row : population.codes) row.fill(0);
    for (auto& row : population.symbols) row.fill('\0');
}

namespace {

// One batch is as many genes as there are individuals.
constexpr std::int32_t maximumBatchPositions = populationSize * geneLength;

}  // namespace

void initPopulation(const std::string& fileName, std::int32_t populationCount, std::int32_t genes,
                    std::int32_t head, std::int32_t tail, std::int32_t functions, std::int32_t terminals,
                    const SymbolCode* codeTable, const Symbol* characterTable, Population& population,
                    RandomGenerator& generator, std::ostream& console) {
    {
        std::ofstream probe;
        if (!openAppendStream(fileName, probe)) writeOpenFailure(console, fileName);
    }
    fillRandomPopulation(populationCount, genes, head, tail, functions, terminals, codeTable, characterTable,
                         population, generator);
}

void fillRandomPopulation(std::int32_t populationCount, std::int32_t genes, std::int32_t head, std::int32_t tail,
                          std::int32_t functions, std::int32_t terminals, const SymbolCode* codeTable,
                          const Symbol* characterTable, Population& population, RandomGenerator& generator) {
    assert(populationCount == populationSize && genes * (head + tail) == chromosomeLength);
    const std::int32_t length = head + tail;
    const std::int32_t rowLength = genes * length;
    std::array<SymbolCode, maximumBatchPositions> batchCodes{};
    std::array<Symbol, maximumBatchPositions> batchSymbols{};

    auto symbolOf = [&](SymbolCode code) {
        for (std::int32_t entry = 0; entry < functions + terminals; ++entry) {
            if (codeTable[entry] == code) return characterTable[entry];
        }
        return '\0';
    };

    for (std::int32_t batch = 0; batch < genes; ++batch) {
        for (std::int32_t gene = 0; gene < populationCount; ++gene) {
            batchCodes[gene * length] = randomInRange(generator, 1, functions);
        }
        for (std::int32_t gene = 0; gene < populationCount; ++gene) {
            for (std::int32_t position = 1; position < head; ++position) {
                batchCodes[gene * length + position] = randomInRange(generator, 1, functions + terminals);
            }
        }
        for (std::int32_t gene = 0; gene < populationCount; ++gene) {
            for (std::int32_t position = head; position < length; ++position) {
                batchCodes[gene * length + position] =
                    terminals == 1 ? functions + 1 : randomInRange(generator, functions + 1, functions + terminals);
            }
        }
        for (std::int32_t x = 0; x < populationCount * length; ++x) batchSymbols[x] = symbolOf(batchCodes[x]);
        for (std::int32_t x = 0; x < populationCount * length; ++x) {
            const std::int32_t flat = batch * populationCount * length + x;
            population.codes[flat / rowLength][flat % rowLength] = batchCodes[x];
            population.symbols[flat / rowLength][flat % rowLength] = batchSymbols[x];
        }
    }
}

void fillRandomPopulation(Population& population, RandomGenerator& generator) {
    fillRandomPopulation(populationSize, genesPerChromosome, headLength, tailLength, numberOfFunctions,
                         numberOfTerminals, symbolCodes.data(), symbolCharacters.data(), population, generator);
}

void initPopulation(const std::string& fileName, Population& population, RandomGenerator& generator,
                    std::ostream& console) {
    initPopulation(fileName, populationSize, genesPerChromosome, headLength, tailLength, numberOfFunctions,
                   numberOfTerminals, symbolCodes.data(), symbolCharacters.data(), population, generator,
                   console);
}

}  // namespace gep
