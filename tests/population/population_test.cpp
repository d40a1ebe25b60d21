#include "population/population.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.hpp"

namespace gep {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(SymbolTable, TranslatesBetweenCodesAndCharacters) {
    const std::string characters = "*+-/a";
    for (std::int32_t code = 1; code <= 5; ++code) {
        EXPECT_EQ(codeToSymbol(code), characters[static_cast<std::size_t>(code - 1)]);
        EXPECT_EQ(symbolToCode(characters[static_cast<std::size_t>(code - 1)]), code);
    }
    EXPECT_EQ(codeToSymbol(0), '\0');
    EXPECT_EQ(codeToSymbol(6), '\0');
    EXPECT_EQ(symbolToCode('Q'), 0);
    EXPECT_EQ(symbolToCode('\0'), 0);
}

TEST(RegenerateSymbols, RebuildsEveryCharacterFromTheCodes) {
    Population population = testing::populationOf("+a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa");
    population.codes[3] = testing::codesOf("*-+/aaaaaaa ///+aaaaaaa +*a-aaaaaaa --aaaaaaaaa");
    population.codes[29][43] = 2;
    regenerateSymbols(population);
    for (std::int32_t row = 0; row < populationSize; ++row)
        for (std::int32_t position = 0; position < chromosomeLength; ++position)
            ASSERT_EQ(symbolToCode(population.symbols[row][position]), population.codes[row][position]);
    EXPECT_EQ(population.symbols[29][43], '+');
}

TEST(InitPopulation, WritesWellFormedGenesInBatchOrderWithSixHundredDraws) {
    TempDir dir;
    std::ostringstream console;
    Population population = testing::populationOf(std::string(44, '-'));
    RandomGenerator generator;
    seedRandom(generator, 2026);
    RandomGenerator expected = generator;

    initPopulation(dir.file("results.txt"), population, generator, console);

    EXPECT_EQ(console.str(), "");
    // The first batch: 30 roots in reading order (individual 7 gives its genes 0 and 1), then the
    // other head positions of the same genes, gene by gene.
    for (std::int32_t gene = 0; gene < 30; ++gene) {
        ASSERT_EQ(population.codes[gene / 4][(gene % 4) * geneLength], randomInRange(expected, 1, 4));
    }
    for (std::int32_t gene = 0; gene < 30; ++gene) {
        for (std::int32_t position = 1; position < headLength; ++position) {
            ASSERT_EQ(population.codes[gene / 4][(gene % 4) * geneLength + position], randomInRange(expected, 1, 5));
        }
    }
    // Three more batches of 30 + 120 draws, and nothing else.
    for (int draw = 0; draw < 3 * 150; ++draw) randomInRange(expected, 1, draw % 150 < 30 ? 4 : 5);
    EXPECT_EQ(generator.state, expected.state);
    EXPECT_EQ(generator.drawn, expected.drawn);

    for (std::int32_t row = 0; row < populationSize; ++row) {
        for (std::int32_t position = 0; position < chromosomeLength; ++position) {
            const SymbolCode code = population.codes[row][position];
            const std::int32_t inGene = position % geneLength;
            if (inGene == 0) ASSERT_TRUE(code >= 1 && code <= 4);
            else if (inGene < headLength) ASSERT_TRUE(code >= 1 && code <= 5);
            else ASSERT_EQ(code, terminalCode);
            ASSERT_EQ(population.symbols[row][position], codeToSymbol(code));
        }
    }
}

TEST(InitPopulation, LeavesTheResultsFileAsItWas) {
    TempDir dir;
    const std::string before = "earlier report\n\xff\xfe not text\n";
    writeFile(dir.path / "results.txt", before);
    std::ostringstream console;
    Population population;
    RandomGenerator generator;
    initPopulation(dir.file("results.txt"), population, generator, console);
    EXPECT_EQ(readFile(dir.path / "results.txt"), before);
    EXPECT_EQ(console.str(), "");
}

TEST(InitPopulation, ReportsAFileThatCannotBeOpenedAndStillBuildsThePopulation) {
    TempDir dir;
    std::ostringstream console;
    Population population;
    RandomGenerator generator;
    const std::string name = dir.file("missing/results.txt");
    initPopulation(name, population, generator, console);
    initPopulation(name, population, generator, console);
    EXPECT_EQ(console.str(), "Unable to open " + name + " for appending.\nUnable to open " + name + " for appending.\n");
    EXPECT_EQ(population.codes[29][43], terminalCode);
}

}  // namespace
}  // namespace gep
