#include "study/analysis/pareto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/analysis/chromosome.hpp"
#include "study/analysis/records.hpp"
#include "study/io/config_file.hpp"
#include <cmath>
#include "support/test_support.hpp"

namespace gep::study {
namespace {

RunRecord runWith(const std::string& chromosome) {
    RunRecord run;
    if (!chromosome.empty()) run.best = chromosomeRow(defaultSettings(), chromosome);
    return run;
}

// On a^4 + a^3 + a^2 + a: four a's (4 nodes and 3 links) and the polynomial itself (16 and 3) are
// the front; a^4 four times is larger and less accurate, a repeated chromosome counts once (its
// first run), and one that divides by zero or has no chromosome is not on it.
TEST(ParetoFront, KeepsTheModelsNoneIsSimplerAndAsAccurateAs) {
    const std::string fourA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string exact = "***aaaaaaaa**aaaaaaaaa*aaaaaaaaaaaaaaaaaaaaa";
    std::vector<SeedRecord> records(2);
    records[0].seed = 3;
    records[0].runs = {runWith("***aaaaaaaa***aaaaaaaa***aaaaaaaa***aaaaaaaa"), runWith(fourA)};
    records[1].seed = 4;
    records[1].runs = {runWith(fourA), runWith("/a-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), runWith(exact), runWith("")};
    const std::vector<ParetoPoint> front = paretoFront(records, defaultSettings());
    ASSERT_EQ(front.size(), 2u);
    EXPECT_EQ(front[0].complexity, 7);
    EXPECT_EQ(front[0].seed, 3u);
    EXPECT_EQ(front[0].run, 1u);
    EXPECT_GT(front[0].train.rmse, 0);
    EXPECT_EQ(front[1].complexity, 19);
    EXPECT_EQ(front[1].seed, 4u);
    EXPECT_EQ(front[1].run, 2u);
    EXPECT_LT(front[1].train.rmse, 1e-4);  // the cases are rounded
    EXPECT_EQ(front[1].model, records[1].runs[2].best);
    EXPECT_FALSE(front[1].test);  // no held-out cases
}

ParetoPoint point(std::int32_t complexity, double rmse) {
    ParetoPoint point;
    point.complexity = complexity;
    point.train.rmse = rmse;
    return point;
}

// "best": within 1.5 times the lowest RMSE (within the tolerance of errors), the largest drop of
// ln(RMSE) per added node, an RMSE counted as at least the exact error; "accuracy": the last
// point; "bic": the lowest n ln(MSE) + k ln(n) (n = 10 cases).
TEST(SelectModel, TakesTheKneeTheMostAccurateOrTheLowestInformationCriterion) {
    struct Case {
        std::vector<ParetoPoint> front;
        std::size_t best;
        std::size_t bic;
    };
    const Case cases[] = {
        // ln(5 / 1) per node at 4 against ln(1 / 0.9) / 6 at 10; 5 is beyond 1.5 x 0.9.
        {{point(1, 10), point(3, 5), point(4, 1), point(10, 0.9)}, 2, 2},
        {{point(1, 2), point(5, 0)}, 1, 1},
        {{point(2, 1)}, 0, 0},
        {{point(1, 1), point(9, 0.9)}, 1, 0},  // the first point has no drop
        {{point(1, 1.2), point(2, 1.1), point(3, 1)}, 2, 0},  // ln(1.1 / 1) beats ln(1.2 / 1.1)
        // Models that fit exactly, one to the last bit: the simpler is as good as exact.
        {{point(7, 0.5), point(15, 5e-17), point(25, 0)}, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selectModel(c.front, ModelSelection::best, defaultSettings()), c.best) << c.front.size();
        EXPECT_EQ(selectModel(c.front, ModelSelection::accuracy, defaultSettings()), c.front.size() - 1);
        EXPECT_EQ(selectModel(c.front, ModelSelection::bic, defaultSettings()), c.bic) << c.front.size();
    }
    EXPECT_FALSE(selectModel({}, ModelSelection::best, defaultSettings()));
}

ArchivedModel archived(std::int32_t complexity, double error) {
    ArchivedModel model;
    model.complexity = complexity;
    model.error = error;
    model.model.codes = {complexity};
    return model;
}

// The archive keeps what no other model dominates under the tolerance: a model enters when it is
// more accurate beyond the tolerance than every model as simple, and drops the models at least as
// complex that are not more accurate beyond it.
TEST(ModelArchive, KeepsTheModelsNoOtherDominatesWithinTheTolerance) {
    const ErrorTolerance tolerance{1e-6, 1e-12};
    ModelArchive archive;
    const std::pair<std::int32_t, double> offers[] = {
        {9, 1.0}, {5, 2.0}, {12, 0.5}, {12, 0.4},  // 0.4 replaces 0.5 at 12
        {7, 2.0000001},                            // as accurate as 5 within the tolerance: out
        {20, 0.4000000001},                        // the same: out
        {6, 1.0000000001},                         // as accurate as 9 and simpler: 9 goes
        {30, 1e-13}, {40, 0.0},                    // 0 counts as 1e-13: exact, both
        {35, 5e-13}, {3, 1e-11},                   // 3 dominates everything after it but 30
    };
    for (const auto& [complexity, error] : offers) offerToArchive(archive, archived(complexity, error), tolerance);
    std::vector<std::pair<std::int32_t, double>> kept;
    for (const ArchivedModel& model : archive) kept.emplace_back(model.complexity, model.error);
    const std::vector<std::pair<std::int32_t, double>> expected = {{3, 1e-11}, {30, 1e-13}};
    EXPECT_EQ(kept, expected);
    EXPECT_FALSE(entersArchive(archive, 31, 0.0, tolerance));
    EXPECT_TRUE(entersArchive(archive, 2, 1e300, tolerance));
    EXPECT_FALSE(entersArchive(archive, 2, HUGE_VAL, tolerance));
    EXPECT_TRUE(lowerBeyond(1.0, 1.1, tolerance));
    EXPECT_FALSE(lowerBeyond(1.0, 1.0000001, tolerance));
    EXPECT_FALSE(lowerBeyond(0.0, 1e-12, tolerance));
}

// Scored by error, every run's archive of a search is non-dominated under the tolerance, holds
// a model at least as accurate as the run's best, and its front is the simplest of equals.
TEST(ModelArchive, OfARealSearchIsNonDominatedAndReachesTheRunsBest) {
    const Settings settings = resolveConfig(readConfig(std::nullopt, {"experiment.runs=3", "experiment.generations=12",
                                                                      "fitness.cases=" GEP_SOURCE_DIR
                                                                      "/problems/benchmarks/nguyen-4.train.csv"},
                                                       "regression"));
    const ErrorTolerance tolerance = errorTolerance(settings);
    SeedStops stops;
    stops.keepArchives = true;
    const SeedRecord record = runSeed(5, settings, stops);
    for (const RunRecord& run : record.runs) {
        ASSERT_FALSE(run.archive.empty());
        for (std::size_t k = 1; k < run.archive.size(); ++k) {
            EXPECT_LT(run.archive[k - 1].complexity, run.archive[k].complexity);
            EXPECT_TRUE(lowerBeyond(run.archive[k].error, run.archive[k - 1].error, tolerance));
        }
        const auto best = fitMetrics(settings, run.best, settings.trainingCases, run.bestScaling);
        ASSERT_TRUE(best);
        const auto last = fitMetrics(settings, run.archive.back().model, settings.trainingCases, run.archive.back().scaling);
        ASSERT_TRUE(last);
        EXPECT_FALSE(lowerBeyond(best->rmse, last->rmse, tolerance));
        EXPECT_DOUBLE_EQ(last->rmse, run.archive.back().error);
    }
}

}  // namespace
}  // namespace gep::study
