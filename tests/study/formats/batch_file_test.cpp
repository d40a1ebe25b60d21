/*
 * Exercises the life of a batch file: writing one, merging it with others, merging the result
 * again, and refusing one whose contents do not hold together. A test first makes a genuine batch,
 * then edits its JSON or changes the data files beside it, merges, and compares the status, the
 * report and the error text. Some tests call the command functions directly with string streams,
 * others pass a whole command line to study and read the Outcome. Order matters where data files
 * are involved: they must exist while the batch is made, and are changed or removed only
 * afterwards. Each test works in its own TempDir, so no files are shared between tests.
 */
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "experiment/run_driver.hpp"
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "study/commands/sweep.hpp"
#include "study/commands/tasks.hpp"
#include "study/formats/batch_file.hpp"
#include "study/formats/journal.hpp"
#include "study/formats/runs_table.hpp"
#include "study/formats/trace.hpp"
#include "study/io/config_file.hpp"
#include "study/io/identity.hpp"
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

// A JSON output without the provenance, which names the command that wrote it.
nlohmann::json withoutProvenance(const std::filesystem::path& file) {
    // The file must hold a JSON object: parse throws on anything that is not JSON, and erasing by
    // key throws on other JSON types. An object without the key is returned unchanged.
    nlohmann::json json = nlohmann::json::parse(readFile(file));
    json.erase("provenance");
    return json;
}

// Makes one genuine batch of two seeds and breaks one thing at a time. Each broken copy must be
// refused for its own reason, so an earlier check that fired by accident would not pass for the
// one meant.
TEST(BatchFile, MergeRefusesForgedOrInconsistentBatches) {
    TempDir dir;
    const nlohmann::json batch = batchOf(dir, 1, 2);
    // One way to break a batch: what labels a failed expectation, forge edits the JSON in place,
    // and reason is a fragment that the error text must contain.
    struct Forgery {
        const char* what;
        std::function<void(nlohmann::json&)> forge;
        const char* reason;
    };
    // The numeric cases choose values that a careless conversion would hide. In 32 unsigned bits
    // -1 becomes 4294967295, a valid seed, and 4294967296 becomes 0, a valid generation; 1.9 cut
    // to an integer is 1. Ranges and types therefore have to be checked on the JSON value, before
    // it is narrowed.
    const Forgery forgeries[] = {
        {"negative seed", [](nlohmann::json& b) { b["records"][0]["seed"] = -1; }, "a seed is outside 0 to 4294967295"},
        {"first success beyond 32 bits", [](nlohmann::json& b) { b["records"][0]["runs"][0]["first_success"] = 4294967296ull; },
         "first_success is outside 0 to 49"},
        {"first success 1.9", [](nlohmann::json& b) { b["records"][0]["runs"][0]["first_success"] = 1.9; },
         "first_success is not a whole number"},
        {"1000 runs", [](nlohmann::json& b) {
             // Pads the list with 900 copies of the first run, each valid by itself, so only the
             // length of the list is wrong.
             auto& runs = b["records"][0]["runs"];
             while (runs.size() < 1000) runs.push_back(runs[0]);
         }, "runs is not a list of 100 entries"},
        {"negative count", [](nlohmann::json& b) { b["records"][0]["runs_reaching"][3] = -4; },
         "runs_reaching is outside 0 to 100"},
        {"duplicated seed", [](nlohmann::json& b) { b["records"][1]["seed"] = 1; }, "seed 1 is recorded twice"},
        {"summary contradicted", [](nlohmann::json& b) { b["summary"]["success_rate"]["mean"] = 0.99; },
         "its summary disagrees with its records"},
        {"interval contradicted", [](nlohmann::json& b) { b["summary"]["success_rate"]["confidence_95"][0] = 0.5; },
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
             // Takes the first run whose best fitness differs from that of run 0 and copies its
             // chromosome and formula over, leaving run 0's recorded fitness alone. Chromosome and
             // formula still agree with each other, so the formula check passes. If all the runs
             // had the same fitness nothing would be forged, and the merge would succeed and fail
             // the test.
             for (auto& run : runs) {
                 if (run["best"]["fitness"] == runs[0]["best"]["fitness"]) continue;
                 runs[0]["best"]["chromosome"] = run["best"]["chromosome"];
                 runs[0]["best"]["formula"] = run["best"]["formula"];
                 return;
             }
         },
         "the record of seed 1, run 0: its best chromosome scores"},
    };
    // Every case starts from a fresh copy of the genuine batch, so the edits do not pile up and an
    // error can come only from the one edit.
    for (const Forgery& forgery : forgeries) {
        nlohmann::json forged = batch;
        forgery.forge(forged);
        writeFile(dir.path / "forged.json", forged.dump());
        std::ostringstream out, errors;
        EXPECT_EQ(mergeCommand({dir.file("forged.json")}, {}, out, errors), exitInvalidInput) << forgery.what;
        EXPECT_NE(errors.str().find(forgery.reason), std::string::npos) << forgery.what << ": " << errors.str();
        // A refused merge must print no part of a report, since a reader of the output alone could
        // take it for a result.
        EXPECT_EQ(out.str(), "") << forgery.what;
    }
}

