/*
 * Checks the arithmetic from single functions up to whole populations, including which inputs
 * count as errors. Text is decoded into the symbol and number grids; a single gene is then filled
 * with one input value and evaluated, while evaluatePopulation goes through the cases itself and
 * leaves gene results, case sums and a status for each individual. Tests that alter a row must
 * decode again before evaluating, whereas those that alter a grid must not.
 */
#include "expression/evaluate.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

const Settings& settings = defaultSettings();
// Reads settings, so it has to stay below it: globals in one file are initialised in the order of
// their definitions.
const GeneShape shape{settings.levels, settings.gridSlots};

// Decodes a population whose every row is `text`, fills in `a` and evaluates gene `gene` of row 0.
std::optional<double> geneValueAt(const std::string& text, std::int32_t gene, double a) {
    const Population population = testing::populationOf(text);
    ExpressionGrid expressions(settings);
    ValueGrid values(settings);
    decodePopulation(settings, population, expressions, values);
    // The address of a single number serves as the input row because the default experiment has
    // one variable.
    fillTerminals(settings.symbols, expressions, values, &a);
    return evaluateGene(settings.symbols, shape, expressions.gene(0, gene), values.gene(0, gene));
}

// The grids and evaluation of a population whose every row is `text`.
struct Evaluated {
    explicit Evaluated(const std::string& text) : population(testing::populationOf(text)) {
        decodePopulation(settings, population, expressions, values);
    }
    // Kept apart from the constructor so that a test can change a row or a cell between decoding
    // and evaluating.
    void evaluate() { evaluatePopulation(settings, expressions, values, evaluation); }
    Population population;
    ExpressionGrid expressions{settings};
    ValueGrid values{settings};
    Evaluation evaluation{settings};
};

TEST(EvaluateGene, ComputesBottomUpWithArgumentsInSlotOrder) {
    // With a = 2 the lowest level gives 2 + 2 = 4 and 2 * 2 = 4, their product is 16, and 16 - 2 =
    // 14.
    EXPECT_EQ(geneValueAt("-*a+*aaaaaa *aaaaaaaaaa *aaaaaaaaaa *aaaaaaaaaa", 0, 2.0), 14.0);
    // 2 / (2 * 2) is 0.5; swapped arguments would give 2.
    EXPECT_EQ(geneValueAt("/a*aaaaaaaa *aaaaaaaaaa *aaaaaaaaaa *aaaaaaaaaa", 0, 2.0), 0.5);
    EXPECT_EQ(geneValueAt("*aaaaaaaaaa aaaaaaaaaaa *aaaaaaaaaa *aaaaaaaaaa", 1, 3.5), 3.5);
    // The genes are a^4, a^3, a^2 and a + (a - a), so a = 2 gives 16, 8, 4 and 2.
    const std::string polynomial = "***aaaaaaaa **aaaaaaaaa *aaaaaaaaaa +a-aaaaaaaa";
    EXPECT_EQ(geneValueAt(polynomial, 0, 2.0), 16.0);
    EXPECT_EQ(geneValueAt(polynomial, 1, 2.0), 8.0);
    EXPECT_EQ(geneValueAt(polynomial, 2, 2.0), 4.0);
    EXPECT_EQ(geneValueAt(polynomial, 3, 2.0), 2.0);
    EXPECT_EQ(geneValueAt("-a/aaaaaaaa -a-aaaaaaaa *aaaaaaaaaa *aaaaaaaaaa", 1, 2.0), 2.0);
}

// The number grid is all zeros, which would be valid operands, so the error has to come from the
// empty symbol cells: first the second argument of '+', then the root itself.
TEST(EvaluateGene, TreatsAMissingArgumentAsAnError) {
    std::vector<Symbol> cells(static_cast<std::size_t>(shape.levels * shape.slots), emptyCell);
    std::vector<double> values(cells.size());
    cells[0] = '+';
    cells[static_cast<std::size_t>(shape.slots)] = 'a';
    EXPECT_FALSE(evaluateGene(settings.symbols, shape, cells.data(), values.data()));
    cells[0] = emptyCell;
    EXPECT_FALSE(evaluateGene(settings.symbols, shape, cells.data(), values.data()));
}

TEST(EvaluatePopulation, SumsTheFourGenesOfEveryCase) {
    Evaluated e("***aaaaaaaa **aaaaaaaaa *aaaaaaaaaa +a-aaaaaaaa");
    e.evaluate();
    for (std::int32_t k = 0; k < settings.caseCount; ++k) {
        const double a = settings.input(k, 0);
        // The brackets add the genes from first to last. The comparison is exact, so another
        // grouping could differ in the last digit.
        const double expected = ((a * a * a * a + a * a * a) + a * a) + (a + (a - a));
        EXPECT_EQ(e.evaluation.sums(17)[k], expected) << "case " << k;
        // A chromosome's values do not depend on its row.
        EXPECT_EQ(e.evaluation.geneResult(0, 2, k), e.evaluation.geneResult(17, 2, k));
    }
    EXPECT_EQ(e.evaluation.status[17], IndividualStatus::valid);
}

