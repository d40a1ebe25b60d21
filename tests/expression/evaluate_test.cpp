#include "expression/evaluate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "support/test_support.hpp"

namespace gep {
namespace {

// Decodes a population whose every row is `text`, fills in `a` and evaluates gene `gene` of row 0.
std::optional<double> geneValueAt(const std::string& text, std::int32_t gene, double a) {
    const Population population = testing::populationOf(text);
    ExpressionGrid expressions{};
    ValueGrid values{};
    decodePopulation(population, expressions, values);
    fillTerminals(expressions, values, a);
    return evaluateGene(expressions[0][gene], values[0][gene]);
}

TEST(EvaluateGene, ComputesBottomUpWithArgumentsInSlotOrder) {
    EXPECT_EQ(geneValueAt("-*a+*aaaaaa *aaaaaaaaaa *aaaaaaaaaa *aaaaaaaaaa", 0, 2.0), 14.0);
    EXPECT_EQ(geneValueAt("/a*aaaaaaaa *aaaaaaaaaa *aaaaaaaaaa *aaaaaaaaaa", 0, 2.0), 0.5);
    EXPECT_EQ(geneValueAt("*aaaaaaaaaa aaaaaaaaaaa *aaaaaaaaaa *aaaaaaaaaa", 1, 3.5), 3.5);
    const std::string polynomial = "***aaaaaaaa **aaaaaaaaa *aaaaaaaaaa +a-aaaaaaaa";
    EXPECT_EQ(geneValueAt(polynomial, 0, 2.0), 16.0);
    EXPECT_EQ(geneValueAt(polynomial, 1, 2.0), 8.0);
    EXPECT_EQ(geneValueAt(polynomial, 2, 2.0), 4.0);
    EXPECT_EQ(geneValueAt(polynomial, 3, 2.0), 2.0);
    EXPECT_EQ(geneValueAt("-a/aaaaaaaa -a-aaaaaaaa *aaaaaaaaaa *aaaaaaaaaa", 1, 2.0), 2.0);
}

TEST(EvaluateGene, TreatsAMissingArgumentAsAnError) {
    GeneGrid cells{};
    for (auto& level : cells) level.fill(emptyCell);
    GeneValues values{};
    cells[0][0] = '+';
    cells[1][0] = 'a';
    EXPECT_FALSE(evaluateGene(cells, values));
    cells[0][0] = emptyCell;
    EXPECT_FALSE(evaluateGene(cells, values));
}

TEST(EvaluatePopulation, SumsTheFourGenesOfEveryCase) {
    const Population population = testing::populationOf("***aaaaaaaa **aaaaaaaaa *aaaaaaaaaa +a-aaaaaaaa");
    ExpressionGrid expressions{};
    ValueGrid values{};
    Evaluation evaluation;
    decodePopulation(population, expressions, values);
    evaluatePopulation(expressions, values, evaluation);
    for (std::int32_t k = 0; k < numberOfFitnessCases; ++k) {
        const double a = fitnessCaseA[k];
        const double expected = ((a * a * a * a + a * a * a) + a * a) + (a + (a - a));
        EXPECT_EQ(evaluation.caseSums[17][k], expected) << "case " << k;
    }
    EXPECT_EQ(evaluation.status[17], statusValid);
    // A chromosome's values do not depend on its row.
    EXPECT_EQ(evaluation.geneResults[0], evaluation.geneResults[17]);
}

TEST(EvaluatePopulation, StopsAnIndividualAtItsFirstError) {
    Population population = testing::populationOf("+aaaaaaaaaa *aaaaaaaaaa -aaaaaaaaaa /aaaaaaaaaa");
    testing::setRow(population, 5, "+aaaaaaaaaa *aaaaaaaaaa /a-aaaaaaaa +aaaaaaaaaa");
    ExpressionGrid expressions{};
    ValueGrid values{};
    Evaluation evaluation;
    decodePopulation(population, expressions, values);
    evaluatePopulation(expressions, values, evaluation);

    EXPECT_EQ(evaluation.status[5], statusError);
    EXPECT_EQ(evaluation.status[4], statusValid);
    const double a = fitnessCaseA[0];
    EXPECT_EQ(evaluation.geneResults[5][0][0], a + a);
    EXPECT_EQ(evaluation.geneResults[5][1][0], a * a);
    EXPECT_EQ(evaluation.geneResults[5][3][0], 0.0);
    for (std::int32_t k = 1; k < numberOfFitnessCases; ++k) EXPECT_EQ(evaluation.geneResults[5][0][k], 0.0);
    for (double sum : evaluation.caseSums[5]) EXPECT_EQ(sum, 0.0);
}

TEST(EvaluatePopulation, MarksAnIndividualWithoutARootInError) {
    Population population = testing::populationOf("+aaaaaaaaaa *aaaaaaaaaa -aaaaaaaaaa /aaaaaaaaaa");
    ExpressionGrid expressions{};
    ValueGrid values{};
    Evaluation evaluation;
    decodePopulation(population, expressions, values);
    expressions[8][0][0][0] = emptyCell;
    evaluatePopulation(expressions, values, evaluation);
    EXPECT_EQ(evaluation.status[8], statusError);
    EXPECT_EQ(evaluation.status[9], statusValid);
}

struct FunctionCase {
    char symbol;
    double x, y;
    std::optional<double> expected;  // nothing for an error
};

class FunctionSet : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(FunctionSet, ComputesOrFailsAsTheTableSays) {
    const FunctionCase& c = GetParam();
    const std::optional<double> result = applyFunction(c.symbol, c.x, c.y);
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.symbol << " " << c.x << " " << c.y;
    if (result) {
        EXPECT_EQ(*result, *c.expected) << c.symbol << " " << c.x << " " << c.y;
        EXPECT_EQ(std::signbit(*result), std::signbit(*c.expected));
    }
}

constexpr double largest = std::numeric_limits<double>::max();
constexpr std::optional<double> error = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, FunctionSet,
    ::testing::Values(
        FunctionCase{'%', 7, 3, 1}, FunctionCase{'%', -7, 3, -1}, FunctionCase{'%', 7, -3, 1},
        FunctionCase{'%', -6, 3, 0}, FunctionCase{'%', 2147483647, 2, 1}, FunctionCase{'%', 7.5, 2, error},
        FunctionCase{'%', 5, 0, error}, FunctionCase{'%', 3e9, 7, error}, FunctionCase{'%', 7, -2147483648.0, error},
        FunctionCase{'%', -2147483647, 2, -1},
        FunctionCase{'P', 0, -1, error}, FunctionCase{'P', 0, 0, 1}, FunctionCase{'P', -2, 3, -8},
        FunctionCase{'P', -8, 0.5, error}, FunctionCase{'P', 10, 400, error}, FunctionCase{'P', 2, 10, 1024},
        FunctionCase{'E', 709, 0, std::exp(709.0)}, FunctionCase{'E', 710, 0, error},
        FunctionCase{'E', -1000, 0, 0},
        FunctionCase{'Q', -1, 0, error}, FunctionCase{'Q', -0.0, 0, -0.0}, FunctionCase{'Q', 6.25, 0, 2.5},
        FunctionCase{'L', 0, 0, error}, FunctionCase{'L', -1, 0, error}, FunctionCase{'L', 1, 0, 0},
        FunctionCase{'/', 1, 0.0, error}, FunctionCase{'/', 1, -0.0, error}, FunctionCase{'/', 1e300, 1e-10, error},
        FunctionCase{'/', 1, 4, 0.25},
        FunctionCase{'+', largest / 2, largest / 2, error}, FunctionCase{'+', valueLimit, 0, valueLimit},
        FunctionCase{'-', -valueLimit, 0, -valueLimit}, FunctionCase{'-', 3, 5, -2},
        FunctionCase{'*', 1e200, 1e200, error}, FunctionCase{'*', -3, 4, -12},
        FunctionCase{'F', -2.5, 0, -3}, FunctionCase{'T', -2.5, 0, -2}));

}  // namespace
}  // namespace gep