// Merges the same b.json twice, with the cases file as the batch saw it and then with one value
// changed from 6 to 7. The first merge must be silent; the second must still succeed, but with a
// note.
TEST(BatchFile, MergeSaysWhenTheDataAreNotAtHand) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", "x,f\n1,2\n2,4\n3,6\n");
    writeFile(dir.path / "study.toml", "[fitness]\ncases = \"cases.csv\"\n[experiment]\nruns = 3\ngenerations = 4\n");
    ASSERT_EQ(study(dir, "batch --seeds 1..2 --config study.toml --json b.json").status, 0);
    const Outcome checked = study(dir, "merge b.json");
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.errors, "");
    // Changed data are not the batch's: the fitness values are taken as recorded, and it says so.
    writeFile(dir.path / "cases.csv", "x,f\n1,2\n2,4\n3,7\n");
    const Outcome recorded = study(dir, "merge b.json");
    EXPECT_EQ(recorded.status, 0);
    // The changed data do not alter the report: it equals the one made while the original data
    // were there. Only the error stream tells the two merges apart.
    EXPECT_EQ(recorded.out, checked.out);
    EXPECT_EQ(recorded.errors, "Note: the data of b.json are not at hand (its cases file " + dir.file("cases.csv") +
                                   " is gone or changed), so its fitness values were taken as recorded; its formulas "
                                   "were checked.\n");
}

// With the held-out cases at hand, every run's test R² is computed again: an edited one is
// refused, though the summary was made to agree. Without them, the note names the file and the
// values taken as recorded.
TEST(BatchFile, MergeComputesTheTestR2AgainWhereTheHeldOutCasesAreAtHand) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", "x,f\n1,2\n2,4.5\n3,6\n4,8.5\n");
    writeFile(dir.path / "held.csv", "x,f\n5,10\n6,12.5\n7,13\n");
    writeFile(dir.path / "study.toml", "[fitness]\ncases = \"cases.csv\"\ntest_cases = \"held.csv\"\nmeasure = \"rmse\"\n"
                                       "[experiment]\nruns = 3\ngenerations = 4\n");
    // Both data files must be in place here, since the batch records a test R² for its runs from
    // held.csv and later merges are judged against these files.
    ASSERT_EQ(study(dir, "batch --seeds 1..2 --config study.toml --json b.json").status, 0);
    const Outcome checked = study(dir, "merge b.json");
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.errors, "");
    // Every run's test R² made 1, and the summary's quartiles with them.
    nlohmann::json forged = nlohmann::json::parse(readFile(dir.path / "b.json"));
    // The forgery is made consistent on purpose. With every run at 1, the median and both
    // quartiles are 1 and no run is without a value, so comparing the summary with the records
    // finds nothing and only computing R² from held.csv can expose it.
    for (auto& seed : forged["records"]) {
        for (auto& run : seed["runs"]) run["best"]["test_r2"] = 1.0;
    }
    forged["summary"]["test_r2"]["runs_without"] = 0;
    forged["summary"]["test_r2"]["median"] = 1.0;
    forged["summary"]["test_r2"]["interquartile"] = {1.0, 1.0};
    // Written under another name, because the genuine b.json is merged twice more below.
    writeFile(dir.path / "forged.json", forged.dump());
    const Outcome refused = study(dir, "merge forged.json");
    EXPECT_EQ(refused.status, exitInvalidInput);
    EXPECT_NE(refused.errors.find("run 0: its best chromosome has a test R² of "), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find("on the held-out cases, not the recorded 1"), std::string::npos) << refused.errors;
    // The held-out file gone: the fitness is checked, the test R² taken as recorded, and so said.
    std::filesystem::remove(dir.path / "held.csv");
    // Now cases.csv is still present and held.csv is not, so the two kinds of value are treated
    // separately: fitness is computed again while test R² is taken as recorded.
    const Outcome recorded = study(dir, "merge b.json");
    EXPECT_EQ(recorded.status, 0);
    EXPECT_EQ(recorded.out, checked.out);
    EXPECT_EQ(recorded.errors, "Note: the held-out cases of b.json are not at hand (its file " + dir.file("held.csv") +
                                   " is gone or changed), so its test R² values were taken as recorded; its fitness "
                                   "values and formulas were checked.\n");
    // Both gone.
    std::filesystem::remove(dir.path / "cases.csv");
    // With neither file left, one note covers both kinds of value and names the cases file, rather
    // than a note for each missing file.
    EXPECT_EQ(study(dir, "merge b.json").errors,
              "Note: the data of b.json are not at hand (its cases file " + dir.file("cases.csv") +
                  " is gone or changed), so its fitness values and test R² were taken as recorded; its formulas were "
                  "checked.\n");
}

