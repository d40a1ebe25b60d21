/*
 * Runs writeTrace for seed 777 and checks both formats it writes: the CSV rows against a stored
 * reference trace, and the opening JSON lines against fixed values. Each test writes into a string
 * stream and reads it back line by line, so the order of records matters: a header or provenance
 * line, then pass records, with a run record closing each run.
 */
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

using gep::testing::readFile;

const std::filesystem::path seed777 = std::filesystem::path(GEP_REFERENCE_DIR) / "seed-777";

TEST(Trace, AgreesWithTheReferenceTraceAndTheSuccessCount) {
    std::ostringstream out;
    writeTrace(777, TraceFormat::csv, out);
    std::istringstream lines(out.str());
    std::istringstream reference(readFile(seed777 / "trace.txt"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "record,run,generation,best_fitness,average_fitness,valid,best_chromosome,formula,first_success,"
                    "evaluations");
    std::int32_t passes = 0, runs = 0, successes = 0;
    // Without fitted constants a run evaluates its 30 individuals at each pass.
    std::int64_t runPasses = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        if (fields[0] == "run") {
            ++runs;
            // getline yields no field after a trailing comma, so the size is checked before field
            // 8 is read; an empty first_success is a run without success.
            successes += fields.size() == 10 && !fields[8].empty() ? 1 : 0;
            EXPECT_EQ(fields.back(), std::to_string(30 * runPasses));
            runPasses = 0;
            continue;
        }
        ++passes;
        // The count includes this pass: 30 at a run's first, 60 at its second. The run record
        // repeats the last one.
        EXPECT_EQ(fields.back(), std::to_string(30 * ++runPasses));
        std::string expected;
        // The reference moves on only here, because it has no line for a run record; reading it
        // elsewhere would put the two out of step.
        std::getline(reference, expected);
        std::istringstream parts(expected);
        std::string run, generation, best, index, average, chromosome;
        parts >> run >> generation >> best >> index >> average >> chromosome;
        ASSERT_EQ(fields[1] + " " + fields[2] + " " + fields[3] + " " + fields[4] + " " + fields[6],
                  run + " " + generation + " " + best + " " + average + " " + chromosome);
    }
    EXPECT_EQ(runs, 100);
    EXPECT_EQ(successes, 97);  // the reference success rate of this seed is 0.97
    std::string rest;
    // Had the trace fewer passes than the reference, a pass line would stand here instead of the
    // closing one.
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
    // Thirty fitness values that add up to 587. The comparison is exact, so the JSON must keep the
    // double's full precision.
    EXPECT_EQ(first["average_fitness"], 19.566666666666666);
    EXPECT_EQ(first["best_chromosome"], "/-/+aaaaaaa*+**-aaaaaa*-*+aaaaaaa--/-/aaaaaa");
    EXPECT_EQ(first["formula"], "a^4+a^3+a-2");
}

}  // namespace
}  // namespace gep::study
