// What gep-study must refuse or survive: each case here was once a defect.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>

#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"
#include "study/render/chart.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/tasks.hpp"
#include "study/render/formula.hpp"
#include "study/io/output.hpp"
#include "study/formats/trace.hpp"
#include "study/study_runner.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

// Asks for the JSON file alone; the other outputs keep their default values, so a command given
// this writes no chart.
SummaryOutputs jsonTo(const std::string& file) {
    SummaryOutputs outputs;
    outputs.json = file;
    return outputs;
}

// Both inputs must end in a message and an exit status, not in an exception that leaves the
// program. A folder can be opened like a file on Linux and fails only when read, so it has its own
// message.
TEST(Hardening, ReportsEveryFileErrorWithoutAborting) {
    TempDir dir;
    const Outcome folder = study(dir, "merge .");
    EXPECT_EQ(folder.status, exitInvalidInput);
    EXPECT_EQ(folder.errors, "Error: cannot read .: it is a folder.\n");
    // A file of brackets nests far deeper than a batch: refused without building it.
    writeFile(dir.path / "deep.json", std::string(1'000'000, '['));
    const Outcome deep = study(dir, "merge deep.json");
    EXPECT_EQ(deep.status, exitInvalidInput);
    EXPECT_EQ(deep.errors, "Error: deep.json nests deeper than a batch file does.\n");
}

TEST(Hardening, ReadsSeedsAsDecimalDigitsInEveryCommand) {
    TempDir dir;
    // The four are a hexadecimal prefix, an empty argument (the quotes are for the shell), a sign,
    // and 2^32, which is one more than a 32-bit seed can hold and would wrap to 0 if it were
    // narrowed.
    for (const char* bad : {"--seed 0x10", "--seed ''", "--seed -1", "--seed 4294967296"}) {
        const Outcome outcome = study(dir, std::string("trace ") + bad);
        EXPECT_EQ(outcome.status, exitInvalidInput) << bad;
        EXPECT_EQ(outcome.errors.rfind("Error: --seed takes decimal digits only", 0), 0u) << bad;
        EXPECT_EQ(outcome.out, "") << bad;
    }
    // 010 is ten, as in --seeds, not eight.
    std::ostringstream ten;
    // The expected text comes from calling writeTrace with 10 directly. Read as octal, 010 would
    // give the trace of seed 8 and the two texts would differ.
    writeTrace(10, TraceFormat::csv, ten);
    EXPECT_EQ(study(dir, "trace --seed 010").out, ten.str());
    // A single number is a range of one seed, hence one experiment of 100 runs.
    const Outcome one = study(dir, "batch --seeds 5 --jobs 1");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out.rfind("Seeds 5: 1 experiment, 100 runs\n", 0), 0u) << one.out;
}

// A batch file as JSON, to be forged.
nlohmann::json batchOf(const TempDir& dir, std::uint32_t first, std::uint32_t last) {
    // The file is named after the first seed alone, b1.json for 1..3, and stays in the folder.
    // Tests open it again by that name, and two batches in one folder that start at the same seed
    // would overwrite each other.
    std::ostringstream out, errors;
    std::string name = "b";
    name.append(std::to_string(first)).append(".json");
    const std::string file = dir.file(name);
    EXPECT_EQ(batchCommand({first, last}, 2, jsonTo(file), false, out, errors), 0);
    return nlohmann::json::parse(readFile(file));
}

