#include "study/analysis/simplify.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "population/chromosome_text.hpp"
#include "study/analysis/archive.hpp"
#include "study/analysis/chromosome.hpp"
#include "study/analysis/fit_metrics.hpp"
#include "study/analysis/records.hpp"
#include "study/io/config_file.hpp"
#include "study/render/formula.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using testing::TempDir;
using testing::writeFile;

// The most significant digits of any number a text writes (a run of digits with its point,
// before any exponent).
std::size_t longestNumber(const std::string& text) {
    std::size_t longest = 0, digits = 0;
    bool leading = true;
    for (std::size_t k = 0; k <= text.size(); ++k) {
        const char c = k < text.size() ? text[k] : ' ';
        if (std::isdigit(static_cast<unsigned char>(c))) {
            // Leading zeros (0.000123) are not significant.
            if (!(leading && c == '0')) {
                leading = false;
                ++digits;
            }
        } else if (c != '.') {
            longest = std::max(longest, digits);
            digits = 0;
            leading = true;
        }
    }
    return longest;
}

TEST(Simplify, RoundsToSignificantDigits) {
    EXPECT_EQ(withDigits(2.500000000000001, 2), 2.5);
    EXPECT_EQ(withDigits(-0.0012345, 3), -0.00123);
    EXPECT_EQ(withDigits(0.0, 3), 0.0);
    EXPECT_EQ(longestNumber("2.500000000000001*t+1e-17*p-0.00123"), 16u);
}

// Over the models of many searches (every run's archive and best on problems with fitted
// constants and linear scaling), simplifying never makes the training error worse beyond the
// tolerance of errors, never makes a model larger, gives a model that can be evaluated where the
// original could, and every formula, simplified or not, writes no number of more digits than a
// double holds (17).
TEST(Simplify, NeverWorsensTheErrorBeyondItsToleranceAndFormulasStayWithinADouble) {
    const char* problems[] = {"nguyen-1", "nguyen-5", "constant-plane", "diabetes"};
    std::size_t simplified = 0, smaller = 0;
    for (const char* problem : problems) {
        SCOPED_TRACE(problem);
        const Settings settings = resolveConfig(readConfig(
            std::nullopt,
            {"experiment.runs=4", "experiment.generations=8",
             std::string("fitness.cases=") + GEP_SOURCE_DIR + "/problems/benchmarks/" + problem + ".train.csv"},
            "regression"));
        const ErrorTolerance tolerance = errorTolerance(settings);
        SeedStops stops;
        stops.keepArchives = true;
        const SeedRecord record = runSeed(3, settings, stops);
        for (const RunRecord& run : record.runs) {
            std::vector<ArchivedModel> models = run.archive;
            models.push_back({run.best, run.bestScaling, 0, 0});
            for (const ArchivedModel& model : models) {
                const auto before = fitMetrics(settings, model.model, settings.trainingCases, model.scaling);
                if (!before) continue;
                const SimplifiedModel result = simplifyModel(settings, model.model, model.scaling);
                const auto after = fitMetrics(settings, result.model, settings.trainingCases, result.scaling);
                ASSERT_TRUE(after);
                EXPECT_FALSE(lowerBeyond(before->rmse, after->rmse, tolerance)) << before->rmse << " to " << after->rmse;
                EXPECT_LE(modelComplexity(settings, result.model), modelComplexity(settings, model.model));
                smaller += modelComplexity(settings, result.model) < modelComplexity(settings, model.model);
                EXPECT_GT(result.evaluations, 0u);
                for (const auto& [chromosome, scaling] : {std::pair{model.model, model.scaling}, std::pair{result.model, result.scaling}}) {
                    for (const FormulaStyle style : {FormulaStyle::infix, FormulaStyle::sympy, FormulaStyle::latex}) {
                        const std::string formula = readableFormula(settings, chromosome, style, scaling);
                        EXPECT_LE(longestNumber(formula), 17u) << formula;
                    }
                }
                ++simplified;
            }
        }
    }
    EXPECT_GT(simplified, 40u);
    EXPECT_GT(smaller, 5u);
}

// Constants on a grid (not fitted) keep their values: the models of a search with them are cut
// where an argument serves, and stay chromosomes of the settings.
TEST(Simplify, KeepsConstantsOnTheirGrid) {
    const Settings settings = resolveConfig(readConfig(
        std::nullopt,
        {"experiment.runs=4", "experiment.generations=10", "fitness.measure=rmse", "constants.count=3",
         "constants.low=-2", "constants.high=2", "constants.step=0.5",
         std::string("fitness.cases=") + GEP_SOURCE_DIR + "/problems/quadratic-pi.csv"}));
    const ErrorTolerance tolerance = errorTolerance(settings);
    const SeedRecord record = runSeed(2, settings);
    for (const RunRecord& run : record.runs) {
        const SimplifiedModel result = simplifyModel(settings, run.best, run.bestScaling);
        EXPECT_TRUE(result.model.constants.empty());
        EXPECT_EQ(chromosomeError(settings, chromosomeText(settings, result.model)), std::nullopt);
        const auto before = fitMetrics(settings, run.best, settings.trainingCases, run.bestScaling);
        const auto after = fitMetrics(settings, result.model, settings.trainingCases, result.scaling);
        ASSERT_TRUE(before && after);
        EXPECT_FALSE(lowerBeyond(before->rmse, after->rmse, tolerance));
    }
}

// On data of 2.5 x^2, every exact run's best is simplified to the formula itself: whatever terms
// it carried that the data cannot see, and a and b, leave nothing behind.
TEST(Simplify, CutsWhatTheDataCannotSee) {
    TempDir dir;
    std::string cases = "x,y\n";
    for (int k = -5; k <= 5; ++k) cases += std::to_string(0.3 * k) + "," + shortestNumber((0.3 * k) * (0.3 * k) * 2.5) + "\n";
    writeFile(dir.path / "c.csv", cases);
    const Settings settings = resolveConfig(readConfig(
        std::nullopt, {"experiment.runs=6", "experiment.generations=30", "fitness.cases=" + dir.file("c.csv")}, "regression"));
    const SeedRecord record = runSeed(1, settings);
    int exact = 0;
    for (const RunRecord& run : record.runs) {
        const auto fit = fitMetrics(settings, run.best, settings.trainingCases, run.bestScaling);
        if (!fit || fit->rmse > 1e-12) continue;
        ++exact;
        const SimplifiedModel result = simplifyModel(settings, run.best, run.bestScaling);
        EXPECT_EQ(readableFormula(settings, result.model, FormulaStyle::infix, result.scaling), "2.5*x^2")
            << readableFormula(settings, run.best, FormulaStyle::infix, run.bestScaling);
    }
    EXPECT_GT(exact, 0);
}

}  // namespace
}  // namespace gep::study
