/*
 * Checks how chromosome text becomes two parallel grids, one of symbols and one of numbers, that
 * hold each gene's expression tree level by level. The text is turned into a population,
 * decodePopulation writes both grids, and fillTerminals then replaces the terminals' codes in the
 * number grid by variable values. Filling relies on what decoding left behind, so the order
 * matters.
 */
#include "expression/decode.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

const Settings& settings = defaultSettings();

// A gene's levels lie one after another, grid.slots cells apart, so in a grid of six slots level 2
// starts at cell 12. Empty cells come out as '#'.
std::vector<std::string> levelRows(const ExpressionGrid& grid, std::int32_t individual, std::int32_t gene) {
    std::vector<std::string> rows;
    for (std::int32_t level = 0; level < grid.levels; ++level) {
        const Symbol* cells = grid.gene(individual, gene) + level * grid.slots;
        rows.push_back(symbolsText({cells, static_cast<std::size_t>(grid.slots)}));
    }
    return rows;
}

std::vector<std::vector<double>> valueRows(const ValueGrid& grid, std::int32_t individual, std::int32_t gene) {
    std::vector<std::vector<double>> rows;
    for (std::int32_t level = 0; level < grid.levels; ++level) {
        const double* cells = grid.gene(individual, gene) + level * grid.slots;
        rows.emplace_back(cells, cells + grid.slots);
    }
    return rows;
}

// The fixed experiment's settings with the one-argument function Q besides.
const Settings& withSquareRoot() {
    // Built once and kept until the program ends, so the returned reference stays valid and later
    // calls share the object.
    static const Settings withQ = [] {
        ExperimentConfig config;
        config.functions = "*+-/Q";
        return testing::settingsOf(config);
    }();
    return withQ;
}

// Decodes a population whose every row is `text` and returns the grids.
struct Decoded {
    explicit Decoded(const std::string& text, const Settings& of = settings)
        : population(testing::populationOf(text, of)), expressions(of), values(of) {
        decodePopulation(of, population, expressions, values);
    }
    Population population;
    ExpressionGrid expressions;
    ValueGrid values;
};

struct DecodeCase {
    std::string gene;
    std::vector<std::string> levels;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << "gene " << c.gene; }

class DecodeGeneCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeGeneCases, ReadsTheGeneLevelByLevel) {
    const DecodeCase& c = GetParam();
    // Gene 1 carries the case; its neighbours show that each gene starts at its own position.
    const Decoded decoded("*aaaaaaaaaa" + c.gene + "+aaaaaaaaaa" + "-aaaaaaaaaa", withSquareRoot());
    EXPECT_EQ(levelRows(decoded.expressions, 4, 1), c.levels);
    // Genes are 11 symbols long, so gene 2 starts at position 22 however few symbols gene 1 used;
    // *aaaaaaaaaa uses only three.
    EXPECT_EQ(levelRows(decoded.expressions, 4, 2)[0], "+#####");
}

// Each level takes as many symbols as the functions above it have arguments. In -*a+*aaaaaa, '-'
// takes *a, '*' takes +*, and those two take aaaa, leaving the last two symbols unread. Tests are
// named by index because GoogleTest names cannot hold the genes' punctuation.
INSTANTIATE_TEST_SUITE_P(
    Genes, DecodeGeneCases,
    ::testing::Values(
        DecodeCase{"-*a+*aaaaaa", {"-#####", "*a####", "+*####", "aaaa##", "######", "######"}},
        DecodeCase{"*aaaaaaaaaa", {"*#####", "aa####", "######", "######", "######", "######"}},
        DecodeCase{"aaaaaaaaaaa", {"a#####", "######", "######", "######", "######", "######"}},
        DecodeCase{"QQQQQaaaaaa", {"Q#####", "Q#####", "Q#####", "Q#####", "Q#####", "a#####"}},
        DecodeCase{"QQQ**aaaaaa", {"Q#####", "Q#####", "Q#####", "*#####", "*a####", "aa####"}},
        // An unrecognised character uses up its position and its slot.
        DecodeCase{"+x*aaaaaaaa", {"+#####", "#*a###", "aa####", "######", "######", "######"}}),
    [](const auto& test) { return "gene" + std::to_string(test.index); });

