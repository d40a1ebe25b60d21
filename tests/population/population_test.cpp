/*
 * Checks how symbol codes turn into characters and back, and how the first population is filled
 * from random draws. The first half fixes the table's codes and the text of a whole row, including
 * cells that hold indices or constants instead of symbols. The second half compares initPopulation
 * with the order of draws it must make, once by repeating them on a copied generator and once by
 * reading the logged bounds. Both orders go batch by batch, so a change in drawing order fails
 * even if the genes stay well formed.
 */
#include "population/population.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

// The tests below write this layout out as numbers: functions are codes 1 to 4, 'a' is 5, and a
// row is 4 genes of 11 cells.
const Settings& settings = defaultSettings();

TEST(SymbolTable, TranslatesBetweenCodesAndCharacters) {
    const SymbolTable& table = settings.symbols;
    const std::u32string characters = U"*+-/a";
    EXPECT_EQ(table.characters, characters);
    for (std::int32_t code = 1; code <= 5; ++code) {
        EXPECT_EQ(codeToSymbol(table, code), characters[static_cast<std::size_t>(code - 1)]);
        EXPECT_EQ(symbolToCode(table, characters[static_cast<std::size_t>(code - 1)]), code);
    }
    // 65537 has 1 in its low 16 bits, the code of '*', so a lookup that narrowed the code would
    // find a symbol here.
    for (const SymbolCode outside : {0, 6, 255, 256, 65537, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(codeToSymbol(table, outside), '\0') << outside;
    }
    EXPECT_EQ(symbolToCode(table, 'Q'), 0);
    EXPECT_EQ(symbolToCode(table, '\0'), 0);
    // The decoder knows every function, in the table or not, and the table's terminals.
    EXPECT_EQ(table.arityOf('Q'), 1);
    EXPECT_EQ(table.arityOf('%'), 2);
    EXPECT_EQ(table.arityOf('a'), 0);
    // -1 keeps an unknown character apart from a terminal, whose arity is 0.
    EXPECT_EQ(table.arityOf('b'), -1);
    EXPECT_EQ(table.largestArity, 2);
}

// A row's characters follow the layout of a gene: symbols in head and tail, Dc indices as digits,
// a mark for each constant, nothing for a code outside the table.
TEST(RowCharacters, FollowTheLayoutOfAGene) {
    EXPECT_EQ(rowCharacters(settings, testing::codesOf("+a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa")),
              "+a*aaaaaaaa-aa/*aaaaaa*+aaaaaaaaa/a-aaaaaaaa");
    std::vector<SymbolCode> outside = testing::codesOf("+a*aaaaaaaa -aa/*aaaaaa *+aaaaaaaaa /a-aaaaaaaa");
    outside[1] = 6;
    outside[2] = -1;
    // The length 3 is given because a string built from the literal alone would end at its first
    // null character.
    EXPECT_EQ(rowCharacters(settings, outside).substr(0, 3), std::string("+\0\0", 3));

    ExperimentConfig config;
    config.constantCount = 2;
    const Settings constants = testing::settingsOf(config);
    const SymbolCode times = symbolToCode(constants.symbols, '*');
    const SymbolCode a = symbolToCode(constants.symbols, 'a');
    const SymbolCode constant = symbolToCode(constants.symbols, '?');
    std::vector<SymbolCode> gene{times, constant, a, a, constant, a, constant, a, a, a, constant};
    std::string expected = "*?aa?a?aaa?";
    for (std::int32_t k = 0; k < constants.dcLength; ++k) {
        // The indices alternate 0 and 1, the two valid ones for two constants; here code 0 prints
        // as '0', not as a null character.
        gene.push_back(k % 2);
        expected += static_cast<char>('0' + k % 2);
    }
    // The mark is the same for 150 and 2000, so the text doesn't show which constant a cell holds.
    gene.insert(gene.end(), {150, 2000});
    expected += "$$";
    std::vector<SymbolCode> row;
    for (std::int32_t g = 0; g < constants.genes; ++g) row.insert(row.end(), gene.begin(), gene.end());
    ASSERT_EQ(row.size(), static_cast<std::size_t>(constants.chromosomeLength));
    std::string expectedRow;
    for (std::int32_t g = 0; g < constants.genes; ++g) expectedRow += expected;
    EXPECT_EQ(rowCharacters(constants, row), expectedRow);
}

TEST(InitPopulation, WritesWellFormedGenesInBatchOrderWithSixHundredDraws) {
    // '-' is code 3, never valid in a tail, so a tail cell left as it was fails the check for 5
    // below.
    Population population = testing::populationOf(std::string(44, '-'));
    RandomGenerator generator;
    seedRandom(generator, 2026);
    // Copied after seeding and before the call, so it repeats the same draws from the same state.
    RandomGenerator expected = generator;

    initPopulation(settings, population, generator);

    // The first batch: 30 roots in reading order (individual 7 gives its genes 0 and 1), then the
    // other head positions of the same genes, gene by gene.
    for (std::int32_t gene = 0; gene < 30; ++gene) {
        // Gene 29, for example, is row 29 / 4 = 7 and cell (29 % 4) * 11 = 11, the root of that
        // row's gene 1.
        ASSERT_EQ(population.codeRow(gene / 4)[static_cast<std::size_t>((gene % 4) * 11)], randomInRange(expected, 1, 4));
    }
    for (std::int32_t gene = 0; gene < 30; ++gene) {
        for (std::int32_t position = 1; position < 5; ++position) {
            ASSERT_EQ(population.codeRow(gene / 4)[static_cast<std::size_t>((gene % 4) * 11 + position)],
                      randomInRange(expected, 1, 5));
        }
    }
    // Three more batches of 30 + 120 draws, and nothing else.
    for (int draw = 0; draw < 3 * 150; ++draw) randomInRange(expected, 1, draw % 150 < 30 ? 4 : 5);
    // Equal states also show that tails cost no draws, since 'a' is the only terminal.
    EXPECT_EQ(currentState(generator), currentState(expected));
    EXPECT_EQ(generator.drawn, expected.drawn);

    for (std::int32_t row = 0; row < population.rows; ++row) {
        for (std::int32_t position = 0; position < population.length; ++position) {
            const SymbolCode code = population.codeRow(row)[static_cast<std::size_t>(position)];
            const std::int32_t inGene = position % 11;
            if (inGene == 0) ASSERT_TRUE(code >= 1 && code <= 4);
            else if (inGene < 5) ASSERT_TRUE(code >= 1 && code <= 5);
            else ASSERT_EQ(code, 5);
        }
    }
}

// With two terminals the tails are drawn too, from the terminals' codes.
TEST(InitPopulation, DrawsTailsWhenThereAreSeveralTerminals) {
    ExperimentConfig config;
    config.population = 4;
    config.genes = 2;
    config.head = 3;
    config.cases = {U"ab", {1, 2, 3, 4}, {3, 7}};
    config.onePointRecombination.count = 2;
    config.geneRecombination.count = 2;
    config.rootTransposition.count = 1;
    config.insertionTransposition.count = 1;
    config.geneTransposition.count = 1;
    config.rootTransposonLengths = {1, 2};
    config.insertionTransposonLengths = {1, 2};
    const Settings small = testing::settingsOf(config);
    // A head of 3 with functions of at most 2 arguments needs a tail of 4, so two genes take 2 * 7
    // cells.
    ASSERT_EQ(small.chromosomeLength, 14);
    Population population(small);
    testing::Replay replay({});
    RandomGenerator generator;
    seedRandom(generator, 9);
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    // The log keeps the bounds of each call, not the numbers drawn, so the expected list doesn't
    // depend on the seed.
    generator.callLog = &calls;
    initPopulation(small, population, generator);
    // Per batch of 4 genes: 4 roots (1, 4), 4 x 2 head positions (1, 6), 4 x 4 tail positions (5, 6).
    std::vector<std::pair<std::int32_t, std::int32_t>> expected;
    // 4 individuals of 2 genes make 8 genes, hence two batches of 28 calls.
    for (int batch = 0; batch < 2; ++batch) {
        expected.insert(expected.end(), 4, {1, 4});
        expected.insert(expected.end(), 8, {1, 6});
        expected.insert(expected.end(), 16, {5, 6});
    }
    EXPECT_EQ(calls, expected);
    // Row 2 holds genes 4 and 5, which belong to the second batch.
    for (std::int32_t position = 0; position < 14; ++position) {
        const SymbolCode code = population.codeRow(2)[static_cast<std::size_t>(position)];
        if (position % 7 >= 3) {
            EXPECT_TRUE(code == 5 || code == 6);
        }
    }
}

}  // namespace
}  // namespace gep
