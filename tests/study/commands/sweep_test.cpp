/*
 * Tests the sweep command, which runs a range of seeds at every combination of the varied
 * settings. Variations are parsed from text, runSweep passes them with a short base configuration
 * to sweepCommand, and the tests compare the captured text, JSON, journal and charts. Where a
 * sweep is repeated with other jobs, from its journal or over several processes, the result has to
 * be equal once the provenance is removed. Two tests start the built program through a shell
 * instead, to see its exit status and output streams.
 */
#include "study/commands/sweep.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/io/config_file.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

// Small enough that a test can run several whole sweeps. The description passed to sweepCommand in
// runSweep repeats these two numbers by hand, so change both together.
ExperimentConfig shortRuns() {
    ExperimentConfig config;
    config.runs = 8;
    config.generations = 20;
    return config;
}

struct SweepOutcome {
    int status = -1;
    std::string out;
    std::string errors;
};

// The options come by value, so a test can alter one field of its own copy between calls and keep
// the rest, such as the journal or the seeds.
SweepOutcome runSweep(const std::vector<Variation>& variations, SweepOptions options) {
    std::ostringstream out, errors;
    SweepOutcome outcome;
    outcome.status = sweepCommand(shortRuns(), "runs 8, generations 20", variations, options, out, errors);
    outcome.out = out.str();
    outcome.errors = errors.str();
    return outcome;
}

// The provenance names the command behind a file, so it may differ between two outputs whose
// results are equal.
nlohmann::json withoutProvenance(const std::string& file) {
    nlohmann::json json = nlohmann::json::parse(readFile(file));
    json.erase("provenance");
    return json;
}

TEST(Variation, ReadsRangesStepsAndLists) {
    EXPECT_EQ(parseVariation("chromosome.head=3..6").values, (std::vector<std::string>{"3", "4", "5", "6"}));
    EXPECT_EQ(parseVariation("experiment.population=10..40:10").values,
              (std::vector<std::string>{"10", "20", "30", "40"}));
    // The values are compared as text: 0.01 plus 0.02 has to come out as "0.03", with no digits of
    // binary rounding behind it.
    EXPECT_EQ(parseVariation("operators.mutation_rate=0.01..0.05:0.02").values,
              (std::vector<std::string>{"0.01", "0.03", "0.05"}));
    EXPECT_EQ(parseVariation("operators.mutation_rate=0.02,0.044,0.1").values,
              (std::vector<std::string>{"0.02", "0.044", "0.1"}));
    // Only ".." and "," divide a variation, so the operator signs in a function set pass through
    // as they are.
    EXPECT_EQ(parseVariation("chromosome.functions=*+-/,*+-/Q").values, (std::vector<std::string>{"*+-/", "*+-/Q"}));
    // The refused forms are a missing or empty value list, a descending range, a step of zero, a
    // bound that is no number, an empty item in the middle or at the end, an unknown key and a
    // word where a number belongs.
    for (const char* bad : {"chromosome.head", "chromosome.head=", "chromosome.head=6..3", "chromosome.head=3..6:0",
                            "chromosome.head=3..x", "chromosome.head=3,,4", "chromosome.head=3,", "colour=1..3",
                            "chromosome.head=three"}) {
        EXPECT_THROW(parseVariation(bad), ConfigError) << bad;
    }
}

// Every point of a 2 x 2 sweep over 3 seeds is the batch of its configuration, record for record,
// and the sweep does not depend on the number of jobs.
TEST(Sweep, EqualsItsBatchesOneByOne) {
    TempDir dir;
    const std::vector<Variation> variations = {parseVariation("chromosome.head=4..5"),
                                               parseVariation("operators.mutation_rate=0.03,0.06")};
    SweepOptions options;
    // Ranges include both ends, so this is seeds 11, 12 and 13.
    options.seeds = {11, 13};
    options.jobs = 2;
    options.json = dir.file("sweep.json");
    const SweepOutcome two = runSweep(variations, options);
    ASSERT_EQ(two.status, 0) << two.errors;
    // Only the number of jobs and the output file change, so a difference below would come from
    // the order in which threads finish.
    options.jobs = 1;
    options.json = dir.file("one.json");
    const SweepOutcome one = runSweep(variations, options);
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(withoutProvenance(dir.file("one.json")), withoutProvenance(dir.file("sweep.json")));

    const nlohmann::json sweep = nlohmann::json::parse(readFile(dir.path / "sweep.json"));
    ASSERT_EQ(sweep["points"].size(), 4u);
    for (std::size_t p = 0; p < 4; ++p) {
        // The entries of "values" stand in the order of the variations: head length first, then
        // mutation rate.
        const auto& point = sweep["points"][p];
        ExperimentConfig config = shortRuns();
        // Numbers stay numbers.
        applySetting(config, "chromosome.head=" + std::to_string(point["values"][0].get<std::int64_t>()));
        // A number dumps as plain digits such as 0.03, while a string would keep its quotes and
        // not be a valid setting.
        applySetting(config, "operators.mutation_rate=" + point["values"][1].dump());
        std::ostringstream out, errors;
        SummaryOutputs outputs;
        outputs.json = dir.file("batch.json");
        // The batch runs the same seeds on one thread and overwrites batch.json at each point, so
        // the file is read back before the next round.
        ASSERT_EQ(batchCommand({11, 13}, 1, outputs, false, out, errors, resolveConfig(config)), 0);
        const nlohmann::json batch = nlohmann::json::parse(readFile(dir.path / "batch.json"));
        EXPECT_EQ(point["records"], batch["records"]) << p;
        EXPECT_EQ(point["summary"], batch["summary"]) << p;
        EXPECT_EQ(point["config"], batch["config"]) << p;
    }
}

