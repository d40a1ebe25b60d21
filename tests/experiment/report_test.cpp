/*
 * Checks the text of the results file and of the console dialogue, mostly byte for byte. The file
 * tests open a report in a temporary folder, write to it, close it and only then read it back, so
 * buffered text has reached the disk. A report that fails to open says so on the console stream
 * and ignores later writes, while a write that fails after the open is noted in a flag and the
 * console stays silent. The dialogue tests ask for the file name and then for the answer on one
 * shared input stream, so what the first read leaves over feeds the second.
 */
#include "experiment/report.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <sstream>
#include <string>
#include <string_view>

#include "population/chromosome_text.hpp"
#include "support/test_support.hpp"

namespace gep {
namespace {

using testing::readFile;
using testing::TempDir;

// The header for the default settings. Inputs are right-aligned to seven characters, then come a
// tab, two spaces and the value in at most six significant digits, so 2866.5486 appears as
// 2866.55.
const std::string expectedHeader =
    "Number of runs: 100\n"
    "Number of generations: 50\n"
    "Population size: 30\n"
    "Absolute error: 0.01\n"
    "Maximum fitness: 1000\n"
    "\n"
    "Fitness cases: \n"
    "terminal a     f(a)\n"
    "   2.81\t  95.2425\n"
    "      6\t  1554\n"
    "  7.043\t  2866.55\n"
    "      8\t  4680\n"
    "     10\t  11110\n"
    "  11.38\t  18386\n"
    "     12\t  22620\n"
    "     14\t  41370\n"
    "     15\t  54240\n"
    "     20\t  168420\n"
    "\n"
    "Function and terminal set: \n"
    "*  +  -  /  a  \n"
    "\n";

TEST(WriteNumber, UsesTheGeneralNotationWithSixSignificantDigits) {
    // The cases sit on both sides of each switch of notation: 999999.4 still fits six digits,
    // while 1234567 needs seven before the point and gets an exponent. At the small end 0.0001
    // stays plain and 0.00001234 does not.
    const std::pair<double, const char*> cases[] = {
        {0.01, "0.01"},      {2866.5486, "2866.55"}, {18386.0341, "18386"}, {168420, "168420"},
        {0.37, "0.37"},      {1.0, "1"},             {0.0, "0"},            {999999.4, "999999"},
        {1234567, "1.23457e+06"}, {0.0001, "0.0001"}, {0.00001234, "1.234e-05"}};
    for (const auto& [value, text] : cases) {
        std::ostringstream out;
        writeNumber(out, value);
        EXPECT_EQ(out.str(), text);
    }
}

TEST(ReportFile, WritesHeaderExtinctionAndSuccessRateByteForByte) {
    TempDir dir;
    std::ostringstream console;
    ReportFile report;
    openReportFile(report, dir.file("r.txt"), console);
    writeHeader(report, defaultSettings());
    writeExtinction(report);
    writeSuccessRate(report, 37 * 0.01);
    closeReportFile(report);
    // The accented letters are single Latin-1 bytes, not UTF-8. The literal is split after \xED
    // because a hex escape takes every hex digit that follows, and the d and a of "da" would be
    // read as part of it.
    EXPECT_EQ(readFile(dir.path / "r.txt"), expectedHeader + "Popula\xE7\xE3o exclu\xED" "da!\n\nSuccess rate: 0.37\n");
    EXPECT_EQ(console.str(), "");
    EXPECT_FALSE(report.writeFailed);
}

// The solution block of `individual` of a population, decoded, as the results file holds it.
std::string solutionBlock(const Settings& settings, const Population& population, std::int32_t individual,
                          std::string_view chromosome = {}) {
    // The grids hold the decoded trees of the whole population, and `individual` picks the one to
    // draw. With the default empty chromosome the block has no constants or chromosome lines.
    ExpressionGrid expressions(settings);
    ValueGrid values(settings);
    decodePopulation(settings, population, expressions, values);
    TempDir dir;
    std::ostringstream console;
    ReportFile report;
    openReportFile(report, dir.file("r.txt"), console);
    writeSolution(report, settings, expressions, values, individual, chromosome);
    closeReportFile(report);
    return readFile(dir.path / "r.txt");
}

TEST(ReportFile, DrawsTheSolutionBlockFromTheLevelGrids) {
    const Settings& settings = defaultSettings();
    // Each gene reads level by level as -, then * a, then + *, then four a's, so four genes give
    // the last line its 16. The + and ++ lines above them are the sums that link the genes.
    const Population population = testing::populationOf("-*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa -*a+*aaaaaa");
    EXPECT_EQ(solutionBlock(settings, population, 12),
              "\n\nYour solution with maximum fitness 1000:\n\nExpression Tree: \n+\n++\n"
              "----\n*a*a*a*a\n+*+*+*+*\naaaaaaaaaaaaaaaa\n\n\n\n\n\n");
}

// With constants the block also gives the constants of the tree's ? cells, in the order of the
// level lines, and the chromosome as text.
TEST(ReportFile, GivesTheConstantsAndTheChromosomeTextOfASolutionWithConstants) {
    ExperimentConfig config;
    config.genes = 2;
    config.head = 2;
    config.rootTransposition = {0, {}};
    config.insertionTransposonLengths = {1};
    config.constantCount = 2;
    config.constantLow = 0;
    config.constantHigh = 2;
    config.constantStep = 0.5;
    const Settings settings = testing::settingsOf(config);
    // After the head of 2 and the tail of 3, each gene has three digits that its ? cells use up in
    // order. Gene 0 has one ?, which takes the first digit of 010, and the other two go unused;
    // gene 1 takes 1 and then 0 from 100.
    const std::string text = "*?aaa010-??aa100|1.5,2|0.5,0";
    Chromosome row;
    // A false result means that the text was read without an error.
    ASSERT_FALSE(readChromosome(settings, text, row));
    Population population(settings);
    std::copy(row.codes.begin(), row.codes.end(), population.codeRow(3).begin());
    // Gene 0 is ? x a with ? the constant 0 (1.5); gene 1 is ? - ? with its constants 1 and 0
    // (0 and 0.5).
    EXPECT_EQ(solutionBlock(settings, population, 3, chromosomeText(settings, row)),
              "\n\nYour solution with maximum fitness 1000:\n\nExpression Tree: \n+\n++\n"
              "*-\n?a??\n\nConstants: 1.5 0 0.5\nChromosome: " + text + "\n\n\n\n");
    // Every digit of a constant, as the chromosome text has it (six significant digits would
    // write 100.123).
    config.constantLow = 100;
    config.constantHigh = 101;
    config.constantStep = 0.0001;
    const Settings fine = testing::settingsOf(config);
    const std::string fineText = "*?aaa010-??aa100|100.1234,101|100.5,100";
    ASSERT_FALSE(readChromosome(fine, fineText, row));
    Population finePopulation(fine);
    std::copy(row.codes.begin(), row.codes.end(), finePopulation.codeRow(0).begin());
    // Searching with both line breaks matches the whole line, so a shortened or extra constant
    // fails. Gene 1 again takes constant 1 before constant 0, hence 100 before 100.5.
    EXPECT_NE(solutionBlock(fine, finePopulation, 0, fineText).find("\nConstants: 100.1234 100 100.5\n"),
              std::string::npos);
}

TEST(ReportFile, DropsEverythingWhenTheFileCannotBeOpened) {
    TempDir dir;
    std::ostringstream console;
    ReportFile report;
    openReportFile(report, dir.file("no/such/folder/r.txt"), console);
    writeHeader(report, defaultSettings());
    writeSuccessRate(report, 1.0);
    closeReportFile(report);
    EXPECT_EQ(console.str(), "Unable to open " + dir.file("no/such/folder/r.txt") + " for appending.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "no"));
    // The flag stays false because nothing was written: it stands for a failed write, not a failed
    // open.
    EXPECT_FALSE(report.writeFailed);

    std::ostringstream empty;
    openReportFile(report, "", empty);
    EXPECT_EQ(empty.str(), "Unable to open  for appending.\n");
}

// Two variables and three cases: a column per variable, the header of the set in code order.
TEST(ReportFile, WritesAColumnPerVariable) {
    ExperimentConfig config;
    config.functions = "+-Q";
    // The inputs are stored case by case: (1, 2), (3.5, -4), (10, 0.25). Three cases at 100 each
    // make the maximum fitness of 300 expected below.
    config.cases = {U"xy", {1, 2, 3.5, -4, 10, 0.25}, {3, -0.5, 10.25}};
    config.runs = 7;
    const Settings settings = testing::settingsOf(config);
    TempDir dir;
    std::ostringstream console;
    ReportFile report;
    openReportFile(report, dir.file("r.txt"), console);
    writeHeader(report, settings);
    closeReportFile(report);
    EXPECT_EQ(readFile(dir.path / "r.txt"),
              "Number of runs: 7\nNumber of generations: 50\nPopulation size: 30\nAbsolute error: 0.01\n"
              "Maximum fitness: 300\n\nFitness cases: \nterminal x y     f(x,y)\n"
              "      1\t      2\t  3\n    3.5\t     -4\t  -0.5\n     10\t   0.25\t  10.25\n\n"
              "Function and terminal set: \n+  -  Q  x  y  \n\n");
}

// Every fresh population opens the results file and closes it again, unchanged.
TEST(ProbeResultsFile, LeavesTheFileAsItWasOrSaysItCannotBeOpened) {
    TempDir dir;
    // The bytes \xff\xfe are not valid UTF-8, so a probe that rewrote the file as text would show
    // up as a difference.
    const std::string before = "earlier report\n\xff\xfe not text\n";
    testing::writeFile(dir.path / "results.txt", before);
    std::ostringstream console;
    probeResultsFile(dir.file("results.txt"), console);
    EXPECT_EQ(readFile(dir.path / "results.txt"), before);
    EXPECT_EQ(console.str(), "");

    const std::string missing = dir.file("missing/results.txt");
    probeResultsFile(missing, console);
    // The second call shows that the message is repeated for each probe, not given once per name.
    probeResultsFile(missing, console);
    EXPECT_EQ(console.str(), "Unable to open " + missing + " for appending.\nUnable to open " + missing + " for appending.\n");
}

TEST(ReportFile, NotesAWriteThatFailsAfterTheOpen) {
    std::ostringstream console;
    ReportFile report;
    // On Linux this device opens normally but refuses every write as if the disk were full.
    // Buffered output may meet that error only when it is flushed, so the flag is checked after
    // the close.
    openReportFile(report, "/dev/full", console);
    ASSERT_TRUE(report.open);
    writeHeader(report, defaultSettings());
    closeReportFile(report);
    EXPECT_TRUE(report.writeFailed);
    EXPECT_EQ(console.str(), "");
}

// One run of the dialogue: what is typed, the name it should yield, and whether the program goes
// on. Only an answer starting with n or N stops it; any other character, or no answer, continues.
struct DialogueCase {
    std::string input;
    std::string name;
    bool goOn;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DialogueCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DialogueCase& c, std::ostream* out) { *out << "input \"" << c.input << "\""; }

// Instantiated tests are registered under Inputs/Dialogue, which lets the plain TEST further down
// use the same suite name.
class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, ReadsOneWordThenOneAnswerCharacter) {
    const DialogueCase& c = GetParam();
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(askFileName(in, out), c.name);
    EXPECT_EQ(askToContinue(in, out), c.goOn);
    EXPECT_EQ(out.str(),
              "Enter file name: A solution has been found!\nDo you want to continue to see the success rate?\n"
              "Y or N? - ");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Dialogue,
    ::testing::Values(DialogueCase{"out.txt\nY\n", "out.txt", true}, DialogueCase{"out.txt\ny\n", "out.txt", true},
                      DialogueCase{"out.txt\nno\n", "out.txt", false}, DialogueCase{"out.txt\nN", "out.txt", false},
                      DialogueCase{"out.txt\nx\n", "out.txt", true}, DialogueCase{"out.txt\n0\n", "out.txt", true},
                      DialogueCase{"   \t out.txt  \n\n  n\n", "out.txt", false},
                      DialogueCase{"my results\n", "my", true},      // the second word answers
                      DialogueCase{"my nope\nY\n", "my", false},
                      DialogueCase{"out.txt\n", "out.txt", true},    // the input ends before the answer
                      DialogueCase{"", "", true}, DialogueCase{" \n\t", "", true}),
    [](const auto& test) { return "input" + std::to_string(test.index); });

// Keeps what is written until the stream is flushed, to show what a reader sees.
struct FlushRecorder : std::streambuf {
    std::string pending;
    std::string flushed;
    // No put area is ever set, so every character written to the stream arrives here one at a
    // time. An end-of-file argument carries no character and is not stored.
    int overflow(int c) override {
        if (c != traits_type::eof()) pending.push_back(static_cast<char>(c));
        return c;
    }
    // Called when the stream is flushed; text moves to `flushed` only here, and 0 reports success.
    int sync() override {
        flushed += pending;
        pending.clear();
        return 0;
    }
};

TEST(Dialogue, FlushesThePromptsBeforeReading) {
    std::istringstream in("name\nY\n");
    FlushRecorder recorder;
    std::ostream out(&recorder);
    askFileName(in, out);
    // The input stream is not tied to `out`, so reading does not flush it by itself: the prompt
    // gets here only if askFileName flushes.
    EXPECT_EQ(recorder.flushed, "Enter file name: ");
    askToContinue(in, out);
    EXPECT_EQ(recorder.pending, "");
}

TEST(FileName, RefusesANameLongerThanSeventyNineCharactersWithoutCuttingIt) {
    TempDir dir;
    const std::string base = dir.file("");
    // The folder's path counts towards the limit, so the padding fills the full path to exactly 79
    // and 80 characters. The path must itself be shorter than 80, since the subtraction is
    // unsigned.
    const std::string longest = base + std::string(79 - base.size(), 'x');
    const std::string tooLong = base + std::string(80 - base.size(), 'z');
    ASSERT_EQ(longest.size(), 79u);

    std::istringstream in(longest + " " + tooLong + " n");
    std::ostringstream out;
    const std::string first = askFileName(in, out);
    const std::string second = askFileName(in, out);
    EXPECT_EQ(first, longest);
    // The reading step returns the long name whole; the limit is applied when the report is
    // opened.
    EXPECT_EQ(second, tooLong);
    EXPECT_FALSE(askToContinue(in, out));

    std::ostringstream console;
    ReportFile accepted;
    openReportFile(accepted, first, console);
    EXPECT_TRUE(accepted.open);
    ReportFile refused;
    openReportFile(refused, second, console);
    EXPECT_FALSE(refused.open);
    EXPECT_EQ(console.str(), "Unable to open " + tooLong + " for appending.\n");
    EXPECT_FALSE(std::filesystem::exists(tooLong));
    // A name cut to 79 characters would have created this file. The two names are padded with
    // different letters so that the cut name is not the accepted file, which does exist.
    EXPECT_FALSE(std::filesystem::exists(tooLong.substr(0, 79)));
}

TEST(FileName, RefusesANameWithAZeroByte) {
    TempDir dir;
    // The zero byte is added as a string of length 1 because a literal would end at it. An open
    // that treated the name as a C string would stop there too and create "a", which the last
    // check rules out.
    const std::string name = dir.file("a") + std::string(1, '\0') + "b";
    std::ostringstream console;
    ReportFile report;
    openReportFile(report, name, console);
    EXPECT_FALSE(report.open);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "a"));
}

}  // namespace
}  // namespace gep
