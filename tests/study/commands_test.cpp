/*
 * Tests the commands and the functions beneath them: a single run, the trace, seed parsing,
 * batches and their merging, predictions and the runs table. Seed 777 links several of them, since
 * its stored results and trace serve as the reference for the output. Batches are written as JSON,
 * merged from those files and compared with one batch over the whole range, leaving the provenance
 * out. Predictions are held against the engine's own evaluation, and the figures of the runs table
 * against values worked by hand.
 */
#include "study/commands/commands.hpp"
#include "study/commands/tasks.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "experiment/run_driver.hpp"
#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"
#include "study/formats/runs_table.hpp"
#include "study/io/config_file.hpp"
#include "study/formats/trace.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;

const std::filesystem::path seed777 = std::filesystem::path(GEP_REFERENCE_DIR) / "seed-777";

// Asks for the JSON file alone and leaves the other outputs, such as the chart, at their defaults.
SummaryOutputs jsonTo(const std::string& file) {
    SummaryOutputs outputs;
    outputs.json = file;
    return outputs;
}

// A JSON output without the provenance, which names the command that wrote it.
nlohmann::json withoutProvenance(const std::filesystem::path& file) {
    nlohmann::json json = nlohmann::json::parse(readFile(file));
    json.erase("provenance");
    return json;
}

TEST(RunCommand, WritesTheResultsFileOfTheConsoleProgram) {
    TempDir dir;
    std::ostringstream out, errors;
    EXPECT_EQ(runCommand(777, dir.file("yes.txt"), 'y', out, errors), 0);
    EXPECT_EQ(readFile(dir.path / "yes.txt"), readFile(seed777 / "results.txt"));

    // The answer no ends with status 1 and still writes a file, which has to equal the one the
    // console program writes when "n" is typed.
    std::ostringstream declinedOut;
    EXPECT_EQ(runCommand(777, dir.file("no.txt"), 'N', declinedOut, errors), 1);
    const auto console = gep::testing::runWithInput(777, dir.file("typed.txt") + "\nn\n");
    EXPECT_EQ(readFile(dir.path / "no.txt"), readFile(dir.path / "typed.txt"));
    EXPECT_EQ(declinedOut.str(), "Run N: 0\n");
    EXPECT_EQ(errors.str(), "");
}

