#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// The records of seeds 40 to 43 under `jobs` threads, in seed order.
std::vector<SeedRecord> recordsOf(unsigned jobs) {
    const std::vector<Task> tasks = {{0, 40}, {0, 41}, {0, 42}, {0, 43}};
    std::vector<SeedRecord> records(tasks.size());
    std::uint64_t reported = 0;
    EXPECT_TRUE(runTasks(
        tasks, {&defaultSettings()}, jobs,
        [&](std::size_t index, SeedRecord&& record) {
            records[index] = std::move(record);
            return true;
        },
        [&](std::uint64_t done) { reported = done; }));
    EXPECT_EQ(reported, tasks.size()) << "the last progress report counts every task";
    return records;
}

TEST(BatchCommand, KeepsEveryRunsBestIndividualInTheBatchFile) {
    TempDir dir;
    const nlohmann::json batch = batchOf(dir, 777, 777);
    const auto& runs = batch["records"][0]["runs"];
    std::int32_t perfect = 0;
    for (const auto& run : runs) {
        const auto& best = run["best"];
        if (best["fitness"] == 1000) {
            ++perfect;
            EXPECT_EQ(best["generation"], run["first_success"]);
        }
        EXPECT_EQ(best["chromosome"].get<std::string>().size(), 44u);
        EXPECT_FALSE(best["formula"].get<std::string>().empty());
    }
    EXPECT_EQ(perfect, 97);
}

// The front of a batch as CSV and in its JSON (only when asked for), the same from merge while
// the data are at hand, refused without them.
TEST(BatchCommand, WritesTheParetoFrontOfItsRunsWhenAsked) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", readFile(std::filesystem::path(GEP_SOURCE_DIR) / "problems" / "sine-square.csv"));
    const std::string settings = " --set fitness.cases=cases.csv --set fitness.measure=rmse --set chromosome.functions=+-*/S"
                                 " --set fitness.test_fraction=0.25 --set experiment.runs=10 --set experiment.generations=4 ";
    ASSERT_EQ(study(dir, "batch --seeds 1..2 --json b.json --pareto p.csv" + settings).status, 0);
    const nlohmann::json batch = nlohmann::json::parse(readFile(dir.path / "b.json"));
    const nlohmann::json& front = batch["pareto"];
    const std::vector<std::string> rows = linesOf(readFile(dir.path / "p.csv"));
    ASSERT_GE(front.size(), 2u);
    ASSERT_EQ(rows.size(), front.size() + 1);
    EXPECT_EQ(rows[0], "size,train_rmse,train_r2,test_rmse,test_r2,formula,chromosome,seed,run");
    for (std::size_t k = 0; k < front.size(); ++k) {
        const nlohmann::json& point = front[k];
        if (k > 0) {
            EXPECT_GT(point["complexity"], front[k - 1]["complexity"]);
            EXPECT_LT(point["train"]["rmse"], front[k - 1]["train"]["rmse"]);
        }
        const auto& run = batch["records"][point["seed"].get<int>() - 1]["runs"][point["run"].get<int>()]["best"];
        EXPECT_EQ(point["chromosome"], run["chromosome"]);
        EXPECT_EQ(point["formula"], run["formula"]);
        EXPECT_TRUE(point["test"].is_object());
        EXPECT_EQ(rows[k + 1].substr(0, rows[k + 1].find(',')), std::to_string(point["complexity"].get<int>()));
        EXPECT_NE(rows[k + 1].find("," + std::to_string(point["seed"].get<int>()) + "," +
                                   std::to_string(point["run"].get<int>())),
                  std::string::npos);
    }
    ASSERT_EQ(study(dir, "batch --seeds 1..2 --json plain.json" + settings).status, 0);
    EXPECT_FALSE(nlohmann::json::parse(readFile(dir.path / "plain.json")).contains("pareto"));

    ASSERT_EQ(study(dir, "merge b.json --pareto merged.csv").status, 0);
    EXPECT_EQ(readFile(dir.path / "merged.csv"), readFile(dir.path / "p.csv"));
    std::filesystem::rename(dir.path / "cases.csv", dir.path / "moved.csv");
    const Outcome refused = study(dir, "merge b.json --pareto gone.csv");
    EXPECT_EQ(refused.status, exitInvalidInput);
    EXPECT_NE(refused.errors.find("--pareto needs the training data"), std::string::npos) << refused.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.path / "gone.csv"));
}