// Each forgery changes a fresh copy of one valid batch in a single respect, so the reason given
// must be that change's own. The batch holds seeds 1 and 2, in that order, which the forgeries
// rely on when they index records.
TEST(Hardening, MergeRefusesForgedOrInconsistentBatches) {
    TempDir dir;
    const nlohmann::json batch = batchOf(dir, 1, 2);
    struct Forgery {
        const char* what;
        std::function<void(nlohmann::json&)> forge;
        const char* reason;
    };
    // The values are chosen so that a careless conversion would hide them: 4294967296 narrowed to
    // 32 bits is 0, a possible generation, and 1.9 cut to a whole number is 1. Others are well
    // formed alone and contradict another part of the file, such as a success count of 3 against
    // the runs listed.
    const Forgery forgeries[] = {
        {"negative seed", [](nlohmann::json& b) { b["records"][0]["seed"] = -1; }, "a seed is outside 0 to 4294967295"},
        {"first success beyond 32 bits", [](nlohmann::json& b) { b["records"][0]["runs"][0]["first_success"] = 4294967296ull; },
         "first_success is outside 0 to 49"},
        {"first success 1.9", [](nlohmann::json& b) { b["records"][0]["runs"][0]["first_success"] = 1.9; },
         "first_success is not a whole number"},
        {"1000 runs", [](nlohmann::json& b) {
             // A reference, not a copy: the runs must grow inside the batch. The list goes from
             // 100 entries to 1000, and its length is what the merge has to refuse.
             auto& runs = b["records"][0]["runs"];
             while (runs.size() < 1000) runs.push_back(runs[0]);
         }, "runs is not a list of 100 entries"},
        {"negative count", [](nlohmann::json& b) { b["records"][0]["runs_reaching"][3] = -4; },
         "runs_reaching is outside 0 to 100"},
        {"duplicated seed", [](nlohmann::json& b) { b["records"][1]["seed"] = 1; }, "seed 1 is recorded twice"},
        {"summary contradicted", [](nlohmann::json& b) { b["summary"]["success_rate"]["mean"] = 0.99; },
         "its summary disagrees with its records"},
        {"records beyond the seeds named", [](nlohmann::json& b) { b["seeds"]["ranges"][0][1] = 3; },
         "its records are not those of the seeds 1..3"},
        {"success count contradicted", [](nlohmann::json& b) { b["records"][0]["success_count"] = 3; },
         "success_count disagrees with the runs"},
        {"another configuration", [](nlohmann::json& b) { b["config"] = "[experiment]\nruns = 7\n"; },
         "runs is not a list of 7 entries"},
        {"formula replaced", [](nlohmann::json& b) { b["records"][0]["runs"][0]["best"]["formula"] = "a"; },
         "the record of seed 1, run 0: the formula 'a' is not its best chromosome's"},
        {"another run's chromosome and formula",
         [](nlohmann::json& b) {
             // The best of a run that scored less, with its own formula: only scoring finds it.
             auto& runs = b["records"][0]["runs"];
             // Chromosome and formula are taken together so that they still agree with each other,
             // while run 0 keeps its recorded fitness. Runs that scored the same as run 0 are
             // passed over, since their chromosome would bear out that fitness. If all scored the
             // same, nothing would be changed and the case would fail.
             for (auto& run : runs) {
                 if (run["best"]["fitness"] == runs[0]["best"]["fitness"]) continue;
                 runs[0]["best"]["chromosome"] = run["best"]["chromosome"];
                 runs[0]["best"]["formula"] = run["best"]["formula"];
                 return;
             }
         },
         "the record of seed 1, run 0: its best chromosome scores"},
    };
    for (const Forgery& forgery : forgeries) {
        nlohmann::json forged = batch;
        forgery.forge(forged);
        writeFile(dir.path / "forged.json", forged.dump());
        std::ostringstream out, errors;
        // The outputs are left at their defaults, so the merge writes only to the two streams. The
        // summary stream must stay empty: the checks come before the first line of the summary.
        EXPECT_EQ(mergeCommand({dir.file("forged.json")}, {}, out, errors), exitInvalidInput) << forgery.what;
        EXPECT_NE(errors.str().find(forgery.reason), std::string::npos) << forgery.what << ": " << errors.str();
        EXPECT_EQ(out.str(), "") << forgery.what;
    }
}

// The same batch is merged twice, first with its cases file as it was and then with one value
// changed. Only the first merge can score the best chromosomes again; the second has to say that
// it did not.
TEST(Hardening, MergeSaysWhenTheDataAreNotAtHand) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", "x,f\n1,2\n2,4\n3,6\n");
    writeFile(dir.path / "study.toml", "[fitness]\ncases = \"cases.csv\"\n[experiment]\nruns = 3\ngenerations = 4\n");
    // The configuration keeps the batch small, 3 runs of 4 generations, and names the cases file
    // that the later merges look for.
    ASSERT_EQ(study(dir, "batch --seeds 1..2 --config study.toml --json b.json").status, 0);
    const Outcome checked = study(dir, "merge b.json");
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.errors, "");
    // Changed data are not the batch's: the fitness values are taken as recorded, and it says so.
    writeFile(dir.path / "cases.csv", "x,f\n1,2\n2,4\n3,7\n");
    const Outcome recorded = study(dir, "merge b.json");
    EXPECT_EQ(recorded.status, 0);
    // The summary is the same in both merges, because it rests on the recorded values; the
    // difference shows in the note alone.
    EXPECT_EQ(recorded.out, checked.out);
    EXPECT_EQ(recorded.errors, "Note: the data of b.json are not at hand (its cases file is gone or changed), so its "
                               "fitness values were taken as recorded; its formulas were checked.\n");
}