TEST(Trace, AgreesWithTheReferenceTraceAndTheSuccessCount) {
    std::ostringstream out;
    writeTrace(777, TraceFormat::csv, out);
    std::istringstream lines(out.str());
    std::istringstream reference(readFile(seed777 / "trace.txt"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "record,run,generation,best_fitness,average_fitness,valid,best_chromosome,formula,first_success");
    std::int32_t passes = 0, runs = 0, successes = 0;
    while (std::getline(lines, line)) {
        // A plain split at commas is enough, because formulas over the default operators contain
        // none.
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        if (fields[0] == "run") {
            ++runs;
            // std::getline yields no field after a final comma, so a run without a first success
            // has 8 fields, not 9. The size is therefore tested before field 8 is read.
            successes += fields.size() == 9 && !fields[8].empty() ? 1 : 0;
            continue;
        }
        ++passes;
        // Each pass takes exactly one line of the reference, so the two files advance together and
        // "run" rows, skipped above, use none.
        std::string expected;
        std::getline(reference, expected);
        std::istringstream parts(expected);
        std::string run, generation, best, index, average, chromosome;
        // The reference has an index column that the trace lacks. It is read only to reach the
        // columns behind it.
        parts >> run >> generation >> best >> index >> average >> chromosome;
        // The numbers are compared as text, so their printed form has to agree as well as their
        // value.
        ASSERT_EQ(fields[1] + " " + fields[2] + " " + fields[3] + " " + fields[4] + " " + fields[6],
                  run + " " + generation + " " + best + " " + average + " " + chromosome);
    }
    EXPECT_EQ(runs, 100);
    EXPECT_EQ(successes, 97);  // the reference success rate of this seed is 0.97
    // The next reference line has to be the closing one, which shows that the trace did not leave
    // out passes at its end.
    std::string rest;
    std::getline(reference, rest);
    EXPECT_EQ(rest.rfind("end ", 0), 0u);
    EXPECT_GT(passes, 4000);
}

TEST(Trace, WritesJsonLines) {
    std::ostringstream out;
    writeTrace(777, TraceFormat::jsonl, out);
    std::istringstream lines(out.str());
    std::string line;
    std::getline(lines, line);
    const auto provenance = nlohmann::json::parse(line);
    EXPECT_EQ(provenance["record"], "provenance");
    EXPECT_EQ(provenance["seed"], 777);
    EXPECT_EQ(provenance["config"], configToml(defaultSettings()));
    std::getline(lines, line);
    const auto first = nlohmann::json::parse(line);
    EXPECT_EQ(first["record"], "pass");
    EXPECT_EQ(first["best_fitness"], 234);
    EXPECT_EQ(first["average_fitness"], 19.566666666666666);
    EXPECT_EQ(first["best_chromosome"], "/-/+aaaaaaa*+**-aaaaaa*-*+aaaaaaa--/-/aaaaaa");
    // The genes are a, a^4, a^3 and -2 in that order. The first, for example, is ((a+a)-a)/(a/a) =
    // a, and the formula lists their sum by falling power.
    EXPECT_EQ(first["formula"], "a^4+a^3+a-2");
}

TEST(Seeds, AreDecimalDigitsOnly) {
    EXPECT_EQ(parseSeedRange("3..7"), (SeedRange{3, 7}));
    // 4294967295 is the largest 32-bit number, so both ends of the seed range are accepted here
    // and the number after it is refused below.
    EXPECT_EQ(parseSeedRange("0..4294967295"), (SeedRange{0, 4294967295u}));
    EXPECT_EQ(parseSeedRange("5"), (SeedRange{5, 5}));
    // A leading zero does not mean octal: 010 is ten.
    EXPECT_EQ(parseSeedRange("010..011"), (SeedRange{10, 11}));
    EXPECT_EQ(parseSeed("010"), 10u);
    // Descending or open ranges, signs, spaces, hexadecimal and values beyond 32 bits are refused,
    // not trimmed or wrapped around.
    for (const char* bad : {"7..3", "3..", "..7", "-1..3", "3..4294967296", "a..b", "3...7", "", "0x10", " 5", "+5"}) {
        EXPECT_FALSE(parseSeedRange(bad)) << bad;
    }
    for (const char* bad : {"", "0x10", "4294967296", "-1", "1e3", "12345678901"}) EXPECT_FALSE(parseSeed(bad)) << bad;
}

// The records of seeds 40 to 43 under `jobs` threads, in seed order.
std::vector<SeedRecord> recordsOf(unsigned jobs) {
    // The second number of each task is its seed.
    const std::vector<Task> tasks = {{0, 40}, {0, 41}, {0, 42}, {0, 43}};
    std::vector<SeedRecord> records(tasks.size());
    std::uint64_t reported = 0;
    EXPECT_TRUE(runTasks(
        tasks, {&defaultSettings()}, jobs,
        [&](std::size_t index, SeedRecord&& record) {
            // Tasks may finish in any order under several threads, so a record is placed by its
            // task index and not appended.
            records[index] = std::move(record);
            return true;
        },
        [&](std::uint64_t done) { reported = done; }));
    EXPECT_EQ(reported, tasks.size()) << "the last progress report counts every task";
    return records;
}

TEST(Batch, GivesTheSameRecordsForAnyNumberOfJobs) {
    const auto one = recordsOf(1);
    const auto two = recordsOf(2);
    EXPECT_EQ(one, two);
    ASSERT_EQ(one.size(), 4u);
    // Index 2 is seed 42, so a record from the task runner also equals the seed run on its own.
    EXPECT_EQ(one[2], runSeed(42));
    EXPECT_EQ(summarize(one, 30, 50), summarize(two, 30, 50));
}

TEST(Batch, RecordsWhatTheExperimentReports) {
    const SeedRecord record = runSeed(777);
    // The same 97 successes as in the trace of this seed, counted here from the record.
    EXPECT_EQ(record.successCount(), 97);
    EXPECT_EQ(record.runs.size(), 100u);
    EXPECT_EQ(record.runsReaching[0], 100);
}

TEST(Merge, OfTwoHalvesIsTheBatchOfTheWhole) {
    TempDir dir;
    std::ostringstream out, errors;
    ASSERT_EQ(batchCommand({100, 102}, 2, jsonTo(dir.file("a.json")), false, out, errors), 0);
    ASSERT_EQ(batchCommand({103, 104}, 2, jsonTo(dir.file("b.json")), false, out, errors), 0);
    std::ostringstream whole, merged;
    ASSERT_EQ(batchCommand({100, 104}, 1, jsonTo(dir.file("whole.json")), false, whole, errors), 0);
    // The files are given in the wrong order on purpose: the merged batch has to be in seed order
    // whatever the order of the arguments. The halves ran with two jobs and the whole with one,
    // which must not show either.
    ASSERT_EQ(mergeCommand({dir.file("b.json"), dir.file("a.json")}, jsonTo(dir.file("merged.json")), merged, errors),
              0);
    EXPECT_EQ(merged.str(), whole.str());
    EXPECT_EQ(withoutProvenance(dir.path / "merged.json"), withoutProvenance(dir.path / "whole.json"));
    EXPECT_EQ(errors.str(), "");
}

TEST(Merge, RefusesOverlappingRangesAndFilesThatAreNotBatches) {
    TempDir dir;
    std::ostringstream out, errors;
    // Both batches contain seed 2, which a merge would count twice.
    ASSERT_EQ(batchCommand({1, 2}, 2, jsonTo(dir.file("a.json")), false, out, errors), 0);
    ASSERT_EQ(batchCommand({2, 3}, 2, jsonTo(dir.file("b.json")), false, out, errors), 0);
    gep::testing::writeFile(dir.path / "c.json", "{\"format\": \"something else\"}");
    gep::testing::writeFile(dir.path / "d.json", "not json");

    // Each case pairs the files with the full message. The second gives one file twice, which
    // overlaps at its first seed. The others are JSON of another format, text that is not JSON, a
    // missing file and a folder.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{dir.file("a.json"), dir.file("b.json")},
         "Error: " + dir.file("b.json") + " is not a batch file of gep-study (seed 2 is also in " + dir.file("a.json") +
             ").\n"},
        {{dir.file("a.json"), dir.file("a.json")},
         "Error: " + dir.file("a.json") + " is not a batch file of gep-study (seed 1 is also in " + dir.file("a.json") +
             ").\n"},
        {{dir.file("c.json")}, "Error: " + dir.file("c.json") + " is not a batch file of gep-study (unknown format).\n"},
        {{dir.file("d.json")}, "Error: " + dir.file("d.json") + " is not JSON.\n"},
        {{dir.file("missing.json")}, "Error: cannot read " + dir.file("missing.json") + ": it does not exist.\n"},
        {{dir.path.string()}, "Error: cannot read " + dir.path.string() + ": it is a folder.\n"},
    };
    for (const auto& [files, message] : cases) {
        std::ostringstream mergedOut, mergeErrors;
        EXPECT_EQ(mergeCommand(files, {}, mergedOut, mergeErrors), exitInvalidInput);
        EXPECT_EQ(mergeErrors.str(), message);
        // A refused merge prints nothing on standard output, so a pipe does not receive half a
        // summary.
        EXPECT_EQ(mergedOut.str(), "");
    }
}