// Codes follow the symbol order *+-/a, so '*' is 1 and 'a' is 5, while empty cells hold 0. Filling
// turns the 5s into 2.0; the 2 at the start of the third level was there before, as the code of
// '+'.
TEST(DecodeGene, PutsCodesIntoTheValueGridAndFillTerminalsTheCaseValue) {
    Decoded decoded("-*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa");
    const std::vector<std::vector<double>> expectedCodes = {
        {3, 0, 0, 0, 0, 0}, {1, 5, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0},
        {5, 5, 5, 5, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(valueRows(decoded.values, 9, 3), expectedCodes);

    const double a = 2.0;
    fillTerminals(settings.symbols, decoded.expressions, decoded.values, &a);
    const std::vector<std::vector<double>> expectedFilled = {
        {3, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0},
        {2, 2, 2, 2, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(valueRows(decoded.values, 9, 3), expectedFilled);
}

// On the second decode row 6 shrinks from four levels to two, so the cells that held '+' (code 2)
// and the fourth 'a' (code 5) must return to 0.
TEST(DecodePopulation, ClearsWhatAnEarlierGenerationLeft) {
    Decoded decoded("-*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa");
    testing::setRow(decoded.population, 6, "*aaaaaaaaaa -*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa");
    decodePopulation(settings, decoded.population, decoded.expressions, decoded.values);
    EXPECT_EQ(levelRows(decoded.expressions, 6, 0),
              (std::vector<std::string>{"*#####", "aa####", "######", "######", "######", "######"}));
    EXPECT_EQ(decoded.values.at(6, 0, 2, 0), 0.0);
    EXPECT_EQ(decoded.values.at(6, 0, 3, 3), 0.0);
}

TEST(FillTerminals, SkipsOnlyIndividualsWithoutARootInTheirFirstGene) {
    Decoded decoded("+aaaaaaaaaa *aaaaaaaaaa -aaaaaaaaaa /aaaaaaaaaa");
    decoded.expressions.at(3, 0, 0, 0) = emptyCell;
    const double a = 7.5;
    fillTerminals(settings.symbols, decoded.expressions, decoded.values, &a);
    EXPECT_EQ(decoded.values.at(2, 3, 1, 1), 7.5);
    // Gene 2 of individual 3 still has its root, but the whole individual is skipped, so its
    // terminal keeps code 5.
    EXPECT_EQ(decoded.values.at(3, 2, 1, 0), 5.0);
    EXPECT_EQ(decoded.values.at(2, 3, 0, 0), 4.0);  // function cells are left alone
}

// Two variables: each terminal takes its own variable's value, and unary functions make the
// tail one symbol long.
TEST(DecodeGene, FillsEachVariableIntoItsOwnTerminals) {
    ExperimentConfig config;
    config.functions = "+Q";
    config.head = 2;
    config.rootTransposition.count = 0;
    config.insertionTransposonLengths = {1};
    config.cases.variables = U"xy";
    config.cases.inputs = {1, 2};
    config.cases.targets = {3};
    const Settings two = testing::settingsOf(config);
    // '+' takes two arguments, so a head of 2 needs a tail of 2 * (2 - 1) + 1 = 3 symbols.
    EXPECT_EQ(two.tail, 3);
    EXPECT_EQ(two.symbols.characters, U"+Qxy");
    Population population = testing::populationOf("+xyxy +Qyyx +yxxx +Qxxx", two);
    ExpressionGrid expressions(two);
    ValueGrid values(two);
    decodePopulation(two, population, expressions, values);
    EXPECT_EQ(levelRows(expressions, 0, 0), (std::vector<std::string>{"+##", "xy#", "###"}));
    EXPECT_EQ(levelRows(expressions, 0, 1), (std::vector<std::string>{"+##", "Qy#", "y##"}));
    // Points at the first case's inputs, x = 1 followed by y = 2.
    fillTerminals(two.symbols, expressions, values, two.trainingCases.inputs.data());
    EXPECT_EQ(values.at(0, 1, 1, 1), 2.0);
    EXPECT_EQ(values.at(0, 1, 2, 0), 2.0);
    EXPECT_EQ(values.at(0, 0, 1, 0), 1.0);
}

}  // namespace
}  // namespace gep