// Merges seed sets with gaps between them, then merges the merged file with a further batch.
TEST(BatchFile, MergeNamesItsExactSeedSetAndMergesAgain) {
    TempDir dir;
    batchOf(dir, 1, 3);
    batchOf(dir, 8, 9);
    batchOf(dir, 20, 20);
    std::ostringstream out, errors;
    // The later seeds are given first; the report and the stored ranges must still come out in
    // ascending order.
    ASSERT_EQ(mergeCommand({dir.file("b8.json"), dir.file("b1.json")}, jsonTo(dir.file("m.json")), out, errors), 0)
        << errors.str();
    // Searching with rfind from position 0 can match only at the very start, so a result of 0
    // means that the text begins with this line. The count is 3 + 2 seeds, with 100 runs each.
    EXPECT_EQ(out.str().rfind("Seeds 1..3, 8..9: 5 experiments, 500 runs\n", 0), 0u) << out.str();
    const nlohmann::json merged = nlohmann::json::parse(readFile(dir.path / "m.json"));
    EXPECT_EQ(merged["seeds"]["ranges"], nlohmann::json::parse("[[1, 3], [8, 9]]"));
    EXPECT_EQ(merged["provenance"]["tool"], "gep-study");
    std::ostringstream again, againErrors;
    EXPECT_EQ(mergeCommand({dir.file("m.json"), dir.file("b20.json")}, {}, again, againErrors), 0) << againErrors.str();
    // A range of a single seed is printed as 20, not 20..20, and seeds 1..3 and 8..9 survive the
    // second merge as separate ranges.
    EXPECT_EQ(again.str().rfind("Seeds 1..3, 8..9, 20: 6 experiments", 0), 0u) << again.str();
}

// A batch file written before configurations and the hall of fame were stored merges as the
// fixed experiment, and its merged file merges again.
// A file of format 4 gave the success rate Student's interval over the seeds: it still merges,
// and the merged summary gives Wilson's.
TEST(BatchFile, MergesBatchFilesOfStudentsInterval) {
    TempDir dir;
    nlohmann::json batch = batchOf(dir, 1, 2);
    // This is a copy, taken before the edits below. The variable rate is a reference into batch,
    // so editing it leaves the expected value untouched.
    const nlohmann::json wilson = batch.at("summary").at("success_rate");
    batch["format"] = "gep-study batch 4";
    nlohmann::json& rate = batch["summary"]["success_rate"];
    rate.erase("interval");
    // These bounds are made up, not computed from the records. They must not reach the merged
    // file, whose whole success_rate object is compared with the one saved above.
    rate["confidence_95"] = {0.12, 0.97};
    rate["confidence_clipped"] = false;
    writeFile(dir.path / "four.json", batch.dump());
    std::ostringstream out, errors;
    ASSERT_EQ(mergeCommand({dir.file("four.json")}, jsonTo(dir.file("merged.json")), out, errors), 0) << errors.str();
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path / "merged.json")).at("summary").at("success_rate"), wilson);
}