TEST(Batch, DrawsItsChartWithGnuplot) {
    TempDir dir;
    std::ostringstream out, errors;
    SummaryOutputs outputs;
    outputs.chart = dir.file("chart.svg");
    ASSERT_EQ(batchCommand({5, 6}, 2, outputs, false, out, errors), 0) << errors.str();
    const std::string svg = readFile(dir.path / "chart.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("Cumulative probability of success"), std::string::npos);
}

}  // namespace
}  // namespace gep::study

namespace gep::study {
namespace {

// Predictions are the engine's own values to the last bit: each row against an experiment whose
// only case is that row, scored as a generation is, including the rows it cannot evaluate.
TEST(Predict, GivesTheEnginesValueOnEveryRowAndMarksFailures) {
    // The genes are linked by subtraction, so their order matters and a mistake in linking would
    // change the values.
    ExperimentConfig config;
    config.functions = "*+-/%PQFTELSC";
    config.linking = "-";
    const std::string text = "y,x,z\n1,2,0\n-3,0.5,1\n0,0,2\n4,-1.25,3\n7,3,4\n-0.5,9,5\n2,2,6\n1e3,-7,7\n";
    // The column z is no variable of the model and y stands before x, so columns have to be found
    // by name. The zeros, negative numbers and large values make functions such as division fail
    // on some rows.
    const DataTable data = parseTable(text, "data.csv", "--data");
    // The values follow the variable names: x = 2 and y = 1, the first row of the table.
    config.cases = {"xy", {2, 1}, {0}};
    const Settings settings = testing::settingsOf(config);
    // The sequence of this generator is fixed by the C++ standard, and taking remainders instead
    // of a library distribution keeps the chromosomes the same everywhere.
    std::mt19937 random(7);
    const std::string heads = "*+-/%PQFTELSCxy";
    std::int64_t marked = 0;
    for (int k = 0; k < 40; ++k) {
        std::string chromosome;
        for (int gene = 0; gene < settings.genes; ++gene) {
            for (int position = 0; position < settings.head; ++position) chromosome += heads[random() % heads.size()];
            // The tail holds variables only, so every function in the head finds its arguments
            // within the gene.
            for (int position = 0; position < settings.tail; ++position) chromosome += "xy"[random() % 2];
        }
        std::int64_t failures = 0;
        const std::vector<SymbolCode> codes = chromosomeRow(settings, chromosome);
        const std::string csv = predictionsCsv(settings, codes, data, failures);
        std::istringstream lines(csv);
        std::string line;
        std::getline(lines, line);
        // The input columns are kept in their order, including the unused z, and the prediction is
        // added as the last.
        EXPECT_EQ(line, "y,x,z,prediction");
        for (std::size_t row = 0; row < data.rows(); ++row) {
            ASSERT_TRUE(std::getline(lines, line));
            // The prediction is what follows the last comma.
            const std::string prediction = line.substr(line.rfind(',') + 1);
            ExperimentConfig one = config;
            // Each row of the table has three values, y, x and z, so x is at row * 3 + 1 and y at
            // row * 3. In row 1 these are indices 4 and 3, the values 0.5 and -3.
            one.cases = {"xy", {data.values[row * 3 + 1], data.values[row * 3]}, {0}};
            const Settings oneRow = testing::settingsOf(one);
            auto state = std::make_unique<ExperimentState>(oneRow);
            // The codes were made under the other settings. They stay valid here because only the
            // case values differ, not the functions or variables.
            scoreChromosome(oneRow, *state, codes);
            // Where the engine rejects the individual there is no value to compare, and the table
            // has to say "error" in that row.
            if (state->evaluation.status[0] != IndividualStatus::valid) {
                EXPECT_EQ(prediction, "error") << chromosome << " row " << row;
                ++marked;
                continue;
            }
            const double value = std::strtod(prediction.c_str(), nullptr);
            // Comparing bytes instead of using == also tells -0 from 0, and it holds only if the
            // printed number has enough digits to be read back exactly.
            EXPECT_EQ(std::memcmp(&value, &state->evaluation.caseSums[0], sizeof value), 0)
                << chromosome << " row " << row << ": " << prediction;
        }
    }
    // Without a failing row the "error" branch above would pass untested.
    EXPECT_GT(marked, 0) << "some rows should fail";
    std::int64_t failures = 0;
    // The chromosome uses x alone, but y is a variable of the settings too, and a table without
    // that column is refused.
    EXPECT_THROW(predictionsCsv(settings, chromosomeRow(settings, std::string(static_cast<std::size_t>(settings.chromosomeLength), 'x')),
                                parseTable("x,w\n1,2\n", "d.csv", "--data"), failures),
                 ConfigError);
}

}  // namespace
}  // namespace gep::study