namespace gep {
namespace {

// Rows outside the form of a population (unknown characters, functions in tails, runs of
// one-argument functions, codes of any size) must decode and evaluate without reading or
// writing outside the row and the gene's own cells; the sanitizer builds check this.
TEST(EvaluatePopulation, StaysWithinItsCellsForArbitraryRows) {
    const char alphabet[] = "*+-/aQFTEL%P#x\0\xff";  // 16 characters
    RandomGenerator generator;
    seedRandom(generator, 4242);
    for (int round = 0; round < 200; ++round) {
        Population population;
        for (auto& row : population.symbols)
            for (auto& symbol : row)
                symbol = alphabet[randomInRange(generator, 0, 15)];
        for (auto& row : population.codes)
            for (auto& code : row) code = randomInRange(generator, 0, 32767) - 16384;
        ExpressionGrid expressions{};
        ValueGrid values{};
        Evaluation evaluation;
        decodePopulation(population, expressions, values);
        evaluatePopulation(expressions, values, evaluation);
        for (std::int32_t individual = 0; individual < populationSize; ++individual) {
            ASSERT_TRUE(evaluation.status[individual] == statusValid || evaluation.status[individual] == statusError);
            for (const auto& gene : expressions[individual])
                for (const auto& level : gene)
                    for (char cell : level) ASSERT_TRUE(cell == emptyCell || arityOf(cell) >= 0);
        }
    }
}

}  // namespace
}  // namespace gep