// Turns a current batch into one of format 1 by taking out what that format lacked, merges it, and
// merges the result once more.
TEST(BatchFile, MergesBatchFilesOfTheFirstFormat) {
    TempDir dir;
    nlohmann::json batch = batchOf(dir, 4, 5);
    batch["format"] = "gep-study batch 1";
    batch.erase("config");
    batch.erase("provenance");
    // Pairs that each begin with a string make nlohmann build an object here, so seeds becomes
    // {"first": 4, "last": 5} in place of the list of ranges.
    batch["seeds"] = {{"first", 4}, {"last", 5}};
    for (auto& record : batch["records"]) {
        for (auto& run : record["runs"]) run.erase("best");
    }
    writeFile(dir.path / "old.json", batch.dump());
    std::ostringstream out, errors;
    ASSERT_EQ(mergeCommand({dir.file("old.json")}, jsonTo(dir.file("again.json")), out, errors), 0) << errors.str();
    const nlohmann::json merged = nlohmann::json::parse(readFile(dir.path / "again.json"));
    // Since merged is const, reading a key with operator[] requires that the key exists. The
    // merged file must therefore state best as null and not leave it out.
    EXPECT_TRUE(merged["records"][0]["runs"][0]["best"].is_null());
    std::ostringstream again, againErrors;
    EXPECT_EQ(mergeCommand({dir.file("again.json")}, {}, again, againErrors), 0) << againErrors.str();
    // The second merge reads the null bests written by the first and must give the same report, so
    // nothing is lost on the way through the newer format.
    EXPECT_EQ(again.str(), out.str());
}

// Two batches on the same data at different paths are one study; on other data they are not,
// and merge never reads the data again (the files may have moved or gone).
TEST(BatchFile, MergeComparesTheDataNotTheirPath) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", quarticCases);
    std::filesystem::create_directory(dir.path / "elsewhere");
    writeFile(dir.path / "elsewhere" / "copy.csv", quarticCases);
    // Three batches separate path from content: a.json and b.json have the same data at two paths,
    // while c.json uses the path of a.json after its contents were changed.
    ASSERT_EQ(study(dir, "batch --seeds 1..3 --jobs 1" + smallStudy + "--set fitness.cases=cases.csv --json a.json").status, 0);
    ASSERT_EQ(study(dir, "batch --seeds 4..6 --jobs 1" + smallStudy + "--set fitness.cases=elsewhere/copy.csv --json b.json")
                  .status,
              0);
    writeFile(dir.path / "cases.csv", "a,y\n1,4\n2,30\n3,120\n4,341\n");
    ASSERT_EQ(study(dir, "batch --seeds 7..9 --jobs 1" + smallStudy + "--set fitness.cases=cases.csv --json c.json").status, 0);
    const nlohmann::json a = nlohmann::json::parse(readFile(dir.path / "a.json"));
    EXPECT_EQ(a.at("format"), "gep-study batch 5");
    EXPECT_EQ(a.at("summary").at("success_rate").at("interval"), "wilson");
    // A SHA-256 digest has 32 bytes, which make 64 hexadecimal digits.
    EXPECT_EQ(a.at("data").at("sha256").get<std::string>().size(), 64u);
    EXPECT_EQ(a.at("data").at("cases"), 4);
    EXPECT_NE(a.at("data"), nlohmann::json::parse(readFile(dir.path / "c.json")).at("data"));

    // With both data files gone, the merges below can compare the batches only by what their files
    // recorded about the data.
    std::filesystem::remove_all(dir.path / "elsewhere");
    std::filesystem::remove(dir.path / "cases.csv");
    const Outcome same = study(dir, "merge a.json b.json --json ab.json");
    ASSERT_EQ(same.status, 0) << same.errors;
    // Adjacent ranges are joined: 1..3 and 4..6 are reported as 1..6.
    EXPECT_EQ(same.out.rfind("Seeds 1..6: 6 experiments", 0), 0u) << same.out;
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path / "ab.json")).at("data"), a.at("data"));
    const Outcome other = study(dir, "merge a.json c.json");
    EXPECT_EQ(other.status, exitInvalidInput);
    EXPECT_EQ(other.errors, "Error: c.json is not a batch file of gep-study (its data differ from those of a.json "
                            "(another SHA-256 of the cases)).\n");
    EXPECT_EQ(other.out, "");
}

