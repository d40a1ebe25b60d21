#include "study/formula.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <sstream>

#include "study/commands.hpp"

namespace gep::study {
namespace {

struct ShowCase {
    std::string chromosome;
    std::vector<std::string> genes;
    std::string formula;
    std::string fitness;
};

void PrintTo(const ShowCase& c, std::ostream* out) { *out << "chromosome " << c.chromosome; }

class Show : public ::testing::TestWithParam<ShowCase> {};

TEST_P(Show, WritesLevelLinesInfixGenesFormulaAndFitness) {
    const ShowCase& c = GetParam();
    std::ostringstream out, errors;
    ASSERT_EQ(showCommand(c.chromosome, out, errors), 0);
    std::string expected;
    for (std::size_t gene = 0; gene < c.genes.size(); ++gene) {
        expected += "Gene " + std::to_string(gene) + ": " + c.genes[gene] + "\n";
    }
    expected += "Formula: " + c.formula + "\nFitness: " + c.fitness + "\n";
    const std::string text = out.str();
    EXPECT_EQ(text.substr(text.find("Gene 0")), expected);
    EXPECT_EQ(errors.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Chromosomes, Show,
    ::testing::Values(
        // a^4 + a^3 + a^2 + (a + (a - a)): the target polynomial exactly.
        ShowCase{"***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa",
                 {"a*a*a*a", "a*a*a", "a*a", "a+a-a"},
                 "a^4+a^3+a^2+a",
                 "1000"},
        // Four times (a + a)(a a) - a = 8a^3 - 4a. Only case 0 (a = 2.81) comes within 100 of
        // its target: 166.27 against 95.2425 adds the whole part of 28.97.
        ShowCase{"-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa",
                 {"(a+a)*a*a-a", "(a+a)*a*a-a", "(a+a)*a*a-a", "(a+a)*a*a-a"},
                 "8*a^3-4*a",
                 "28"},
        // a / (a + a) = 1/2, then two genes that are a alone, and a - (a - a) with its parentheses:
        // 3a + 1/2, which is 8.93 at a = 2.81 and adds the whole part of 13.6875.
        ShowCase{"/a+aaaaaaaa" "aaaaaaaaaaa" "aaaaaaaaaaa" "-a-aaaaaaaa",
                 {"a/(a+a)", "a", "a", "a-(a-a)"},
                 "3*a+1/2",
                 "13"},
        // a / (a a) + a^2 = (a^3 + 1) / a, which is 8.252 at a = 2.81: the whole part of 13.0095.
        ShowCase{"/a*aaaaaaaa*aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa",
                 {"a/(a*a)", "a*a", "a-a", "a-a"},
                 "(a^3+1)/(a)",
                 "13"},
        // a / (a - a) divides by zero for every a: reported, never simplified away.
        ShowCase{"/a-aaaaaaaa***aaaaaaaa*aaaaaaaaaa+a-aaaaaaaa",
                 {"a/(a-a)", "a*a*a*a", "a*a", "a+a-a"},
                 "invalid for evaluation (division by zero for every a)",
                 "0 (invalid for evaluation on a fitness case)"}),
    [](const auto& test) { return "chromosome" + std::to_string(test.index); });

TEST(Show, DrawsTheLevelLinesAsTheResultsFileDoes) {
    std::ostringstream out, errors;
    showCommand("-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa", out, errors);
    EXPECT_EQ(out.str().substr(0, out.str().find("Gene 0")),
              "Expression tree:\n+\n++\n----\n*a*a*a*a\n+*+*+*+*\naaaaaaaaaaaaaaaa\n\n\n\n");
}

TEST(Show, RefusesWhatIsNotAChromosome) {
    const std::pair<std::string, std::string> cases[] = {
        {"***aaaaaaaa", "Invalid chromosome: a chromosome has 44 symbols, not 11.\n"},
        {"***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaQ",
         "Invalid chromosome: position 43 holds 'Q', which is not one of * + - / a.\n"},
        {"***aa*aaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa",
         "Invalid chromosome: position 5 is in the tail of gene 0, which holds only a.\n"},
    };
    for (const auto& [chromosome, message] : cases) {
        std::ostringstream out, errors;
        EXPECT_EQ(showCommand(chromosome, out, errors), exitInvalidInput);
        EXPECT_EQ(errors.str(), message);
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
}  // namespace gep::study