// A refused point is listed with its reason and skipped.
TEST(Sweep, ListsRefusedPoints) {
    SweepOptions options;
    // One seed is enough here, since only the listing of the points matters.
    options.seeds = {1, 1};
    const SweepOutcome outcome = runSweep({parseVariation("chromosome.head=2..4")}, options);
    // A refused point does not make the sweep fail: the status stays 0 and the later points still
    // run.
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_NE(outcome.out.find("chromosome.head=2: refused, operators.root_transposition: root transposition needs a "
                               "head of at least 3"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("chromosome.head=4: "), std::string::npos);
}

// An interrupted sweep resumes from its journal to the same result; a journal of another sweep
// is refused.
TEST(Sweep, ResumesFromItsJournal) {
    TempDir dir;
    const std::vector<Variation> variations = {parseVariation("chromosome.head=4..5")};
    SweepOptions options;
    // Two head lengths with seeds 3 to 6 give 8 pairs of point and seed, each with one record in
    // the journal.
    options.seeds = {3, 6};
    options.jobs = 2;
    options.json = dir.file("whole.json");
    options.journal = dir.file("journal.jsonl");
    const SweepOutcome whole = runSweep(variations, options);
    ASSERT_EQ(whole.status, 0) << whole.errors;
    const std::string journal = readFile(dir.path / "journal.jsonl");
    // Keep the header and three records, then half of the fourth.
    std::size_t cut = 0;
    // Each step moves just past the next line break, so after four steps cut is the start of the
    // fourth record.
    for (int line = 0; line < 4; ++line) cut = journal.find('\n', cut) + 1;
    // Cutting in the middle of a line imitates a process that was stopped while writing. The torn
    // record cannot be used, so its pair has to run again together with the four that are gone.
    const std::size_t half = cut + (journal.find('\n', cut) - cut) / 2;
    writeFile(dir.path / "journal.jsonl", journal.substr(0, half));
    options.json = dir.file("resumed.json");
    // The journal option is still set, so this call finds the shortened file and continues from
    // it.
    const SweepOutcome resumed = runSweep(variations, options);
    ASSERT_EQ(resumed.status, 0) << resumed.errors;
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_EQ(withoutProvenance(dir.file("resumed.json")), withoutProvenance(dir.file("whole.json")));
    // Every pair is in the journal once more: 8 records and the header.
    std::size_t lines = 0;
    for (char c : readFile(dir.path / "journal.jsonl")) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 9u);

    // The variations are unchanged and only the seed range grows by one, which is already enough
    // to make it another sweep.
    options.seeds = {3, 7};
    const SweepOutcome other = runSweep(variations, options);
    EXPECT_EQ(other.status, exitInvalidInput);
    EXPECT_NE(other.errors.find("is the journal of another sweep"), std::string::npos);
}

// The charts of a sweep are whole SVG and PDF files: a curve with its error bars for one key, a
// heat map for two.
TEST(Sweep, DrawsItsCurveAndItsHeatMap) {
    TempDir dir;
    SweepOptions options;
    options.seeds = {1, 2};
    options.chart = dir.file("curve.svg");
    ASSERT_EQ(runSweep({parseVariation("chromosome.head=4..6")}, options).status, 0);
    const std::string curve = readFile(dir.path / "curve.svg");
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the file begins with the XML declaration.
    EXPECT_EQ(curve.rfind("<?xml", 0), 0u);
    EXPECT_NE(curve.find("</svg>"), std::string::npos);
    EXPECT_NE(curve.find("Success rate and effort E"), std::string::npos);
    EXPECT_NE(curve.find("head length"), std::string::npos);
    // The file extension picks the format, and the second variation turns the curve into a grid.
    options.chart = dir.file("grid.pdf");
    ASSERT_EQ(runSweep({parseVariation("chromosome.head=4..5"), parseVariation("operators.mutation_rate=0.03,0.06")},
                       options)
                  .status,
              0);
    const std::string grid = readFile(dir.path / "grid.pdf");
    EXPECT_EQ(grid.rfind("%PDF-", 0), 0u);
    // A PDF file ends with this marker, so a file cut short would lack it.
    EXPECT_NE(grid.find("%%EOF"), std::string::npos);
}

