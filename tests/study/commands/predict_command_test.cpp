#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text.hpp"
#include "experiment/run_driver.hpp"
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/tasks.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/runs_table.hpp"
#include "study/formats/trace.hpp"
#include "study/io/config_file.hpp"
#include "study/io/output.hpp"
#include "study/render/chart.hpp"
#include "study/render/formula.hpp"
#include "study/study_runner.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

// predict from the command line: a run of a batch file gives what its chromosome gives, rows it
// cannot evaluate are marked and counted, and what it cannot use is refused before any output.
TEST(Predict, TakesARunOfABatchAndRefusesWhatItCannotUse) {
    TempDir dir;
    writeFile(dir.path / "data.csv", "a,id\n2.81,1\n0,2\n6,3\n");
    ASSERT_EQ(study(dir, "batch --seeds 5..6 --json b.json").status, 0);
    const nlohmann::json batch = nlohmann::json::parse(readFile(dir.path / "b.json"));
    const std::string chromosome = batch["records"][1]["runs"][4]["best"]["chromosome"];
    const Outcome fromBatch = study(dir, "predict --batch b.json --seed 6 --run 4 --data data.csv --output p.csv");
    ASSERT_EQ(fromBatch.status, 0) << fromBatch.errors;
    const Outcome direct = study(dir, "predict --data data.csv -- '" + chromosome + "'");
    EXPECT_EQ(readFile(dir.path / "p.csv"), direct.out);
    EXPECT_EQ(direct.out.substr(0, direct.out.find('\n')), "a,id,prediction");

    const Outcome failing = study(dir, "predict --data data.csv -- '/a-aaaaaaaa***aaaaaaaa*aaaaaaaaaa+a-aaaaaaaa'");
    EXPECT_EQ(failing.status, 0);
    EXPECT_EQ(failing.out, "a,id,prediction\n2.81,1,error\n0,2,error\n6,3,error\n");
    EXPECT_EQ(failing.errors, "3 rows could not be evaluated and are marked 'error'.\n");

    writeFile(dir.path / "ragged.csv", "a,id\n1\n");
    writeFile(dir.path / "twice.csv", "a,id,a\n1,2,3\n");
    writeFile(dir.path / "named.csv", "a,prediction\n1,2\n");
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
        EXPECT_EQ(refused.out, "") << arguments;
    }
}

