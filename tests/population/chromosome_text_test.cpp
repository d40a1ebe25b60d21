#include "population/chromosome_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace gep {
namespace {

// Two genes of head 2 (tail and Dc 3) with three constants from -1 to 1 in steps of 0.1.
Settings withConstants() {
    ExperimentConfig config;
    config.genes = 2;
    config.head = 2;
    config.constantCount = 3;
    config.constantLow = -1;
    config.constantHigh = 1;
    config.constantStep = 0.1;
    config.rootTransposition = {0, {}};
    config.insertionTransposonLengths = {1};
    return testing::settingsOf(config);
}

TEST(ChromosomeText, ReadsBackWhatItWrites) {
    const Settings settings = withConstants();
    for (const std::string text : {"+?a?a012*aa?a200|0.3,-1,0.7|1,-0.1,0", "??aaa000??aaa222|1,1,1|-1,-1,-1"}) {
        Chromosome row;
        const auto error = readChromosome(settings, text, row);
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(row.codes.size(), static_cast<std::size_t>(settings.chromosomeLength));
        EXPECT_EQ(chromosomeText(settings, row), text);
    }
    // Each constant is the double nearest its decimal: -1 + 0.1 x 13 is 0.3, not 0.30000000000000004.
    Chromosome row;
    ASSERT_FALSE(readChromosome(settings, "+?a?a012*aa?a200|0.3,-1,0.7|1,-0.1,0", row));
    EXPECT_EQ(row.codes[8], 13);
    EXPECT_EQ(settings.constantValue(13), 0.3);
    // A constant written with a + is the same constant.
    Chromosome signed_;
    ASSERT_FALSE(readChromosome(settings, "+?a?a012*aa?a200|+0.3,-1,+0.7|+1,-0.1,0", signed_));
    EXPECT_EQ(signed_, row);
    EXPECT_TRUE(readChromosome(settings, "+?a?a012*aa?a200|+-0.3,-1,0.7|1,-0.1,0", signed_));
    // Without constants the text is the row's characters.
    const std::string plain = "-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa";
    ASSERT_FALSE(readChromosome(defaultSettings(), plain, row));
    EXPECT_EQ(chromosomeText(defaultSettings(), row), plain);
}

// Data of more variables than letters: the terminals go on through Latin Extended-A and from
// U+4E00, a chromosome stays one character a cell, and its text reads back to the same codes.
TEST(ChromosomeText, NamesEveryVariableOfWideData) {
    ExperimentConfig config;
    config.genes = 1;
    config.head = 3;
    config.geneTransposition = {0, {}};
    config.rootTransposition = {0, {}};
    config.insertionTransposonLengths = {1};
    config.cases.variables.clear();
    for (std::size_t v = 0; v < 70000; ++v) config.cases.variables.push_back(variableSymbol(v));
    config.cases.inputs.assign(config.cases.variables.size(), 1.0);
    config.cases.targets = {1};
    const Settings settings = testing::settingsOf(config);
    // Variables 0, 26, 153, 154 and the first after the surrogates (154 + 0xD800 - 0x4E00).
    const std::string text = "+*a\u0100\u017F\u4E00\U0000E000";
    Chromosome row;
    ASSERT_FALSE(readChromosome(settings, text, row));
    const SymbolCode firstVariable = settings.symbols.functions + 1;
    EXPECT_EQ(row.codes, (std::vector<SymbolCode>{2, 1, firstVariable, firstVariable + 26, firstVariable + 153,
                                                   firstVariable + 154, firstVariable + 154 + 0xD800 - 0x4E00}));
    EXPECT_EQ(chromosomeText(settings, row), text);
    // A character that is no variable's terminal is refused where it stands (é lies between the
    // Latin letters and U+4E00); a surrogate written out or an overlong 'a' is no character.
    EXPECT_EQ(readChromosome(settings, "+*aa\u00E9aa", row).value_or("").substr(0, 21), "position 4 holds '\u00E9'");
    EXPECT_EQ(symbolOfText("\xED\xA0\x80"), 0u);
    EXPECT_EQ(symbolOfText("\xC1\xA1"), 0u);
    EXPECT_EQ(symbolOfText("\xE4\xB8\x80"), U'\u4E00');
    for (const std::size_t v : {std::size_t{0}, std::size_t{153}, std::size_t{154}, std::size_t{35481}, std::size_t{35482},
                                mostVariables - 1}) {
        EXPECT_EQ(variableOrdinal(variableSymbol(v)), static_cast<std::int64_t>(v)) << v;
        EXPECT_EQ(symbolOfText(symbolText(variableSymbol(v))), variableSymbol(v)) << v;
    }
    EXPECT_EQ(variableSymbol(mostVariables - 1), U'\U0010FFFF');
}

TEST(ChromosomeText, SaysWhatIsWrongWithAText) {
    const Settings settings = withConstants();
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"+?a?a012*aa?a20|0.3,-1,0.7|1,-0.1,0", "a chromosome of these settings needs 16 symbols, and this one has 15"},
        {"+?a+a012*aa?a200|0.3,-1,0.7|1,-0.1,0", "position 3 is in the tail of gene 0, which holds only a ?"},
        {"+?a?a013*aa?a200|0.3,-1,0.7|1,-0.1,0",
         "position 7 holds '3' in the Dc of gene 0, which holds only the digits 0 to 2"},
        {"+?a?aa12*aa?a200|0.3,-1,0.7|1,-0.1,0",
         "position 5 holds 'a' in the Dc of gene 0, which holds only the digits 0 to 2"},
        {"+?a?a012*aa?a200", "the constants of gene 0 are missing: after the symbols come \"|\" and 3 constants per "
                             "gene, separated by commas"},
        {"+?a?a012*aa?a200|0.3,-1|1,-0.1,0",
         "gene 0 needs 3 constants, separated by commas; it has '0.3,-1'"},
        {"+?a?a012*aa?a200|0.3,-1,0.7,0|1,-0.1,0",
         "gene 0 needs 3 constants, separated by commas; it has '0.3,-1,0.7,0'"},
        {"+?a?a012*aa?a200|0.3,-1,0.75|1,-0.1,0",
         "constant 2 of gene 0 is '0.75', which is not one of the constants -1 + 0.1 × k for a whole k from 0 to 20"},
        {"+?a?a012*aa?a200|0.3,-1,0.7|1,-0.1,1.1",
         "constant 2 of gene 1 is '1.1', which is not one of the constants -1 + 0.1 × k for a whole k from 0 to 20"},
        {"+?a?a012*aa?a200|0.3,-1,0.7|1,-0.1,nan",
         "constant 2 of gene 1 is 'nan', which is not one of the constants -1 + 0.1 × k for a whole k from 0 to 20"},
        {"+?a?a012*aa?a200|0.3,-1,0.7|1,-0.1,0|", "the text goes on after the constants of the last gene: '|'"},
        {"+?a?a012*aa?a200|0.3,-1,0.7|1,-0.1,0x", 
         "constant 2 of gene 1 is '0x', which is not one of the constants -1 + 0.1 × k for a whole k from 0 to 20"},
    };
    for (const auto& c : cases) {
        Chromosome row;
        EXPECT_EQ(readChromosome(settings, c.text, row).value_or("accepted"), c.error) << c.text;
    }
    Chromosome row;
    EXPECT_EQ(readChromosome(defaultSettings(), "-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa|1", row).value_or(""),
              "a chromosome of this configuration has no constants");
}

}  // namespace
}  // namespace gep
