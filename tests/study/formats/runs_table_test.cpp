#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>

#include "experiment/run_driver.hpp"
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/tasks.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/runs_table.hpp"
#include "study/formats/trace.hpp"
#include "study/io/config_file.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

// The runs table: a row per run with the fit of its best individual on the cases, worked by hand
// for 2a against targets 2, 4, 7 at a = 1, 2, 3 and held-out targets 8, 11 at a = 4, 5; a formula
// with a comma is quoted.
TEST(RunsTable, GivesEachRunsFitAndQuotesWhatNeedsIt) {
    ExperimentConfig config;
    config.cases = {U"a", {1, 2, 3}, {2, 4, 7}};
    config.testCasesFile = "held-out.csv";
    config.testCases = {U"a", {4, 5}, {8, 11}};
    config.functions = "*+-/P";
    const Settings settings = testing::settingsOf(config);
    SeedRecord record;
    record.seed = 9;
    RunRecord fits;
    fits.firstSuccess = std::nullopt;
    fits.bestFitness = 298;
    fits.bestGeneration = 4;
    fits.best = chromosomeRow(settings, "+aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa");
    fits.bestFormula = "2*a";
    RunRecord failing = fits;
    fits.evaluations = 1234;
    failing.best = chromosomeRow(settings, "/a-aaaaaaaaPaaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa");
    failing.bestFormula = "pow(a,a)";
    record.runs = {fits, failing};
    EXPECT_EQ(runsCsvHeader({"chromosome.head"}),
              "chromosome.head,seed,run,first_success,best_fitness,best_generation,train_rmse,train_mae,train_r2,"
              "train_max_error,test_rmse,test_mae,test_r2,test_max_error,size,evaluations,chromosome,formula\n");
    const std::string rows = runsCsvRows({"5"}, {record}, settings);
    const auto metrics = fitMetrics(settings, fits.best, settings.trainingCases, std::nullopt);
    ASSERT_TRUE(metrics);
    EXPECT_DOUBLE_EQ(metrics->rmse, std::sqrt(1.0 / 3));
    EXPECT_DOUBLE_EQ(metrics->mae, 1.0 / 3);
    EXPECT_DOUBLE_EQ(*metrics->r2, 1 - 1 / (38.0 / 3));
    EXPECT_EQ(metrics->maxError, 1);
    const auto test = fitMetrics(settings, fits.best, settings.testCases, std::nullopt);
    ASSERT_TRUE(test);
    EXPECT_DOUBLE_EQ(test->rmse, std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(*test->r2, 1 - 1 / 4.5);
    EXPECT_EQ(rows.substr(0, rows.find('\n')),
              "5,9,0,,298,4," + shortestNumber(metrics->rmse) + "," + shortestNumber(metrics->mae) + "," +
                  shortestNumber(*metrics->r2) + ",1," + shortestNumber(test->rmse) + ",0.5," +
                  shortestNumber(*test->r2) + ",1,15,1234,\"'+aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa\",2*a");
    // a / (a - a) fails on every case: no fit (14 nodes expressed, 3 that link the genes), and the formula's comma quoted.
    EXPECT_EQ(rows.substr(rows.find('\n') + 1),
              "5,9,1,,298,4,,,,,,,,,17,,/a-aaaaaaaaPaaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa,\"pow(a,a)\"\n");
    // A text a spreadsheet would run as a formula is kept text; numbers stay numbers.
    const std::string cells = runsCsvRows({"-1.5", "=cmd|' /C calc'!A0", "@SUM(1)", "-x"}, {record}, settings);
    EXPECT_EQ(cells.substr(0, 48), "-1.5,\"'=cmd|' /C calc'!A0\",\"'@SUM(1)\",\"'-x\",9,0,");
    EXPECT_EQ(runsCsvHeader({"+2", "-inf", "1e-3"}).substr(0, 14), "+2,-inf,1e-3,s");
}

}  // namespace
}  // namespace gep::study