// Under linear scaling every output gives the prediction a + b x the expression: 3x^2 + 2 is
// found as x*x scaled (a and b exact on these cases), in the batch's formula, the results file,
// show, the tree and predict. A batch keeps each best's a and b, so that predict needs no data;
// from a file without them (older ones), it needs the data they are fitted on again, and with the
// data an a or b changed by hand is refused.
TEST(Predict, ScalesLinearlyInEveryOutput) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", "x,y\n0,2\n1,5\n2,14\n3,29\n");
    writeFile(dir.path / "data.csv", "x\n0.5\n-1\n");
    writeFile(dir.path / "c.toml",
              "[experiment]\nruns = 3\ngenerations = 30\n[chromosome]\ngenes = 1\nhead = 2\nfunctions = \"*\"\n"
              "[fitness]\ncases = \"cases.csv\"\nmeasure = \"rmse\"\nlinear_scaling = true\n[operators]\n"
              "gene_transposition = 0\ngene_recombination_pairs = 0\nroot_transposition = 0\n"
              "insertion_transposition = 0\n");
    ASSERT_EQ(study(dir, "batch --config c.toml --seeds 1 --json b.json").status, 0);
    const nlohmann::json best = nlohmann::json::parse(readFile(dir.path / "b.json"))["records"][0]["runs"][0]["best"];
    EXPECT_EQ(best["chromosome"], "*xxxx");
    EXPECT_EQ(best["formula"], "3*x^2+2");
    EXPECT_EQ(best["fitness"], 400);
    EXPECT_EQ(best["scaling"], nlohmann::json::parse("[2.0, 3.0]"));

    ASSERT_EQ(study(dir, "run --config c.toml --seed 1 --answer n --results r.txt").status, 1);
    EXPECT_NE(readFile(dir.path / "r.txt").find("\nxx\n\nLinear scaling: a = 2, b = 3\n"), std::string::npos);
    const Outcome shown = study(dir, "show --config c.toml --tree t.svg -- '*xxxx'");
    EXPECT_NE(shown.out.find("Formula: 3*x^2+2\nFitness: 400"), std::string::npos) << shown.out;
    EXPECT_NE(readFile(dir.path / "t.svg").find("linear scaling"), std::string::npos);

    const std::string predictions = "x,prediction\n0.5,2.75\n-1,5\n";
    EXPECT_EQ(study(dir, "predict --config c.toml --data data.csv -- '*xxxx'").out, predictions);
    EXPECT_EQ(study(dir, "predict --batch b.json --seed 1 --run 0 --data data.csv").out, predictions);
    nlohmann::json older = nlohmann::json::parse(readFile(dir.path / "b.json"));
    nlohmann::json edited = older;
    // As the format before formulas in decimals wrote it.
    older["format"] = "gep-study batch 3";
    for (auto& run : older["records"][0]["runs"]) {
        run["best"].erase("scaling");
        run["best"]["formula"] = "2+3*(x^2)";
    }
    writeFile(dir.path / "older.json", older.dump());
    // Changed with its formula, so that only scoring the chromosome again tells.
    edited["records"][0]["runs"][0]["best"]["scaling"][0] = 2.5;
    edited["records"][0]["runs"][0]["best"]["formula"] = "3*x^2+2.5";
    writeFile(dir.path / "edited.json", edited.dump());
    const Outcome changed = study(dir, "merge edited.json");
    EXPECT_EQ(changed.status, exitInvalidInput);
    EXPECT_NE(changed.errors.find("is scaled by a = 2, b = 3 on the data, not the recorded a = 2.5, b = 3"), std::string::npos)
        << changed.errors;

    std::filesystem::rename(dir.path / "cases.csv", dir.path / "moved.csv");
    EXPECT_EQ(study(dir, "predict --batch b.json --seed 1 --run 0 --data data.csv").out, predictions);
    const Outcome refused = study(dir, "predict --batch older.json --seed 1 --run 0 --data data.csv");
    EXPECT_EQ(refused.status, exitInvalidInput);
    EXPECT_NE(refused.errors.find("under linear scaling a prediction needs the training data"), std::string::npos);
    // Merged without the data, the formulas are checked with the kept a and b, or apart from a
    // and b where a file has none.
    for (const char* file : {"b.json", "older.json"}) {
        const Outcome merged = study(dir, std::string("merge ") + file);
        EXPECT_EQ(merged.status, 0) << file << ": " << merged.errors;
    }
}

// With constants fitted by least squares, chromosomes carry any finite constants: 3.14159 x^2 + 1.7
// is found to within 0.01 on every case, and the batch's chromosome text gives the same
// predictions, fitness and formula in predict, show and merge.
TEST(Predict, CarriesFittedConstantsThroughEveryOutput) {
    TempDir dir;
    std::string cases = "x,y\n";
    for (int k = 0; k <= 8; ++k) {
        const double x = -2 + 0.5 * k;
        cases += shortestNumber(x) + "," + shortestNumber(3.14159 * x * x + 1.7) + "\n";
    }
    writeFile(dir.path / "cases.csv", cases);
    writeFile(dir.path / "data.csv", "x\n0.25\n-3\n");
    writeFile(dir.path / "c.toml",
              "[experiment]\nruns = 4\ngenerations = 30\npopulation = 50\n[chromosome]\ngenes = 2\nhead = 4\n"
              "functions = \"+-*\"\n[constants]\ncount = 2\nlow = -1\nhigh = 1\nstep = 0.5\noptimise = \"lm\"\n"
              "[fitness]\ncases = \"cases.csv\"\nmeasure = \"rmse\"\nabsolute_error = 0.01\n");
    ASSERT_EQ(study(dir, "batch --config c.toml --seeds 3 --json b.json").status, 0);
    const nlohmann::json runs = nlohmann::json::parse(readFile(dir.path / "b.json"))["records"][0]["runs"];
    std::int32_t solved = -1;
    for (std::size_t run = 0; run < runs.size() && solved < 0; ++run) {
        if (!runs[run]["first_success"].is_null()) solved = static_cast<std::int32_t>(run);
    }
    ASSERT_GE(solved, 0) << runs.dump();
    const nlohmann::json best = runs[static_cast<std::size_t>(solved)]["best"];
    const std::string chromosome = best["chromosome"];
    const std::string fromBatch =
        study(dir, "predict --batch b.json --seed 3 --run " + std::to_string(solved) + " --data data.csv").out;
    EXPECT_EQ(study(dir, "predict --config c.toml --data data.csv -- '" + chromosome + "'").out, fromBatch);
    std::istringstream lines(fromBatch);
    std::string line;
    std::getline(lines, line);
    for (const double x : {0.25, -3.0}) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_NEAR(std::strtod(line.substr(line.find(',') + 1).c_str(), nullptr), 3.14159 * x * x + 1.7, 0.02) << line;
    }
    const Outcome shown = study(dir, "show --config c.toml -- '" + chromosome + "'");
    EXPECT_NE(shown.out.find("Formula: " + best["formula"].get<std::string>() + "\nFitness: " +
                             std::to_string(best["fitness"].get<std::int64_t>())),
              std::string::npos)
        << shown.out;
    const Outcome merged = study(dir, "merge b.json");
    EXPECT_EQ(merged.status, 0) << merged.errors;
}