TEST(BatchCommand, WritesOutputsWholeOrNotAtAll) {
    TempDir dir;
    writeFile(dir.path / "chart.svg", "an earlier chart");
    writeFile(dir.path / "batch.json", "an earlier batch");
    const Outcome drawn = study(dir, "batch --seeds 1..2 --chart chart.svg --json batch.json");
    EXPECT_EQ(drawn.status, 0);
    // Without gnuplot the chart cannot be drawn: the one drawn before stays.
    const std::string command = "cd '" + dir.path.string() + "' && PATH=/nonexistent '" GEP_STUDY_PROGRAM
                                "' batch --seeds 1..2 --chart chart.svg > /dev/null 2> err.txt";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), exitOutputFailed);
    EXPECT_EQ(readFile(dir.path / "err.txt"), "Error: gnuplot was not found; install Debian's gnuplot-nox to draw charts.\n");
    EXPECT_NE(readFile(dir.path / "chart.svg").find("<svg"), std::string::npos);  // the one drawn before
    // A special file is no output, and the check comes before any work: a name that cannot be
    // an output is invalid input, and so is a folder that takes no file.
    const std::pair<const char*, int> targets[] = {
        {"--chart /dev/full", exitInvalidInput}, {"--json /dev/full", exitInvalidInput},
        {"--json /nonexistent/x.json", exitInvalidInput}, {"--chart chart.txt", exitInvalidInput},
        {"--chart x.jpg", exitInvalidInput}, {"--json ''", exitInvalidInput}, {"--json .", exitInvalidInput}};
    for (const auto& [target, expected] : targets) {
        const Outcome refused = study(dir, std::string("batch --seeds 1..200000 ") + target);
        EXPECT_EQ(refused.status, expected) << target;
        EXPECT_EQ(refused.out, "") << target;
        EXPECT_EQ(refused.errors.rfind("Error: ", 0), 0u) << target;
    }
    // Nothing is left behind in the folder but what was there.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
    // writeOutput itself: a writer that fails leaves the earlier file as it was.
    writeFile(dir.path / "kept.txt", "kept");
    EXPECT_TRUE(writeOutput(dir.file("kept.txt"), [](int descriptor, const std::string&) -> std::optional<std::string> {
        (void)!::write(descriptor, "half", 4);
        return std::string("failed halfway");
    }));
    EXPECT_EQ(readFile(dir.path / "kept.txt"), "kept");
}