// Gene 2 of row 5 is a / (a - a), a division by zero. Genes 0 and 1 of the first case are already
// stored by then, but gene 3, the later cases and the sums stay 0. Row 4 shows that the error does
// not spread to a neighbour.
TEST(EvaluatePopulation, StopsAnIndividualAtItsFirstError) {
    Evaluated e("+aaaaaaaaaa *aaaaaaaaaa -aaaaaaaaaa /aaaaaaaaaa");
    testing::setRow(e.population, 5, "+aaaaaaaaaa *aaaaaaaaaa /a-aaaaaaaa +aaaaaaaaaa");
    decodePopulation(settings, e.population, e.expressions, e.values);
    e.evaluate();

    Evaluation& evaluation = e.evaluation;
    EXPECT_EQ(evaluation.status[5], IndividualStatus::error);
    EXPECT_EQ(evaluation.status[4], IndividualStatus::valid);
    const double a = settings.input(0, 0);
    EXPECT_EQ(evaluation.geneResult(5, 0, 0), a + a);
    EXPECT_EQ(evaluation.geneResult(5, 1, 0), a * a);
    EXPECT_EQ(evaluation.geneResult(5, 3, 0), 0.0);
    for (std::int32_t k = 1; k < settings.caseCount; ++k) EXPECT_EQ(evaluation.geneResult(5, 0, k), 0.0);
    for (std::int32_t k = 0; k < settings.caseCount; ++k) EXPECT_EQ(evaluation.sums(5)[k], 0.0);
}

// a and b by the rule's sums, in case order: targets 1, 3, 5 against values 0, 1, 2 give
// m_T = 3, m_P = 1, c = 4, v = 2, b = 2, a = 1; values that do not vary, or that make b or a
// not finite, give b = 0 and a = m_T.
TEST(LinearScaling, FitsAAndBByTheRuleAndFallsBackToTheMean) {
    ExperimentConfig config;
    config.cases = {U"a", {0, 1, 2}, {1, 3, 5}};
    config.linearScaling = true;
    const Settings scaled = testing::settingsOf(config);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> values;
        LinearScaling expected;
    };
    // For values 2, 1, 0 the sums are c = -4 and v = 2, so b = -2 and a = 3 + 2 * 1 = 5. For 10,
    // 20, 30 they are c = 40 and v = 200, so b = 0.2 and a = 3 - 0.2 * 20 = -1. In the last row
    // the squares overflow to infinity, and the mean is still expected.
    const Case cases[] = {
        {{0, 1, 2}, {1, 2}},       {{2, 1, 0}, {5, -2}},     {{10, 20, 30}, {-1, 0.2}},
        {{7, 7, 7}, {3, 0}},       {{0, inf, 2}, {3, 0}},    {{nan, 1, 2}, {3, 0}},
        {{1e300, -1e300, 0}, {3, 0}},
    };
    for (const Case& c : cases) {
        const LinearScaling scaling = fitLinearScaling(scaled, c.values.data());
        EXPECT_DOUBLE_EQ(scaling.a, c.expected.a) << c.values[0];
        EXPECT_DOUBLE_EQ(scaling.b, c.expected.b) << c.values[0];
    }
    // The population's case values are the predictions a + b P.
    std::vector<double> values = {2, 1, 0};
    // Works in place: 5 - 2 * 2 = 1, 5 - 2 * 1 = 3 and 5 - 2 * 0 = 5, which are the targets.
    scaleCaseValues(scaled, values.data());
    EXPECT_EQ(values, (std::vector<double>{1, 3, 5}));
    // Without scaling they stay as they are.
    scaleCaseValues(testing::settingsOf(ExperimentConfig{}), values.data());
    EXPECT_EQ(values, (std::vector<double>{1, 3, 5}));
}

TEST(EvaluatePopulation, MarksAnIndividualWithoutARootInError) {
    Evaluated e("+aaaaaaaaaa *aaaaaaaaaa -aaaaaaaaaa /aaaaaaaaaa");
    // Changes the grid and not the population, since decoding again would bring the root back.
    e.expressions.at(8, 0, 0, 0) = emptyCell;
    e.evaluate();
    EXPECT_EQ(e.evaluation.status[8], IndividualStatus::error);
    EXPECT_EQ(e.evaluation.status[9], IndividualStatus::valid);
}