TEST(Hardening, MergeNamesItsExactSeedSetAndMergesAgain) {
    TempDir dir;
    batchOf(dir, 1, 3);
    batchOf(dir, 8, 9);
    batchOf(dir, 20, 20);
    std::ostringstream out, errors;
    // The later seeds are given first, yet the ranges come out in rising order. The seeds 4 to 7
    // belong to neither batch, so the set must stay two ranges and not become 1..9. Three and two
    // seeds make 5 experiments, and 500 runs at 100 each.
    ASSERT_EQ(mergeCommand({dir.file("b8.json"), dir.file("b1.json")}, jsonTo(dir.file("m.json")), out, errors), 0)
        << errors.str();
    EXPECT_EQ(out.str().rfind("Seeds 1..3, 8..9: 5 experiments, 500 runs\n", 0), 0u) << out.str();
    const nlohmann::json merged = nlohmann::json::parse(readFile(dir.path / "m.json"));
    EXPECT_EQ(merged["seeds"]["ranges"], nlohmann::json::parse("[[1, 3], [8, 9]]"));
    EXPECT_EQ(merged["provenance"]["tool"], "gep-study");
    std::ostringstream again, againErrors;
    // A merged file is a batch file too, so it can be merged with another: its 5 experiments and
    // the one of seed 20 make 6. A range of one seed is written as a single number.
    EXPECT_EQ(mergeCommand({dir.file("m.json"), dir.file("b20.json")}, {}, again, againErrors), 0) << againErrors.str();
    EXPECT_EQ(again.str().rfind("Seeds 1..3, 8..9, 20: 6 experiments", 0), 0u) << again.str();
}

// A batch file written before configurations and the hall of fame were stored merges as the
// fixed experiment, and its merged file merges again.
TEST(Hardening, MergesBatchFilesOfTheFirstFormat) {
    TempDir dir;
    nlohmann::json batch = batchOf(dir, 4, 5);
    batch["format"] = "gep-study batch 1";
    batch.erase("config");
    batch.erase("provenance");
    // This format names one range by its ends, 4 and 5, where the present one has a list of
    // ranges.
    batch["seeds"] = {{"first", 4}, {"last", 5}};
    for (auto& record : batch["records"]) {
        for (auto& run : record["runs"]) run.erase("best");
    }
    writeFile(dir.path / "old.json", batch.dump());
    std::ostringstream out, errors;
    ASSERT_EQ(mergeCommand({dir.file("old.json")}, jsonTo(dir.file("again.json")), out, errors), 0) << errors.str();
    const nlohmann::json merged = nlohmann::json::parse(readFile(dir.path / "again.json"));
    // The best individuals cannot be recovered from such a file, so the new file holds null for
    // them. The second merge shows that null is accepted on reading as well.
    EXPECT_TRUE(merged["records"][0]["runs"][0]["best"].is_null());
    std::ostringstream again, againErrors;
    EXPECT_EQ(mergeCommand({dir.file("again.json")}, {}, again, againErrors), 0) << againErrors.str();
    // Going through the new format must lose nothing that the summary is made of.
    EXPECT_EQ(again.str(), out.str());
}