// Charts where nothing succeeded, or nothing ran, are still drawn.
TEST(Sweep, DrawsChartsWithoutSuccessOrWithoutAnyPoint) {
    TempDir dir;
    SweepOptions options;
    options.seeds = {1, 1};
    options.chart = dir.file("none.svg");
    EXPECT_EQ(runSweep({parseVariation("experiment.generations=1,2")}, options).status, 0);  // no E anywhere
    options.chart = dir.file("refused.svg");
    // Both head lengths are below the minimum of 3 for root transposition, so no point runs, yet
    // the command succeeds and the chart says why it is empty.
    EXPECT_EQ(runSweep({parseVariation("chromosome.head=1,2")}, options).status, 0);
    EXPECT_NE(readFile(dir.path / "refused.svg").find("Every point of the sweep was refused"), std::string::npos);
    // Each chart option is cleared before the next one is used, so every call draws a single
    // chart.
    options.chart.reset();
    options.distributionChart = dir.file("distributions.svg");
    EXPECT_EQ(runSweep({parseVariation("chromosome.head=1,2")}, options).status, 0);
    EXPECT_NE(readFile(dir.path / "distributions.svg").find("no run ended with a model"), std::string::npos);
    options.distributionChart.reset();
    // With a single gene there is none to exchange places with, so gene transposition is switched
    // off to keep the configuration valid.
    ExperimentConfig oneGene;
    oneGene.genes = 1;
    oneGene.geneTransposition.count = 0;
    oneGene.runs = 3;
    SummaryOutputs outputs;
    outputs.chart = dir.file("batch.svg");
    std::ostringstream out, errors;
    EXPECT_EQ(batchCommand({1, 1}, 1, outputs, false, out, errors, resolveConfig(oneGene)), 0) << errors.str();
    EXPECT_NE(readFile(dir.path / "batch.svg").find("no run succeeded"), std::string::npos);
}

// Bad variations and unknown keys are refused before any work (a sweep of 200,000 seeds would
// otherwise run for hours).
TEST(Sweep, RefusesBadVariationsBeforeAnyWork) {
    TempDir dir;
    for (const char* vary : {"chromosome.head=3..x", "chromosome.colour=1..3", "chromosome.head"}) {
        // The single quotes keep the shell from reading the arguments, and the two streams go to
        // separate files so that each can be checked alone.
        const std::string command = "'" GEP_STUDY_PROGRAM "' sweep --vary '" + std::string(vary) +
                                    "' --seeds 1..200000 > '" + dir.file("out.txt") + "' 2> '" + dir.file("err.txt") +
                                    "'";
        const int status = std::system(command.c_str());
        // The result of std::system is a wait status, from which the exit code has to be
        // extracted.
        EXPECT_EQ(WEXITSTATUS(status), exitInvalidInput) << vary;
        EXPECT_EQ(readFile(dir.path / "out.txt"), "") << vary;
        EXPECT_EQ(readFile(dir.path / "err.txt").rfind("Error: ", 0), 0u) << vary;
    }
}

