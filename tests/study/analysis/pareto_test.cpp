#include "study/analysis/pareto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/analysis/chromosome.hpp"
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
    EXPECT_EQ(front[1].record, &records[1].runs[2]);
    EXPECT_FALSE(front[1].test);  // no held-out cases
}

ParetoPoint point(std::int32_t complexity, double rmse) {
    ParetoPoint point;
    point.complexity = complexity;
    point.train.rmse = rmse;
    return point;
}

// "best": within 1.5 times the lowest RMSE, the largest drop of ln(RMSE) per added node;
// "accuracy": the last point.
TEST(SelectModel, TakesTheKneeOrTheMostAccurate) {
    struct Case {
        std::vector<ParetoPoint> front;
        std::size_t best;
    };
    const Case cases[] = {
        // ln(5 / 1) per node at 4 against ln(1 / 0.9) / 6 at 10; 5 is beyond 1.5 x 0.9.
        {{point(1, 10), point(3, 5), point(4, 1), point(10, 0.9)}, 2},
        {{point(1, 2), point(5, 0)}, 1},  // a drop to 0 is infinite
        {{point(2, 1)}, 0},
        {{point(1, 1), point(9, 0.9)}, 1},  // the first point has no drop
        {{point(1, 1.2), point(2, 1.1), point(3, 1)}, 2},  // ln(1.1 / 1) beats ln(1.2 / 1.1)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selectModel(c.front, ModelSelection::best), c.best) << c.front.size();
        EXPECT_EQ(selectModel(c.front, ModelSelection::accuracy), c.front.size() - 1);
    }
    EXPECT_FALSE(selectModel({}, ModelSelection::best));
}

}  // namespace
}  // namespace gep::study