// Data of more variables than letters: every output stays UTF-8 and reads back, the variables
// beyond z written as Ā, ā, ... in chromosomes, level lines and the results file.
TEST(Predict, CarriesDataOfManyVariablesThroughEveryOutput) {
    TempDir dir;
    constexpr int variables = 40;
    std::string cases, data;
    for (int v = 0; v < variables; ++v) cases += "x" + std::to_string(v) + ",";
    data = cases.substr(0, cases.size() - 1) + "\n";
    cases += "y\n";
    std::mt19937 random(11);
    for (int row = 0; row < 30; ++row) {
        std::vector<double> x(variables);
        for (double& value : x) value = static_cast<double>(random() % 200) / 10 - 10;
        for (double value : x) cases += shortestNumber(value) + ",";
        cases += shortestNumber(x[31] * x[31] + 2 * x[5]) + "\n";
        if (row < 3) {
            for (int v = 0; v < variables; ++v) data += shortestNumber(x[static_cast<std::size_t>(v)]) + (v + 1 < variables ? "," : "\n");
        }
    }
    writeFile(dir.path / "cases.csv", cases);
    writeFile(dir.path / "data.csv", data);
    const std::string settings = "--preset regression --set fitness.cases=cases.csv --set experiment.runs=3 "
                                 "--set experiment.generations=10 --set experiment.population=60";
    const Outcome batch = study(dir, "batch " + settings + " --seeds 1..2 --json b.json --runs-csv runs.csv --pareto p.csv");
    ASSERT_EQ(batch.status, 0) << batch.errors;
    const nlohmann::json json = nlohmann::json::parse(readFile(dir.path / "b.json"));
    EXPECT_EQ(utf8Characters(json["data"]["variables"].get<std::string>()).size(), 40u);
    EXPECT_EQ(json["data"]["variables"].get<std::string>().substr(26, 4), "\u0100\u0101");
    const nlohmann::json best = json["records"][0]["runs"][0]["best"];
    const std::string chromosome = best["chromosome"];
    const Outcome shown = study(dir, "show " + settings + " -- '" + chromosome + "'");
    ASSERT_EQ(shown.status, 0) << shown.errors;
    EXPECT_NE(shown.out.find("Formula: " + best["formula"].get<std::string>()), std::string::npos) << shown.out;
    EXPECT_EQ(study(dir, "predict " + settings + " --data data.csv -- '" + chromosome + "'").out,
              study(dir, "predict --batch b.json --seed 1 --run 0 --data data.csv").out);
    EXPECT_EQ(study(dir, "merge b.json").status, 0);
    ASSERT_EQ(study(dir, "run " + settings + " --seed 4 --results r.txt --answer n").status, 0);
    const std::string results = readFile(dir.path / "r.txt");
    EXPECT_NE(results.find("terminal a b"), std::string::npos);
    EXPECT_NE(results.find("y z \u0100 \u0101"), std::string::npos);
    // Every output is UTF-8: a chromosome's characters are its cells.
    for (const std::string& text : {readFile(dir.path / "runs.csv"), readFile(dir.path / "p.csv"), results, shown.out}) {
        for (std::string_view character : utf8Characters(text)) {
            ASSERT_TRUE(static_cast<unsigned char>(character[0]) < 0x80 || character.size() > 1) << text;
        }
    }
}