// A sweep says which points differ: every pair, or each point against a baseline, with their
// p-values adjusted over the comparisons made; and E with its bootstrap interval.
TEST(Sweep, ComparesItsPointsPairwiseOrWithABaseline) {
    TempDir dir;
    // Three head lengths make three pairs: 4 with 5, 4 with 6 and 5 with 6.
    const std::vector<Variation> variations = {parseVariation("chromosome.head=4..6")};
    SweepOptions options;
    options.seeds = {1, 3};
    options.jobs = 2;
    options.json = dir.file("pairs.json");
    const SweepOutcome pairs = runSweep(variations, options);
    ASSERT_EQ(pairs.status, 0) << pairs.errors;
    EXPECT_NE(pairs.out.find("Holm's method over 3 comparisons"), std::string::npos) << pairs.out;
    EXPECT_NE(pairs.out.find("chromosome.head=4 vs chromosome.head=5: "), std::string::npos) << pairs.out;
    EXPECT_NE(pairs.out.find("(95 % bootstrap interval "), std::string::npos) << pairs.out;
    const nlohmann::json json = nlohmann::json::parse(readFile(dir.path / "pairs.json"));
    ASSERT_EQ(json.at("comparisons").at("pairs").size(), 3u);
    for (const auto& pair : json.at("comparisons").at("pairs")) {
        // Holm's method multiplies p-values by the number of comparisons still open, at least 1,
        // so an adjusted value is never below its own p-value.
        EXPECT_GE(pair.at("p_adjusted").get<double>(), pair.at("p").get<double>());
    }
    EXPECT_TRUE(json.at("points").at(0).at("effort_interval_95").contains("low"));

    // The baseline is stored as the index of a point: among the heads 4, 5 and 6, head 5 has index
    // 1. The other two points are then compared with it, which leaves two comparisons.
    options.baseline = baselinePoint(variations, {"chromosome.head=5"});
    EXPECT_EQ(*options.baseline, 1u);
    const SweepOutcome baseline = runSweep(variations, options);
    ASSERT_EQ(baseline.status, 0) << baseline.errors;
    EXPECT_NE(baseline.out.find("over 2 comparisons"), std::string::npos) << baseline.out;
    EXPECT_NE(baseline.out.find("chromosome.head=5 vs chromosome.head=6: "), std::string::npos) << baseline.out;
    // The refused choices are a value outside the sweep, a key that is not varied, a key without a
    // value and no choice at all.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"chromosome.head=9"}, {"chromosome.genes=4"}, {"chromosome.head"}, {}}) {
        EXPECT_THROW(baselinePoint(variations, bad), ConfigError);
    }
    const std::vector<Variation> grid = {parseVariation("chromosome.head=4,5"), parseVariation("chromosome.genes=1..3")};
    // The last variation changes fastest, so head 5 with 3 genes is 1 * 3 + 2 = 5. The choices may
    // be given in another order than the variations.
    EXPECT_EQ(baselinePoint(grid, {"chromosome.genes=3", "chromosome.head=5"}), 5u);
    // A refused point cannot be the baseline.
    options.baseline = 0;
    // Point 0 is head 4 with one gene. The base configuration leaves gene transposition at its
    // default, which one gene cannot satisfy, and without a baseline there is nothing to compare
    // with, so the whole sweep is refused.
    const SweepOutcome refused = runSweep(grid, options);
    EXPECT_EQ(refused.status, exitInvalidInput);
    EXPECT_EQ(refused.errors.rfind("Error: the baseline point is refused: ", 0), 0u) << refused.errors;
}

// Two processes of mpirun give the threaded result, byte for byte (provenance aside, which names
// the same command in both).
TEST(Sweep, GivesTheThreadedResultOverTwoProcesses) {
#ifndef GEP_WITH_MPI
    GTEST_SKIP() << "gep-study is built without MPI (Debian's libopenmpi-dev and openmpi-bin)";
#else
    // A machine without mpirun skips the test instead of failing it.
    if (std::system("command -v mpirun > /dev/null 2>&1") != 0) GTEST_SKIP() << "mpirun is not installed";
    TempDir dir;
    const std::string arguments = "sweep --vary chromosome.head=4..5 --vary operators.mutation_rate=0.03,0.06 "
                                  "--seeds 21..23 --set experiment.runs=6 --set experiment.generations=20";
    const auto run = [&](const std::string& launcher, const std::string& name) {
        // Open MPI refuses to start as root, as in a container, unless both variables are set. An
        // empty launcher runs the program directly, which gives the threaded result.
        const std::string command = "cd '" + dir.path.string() + "' && OMPI_ALLOW_RUN_AS_ROOT=1 "
                                    "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 " + launcher + " '" GEP_STUDY_PROGRAM "' " +
                                    arguments + " --json " + name + ".json > " + name + ".txt 2> " + name + ".err";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(dir.path / (name + ".err"));
    };
    run("", "threads");
    // Oversubscribing allows more processes than the machine has slots, so the test also works on
    // a small machine.
    run("mpirun --oversubscribe -n 2", "processes");
    // Three processes divide the pairs differently from two, and the text still has to be the
    // same.
    run("mpirun --oversubscribe -n 3", "three");
    EXPECT_EQ(readFile(dir.path / "processes.txt"), readFile(dir.path / "threads.txt"));
    EXPECT_EQ(readFile(dir.path / "three.txt"), readFile(dir.path / "threads.txt"));
    nlohmann::json threads = nlohmann::json::parse(readFile(dir.path / "threads.json"));
    nlohmann::json processes = nlohmann::json::parse(readFile(dir.path / "processes.json"));
    threads.erase("provenance");
    processes.erase("provenance");
    EXPECT_EQ(processes, threads);
    // Standard error has to stay empty too, so no process may add messages of its own.
    EXPECT_EQ(readFile(dir.path / "processes.err"), "");
#endif
}

}  // namespace
}  // namespace gep::study