TEST(Hardening, KeepsEveryRunsBestIndividualInTheBatchFile) {
    TempDir dir;
    const nlohmann::json batch = batchOf(dir, 777, 777);
    const auto& runs = batch["records"][0]["runs"];
    // Counts the runs whose best reaches 1000, the score of a chromosome that matches the target
    // polynomial exactly.
    std::int32_t perfect = 0;
    for (const auto& run : runs) {
        const auto& best = run["best"];
        if (best["fitness"] == 1000) {
            ++perfect;
            // The best's generation is the one that first reached the score, not a later one that
            // equalled it, so for a perfect run it must be the first success.
            EXPECT_EQ(best["generation"], run["first_success"]);
        }
        // Four genes of 11 symbols each: a head of 5 and a tail of 6.
        EXPECT_EQ(best["chromosome"].get<std::string>().size(), 44u);
        EXPECT_FALSE(best["formula"].get<std::string>().empty());
    }
    EXPECT_EQ(perfect, 97);
}

TEST(Hardening, WritesOutputsWholeOrNotAtAll) {
    TempDir dir;
    writeFile(dir.path / "chart.svg", "an earlier chart");
    writeFile(dir.path / "batch.json", "an earlier batch");
    // Both files exist already, so this also shows that a run that succeeds replaces them.
    const Outcome drawn = study(dir, "batch --seeds 1..2 --chart chart.svg --json batch.json");
    EXPECT_EQ(drawn.status, 0);
    // Without gnuplot the chart cannot be drawn: the one drawn before stays.
    const std::string command = "cd '" + dir.path.string() + "' && PATH=/nonexistent '" GEP_STUDY_PROGRAM
                                "' batch --seeds 1..2 --chart chart.svg > /dev/null 2> err.txt";
    // The command is run here directly because PATH has to be changed for the program alone, which
    // hides gnuplot from it. std::system returns a wait status, from which WEXITSTATUS takes the
    // exit code.
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), exitOutputFailed);
    EXPECT_EQ(readFile(dir.path / "err.txt"), "Error: gnuplot was not found; install Debian's gnuplot-nox to draw charts.\n");
    // The placeholder text written at the start has no svg tag, so finding one shows that the
    // chart of the successful run is still there.
    EXPECT_NE(readFile(dir.path / "chart.svg").find("<svg"), std::string::npos);  // the one drawn before
    // A special file is no output, and the check comes before any work: a name that cannot be
    // an output is invalid input, a folder that takes no file a failed output.
    const std::pair<const char*, int> targets[] = {
        {"--chart /dev/full", exitInvalidInput}, {"--json /dev/full", exitInvalidInput},
        {"--json /nonexistent/x.json", exitOutputFailed}, {"--chart chart.txt", exitInvalidInput},
        {"--chart x.jpg", exitInvalidInput}, {"--json ''", exitInvalidInput}, {"--json .", exitInvalidInput}};
    for (const auto& [target, expected] : targets) {
        // With 200000 seeds, a refusal that came only after the experiments would keep this test
        // busy for a very long time. The empty output shows that no summary was begun.
        const Outcome refused = study(dir, std::string("batch --seeds 1..200000 ") + target);
        EXPECT_EQ(refused.status, expected) << target;
        EXPECT_EQ(refused.out, "") << target;
        EXPECT_EQ(refused.errors.rfind("Error: ", 0), 0u) << target;
    }
    // Nothing is left behind in the folder but what was there.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        // The iterator leaves out the entries . and .. by itself, so a name that starts with a dot
        // could only be a hidden file left over from an output that was not finished.
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
    // writeOutput itself: a writer that fails leaves the earlier file as it was.
    writeFile(dir.path / "kept.txt", "kept");
    // The writer returns the text of its error, or nothing when it succeeds, and writeOutput hands
    // an error on, hence the expectation of a value. Four bytes are written before the failure, so
    // a writer working on the target itself would have spoiled it.
    EXPECT_TRUE(writeOutput(dir.file("kept.txt"), [](int descriptor, const std::string&) -> std::optional<std::string> {
        (void)!::write(descriptor, "half", 4);
        return std::string("failed halfway");
    }));
    EXPECT_EQ(readFile(dir.path / "kept.txt"), "kept");
}