// Predictions are the engine's own values to the last bit: each row against an experiment whose
// only case is that row, scored as a generation is, including the rows it cannot evaluate.
TEST(Predict, GivesTheEnginesValueOnEveryRowAndMarksFailures) {
    ExperimentConfig config;
    config.functions = "*+-/%PQFTELSC";
    config.linking = "-";
    const std::string text = "y,x,z\n1,2,0\n-3,0.5,1\n0,0,2\n4,-1.25,3\n7,3,4\n-0.5,9,5\n2,2,6\n1e3,-7,7\n";
    const DataTable data = parseTable(text, "data.csv", "--data");
    config.cases = {U"xy", {2, 1}, {0}};
    const Settings settings = testing::settingsOf(config);
    std::mt19937 random(7);
    const std::string heads = "*+-/%PQFTELSCxy";
    std::int64_t marked = 0;
    for (int k = 0; k < 40; ++k) {
        std::string chromosome;
        for (int gene = 0; gene < settings.genes; ++gene) {
            for (int position = 0; position < settings.head; ++position) chromosome += heads[random() % heads.size()];
            for (int position = 0; position < settings.tail; ++position) chromosome += "xy"[random() % 2];
        }
        std::int64_t failures = 0;
        const Chromosome codes = chromosomeRow(settings, chromosome);
        const std::string csv = predictionsCsv(settings, codes, data, failures);
        std::istringstream lines(csv);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "y,x,z,prediction");
        for (std::size_t row = 0; row < data.rows(); ++row) {
            ASSERT_TRUE(std::getline(lines, line));
            const std::string prediction = line.substr(line.rfind(',') + 1);
            ExperimentConfig one = config;
            one.cases = {U"xy", {data.values[row * 3 + 1], data.values[row * 3]}, {0}};
            const Settings oneRow = testing::settingsOf(one);
            auto state = std::make_unique<ExperimentState>(oneRow);
            scoreChromosome(oneRow, *state, codes);
            if (state->evaluation.status[0] != IndividualStatus::valid) {
                EXPECT_EQ(prediction, "error") << chromosome << " row " << row;
                ++marked;
                continue;
            }
            const double value = std::strtod(prediction.c_str(), nullptr);
            EXPECT_EQ(std::memcmp(&value, &state->evaluation.caseSums[0], sizeof value), 0)
                << chromosome << " row " << row << ": " << prediction;
        }
    }
    EXPECT_GT(marked, 0) << "some rows should fail";
    std::int64_t failures = 0;
    EXPECT_THROW(predictionsCsv(settings, chromosomeRow(settings, std::string(static_cast<std::size_t>(settings.chromosomeLength), 'x')),
                                parseTable("x,w\n1,2\n", "d.csv", "--data"), failures),
                 ConfigError);
}

// A chromosome copied from the runs CSV keeps the ' that guards a text beginning with - (or +)
// in a spreadsheet: predict and show read it as the chromosome itself, as the runs CSV of a batch
// writes it.
TEST(Predict, ReadsAChromosomeWithTheSpreadsheetGuardAsTheChromosome) {
    TempDir dir;
    writeFile(dir.path / "data.csv", "a\n1\n2\n");
    const std::string chromosome = "-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa";
    const Outcome plain = study(dir, "predict --data data.csv -- '" + chromosome + "'");
    ASSERT_EQ(plain.status, 0) << plain.errors;
    const Outcome guarded = study(dir, "predict --data data.csv -- \"'" + chromosome + "\"");
    EXPECT_EQ(guarded.status, 0) << guarded.errors;
    EXPECT_EQ(guarded.out, plain.out);
    std::ostringstream out, errors, guardedOut, guardedErrors;
    ASSERT_EQ(showCommand(chromosome, out, errors), 0);
    EXPECT_EQ(showCommand("'" + chromosome, guardedOut, guardedErrors), 0) << guardedErrors.str();
    EXPECT_EQ(guardedOut.str(), out.str());
    // The text of the runs CSV, as written.
    EXPECT_EQ(withoutSpreadsheetGuard("'+aa"), "+aa");
    EXPECT_EQ(withoutSpreadsheetGuard("'aa"), "'aa");
    EXPECT_EQ(withoutSpreadsheetGuard("-aa"), "-aa");
}

}  // namespace
}  // namespace gep::study
