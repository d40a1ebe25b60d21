/*
 * Checks the show command from two sides: through the program's command line, where status,
 * messages and drawn files are compared, and through treeDot, whose Graphviz text is searched
 * directly. The chromosomes here have four genes of 11 symbols, 44 in all, so position 43, counted
 * from 0, is the last one. File names on the command lines are relative to the temporary folder,
 * where the tests read the results back.
 */
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/tasks.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/trace.hpp"
#include "study/io/output.hpp"
#include "study/render/chart.hpp"
#include "study/render/formula.hpp"
#include "study/study_runner.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;

TEST(ShowCommand, ShowTakesTheUsualSeparatorAndCountsCharacters) {
    TempDir dir;
    // The chromosome starts with "-", so "--" must end the options before it. Each gene is
    // (a+a)*(a*a)-a = 2*a^3-a, and the four add up to 8*a^3-4*a.
    const Outcome separated = study(dir, "show -- '-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa'");
    EXPECT_EQ(separated.status, 0) << separated.errors;
    EXPECT_NE(separated.out.find("Formula: 8*a^3-4*a"), std::string::npos);
    // The accented letter is two bytes in UTF-8 but has to be reported whole, as one character.
    const Outcome accented = study(dir, "show '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaa\xC3\xA9'");
    EXPECT_EQ(accented.status, exitInvalidInput);
    EXPECT_EQ(accented.errors, "Invalid chromosome: position 43 holds '\xC3\xA9', which is not one of * + - / a.\n");
    // A lone lead byte is no character, so the message shows it as an escape and stays valid text.
    const Outcome broken = study(dir, "show '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaa\xC3'");
    EXPECT_EQ(broken.errors, "Invalid chromosome: position 43 holds '\\xC3', which is not one of * + - / a.\n");
}

// The tree of a chromosome: each gene's nodes and edges, and the additions that link the genes.
TEST(Show, DrawsTheExpressionTreeWithGraphviz) {
    const Chromosome chromosome = chromosomeRow(defaultSettings(), "-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa");
    const std::string dot = treeDot(defaultSettings(), chromosome);
    const auto count = [&](const std::string& text) {
        std::size_t found = 0;
        for (auto at = dot.find(text); at != std::string::npos; at = dot.find(text, at + 1)) ++found;
        return found;
    };
    // In each gene "-" takes "*" and "a", "*" takes "+" and "*", and these two take four "a"; the
    // last two of the 11 symbols are not expressed. That makes 36 + 3 + 4 = 43 labels.
    EXPECT_EQ(count("[label="), 4 * 9 + 3 + 4);  // nine nodes a gene, three additions, four genes named
    // A tree of nine nodes has eight edges and each addition has two: 32 + 6 = 38.
    EXPECT_EQ(count(" -> "), 4 * 8 + 3 * 2);
    EXPECT_NE(dot.find("g0n0 -> g0n1;\n  g0n0 -> g0n2;"), std::string::npos);  // "-" takes "*" and "a"
    EXPECT_NE(dot.find("sum3 -> sum2;\n  sum3 -> g3n0 [label=\"gene 3\"];"), std::string::npos);
    EXPECT_NE(dot.find("sum1 -> g0n0 [label=\"gene 0\"];"), std::string::npos);
    // Operators as printed mathematics, shaded apart from the variables, and a column wide at most.
    EXPECT_NE(dot.find("g0n0 [label=\"−\", style=filled"), std::string::npos) << dot;
    EXPECT_NE(dot.find("g0n1 [label=\"×\", style=filled"), std::string::npos) << dot;
    EXPECT_NE(dot.find("g0n2 [label=\"a\"];"), std::string::npos) << dot;
    EXPECT_NE(dot.find("size=\"3.35,9\""), std::string::npos);
    // Functions are named as in formulas.
    ExperimentConfig named;
    named.functions = "*+SQ";
    const Settings functions = testing::settingsOf(named);
    const std::string sine = treeDot(functions, chromosomeRow(functions, "SQ+aaaaaaaa*aaaaaaaaaa+aaaaaaaaaa+aaaaaaaaaa"));
    EXPECT_NE(sine.find("g0n0 [label=\"sin\""), std::string::npos) << sine;
    EXPECT_NE(sine.find("g0n1 [label=\"sqrt\""), std::string::npos) << sine;

    TempDir dir;
    const Outcome svg = study(dir, "show --tree tree.svg -- '-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa'");
    ASSERT_EQ(svg.status, 0) << svg.errors;
    const std::string drawn = readFile(dir.path / "tree.svg");
    // Only nodes are counted here, 36 symbols and 3 additions; the gene names are labels on edges.
    std::size_t nodes = 0;
    for (auto at = drawn.find("class=\"node\""); at != std::string::npos; at = drawn.find("class=\"node\"", at + 1)) ++nodes;
    EXPECT_EQ(nodes, 39u);
    EXPECT_EQ(study(dir, "show --tree tree.pdf '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'").status, 0);
    EXPECT_EQ(readFile(dir.path / "tree.pdf").substr(0, 5), "%PDF-");
    // Each gene's subtree is named; PNG is drawn too, other formats are refused.
    EXPECT_NE(drawn.find(">gene 3</text>"), std::string::npos);
    EXPECT_EQ(study(dir, "show --tree tree.png '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'").status, 0);
    // The letters follow a first byte that is not text, hence the offset of 1.
    EXPECT_EQ(readFile(dir.path / "tree.png").substr(1, 3), "PNG");
    const Outcome jpg = study(dir, "show --tree tree.jpg '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'");
    EXPECT_EQ(jpg.status, exitInvalidInput);
    EXPECT_EQ(jpg.out, "");
}

}  // namespace
}  // namespace gep::study