TEST(Hardening, ChoosesTheChartsTerminalByItsExtension) {
    TempDir dir;
    const Outcome png = study(dir, "batch --seeds 1..2 --chart chart.png");
    ASSERT_EQ(png.status, 0) << png.errors;
    // The eight bytes are the PNG signature. Checking the content and not just the name shows that
    // the extension chose the format and that the file is not SVG under another name.
    EXPECT_EQ(readFile(dir.path / "chart.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    const Outcome pdf = study(dir, "batch --seeds 1..2 --chart chart.pdf");
    ASSERT_EQ(pdf.status, 0) << pdf.errors;
    EXPECT_EQ(readFile(dir.path / "chart.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(chartTerminal("x.svg")->rfind("svg", 0), 0u);
    // An extension without a terminal gives an empty optional, which is how a caller learns that
    // the format is not supported.
    EXPECT_FALSE(chartTerminal("x.jpg"));
}

TEST(Hardening, ShowTakesTheUsualSeparatorAndCountsCharacters) {
    TempDir dir;
    // The chromosome begins with a minus sign and would be read as an option; the two dashes
    // before it end the options.
    const Outcome separated = study(dir, "show -- '-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa'");
    EXPECT_EQ(separated.status, 0) << separated.errors;
    EXPECT_NE(separated.out.find("Formula: 8*a^3-4*a"), std::string::npos);
    // The last character takes two bytes in UTF-8. Counted in bytes the argument has 45 symbols
    // and would be refused for its length; counted in characters it has 44, and the message can
    // name position 43 and show the whole character.
    const Outcome accented = study(dir, "show '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaa\xC3\xA9'");
    EXPECT_EQ(accented.status, exitInvalidInput);
    EXPECT_EQ(accented.errors, "Invalid chromosome: position 43 holds '\xC3\xA9', which is not one of * + - / a.\n");
    // Here the first byte of that pair stands alone, which is not valid UTF-8. The message shows
    // it as the four characters of an escape, so that the error text itself stays valid.
    const Outcome broken = study(dir, "show '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaa\xC3'");
    EXPECT_EQ(broken.errors, "Invalid chromosome: position 43 holds '\\xC3', which is not one of * + - / a.\n");
}

// The tree of a chromosome: each gene's nodes and edges, and the additions that link the genes.
TEST(Show, DrawsTheExpressionTreeWithGraphviz) {
    const std::vector<SymbolCode> chromosome = chromosomeRow(defaultSettings(), "-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa");
    const std::string dot = treeDot(defaultSettings(), chromosome);
    const auto count = [&](const std::string& text) {
        std::size_t found = 0;
        // Going on from one place after the last match, not from the match itself, is what ends
        // the search.
        for (auto at = dot.find(text); at != std::string::npos; at = dot.find(text, at + 1)) ++found;
        return found;
    };
    // Read level by level, each gene is a minus over a product and a, the product over a sum and a
    // product, and those two over four a: nine nodes and eight edges. The gene names are labels on
    // edges, so they count here but add no node.
    EXPECT_EQ(count("[label="), 4 * 9 + 3 + 4);  // nine nodes a gene, three additions, four genes named
    EXPECT_EQ(count(" -> "), 4 * 8 + 3 * 2);
    EXPECT_NE(dot.find("g0n0 -> g0n1;\n  g0n0 -> g0n2;"), std::string::npos);  // "-" takes "*" and "a"
    // The additions lean to the left: the last one, sum3, takes the sum so far and gene 3, and
    // sum1 begins with gene 0.
    EXPECT_NE(dot.find("sum3 -> sum2;\n  sum3 -> g3n0 [label=\"gene 3\"];"), std::string::npos);
    EXPECT_NE(dot.find("sum1 -> g0n0 [label=\"gene 0\"];"), std::string::npos);

    TempDir dir;
    const Outcome svg = study(dir, "show --tree tree.svg -- '-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa'");
    ASSERT_EQ(svg.status, 0) << svg.errors;
    const std::string drawn = readFile(dir.path / "tree.svg");
    std::size_t nodes = 0;
    for (auto at = drawn.find("class=\"node\""); at != std::string::npos; at = drawn.find("class=\"node\"", at + 1)) ++nodes;
    // 4 * 9 nodes of the genes and the 3 additions. The gene names are edge labels and are not
    // drawn as nodes.
    EXPECT_EQ(nodes, 39u);
    EXPECT_EQ(study(dir, "show --tree tree.pdf '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'").status, 0);
    EXPECT_EQ(readFile(dir.path / "tree.pdf").substr(0, 5), "%PDF-");
    // Each gene's subtree is named; PNG is drawn too, other formats are refused.
    EXPECT_NE(drawn.find(">gene 3</text>"), std::string::npos);
    EXPECT_EQ(study(dir, "show --tree tree.png '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'").status, 0);
    // The first byte of the signature is not ASCII, so the comparison starts at the second.
    EXPECT_EQ(readFile(dir.path / "tree.png").substr(1, 3), "PNG");
    const Outcome jpg = study(dir, "show --tree tree.jpg '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'");
    EXPECT_EQ(jpg.status, exitInvalidInput);
    EXPECT_EQ(jpg.out, "");
}

TEST(Hardening, ClearsTheProgressLine) {
    // Carries the width of the line on the screen from one call to the next, which the following
    // call needs to blank what a shorter text would leave behind.
    std::size_t shown = 0;
    EXPECT_EQ(progressLine("[###...] 1/60 seeds, about 20 s left", shown, false), "\r[###...] 1/60 seeds, about 20 s left");
    // The first text is 36 characters wide and this one 20, so 16 spaces cover the rest. As it is
    // the last, the line is then blanked over its own 20 characters, and the final return leaves
    // the cursor at the start.
    EXPECT_EQ(progressLine("[######] 60/60 seeds", shown, true),
              "\r[######] 60/60 seeds" + std::string(16, ' ') + "\r" + std::string(20, ' ') + "\r");
}

TEST(Hardening, SaysSoWhenStandardOutputFails) {
    TempDir dir;
    for (const char* command : {"trace --seed 1", "run --seed 1", "show '***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'",
                                "batch --seeds 1..2", "config"}) {
        // Opening /dev/full succeeds and writing to it fails for lack of space. Because output is
        // buffered, the failure may show only at the flush, so a command must check the stream
        // after its last write.
        const Outcome outcome = study(dir, command, "/dev/full");
        EXPECT_EQ(outcome.status, exitOutputFailed) << command;
        EXPECT_EQ(outcome.errors, "Error: standard output could not be written.\n") << command;
    }
}

TEST(Hardening, CutsTheIntervalToPossibleRates) {
    std::ostringstream out, errors;
    ASSERT_EQ(batchCommand({1, 2}, 2, {}, false, out, errors), 0);
    // Two seeds give an interval so wide that its upper end passes 100 %. The lower end is inside
    // the range and stays as computed, and the text says that a cut was made.
    EXPECT_NE(out.str().find("95 % confidence interval 85.29 % to 100.00 % (cut to the range 0 % to 100 %)"),
              std::string::npos)
        << out.str();
}

TEST(Hardening, ReportsItsVersionEverywhere) {
    TempDir dir;
    // The option is taken after a command name too, and show then needs no chromosome.
    for (const char* command : {"--version", "batch --version", "show --version"}) {
        const Outcome outcome = study(dir, command);
        EXPECT_EQ(outcome.status, 0) << command;
        EXPECT_EQ(outcome.out.rfind("gep-study ", 0), 0u) << command;
    }
}

// The same formula in every process: terms by falling degree, whatever order GiNaC keeps.
TEST(Hardening, WritesFormulasForLatexAndSympy) {
    std::ostringstream latex, sympy, errors;
    // The fourth gene is a+(a-a), which is a, so the four terms have falling degrees 4 to 1.
    const std::string polynomial = "***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa";
    ASSERT_EQ(showCommand(polynomial, latex, errors, defaultSettings(), FormulaStyle::latex), 0);
    ASSERT_EQ(showCommand(polynomial, sympy, errors, defaultSettings(), FormulaStyle::sympy), 0);
    EXPECT_NE(latex.str().find("Formula: a^{4}+a^{3}+a^{2}+a\n"), std::string::npos) << latex.str();
    EXPECT_NE(sympy.str().find("Formula: a**4+a**3+a**2+a\n"), std::string::npos) << sympy.str();
    std::ostringstream quotient;
    // a/(a*a) + a*a with two genes that are zero: 1/a + a^2, brought to one quotient.
    ASSERT_EQ(showCommand("/a*aaaaaaaa*aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa", quotient, errors, defaultSettings(),
                          FormulaStyle::latex),
              0);
    EXPECT_NE(quotient.str().find("Formula: \\frac{a^{3}+1}{a}\n"), std::string::npos) << quotient.str();
    // Floor, ceiling and the remainder are kept as they are around their simplified arguments,
    // in each style's own names.
    TempDir dir;
    // One gene with a head of 8 needs a tail of 9 for functions of two arguments, hence the 17
    // symbols below. Gene transposition is set to 0, as a single gene has no other to change
    // places with.
    const std::string settings = "--set chromosome.functions='*+-/%PQFTEL' --set chromosome.head=8 "
                                 "--set chromosome.genes=1 --set operators.gene_transposition=0 ";
    const std::string chromosome = "'PaQL%aTaaaaaaaaaa'";
    // The remainder takes the sign of its first argument, while SymPy's Mod takes that of the
    // second. It is therefore written with absolute values and the sign put back: for -5 and 3,
    // Mod(-5, 3) is 1, but sign(-5)*Mod(5, 3) is -2.
    EXPECT_NE(study(dir, "show --formula sympy " + settings + chromosome).out.find(
                  "Formula: a**sqrt(log((sign(a)*Mod(Abs(a),Abs(ceiling(a))))))\n"),
              std::string::npos);
    EXPECT_NE(study(dir, "show --formula latex " + settings + chromosome).out.find(
                  "Formula: {a}^{\\sqrt{\\ln \\left(\\operatorname{sgn}\\left(a\\right)\\left(\\left|a\\right| \\bmod "
                  "\\left|\\lceil a \\rceil\\right|\\right)\\right)}}\n"),
              std::string::npos);
}

}  // namespace
}  // namespace gep::study

namespace gep::study {
namespace {

// predict from the command line: a run of a batch file gives what its chromosome gives, rows it
// cannot evaluate are marked and counted, and what it cannot use is refused before any output.
TEST(Predict, TakesARunOfABatchAndRefusesWhatItCannotUse) {
    TempDir dir;
    writeFile(dir.path / "data.csv", "a,id\n2.81,1\n0,2\n6,3\n");
    ASSERT_EQ(study(dir, "batch --seeds 5..6 --json b.json").status, 0);
    const nlohmann::json batch = nlohmann::json::parse(readFile(dir.path / "b.json"));
    // The batch holds seeds 5 and 6, so the second record is seed 6; with run 4 it is the run that
    // the next command names.
    const std::string chromosome = batch["records"][1]["runs"][4]["best"]["chromosome"];
    const Outcome fromBatch = study(dir, "predict --batch b.json --seed 6 --run 4 --data data.csv --output p.csv");
    ASSERT_EQ(fromBatch.status, 0) << fromBatch.errors;
    const Outcome direct = study(dir, "predict --data data.csv -- '" + chromosome + "'");
    // One comparison covers two things: the batch leads to the same chromosome, and a file
    // receives the same text as standard output.
    EXPECT_EQ(readFile(dir.path / "p.csv"), direct.out);
    EXPECT_EQ(direct.out.substr(0, direct.out.find('\n')), "a,id,prediction");

    const Outcome failing = study(dir, "predict --data data.csv -- '/a-aaaaaaaa***aaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'");
    EXPECT_EQ(failing.status, 0);
    // a/(a-a) divides by zero on each row. The rows are kept, in order and with their id column,
    // so the output still lines up with the input, and the status stays 0.
    EXPECT_EQ(failing.out, "a,id,prediction\n2.81,1,error\n0,2,error\n6,3,error\n");
    EXPECT_EQ(failing.errors, "3 rows could not be evaluated and are marked 'error'.\n");

    writeFile(dir.path / "ragged.csv", "a,id\n1\n");
    writeFile(dir.path / "twice.csv", "a,id,a\n1,2,3\n");
    writeFile(dir.path / "named.csv", "a,prediction\n1,2\n");
    // The rows without --run, with seed 7 and with run 100 fail on the choice from the batch,
    // which holds seeds 5 and 6 with runs 0 to 99. A column named prediction is refused because
    // the command adds one of that name itself.
    const std::pair<std::string, std::string> refusals[] = {
        {"predict --batch b.json --seed 6 --data data.csv", "the batch holds 100 runs of seed 6; --run chooses one"},
        {"predict --data twice.csv -- '" + chromosome + "'", "the column 'a' is named twice"},
        {"predict --data named.csv -- '" + chromosome + "'", "a column is named prediction"},
        {"predict --batch b.json --seed 7 --run 0 --data data.csv", "holds no seed 7"},
        {"predict --batch b.json --seed 6 --run 100 --data data.csv", "--run is from 0 to 99"},
        {"predict --batch b.json --seed 6 --run 1 --data data.csv --set chromosome.head=6", "the batch's own hold"},
        {"predict --data missing.csv -- '" + chromosome + "'", "does not exist"},
        {"predict --data ragged.csv -- '" + chromosome + "'", "line 2, column 2: the row has 1 cells"},
        {"predict --data data.csv --set fitness.cases=" GEP_SOURCE_DIR "/problems/two-variables.csv -- '" +
             std::string(44, 'x') + "'",
         "no column named 'x'"},
        {"predict --data data.csv -- 'abc'", "Invalid chromosome"},
        {"predict --data data.csv --output /dev/full -- '" + chromosome + "'", "not a regular file"},
    };
    for (const auto& [arguments, message] : refusals) {
        const Outcome refused = study(dir, arguments);
        EXPECT_NE(refused.status, 0) << arguments;
        EXPECT_NE(refused.errors.find(message), std::string::npos) << arguments << ": " << refused.errors;
        // Problems in the data count as well: the ragged row must be found before the header line
        // is written.
        EXPECT_EQ(refused.out, "") << arguments;
    }
}

}  // namespace
}  // namespace gep::study

namespace gep::study {
namespace {

// Columns named by words: the terminals are a, b in column order, and formulas, trees, the data
// identity of a batch and predictions from its runs use the names.
TEST(NamedColumns, AreUsedByFormulasTreesBatchesAndPredictions) {
    TempDir dir;
    writeFile(dir.path / "named.csv", "temp,pressure,rate\n1,2,3\n2,3,8\n3,1,4\n4,4,20\n");
    // The genes are a*b, b, b and a-a, which add up to a*b+2*b. With rate as the target, a is temp
    // and b is pressure.
    const std::string chromosome = "'*abbbbbbbbbbbbbbbbbbbbb+bbbbbbbbb-aaaaaaaaaa'";
    const Outcome shown = study(dir, "show --set fitness.cases=named.csv --tree t.svg -- " + chromosome);
    ASSERT_EQ(shown.status, 0) << shown.errors;
    EXPECT_NE(shown.out.find("Gene 0: temp*pressure\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Formula: temp*pressure+2*pressure\n"), std::string::npos) << shown.out;
    EXPECT_NE(readFile(dir.path / "t.svg").find(">pressure<"), std::string::npos);
    // LaTeX would set a bare word as a product of italic letters, so names of several letters are
    // wrapped in \mathrm.
    EXPECT_NE(study(dir, "show --formula latex --set fitness.cases=named.csv -- " + chromosome)
                  .out.find("Formula: \\mathrm{temp} \\mathrm{pressure}+2 \\mathrm{pressure}\n"),
              std::string::npos);
    // Another target column, by name.
    EXPECT_NE(study(dir, "show --set fitness.cases=named.csv --set fitness.target=temp -- " + chromosome)
                  .out.find("Formula: pressure*rate+2*rate\n"),
              std::string::npos);
    // The second run of seed 2 is predicted below, so the batch needs at least two runs; three
    // keep it short.
    ASSERT_EQ(study(dir, "batch --seeds 1..2 --set fitness.cases=named.csv --set experiment.runs=3 --json n.json").status,
              0);
    const nlohmann::json batch = nlohmann::json::parse(readFile(dir.path / "n.json"));
    // Only the columns that serve as terminals are recorded, in the order of a and b; the target
    // is not among them.
    EXPECT_EQ(batch["data"]["names"], nlohmann::json::array({"temp", "pressure"}));
    const Outcome predicted = study(dir, "predict --batch n.json --seed 2 --run 1 --data named.csv");
    ASSERT_EQ(predicted.status, 0) << predicted.errors;
    // The data still hold the target column, which is no input to the formula and is passed
    // through with the others.
    EXPECT_EQ(predicted.out.substr(0, predicted.out.find('\n')), "temp,pressure,rate,prediction");
    ASSERT_EQ(study(dir, "merge n.json --json m.json").status, 0);
}

}  // namespace
}  // namespace gep::study