namespace gep::study {
namespace {

// The runs table: a row per run with the fit of its best individual on the cases, worked by hand
// for 2a against targets 2, 4, 7 at a = 1, 2, 3 and held-out targets 8, 11 at a = 4, 5; a formula
// with a comma is quoted.
TEST(RunsTable, GivesEachRunsFitAndQuotesWhatNeedsIt) {
    ExperimentConfig config;
    config.cases = {"a", {1, 2, 3}, {2, 4, 7}};
    config.testCasesFile = "held-out.csv";
    config.testCases = {"a", {4, 5}, {8, 11}};
    config.functions = "*+-/P";
    const Settings settings = testing::settingsOf(config);
    SeedRecord record;
    record.seed = 9;
    RunRecord fits;
    fits.firstSuccess = std::nullopt;
    fits.bestFitness = 298;
    fits.bestGeneration = 4;
    // Gene 0 is a+a and the other three are a-a = 0, so the model is 2a. Each gene expresses 3
    // nodes, which gives the size 12 in the row below.
    fits.bestCodes = chromosomeRow(settings, "+aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa");
    fits.bestFormula = "2*a";
    RunRecord failing = fits;
    // Gene 0 expresses 5 nodes and the others 3 each, 14 in all. The formula is set by hand to one
    // with a comma and is not derived from these codes.
    failing.bestCodes = chromosomeRow(settings, "/a-aaaaaaaaPaaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa");
    failing.bestFormula = "pow(a,a)";
    record.runs = {fits, failing};
    EXPECT_EQ(runsCsvHeader({"chromosome.head"}),
              "chromosome.head,seed,run,first_success,best_fitness,best_generation,train_rmse,train_mae,train_r2,"
              "train_max_error,test_rmse,test_mae,test_r2,test_max_error,size,chromosome,formula\n");
    const std::string rows = runsCsvRows({"5"}, {record}, settings);
    const auto metrics = fitMetrics(settings, fits.bestCodes, settings.trainingCases);
    ASSERT_TRUE(metrics);
    // The predictions 2, 4, 6 miss the targets 2, 4, 7 by 0, 0 and 1, so the mean squared error is
    // 1/3.
    EXPECT_DOUBLE_EQ(metrics->rmse, std::sqrt(1.0 / 3));
    EXPECT_DOUBLE_EQ(metrics->mae, 1.0 / 3);
    // The targets have the mean 13/3 and the squared deviations 69 - 169/3 = 38/3; the squared
    // error is 1.
    EXPECT_DOUBLE_EQ(*metrics->r2, 1 - 1 / (38.0 / 3));
    EXPECT_EQ(metrics->maxError, 1);
    const auto test = fitMetrics(settings, fits.bestCodes, settings.testCases);
    ASSERT_TRUE(test);
    // The held-out predictions are 8 and 10 against 8 and 11. The mean squared error is 1/2, and
    // the squared deviations from the mean 9.5 add up to 4.5.
    EXPECT_DOUBLE_EQ(test->rmse, std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(*test->r2, 1 - 1 / 4.5);
    // The field after run 0 is empty because the run has no first success. The chromosome starts
    // with "+", so it gets an apostrophe and quotes, while 2*a needs neither.
    EXPECT_EQ(rows.substr(0, rows.find('\n')),
              "5,9,0,,298,4," + shortestNumber(metrics->rmse) + "," + shortestNumber(metrics->mae) + "," +
                  shortestNumber(*metrics->r2) + ",1," + shortestNumber(test->rmse) + ",0.5," +
                  shortestNumber(*test->r2) + ",1,12,\"'+aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa\",2*a");
    // a / (a - a) fails on every case: no fit (14 nodes expressed), and the formula's comma quoted.
    EXPECT_EQ(rows.substr(rows.find('\n') + 1),
              "5,9,1,,298,4,,,,,,,,,14,/a-aaaaaaaaPaaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa,\"pow(a,a)\"\n");
    // A text a spreadsheet would run as a formula is kept text; numbers stay numbers.
    const std::string cells = runsCsvRows({"-1.5", "=cmd|' /C calc'!A0", "@SUM(1)", "-x"}, {record}, settings);
    // The leading sign alone does not decide: -1.5 reads as a number and is left as it is, while
    // -x does not and gets the apostrophe.
    EXPECT_EQ(cells.substr(0, 48), "-1.5,\"'=cmd|' /C calc'!A0\",\"'@SUM(1)\",\"'-x\",9,0,");
    // The header follows the same rule, and signed numbers, infinity and exponents all count as
    // numbers.
    EXPECT_EQ(runsCsvHeader({"+2", "-inf", "1e-3"}).substr(0, 14), "+2,-inf,1e-3,s");
}

}  // namespace
}  // namespace gep::study