// With held-out cases every run's best carries its test R², which merge keeps without the data
// and checks: R² is at most 1, and a run of such a batch without one is refused.
TEST(BatchFile, MergeKeepsAndChecksTheTestR2) {
    TempDir dir;
    // Two rows are added to the four of quarticCases. A test fraction of 0.34 of 6 cases is 2.04,
    // so two cases are held out and four remain for fitness, as the recorded counts below confirm.
    writeFile(dir.path / "cases.csv", quarticCases + "5,780\n6,1554\n");
    const std::string batch = "batch --jobs 1" + smallStudy + "--set fitness.cases=cases.csv --set fitness.test_fraction=0.34";
    ASSERT_EQ(study(dir, batch + " --seeds 1..2 --json a.json").status, 0);
    const Outcome second = study(dir, batch + " --seeds 3 --json b.json");
    ASSERT_EQ(second.status, 0) << second.errors;
    EXPECT_NE(second.out.find("Test R² of the runs' best: median "), std::string::npos) << second.out;
    const nlohmann::json a = nlohmann::json::parse(readFile(dir.path / "a.json"));
    EXPECT_EQ(a.at("data").at("cases"), 4);
    EXPECT_EQ(a.at("data").at("test_cases"), 2);
    // Two seeds of six runs give 12 values; the merge with the third seed gives 18.
    EXPECT_EQ(a.at("summary").at("test_r2").at("runs"), 12);
    EXPECT_TRUE(a.at("records").at(0).at("runs").at(0).at("best").contains("test_r2"));
    // From here on no R² can be computed again, so what follows tests the values carried over and
    // the checks that need no data.
    std::filesystem::remove(dir.path / "cases.csv");
    const Outcome merged = study(dir, "merge a.json b.json --json ab.json");
    ASSERT_EQ(merged.status, 0) << merged.errors;
    const nlohmann::json ab = nlohmann::json::parse(readFile(dir.path / "ab.json"));
    EXPECT_EQ(ab.at("data"), a.at("data"));
    EXPECT_EQ(ab.at("records").at(0), a.at("records").at(0));
    EXPECT_EQ(ab.at("summary").at("test_r2").at("runs"), 18);
    // One value is a number above the maximum of 1, the other is text that merely looks like a
    // valid number. Both must be refused although the cases file is gone.
    for (const nlohmann::json& forged : {nlohmann::json(2.0), nlohmann::json("1")}) {
        nlohmann::json edited = a;
        edited["records"][0]["runs"][0]["best"]["test_r2"] = forged;
        writeFile(dir.path / "edited.json", edited.dump());
        EXPECT_EQ(study(dir, "merge edited.json b.json").status, exitInvalidInput) << forged;
    }
    nlohmann::json missing = a;
    // Only one run loses its value. The error must name the field test_r2, a spelling that the
    // notes about missing data do not use, as they write test R².
    missing["records"][0]["runs"][0]["best"].erase("test_r2");
    writeFile(dir.path / "edited.json", missing.dump());
    const Outcome refused = study(dir, "merge edited.json b.json");
    EXPECT_EQ(refused.status, exitInvalidInput);
    EXPECT_NE(refused.errors.find("test_r2"), std::string::npos) << refused.errors;
}

