#include "expression/decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

std::vector<std::string> levelRows(const GeneGrid& cells) {
    std::vector<std::string> rows;
    for (const auto& level : cells) rows.emplace_back(level.begin(), level.end());
    return rows;
}

// Decodes a population whose every row is `text` and returns the grids.
struct Decoded {
    explicit Decoded(const std::string& text) : population(testing::populationOf(text)) {
        decodePopulation(population, expressions, values);
    }
    Population population;
    ExpressionGrid expressions{};
    ValueGrid values{};
};

struct DecodeCase {
    std::string gene;
    std::vector<std::string> levels;
};

class DecodeGeneCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeGeneCases, ReadsTheGeneLevelByLevel) {
    const DecodeCase& c = GetParam();
    // Gene 1 carries the case; its neighbours show that each gene starts at its own position.
    Population population = testing::populationOf("*aaaaaaaaaa" + c.gene + "+aaaaaaaaaa" + "-aaaaaaaaaa");
    ExpressionGrid expressions{};
    ValueGrid values{};
    decodePopulation(population, expressions, values);
    EXPECT_EQ(levelRows(expressions[4][1]), c.levels);
    EXPECT_EQ(levelRows(expressions[4][2])[0], "+#####");
}

INSTANTIATE_TEST_SUITE_P(
    Genes, DecodeGeneCases,
    ::testing::Values(
        DecodeCase{"-*a+*aaaaaa", {"-#####", "*a####", "+*####", "aaaa##", "######", "######"}},
        DecodeCase{"*aaaaaaaaaa", {"*#####", "aa####", "######", "######", "######", "######"}},
        DecodeCase{"aaaaaaaaaaa", {"a#####", "######", "######", "######", "######", "######"}},
        DecodeCase{"QQQQQaaaaaa", {"Q#####", "Q#####", "Q#####", "Q#####", "Q#####", "a#####"}},
        DecodeCase{"QQQ**aaaaaa", {"Q#####", "Q#####", "Q#####", "*#####", "*a####", "aa####"}},
        // An unrecognised character uses up its position and its slot.
        DecodeCase{"+x*aaaaaaaa", {"+#####", "#*a###", "aa####", "######", "######", "######"}}));

TEST(DecodeGene, PutsCodesIntoTheValueGridAndFillTerminalsTheCaseValue) {
    Decoded decoded("-*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa");
    const GeneValues expectedCodes = {{{3, 0, 0, 0, 0, 0},
                                       {1, 5, 0, 0, 0, 0},
                                       {2, 1, 0, 0, 0, 0},
                                       {5, 5, 5, 5, 0, 0},
                                       {0, 0, 0, 0, 0, 0},
                                       {0, 0, 0, 0, 0, 0}}};
    EXPECT_EQ(decoded.values[9][3], expectedCodes);

    fillTerminals(decoded.expressions, decoded.values, 2.0);
    const GeneValues expectedFilled = {{{3, 0, 0, 0, 0, 0},
                                        {1, 2, 0, 0, 0, 0},
                                        {2, 1, 0, 0, 0, 0},
                                        {2, 2, 2, 2, 0, 0},
                                        {0, 0, 0, 0, 0, 0},
                                        {0, 0, 0, 0, 0, 0}}};
    EXPECT_EQ(decoded.values[9][3], expectedFilled);
}

TEST(DecodePopulation, ClearsWhatAnEarlierGenerationLeft) {
    Decoded decoded("-*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa");
    testing::setRow(decoded.population, 6, "*aaaaaaaaaa -*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa");
    decodePopulation(decoded.population, decoded.expressions, decoded.values);
    EXPECT_EQ(levelRows(decoded.expressions[6][0]),
              (std::vector<std::string>{"*#####", "aa####", "######", "######", "######", "######"}));
    EXPECT_EQ(decoded.values[6][0][2][0], 0.0);
    EXPECT_EQ(decoded.values[6][0][3][3], 0.0);
}

TEST(FillTerminals, SkipsOnlyIndividualsWithoutARootInTheirFirstGene) {
    Decoded decoded("+aaaaaaaaaa *aaaaaaaaaa -aaaaaaaaaa /aaaaaaaaaa");
    decoded.expressions[3][0][0][0] = emptyCell;
    fillTerminals(decoded.expressions, decoded.values, 7.5);
    EXPECT_EQ(decoded.values[2][3][1][1], 7.5);
    EXPECT_EQ(decoded.values[3][2][1][0], 5.0);
    EXPECT_EQ(decoded.values[2][3][0][0], 4.0);  // function cells are left alone
}

}  // namespace
}  // namespace gep