struct FunctionCase {
    char symbol;
    double x, y;
    std::optional<double> expected;  // nothing for an error
};

void PrintTo(const FunctionCase& c, std::ostream* out) { *out << c.symbol << "(" << c.x << ", " << c.y << ")"; }

class FunctionSet : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(FunctionSet, ComputesOrFailsAsTheTableSays) {
    const FunctionCase& c = GetParam();
    const std::optional<double> result = applyFunction(c.symbol, c.x, c.y);
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.symbol << " " << c.x << " " << c.y;
    if (result) {
        EXPECT_EQ(*result, *c.expected) << c.symbol << " " << c.x << " " << c.y;
        // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign is compared separately. The remainder
        // of -6 and 3 must be +0, where std::fmod gives -0.
        EXPECT_EQ(std::signbit(*result), std::signbit(*c.expected));
    }
}

constexpr double largest = std::numeric_limits<double>::max();
constexpr std::optional<double> error = std::nullopt;

// The rows sit on both sides of each boundary. '%' takes whole numbers of 32-bit size, refuses
// -2147483648, and gives the remainder the sign of the first operand. Results of magnitude
// valueLimit pass, while the largest double, though finite, is an error. Underflow is none: E of
// -1000 is 0. 'F' rounds -2.5 down to -3 and 'T' cuts it to -2.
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
        FunctionCase{'F', -2.5, 0, -3}, FunctionCase{'T', -2.5, 0, -2},
        FunctionCase{'S', 0, 0, 0}, FunctionCase{'S', -0.0, 0, -0.0}, FunctionCase{'S', 1, 0, std::sin(1.0)},
        FunctionCase{'S', std::numeric_limits<double>::infinity(), 0, error}, FunctionCase{'C', 0, 0, 1},
        FunctionCase{'C', 2, 0, std::cos(2.0)}, FunctionCase{'C', -std::numeric_limits<double>::infinity(), 0, error}),
    [](const auto& test) { return std::string("case") + std::to_string(test.index); });

}  // namespace
}  // namespace gep

namespace gep {
namespace {

// Rows outside the form of a population (codes outside the table, functions in tails, runs of
// one-argument functions, with and without constants) must decode and evaluate without reading
// or writing outside the row and the gene's own cells; the sanitizer builds check this.
TEST(EvaluatePopulation, StaysWithinItsCellsForArbitraryRows) {
    ExperimentConfig config;
    config.functions = "*+-/QFTEL%P";
    ExperimentConfig withConstants = config;
    withConstants.constantCount = 3;
    RandomGenerator generator;
    seedRandom(generator, 4242);
    // The list keeps both temporary Settings alive until the loop ends, so the reference stays
    // valid.
    for (const Settings& arbitrary : {testing::settingsOf(config), testing::settingsOf(withConstants)}) {
        for (int round = 0; round < 200; ++round) {
            Population population(arbitrary);
            for (std::size_t cell = 0; cell < population.codes.size(); ++cell) {
                // Dc cells and constants stay in their ranges: the engine writes no other, and
                // chromosome text is read only when they are.
                const auto offset = static_cast<std::int32_t>(cell % static_cast<std::size_t>(arbitrary.geneLength));
                const CellKind kind = geneCellKind(arbitrary, offset);
                if (kind == CellKind::dc || kind == CellKind::constant) {
                    const CodeRange codes = cellCodes(arbitrary, kind);
                    population.codes[cell] = randomInRange(generator, codes.lowest, codes.highest);
                    continue;
                }
                // Even rounds draw from -2 up to the table's size, mixing real symbols with near
                // misses; odd rounds draw from -16384 to 16383, almost entirely outside the table.
                population.codes[cell] = round % 2 == 0 ? randomInRange(generator, 0, arbitrary.symbols.size() + 2) - 2
                                                        : randomInRange(generator, 0, 32767) - 16384;
            }
            ExpressionGrid expressions(arbitrary);
            ValueGrid values(arbitrary);
            Evaluation evaluation(arbitrary);
            decodePopulation(arbitrary, population, expressions, values);
            evaluatePopulation(arbitrary, expressions, values, evaluation);
            for (IndividualStatus status : evaluation.status) ASSERT_TRUE(status == IndividualStatus::valid || status == IndividualStatus::error);
            // A code outside the table must not reach the grid as a symbol; its cell has to be
            // left empty.
            for (Symbol cell : expressions.cells) ASSERT_TRUE(cell == emptyCell || arbitrary.symbols.arityOf(cell) >= 0);
        }
    }
}

}  // namespace
}  // namespace gep