TEST(BatchCommand, ChoosesTheChartsTerminalByItsExtension) {
    TempDir dir;
    const Outcome png = study(dir, "batch --seeds 1..2 --chart chart.png");
    ASSERT_EQ(png.status, 0) << png.errors;
    EXPECT_EQ(readFile(dir.path / "chart.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    const Outcome pdf = study(dir, "batch --seeds 1..2 --chart chart.pdf");
    ASSERT_EQ(pdf.status, 0) << pdf.errors;
    EXPECT_EQ(readFile(dir.path / "chart.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(chartTerminal("x.svg")->rfind("svg", 0), 0u);
    EXPECT_FALSE(chartTerminal("x.jpg"));
}

// The success rate's interval is Wilson's over the runs, inside 0 % to 100 % however few the
// seeds (Student's over two seeds reached past 100 %).
TEST(BatchCommand, GivesTheSuccessRateWilsonsIntervalOverTheRuns) {
    std::ostringstream out, errors;
    ASSERT_EQ(batchCommand({1, 2}, 2, {}, false, out, errors), 0);
    EXPECT_NE(out.str().find("Success rate: mean 98.00 %, 95 % interval 94.97 % to 99.22 % (Wilson, over the runs)\n"),
              std::string::npos)
        << out.str();
}

TEST(BatchCommand, GivesTheSameRecordsForAnyNumberOfJobs) {
    const auto one = recordsOf(1);
    const auto two = recordsOf(2);
    EXPECT_EQ(one, two);
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[2], runSeed(42));
    EXPECT_EQ(summarize(one, 30, 50), summarize(two, 30, 50));
}

TEST(BatchCommand, RecordsWhatTheExperimentReports) {
    const SeedRecord record = runSeed(777);
    EXPECT_EQ(record.successCount(), 97);
    EXPECT_EQ(record.runs.size(), 100u);
    EXPECT_EQ(record.runsReaching[0], 100);
}

TEST(BatchCommand, DrawsItsChartWithGnuplot) {
    TempDir dir;
    std::ostringstream out, errors;
    SummaryOutputs outputs;
    outputs.chart = dir.file("chart.svg");
    ASSERT_EQ(batchCommand({5, 6}, 2, outputs, false, out, errors), 0) << errors.str();
    const std::string svg = readFile(dir.path / "chart.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("P(M, i) and its 95 % band (Wilson)"), std::string::npos);
}

}  // namespace
}  // namespace gep::study

namespace gep::study {
namespace {

// Targets a million away from what the functions reach on the cases score every individual 0
// under rmse (beyond an RMSE of 999): the batch says so on standard error and in its JSON summary
// (which other batches do not hold), merge says so again, and sweep says at which points.
TEST(BatchCommand, SaysWhenNoIndividualOfAnyRunScored) {
    TempDir dir;
    writeFile(dir.path / "huge.csv", "x,f\n1,1e6\n2,-1e6\n3,1e6\n");
    writeFile(dir.path / "fine.csv", "x,f\n1,2\n2,4\n3,6\n");
    const std::string settings = " --set fitness.measure=rmse --set experiment.runs=3 --set experiment.generations=4 ";
    const Outcome unscored = study(dir, "batch --seeds 1..2 --set fitness.cases=huge.csv" + settings + "--json u.json");
    EXPECT_EQ(unscored.status, 0);
    const std::string warning = "Warning: no individual of any run scored above 0, and such a run ends at its first "
                                "generation: the cases cannot be scored (errors that overflow, evaluations that fail on "
                                "every individual, or errors beyond what the measure counts).\n";
    EXPECT_EQ(unscored.errors, warning);
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path / "u.json"))["summary"]["runs_never_scored"], 6);
    EXPECT_EQ(study(dir, "merge u.json").errors, warning);
    const Outcome swept = study(dir, "sweep --seeds 1 --set fitness.cases=huge.csv" + settings + "--vary chromosome.head=4,5");
    EXPECT_EQ(swept.errors, "Warning: at chromosome.head=4, " + warning.substr(9) + "Warning: at chromosome.head=5, " +
                                warning.substr(9));
    // Scored by the error itself, the same targets are fitted: no run goes without signal.
    const Outcome byError = study(dir, "batch --seeds 1..2 --set fitness.cases=huge.csv" + settings +
                                           "--set fitness.scoring=error --set selection.method=tournament --json e.json");
    EXPECT_EQ(byError.errors, "");
    EXPECT_FALSE(nlohmann::json::parse(readFile(dir.path / "e.json"))["summary"].contains("runs_never_scored"));
    EXPECT_EQ(study(dir, "merge e.json").errors, "");
    const Outcome scored = study(dir, "batch --seeds 1..2 --set fitness.cases=fine.csv" + settings + "--json s.json");
    EXPECT_EQ(scored.errors, "");
    EXPECT_FALSE(nlohmann::json::parse(readFile(dir.path / "s.json"))["summary"].contains("runs_never_scored"));
}

// Data that no run fits within the threshold end the summary with the best models found: the
// lowest training RMSE first, at most five, each with its errors, size and formula.
TEST(BatchCommand, NamesTheBestModelsWhenNoRunSucceeded) {
    TempDir dir;
    writeFile(dir.path / "noisy.csv", "x,f\n1,2.3\n2,3.1\n3,6.9\n4,7.2\n5,11.4\n6,11.1\n");
    const std::string settings = " --set fitness.cases=noisy.csv --set fitness.measure=rmse --set experiment.generations=5 ";
    const Outcome noisy = study(dir, "batch --seeds 1..3" + settings + "--set experiment.runs=2");
    EXPECT_EQ(noisy.status, 0);
    const std::string heading = "\nNo run succeeded. The runs' best models of the lowest training RMSE:\n";
    const auto at = noisy.out.find(heading);
    ASSERT_NE(at, std::string::npos) << noisy.out;
    std::istringstream lines(noisy.out.substr(at + heading.size()));
    std::vector<double> errors;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind("seed ", 0), 0u) << line;
        const auto rmse = line.find("train RMSE ");
        ASSERT_NE(rmse, std::string::npos) << line;
        errors.push_back(std::stod(line.substr(rmse + 11)));
        EXPECT_NE(line.find(" nodes: "), std::string::npos) << line;
    }
    EXPECT_EQ(errors.size(), 5u);
    EXPECT_TRUE(std::is_sorted(errors.begin(), errors.end()));
    // A batch in which some run succeeds writes its summary alone.
    writeFile(dir.path / "exact.csv", "x,f\n1,2\n2,4\n3,6\n");
    EXPECT_EQ(study(dir, "batch --seeds 1 --set fitness.cases=exact.csv --set experiment.runs=3").out.find("No run"),
              std::string::npos);
}

}  // namespace
}  // namespace gep::study