// Text that is not UTF-8 (a file name, a cases file's path) reaches every JSON output replaced,
// and the user is told before the work starts.
TEST(BatchFile, WritesTextThatIsNotUtf8IntoJson) {
    TempDir dir;
    // The byte 0xFF never occurs in UTF-8, so one of it makes a name invalid. The tests below put
    // it in an output name, a cases path and a journal name.
    writeFile(dir.path / "c\xff.csv", quarticCases);
    const Outcome batch = study(dir, "batch --seeds 1 --jobs 1" + smallStudy + "--json 'o\xff.json'");
    ASSERT_EQ(batch.status, 0) << batch.errors;
    EXPECT_NE(batch.errors.find("Warning: the command line holds bytes that are not UTF-8"), std::string::npos);
    const nlohmann::json written = nlohmann::json::parse(readFile(dir.path / "o\xff.json"));
    // Only the text inside the JSON changes: the byte becomes U+FFFD, whose UTF-8 bytes are EF BF
    // BD, while the file on disk keeps the raw name under which it was just read. By default dump
    // throws on invalid UTF-8 and leaves other characters unescaped, so the three bytes can be
    // searched for directly.
    EXPECT_NE(written.at("provenance").at("command_line").dump().find("o\xEF\xBF\xBD.json"), std::string::npos);

    const Outcome trace = study(dir, "trace --seed 1 --format jsonl" + smallStudy + "--set 'fitness.cases=c\xff.csv'");
    ASSERT_EQ(trace.status, 0) << trace.errors;
    EXPECT_NE(trace.errors.find("Warning: the configuration"), std::string::npos) << trace.errors;
    // With exceptions turned off, parse returns a discarded value for a bad line, so each trace
    // line gives an ordinary failed expectation instead of ending the test.
    for (const std::string& line : linesOf(trace.out)) EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded());

    const std::string sweep = "sweep --vary chromosome.head=4,5 --seeds 1 --jobs 1" + smallStudy +
                              "--set 'fitness.cases=c\xff.csv' --journal 'j\xff.jsonl' --json s.json";
    const Outcome first = study(dir, sweep);
    ASSERT_EQ(first.status, 0) << first.errors;
    // The same command again now finds the journal of the first sweep. It must recognise that
    // journal as its own, although the cases path holds a byte that JSON cannot carry, and give
    // the same report.
    const Outcome again = study(dir, sweep);
    ASSERT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(again.out, first.out);
    EXPECT_FALSE(nlohmann::json::parse(readFile(dir.path / "s.json"), nullptr, false).is_discarded());
}

// Splits seeds 100..104 into 100..102 and 103..104 and compares their merge with one batch over
// all five, both as a report and as JSON.
TEST(Merge, OfTwoHalvesIsTheBatchOfTheWhole) {
    TempDir dir;
    std::ostringstream out, errors;
    ASSERT_EQ(batchCommand({100, 102}, 2, jsonTo(dir.file("a.json")), false, out, errors), 0);
    ASSERT_EQ(batchCommand({103, 104}, 2, jsonTo(dir.file("b.json")), false, out, errors), 0);
    std::ostringstream whole, merged;
    ASSERT_EQ(batchCommand({100, 104}, 1, jsonTo(dir.file("whole.json")), false, whole, errors), 0);
    // The halves are given in reverse order, so the equality below also shows that the order of
    // the arguments has no effect on the result.
    ASSERT_EQ(mergeCommand({dir.file("b.json"), dir.file("a.json")}, jsonTo(dir.file("merged.json")), merged, errors),
              0);
    EXPECT_EQ(merged.str(), whole.str());
    // Provenance is left out because the files were written by different commands; everything else
    // must be equal.
    EXPECT_EQ(withoutProvenance(dir.path / "merged.json"), withoutProvenance(dir.path / "whole.json"));
    // All four commands wrote to this one stream, so a single check covers the batches and the
    // merge.
    EXPECT_EQ(errors.str(), "");
}

TEST(Merge, RefusesOverlappingRangesAndFilesThatAreNotBatches) {
    TempDir dir;
    std::ostringstream out, errors;
    ASSERT_EQ(batchCommand({1, 2}, 2, jsonTo(dir.file("a.json")), false, out, errors), 0);
    ASSERT_EQ(batchCommand({2, 3}, 2, jsonTo(dir.file("b.json")), false, out, errors), 0);
    gep::testing::writeFile(dir.path / "c.json", "{\"format\": \"something else\"}");
    gep::testing::writeFile(dir.path / "d.json", "not json");

    // Here the whole error text is compared, not a fragment. For an overlap it names the file that
    // repeats a seed and the file that had it first: 1..2 and 2..3 share seed 2, and a file given
    // twice already clashes at its first seed, 1. Files that cannot be read or parsed get messages
    // of their own.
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
        EXPECT_EQ(mergedOut.str(), "");
    }
}

}  // namespace
}  // namespace gep::study
