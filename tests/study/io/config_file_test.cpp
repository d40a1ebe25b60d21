/*
 * Checks the way from configuration text to runnable settings: TOML files and key=value settings
 * go through readConfig into an ExperimentConfig, which resolveConfig checks and turns into
 * Settings. configToml writes Settings back as TOML, and several tests close that circle by
 * reading the text again and comparing for equality. The fitness cases get their own tests through
 * parseCases, on texts held in memory, and through files named in a configuration. Two tests start
 * the built program instead, to see its exit status and its error text. Tests that write files do
 * so in a TempDir of their own, so they share no state and need no order among themselves.
 */
#include "study/io/config_file.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "core/setting_keys.hpp"
#include "study/commands/commands.hpp"
#include "study/study_runner.hpp"
#include "support/test_support.hpp"

namespace gep::study {
namespace {

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

// The fixed experiment, every key spelled out.
const char* const defaultToml = R"(
[experiment]
runs = 100
generations = 50
population = 30
max_regenerations = 1000
[chromosome]
genes = 4
head = 5
functions = "*+-/"
linking = "+"
[fitness]
cases = ""
absolute_error = 0.01
per_case_ceiling = 100
measure = "absolute"
[selection]
method = "roulette"
tournament_size = 2
[operators]
mutation_points = 60
root_transposition = 3
insertion_transposition = 3
gene_transposition = 3
one_point_pairs = 3
gene_recombination_pairs = 7
root_transposon_lengths = [1, 2, 3]
insertion_transposon_lengths = [1, 2, 3]
selection_slots = 10
inversion = 0
)";

// Two levels are compared: the resolved Settings as a value, then the result files of whole runs.
// A failure of the first points at the configuration; a failure of the second alone points at the
// run itself.
TEST(ConfigFile, SpellingOutTheDefaultReproducesTheReferenceExperiments) {
    TempDir dir;
    writeFile(dir.path / "default.toml", defaultToml);
    // readConfig only gathers what was given, here a file and an empty list of settings;
    // resolveConfig then derives the Settings that a run takes.
    const Settings settings = resolveConfig(readConfig(dir.file("default.toml"), {}));
    EXPECT_EQ(settings, defaultSettings());
    // The seed picks the reference folder too, as in seed-777, so a seed added here needs a folder
    // with its recorded results.
    for (std::uint32_t seed : {777u, 31337u, 20261213u}) {
        const std::filesystem::path reference = std::filesystem::path(GEP_REFERENCE_DIR) / ("seed-" + std::to_string(seed));
        std::ostringstream out, errors;
        const std::string results = dir.file("results-" + std::to_string(seed) + ".txt");
        EXPECT_EQ(runCommand(seed, results, 'y', out, errors, settings), 0);
        // The whole text is compared, so one changed digit fails. The seed is printed because the
        // loop would otherwise hide which run differed.
        EXPECT_EQ(readFile(results), readFile(reference / "results.txt")) << seed;
    }
}

// The comparison is between Settings, not between texts: the printed file may spell a value
// differently from the settings given here, as long as it resolves to the same thing.
TEST(ConfigFile, PrintsWhatReadsBackToTheSameSettings) {
    TempDir dir;
    writeFile(dir.path / "cases.csv", "x,y,target\n1,2,3\n4,5,6.5\n");
    // The values lie away from the defaults (a head of 7 for 5, an error of 1e-5 for 0.01), so a
    // key that configToml left out would come back as its default and break the equality.
    const ExperimentConfig config =
        readConfig(std::nullopt, {"chromosome.functions=*+-/QE", "chromosome.head=7", "fitness.cases=" + dir.file("cases.csv"),
                                  "operators.mutation_rate=0.044", "operators.one_point_rate=0.25",
                                  "fitness.absolute_error=1e-5", "operators.root_transposon_lengths=[1, 4]"});
    const Settings settings = resolveConfig(config);
    const std::string printed = configToml(settings);
    // A rate is printed as a rate, with the count it leads to as a comment. A head of 7 has a tail
    // of 8 with functions of at most two arguments, so four genes take 60 symbols and 30
    // chromosomes 1800; 0.044 of that is 79.2, which gives 79.
    EXPECT_NE(printed.find("mutation_rate = 0.044  # gives 79"), std::string::npos) << printed;
    writeFile(dir.path / "printed.toml", printed);
    EXPECT_EQ(resolveConfig(readConfig(dir.file("printed.toml"), {})), settings);
    // A count stays a count when printed. The line break right after 60 is part of the search, so
    // a comment added behind the number would fail here.
    EXPECT_EQ(configToml(defaultSettings()).find("mutation_points = 60\n") != std::string::npos, true);
}

// Functions are named as the field names them, in a list or a text, beside their symbols: the
// configuration holds the symbols in the order given, and an unknown name is refused with every
// function's name and meaning.
TEST(ConfigFile, NamesFunctionsAsTheFieldDoes) {
    TempDir dir;
    // The list form of the names, read from a file; the table of texts further down covers names
    // given in one string.
    writeFile(dir.path / "named.toml", "[chromosome]\nfunctions = [\"add\", \"sub\", \"mul\", \"div\", \"square\", "
                                       "\"tanh\"]\nlinking = \"mul\"\n");
    const ExperimentConfig named = readConfig(dir.file("named.toml"), {});
    // Order is kept, not sorted: add, sub, mul, div, square and tanh become +, -, *, /, W and H
    // one after the other.
    EXPECT_EQ(named.functions, "+-*/WH");
    EXPECT_EQ(named.linking, "*");
    // Names in a text may be parted by commas, blanks or both, and a run of symbols such as +- may
    // stand beside a name. A value that opens with a bracket is read as a list instead.
    const std::pair<const char*, const char*> texts[] = {
        {"chromosome.functions=sin, cos,exp  log", "SCEL"},
        {"chromosome.functions=+-,sqrt", "+-Q"},
        {"chromosome.functions=*+-/", "*+-/"},
        {"chromosome.functions=[\"abs\", \"asin\", \"acos\", \"cube\", \"tan\", \"neg\", \"inv\", \"max\", \"min\"]",
         "AIJKNGVXY"},
    };
    // No call of resolveConfig is needed here: the names are already symbols when readConfig
    // returns.
    for (const auto& [setting, symbols] : texts) EXPECT_EQ(readConfig(std::nullopt, {setting}).functions, symbols) << setting;
    // Only a fragment of each message is held, since the full ones go on to list the functions.
    // The last row names a known function that takes one argument, which cannot join two genes.
    const std::pair<const char*, const char*> refused[] = {
        {"chromosome.functions=add,subtract", "'subtract' is not a function; the functions are * mul (x × y), + add"},
        {"chromosome.functions=[\"add\", 3]", "must be a list of the functions' names"},
        {"chromosome.functions=add,add", "lists '+' twice"},
        {"chromosome.linking=sin", "a function of two arguments: * mul, + add, - sub, / div, % mod, P pow, X max, Y min"},
    };
    // Reading and resolving stand in one try block because a refusal may come from either step. A
    // setting that passes both is reported by ADD_FAILURE, which lets the loop go on to the next
    // one.
    for (const auto& [setting, message] : refused) {
        try {
            resolveConfig(readConfig(std::nullopt, {setting}));
            ADD_FAILURE() << setting;
        } catch (const ConfigError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

// Every key of the settings table reads a value of its type, and the README's table is the one
// the tool prints.
TEST(SettingKeys, EveryKeyReadsItsValueAndTheReadmeShowsTheTable) {
    // The loop must take the keys by reference, because the lookup below is compared by address; a
    // copy would have another address and fail.
    for (const SettingKey& key : settingKeys) {
        SCOPED_TRACE(std::string(key.name));
        // Identity, not equal content, is asked for, so two entries with the same name cannot both
        // pass.
        EXPECT_EQ(findSettingKey(key.name), &key);
        EXPECT_EQ(keyWords(std::string(key.name)), std::string(key.words));
        // Keys with two forms, such as operators.mutation_points and operators.mutation_rate, must
        // name each other. A link in one direction only would fail for the entry it starts from.
        if (!key.otherForm.empty()) {
            EXPECT_EQ(findSettingKey(key.otherForm)->otherForm, key.name);
        }
        // One sample value for each type of key. A type without an entry makes values.at throw, so
        // a new KeyType has to be given a value here before its keys can be tested.
        const std::map<KeyType, std::string> values = {
            {KeyType::integer, "3"},   {KeyType::number, "0.5"}, {KeyType::text, "\"+-\""},
            {KeyType::cases, std::string(GEP_SOURCE_DIR) + "/problems/benchmarks/nguyen-1.train.csv"},  {KeyType::count, "2"},    {KeyType::rate, "0.25"},
            {KeyType::integers, "[1]"}, {KeyType::flag, "true"}};
        // A fresh configuration for each key, so that a difference from the default can only come
        // from the setting just applied.
        ExperimentConfig config;
        applySetting(config, std::string(key.name) + "=" + values.at(key.type));
        // The test sees a change and nothing else. A sample value must therefore differ from what
        // a fresh configuration already holds for the key, or the key would look as if it were
        // ignored.
        EXPECT_NE(config, ExperimentConfig{}) << "the value did not reach the configuration";
        // The types that hold no fraction must refuse 0.5 instead of rounding it, and a flag must
        // not take a number as true.
        if (key.type == KeyType::integer || key.type == KeyType::count || key.type == KeyType::flag) {
            EXPECT_THROW(applySetting(config, std::string(key.name) + "=0.5"), ConfigError);
        }
    }
    // The printed tables are looked for as one piece of text inside the README, so the prose
    // around them is free to change but a changed setting or symbol needs the README updated with
    // it.
    const std::string readme = readFile(std::filesystem::path(GEP_SOURCE_DIR) / "README.md");
    EXPECT_NE(readme.find(settingsTable()), std::string::npos)
        << "the README's table of settings is not what `gep-study config --keys` prints";
    EXPECT_NE(readme.find(symbolsTable()), std::string::npos)
        << "the README's table of symbols is not what `gep-study config --symbols` prints";
}

// The regression preset is the file that documents it; a file and settings apply over a preset,
// and an unknown preset is refused.
TEST(ConfigFile, StartsFromAPresetThatProblemsDocuments) {
    // Compared before resolving, so the file and the built-in preset must agree in what they set,
    // not merely in the settings that come out.
    EXPECT_EQ(readConfig(std::string(GEP_SOURCE_DIR) + "/problems/regression.toml", {}), *presetConfig("regression"));
    EXPECT_EQ(*presetConfig("fixed"), ExperimentConfig{});
    // The setting changes the head and must leave the rest of the preset standing, which
    // fitConstants shows after resolving.
    const ExperimentConfig config = readConfig(std::nullopt, {"chromosome.head=6"}, "regression");
    EXPECT_EQ(config.head, 6);
    EXPECT_TRUE(resolveConfig(config).fitConstants);
    EXPECT_THROW(readConfig(std::nullopt, {}, "fast"), ConfigError);
}

// The file gives mutation as a rate and the setting gives it as a count. Across two sources the
// later one replaces the other form; within one source the two forms contradict each other and are
// refused.
TEST(ConfigFile, LetsASettingWinOverTheFileAndRefusesBothFormsInOneSource) {
    TempDir dir;
    writeFile(dir.path / "c.toml", "[chromosome]\nhead = 6\n[operators]\nmutation_rate = 0.1\n");
    const ExperimentConfig config = readConfig(dir.file("c.toml"), {"chromosome.head=8", "operators.mutation_points=5"});
    EXPECT_EQ(config.head, 8);
    // Had the file's rate survived, the count would be 204: a head of 8 makes 17 symbols a gene,
    // 2040 in the population, and a tenth of those mutate.
    EXPECT_EQ(resolveConfig(config).mutationPoints, 5);
    // A relative cases file is found beside the configuration that names it.
    writeFile(dir.path / "cases.csv", "a,f\n1,2\n");
    // The file names cases.csv without a folder, so finding its single target 2 shows that the
    // path was taken from the folder of d.toml.
    writeFile(dir.path / "d.toml", "[fitness]\ncases = \"cases.csv\"\n");
    EXPECT_EQ(readConfig(dir.file("d.toml"), {}).cases.targets, std::vector<double>{2});

    writeFile(dir.path / "both.toml", "[operators]\nmutation_points = 3\nmutation_rate = 0.1\n");
    try {
        readConfig(dir.file("both.toml"), {});
        FAIL() << "both forms accepted";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.key, "operators.mutation_rate");
        EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
    }
}

// The problems kept with the project: every configuration reads, and the default problem's file
// gives the fixed experiment to the byte.
TEST(Problems, AreReadableAndTheDefaultOneIsTheFixedExperiment) {
    const std::filesystem::path folder = std::filesystem::path(GEP_SOURCE_DIR) / "problems";
    // Counts the files over both loops, so that an emptied or wrongly named folder cannot let the
    // test pass without having checked anything.
    std::int32_t read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The regression preset holds no problem (ConfigFile.StartsFromAPresetThatProblemsDocuments).
        if (entry.path().extension() != ".toml" || entry.path().stem() == "regression") continue;
        const Settings settings = resolveConfig(readConfig(entry.path().string(), {}));
        // Files named default and constant-slope hold ten cases, the others here twenty; a new
        // problem of another size needs its own branch.
        const bool tenCases = entry.path().stem() == "default" || entry.path().stem() == "constant-slope";
        EXPECT_EQ(settings.caseCount, tenCases ? 10 : 20) << entry.path();
        EXPECT_EQ(settings.constants, entry.path().stem() == "constant-slope" ? 10 : 0) << entry.path();
        ++read;
    }
    // An exact count: adding or removing a problem means changing this number and the total after
    // the benchmarks.
    EXPECT_EQ(read, 5);
    // The benchmark problems, each with its held-out test cases.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "benchmarks")) {
        if (entry.path().extension() != ".toml") continue;
        const Settings settings = resolveConfig(readConfig(entry.path().string(), {}));
        // The benchmarks differ in size, so these are lower limits: at least 20 cases to fit and
        // 100 held out, with rmse as the measure throughout.
        EXPECT_GE(settings.caseCount, 20) << entry.path();
        EXPECT_GE(settings.testCases.targets.size(), 100u) << entry.path();
        EXPECT_EQ(settings.measure, Measure::rmse) << entry.path();
        ++read;
    }
    // The counter was not reset, so 22 is the 5 problems above and 17 benchmarks.
    EXPECT_EQ(read, 22);
    // The problem's file is taken once more, now to compare its cases with the built-in ones and
    // its run, for one seed, with the recorded result.
    const Settings fixed = resolveConfig(readConfig((folder / "default.toml").string(), {}));
    EXPECT_EQ(fixed.config.cases, defaultFitnessCases());
    TempDir dir;
    std::ostringstream out, errors;
    EXPECT_EQ(runCommand(31337, dir.file("r.txt"), 'y', out, errors, fixed), 0);
    EXPECT_EQ(readFile(dir.path / "r.txt"),
              readFile(std::filesystem::path(GEP_REFERENCE_DIR) / "seed-31337" / "results.txt"));
}

// A text that parseCases must refuse, with the message it must give. The message leaves out the
// key in front, which the loop adds.
struct CasesCase {
    std::string text;
    std::string message;
};

TEST(CasesFile, NamesItsProblemForFigures) {
    const std::pair<std::string, std::string> names[] = {{"/p/benchmarks/nguyen-1.train.csv", "nguyen-1"},
                                                         {"/p/sine-square.csv", "sine-square"},
                                                         {"data.train", "data"},
                                                         {"", "a^4+a^3+a^2+a"}};
    for (const auto& [path, name] : names) EXPECT_EQ(problemName(path), name) << path;
}

// parseCases takes the text itself and a name for its messages, so no file has to exist for these
// cases.
TEST(CasesFile, NamesTheLineAndColumnOfWhatItCannotRead) {
    const CasesCase cases[] = {
        {"", "f.csv is empty: it needs a header and at least one row"},
        {"a,target\n", "f.csv has a header but no rows"},
        {"a,b,t\n1,2,3\n4,5\n", "f.csv, line 3, column 3: the row has 2 cells, the header 3"},
        {"a,t\n1,2\n\n3,x\n", "f.csv, line 4, column 2: 'x' is not a number"},
        {"a,t\n1,2 3\n", "f.csv, line 2, column 2: '2 3' is not a number"},
        {"a,t\n1e999,2\n", "f.csv, line 2, column 1: '1e999' overflows: it is beyond the largest double"},
        {"a,t\n1e-400,2\n", "f.csv, line 2, column 1: '1e-400' underflows: it is too close to zero for a double"},
        {"a,t\n-1e-400,2\n", "f.csv, line 2, column 1: '-1e-400' underflows: it is too close to zero for a double"},
        {"a,t\n1,inf\n", "f.csv, line 2, column 2: 'inf' is not a finite number"},
        {"a,t\n1,+-2\n", "f.csv, line 2, column 2: '+-2' is not a number"},
        {"a,t\n1,++2\n", "f.csv, line 2, column 2: '++2' is not a number"},
        // What a cell holds is echoed escaped and cut short: it cannot drive the terminal.
        {"a,t\n1,\x1b[31m\n", "f.csv, line 2, column 2: '\\x1B[31m' is not a number"},
        {"a,t\n1," + std::string(100, '9') + "x\n",
         "f.csv, line 2, column 2: '" + std::string(60, '9') + "...' is not a number"},
        {"1a,t\n1,2\n", "f.csv, line 1, column 1: a column name is letters, digits and _ (not a digit first), not '1a'"},
        {"a,a b,t\n", "f.csv, line 1, column 2: a column name is letters, digits and _ (not a digit first), not 'a b'"},
        {"a,t,a\n", "f.csv, line 1, column 3: the column 'a' is named twice"},
        {"target\n1\n", "f.csv, line 1, column 1: the header names at least one variable and the target"},
        // Missing values, trailing commas and broken quotes say what to do about them.
        {"a,t\n1,NA\n", "f.csv, line 2, column 2: the cell is 'NA', a missing value: remove the rows that have one, "
                         "or fill them in, before fitting (pandas: data.dropna(), R: na.omit(data)), or set "
                         "fitness.missing_values = \"drop\" to leave them out"},
        {"a,b,t\n1,,2\n", "f.csv, line 2, column 2: the cell is empty, a missing value: remove the rows that have one, "
                           "or fill them in, before fitting (pandas: data.dropna(), R: na.omit(data)), or set "
                           "fitness.missing_values = \"drop\" to leave them out"},
        {"a,t,\n1,2,\n", "f.csv, line 1, column 3: the header ends with a comma, so its last column has no name: "
                         "remove the comma at the end of each line, or name the column"},
        {"a,t\n1,2,\n", "f.csv, line 2, column 3: the row ends with a comma, which makes an empty cell beyond the "
                        "header's columns: remove the comma at the end of each line"},
        {"\"a,t\n1,2\n", "f.csv, line 1, column 1: a quoted cell needs its closing quote before the next comma or the "
                         "end of its line"},
        {"\"a\"x,t\n1,2\n", "f.csv, line 1, column 1: a quoted cell needs its closing quote before the next comma or "
                            "the end of its line"},
        // Columns are counted in the file, row names included.
        {",a,t\n1,2,x\n", "f.csv, line 2, column 3: 'x' is not a number"},
    };
    // A text that is accepted is reported and the loop goes on, so one run shows all the texts
    // that went wrong.
    for (const CasesCase& c : cases) {
        try {
            parseCases(c.text, "f.csv");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ConfigError& error) {
            // The message is compared whole, with its key in front, so a change of wording has to
            // be made here too.
            EXPECT_EQ(error.what(), "fitness.cases: " + c.message);
        }
    }
    // A byte order mark before the header is not part of it.
    // A sign before a positive number is read as chromosome text reads it: +2 is 2.
    const FitnessCases read = parseCases("\xEF\xBB\xBF x , y ,f\r\n1,+2,3\r\n-4.5,0.25,+1e3\r\n\r\n", "g.csv");
    // The text has blanks around its cells, line ends of two characters and an empty last line,
    // and none of these reach the names or numbers. The last column, f, is the target and so no
    // variable.
    EXPECT_EQ(read.variables, U"xy");
    // Inputs lie row by row: x and y of the first row, then x and y of the second. With two
    // variables, variable v of row r is at 2r + v.
    EXPECT_EQ(read.inputs, (std::vector<double>{1, 2, -4.5, 0.25}));
    EXPECT_EQ(read.targets, (std::vector<double>{3, 1000}));
    // A file that cannot be read gives the same type of error as bad content, so callers need to
    // catch only ConfigError.
    EXPECT_THROW(readCasesFile("/nonexistent/cases.csv"), ConfigError);
    // Asked to, the rows with a missing value are left out; none left is an error of its own.
    const FitnessCases kept = parseCases("x,f\n1,2\nNA,3\n4,\n5,6\n", "m.csv", "fitness.cases", true);
    // The row with NA loses its variable and the row "4," its target; either is enough to drop the
    // whole row, so inputs and targets stay in step. The comma in "4," is no surplus one, as the
    // header has two columns.
    EXPECT_EQ(kept.inputs, (std::vector<double>{1, 5}));
    EXPECT_EQ(kept.targets, (std::vector<double>{2, 6}));
    try {
        parseCases("x,f\nNA,1\n", "m.csv", "fitness.cases", true);
        ADD_FAILURE() << "accepted a file of missing values";
    } catch (const ConfigError& error) {
        // The number of dropped rows is part of the message, which tells a file of missing values
        // from a file without rows.
        EXPECT_STREQ(error.what(), "fitness.cases: m.csv has no row without a missing value (1 left out)");
    }
    // R's write.csv (quoted names, a column of quoted row names under an empty name) and pandas'
    // to_csv (an unnamed index column): the row names are left out, quoted cells unquoted.
    for (const std::string text : {"\"\",\"x\",\"y\",\"f\"\n\"1\",1,2,3\n\"2\",-4.5,0.25,1000\n",
                                   ",x,y,f\n0,1,2,3\n1,-4.5,0.25,1e3\n", "\"x\" , \"y\",f\n\"1\",2,3\n-4.5,\"0.25\",1e3\n"}) {
        // The three texts describe the same table. What marks a column of row names is its empty
        // name in the header; in the third text the first column is called x, so its quoted "1" is
        // a value and stays.
        const FitnessCases table = parseCases(text, "r.csv");
        EXPECT_EQ(table.variables, U"xy") << text;
        EXPECT_EQ(table.inputs, (std::vector<double>{1, 2, -4.5, 0.25})) << text;
        EXPECT_EQ(table.targets, (std::vector<double>{3, 1000})) << text;
    }
    // Columns named as words: the terminals are a, b, ... in column order, and the names stay.
    const FitnessCases named = parseCases("temp,Q,x_2,y\n1,2,3,4\n", "h.csv");
    // Q stands for sqrt among the function symbols, so here the column Q is the variable b and
    // keeps its name for display only. The columns x and y above kept their own letters.
    EXPECT_EQ(named.variables, U"abc");
    EXPECT_EQ(named.names, (std::vector<std::string>{"temp", "Q", "x_2"}));
    EXPECT_EQ(named.targetName, "y");
    // nameOf counts from 0, so 1 is the second variable.
    EXPECT_EQ(named.nameOf(1), "Q");
    // Beyond a to z, variables take the terminals of variableSymbol: Latin Extended-A, then the
    // characters from U+4E00.
    const auto wideCases = [](std::size_t variables) {
        // Builds a header x0, x1, ... and one row of ones. The comma after the last variable is
        // wanted: the target column is joined on behind it, so neither line ends with a comma.
        std::string header, row;
        for (std::size_t v = 0; v < variables; ++v) {
            header += "x" + std::to_string(v) + ",";
            row += "1,";
        }
        return parseCases(header + "t\n" + row + "2\n", "w.csv");
    };
    const FitnessCases wide = wideCases(400);
    EXPECT_EQ(wide.variables.size(), 400u);
    // The letters a to z take indices 0 to 25, so 26 is the first beyond them.
    EXPECT_EQ(wide.variables[26], U'\u0100');
    // U+0100 to U+017F are 128 characters, which take indices 26 to 153; index 154 then starts the
    // next range.
    EXPECT_EQ(wide.variables[153], U'\u017F');
    EXPECT_EQ(wide.variables[154], U'\u4E00');
    EXPECT_EQ(wide.nameOf(399), "x399");
    // The wide table must also pass the general check of cases, not merely be parsed.
    EXPECT_NO_THROW(checkCases(wide));
}

// fitness.missing_values = "drop" leaves out the rows with a missing value, whichever key comes
// first, and for the held-out cases too; otherwise they are refused.
TEST(CasesFile, LeavesOutRowsWithMissingValuesWhenAsked) {
    TempDir dir;
    // The missing value is in the target column here and in the variable's column of the held-out
    // file, so both places are covered.
    writeFile(dir.path / "data.csv", "x,f\n1,2\n2,NA\n3,6\n");
    writeFile(dir.path / "held.csv", "x,f\n4,8\n,10\n");
    const std::string cases = "fitness.cases=" + dir.file("data.csv"), held = "fitness.test_cases=" + dir.file("held.csv");
    // The same settings in two orders. When fitness.missing_values comes last, the cases were
    // named before it was known that rows may be dropped, and the result must still be the same.
    for (const std::vector<std::string>& sets : {std::vector<std::string>{cases, held, "fitness.missing_values=drop"},
                                                 std::vector<std::string>{"fitness.missing_values=drop", cases, held}}) {
        const Settings settings = resolveConfig(readConfig(std::nullopt, sets));
        // The middle row, 2 with NA, is gone and the others keep their order.
        EXPECT_EQ(settings.trainingCases.targets, (std::vector<double>{2, 6}));
        EXPECT_EQ(settings.testCases.targets, (std::vector<double>{8}));
    }
    try {
        resolveConfig(readConfig(std::nullopt, {cases}));
        ADD_FAILURE() << "a missing value accepted";
    } catch (const ConfigError& error) {
        EXPECT_EQ(std::string(error.what()), "fitness.cases: " + dir.file("data.csv") +
                                                 ", line 3, column 2: the cell is 'NA', a missing value: remove the rows "
                                                 "that have one, or fill them in, before fitting (pandas: data.dropna(), "
                                                 "R: na.omit(data)), or set fitness.missing_values = \"drop\" to leave them out");
    }
    // A word other than a known choice is refused even though no file of cases is named.
    EXPECT_THROW(resolveConfig(readConfig(std::nullopt, {"fitness.missing_values=skip"})), ConfigError);
}

// fitness.target chooses the target among the columns; the others are the variables, in column
// order.
TEST(CasesFile, TakesTheTargetColumnByName) {
    TempDir dir;
    writeFile(dir.path / "data.csv", "temp,pressure,y\n1,10,100\n2,20,200\n");
    // Resolves the same file with another target each time, so the settings compared below differ
    // in that one key.
    const auto settingsWith = [&](const std::string& target) {
        return resolveConfig(readConfig(std::nullopt, {"fitness.cases=" + dir.file("data.csv"), "fitness.target=" + target}));
    };
    const Settings pressure = settingsWith("pressure");
    // With pressure as the target, temp and y are left as variables and take the terminals a and
    // b; the last column is a target by default only.
    EXPECT_EQ(pressure.trainingCases.variables, U"ab");
    EXPECT_EQ(pressure.trainingCases.names, (std::vector<std::string>{"temp", "y"}));
    // Each row gives temp and y, so the first is 1 and 100 while its 10 goes to the targets.
    EXPECT_EQ(pressure.trainingCases.inputs, (std::vector<double>{1, 100, 2, 200}));
    EXPECT_EQ(pressure.trainingCases.targets, (std::vector<double>{10, 20}));
    // Naming the last column gives the same cases as giving no name.
    EXPECT_EQ(settingsWith("y").trainingCases, settingsWith("").trainingCases);
    // The configuration stays as it was given: the target is chosen in the settings only.
    EXPECT_EQ(pressure.config.cases.targetName, "y");
    // Resolving the stored configuration again works because it still has the columns as read. Had
    // the choice been written into it, pressure would no longer be among its variables.
    EXPECT_EQ(resolveConfig(pressure.config), pressure);
    EXPECT_THROW(settingsWith("rain"), ConfigError);
    // The configuration written out reads back to the same settings.
    writeFile(dir.path / "printed.toml", configToml(pressure));
    // The printed file has to carry the chosen target along with the file of cases, or y would be
    // the target after reading back.
    EXPECT_EQ(resolveConfig(readConfig(dir.file("printed.toml"), {})), pressure);
}

// Held-out cases: a file of the same columns, or a share of the cases drawn by the split's own
// generator: the same rows for the same seed, every row in one part only, each part in file order.
TEST(CasesFile, HoldsOutTestCasesFromAFileOrByAShare) {
    TempDir dir;
    // Ten rows, k and its square. The squares rise strictly, so a target tells which row it came
    // from, and a sorted part is one that kept the order of the file.
    std::string rows = "x,y\n";
    std::vector<double> squares;
    for (int k = 0; k < 10; ++k) {
        rows += std::to_string(k) + "," + std::to_string(k * k) + "\n";
        squares.push_back(k * k);
    }
    writeFile(dir.path / "data.csv", rows);
    writeFile(dir.path / "held.csv", "x,y\n20,400\n");
    writeFile(dir.path / "other.csv", "x,z\n20,400\n");
    // Takes the list by value because it adds the file of cases to it; the caller's list stays as
    // it was.
    const auto settingsWith = [&](std::vector<std::string> sets) {
        sets.push_back("fitness.cases=" + dir.file("data.csv"));
        return resolveConfig(readConfig(std::nullopt, sets));
    };
    const Settings split = settingsWith({"fitness.test_fraction=0.25", "fitness.split_seed=7"});
    const std::vector<double>& training = split.trainingCases.targets;
    const std::vector<double>& test = split.testCases.targets;
    ASSERT_EQ(test.size(), 3u);  // 2.5 rounds up
    // The number of cases counts the training part only: 10 rows less the 3 held out.
    EXPECT_EQ(split.caseCount, 7);
    EXPECT_TRUE(std::is_sorted(training.begin(), training.end()) && std::is_sorted(test.begin(), test.end()));
    // Joined and sorted again, the parts must give back the ten squares exactly, which rules out a
    // row that is lost as well as one that lands in both.
    std::vector<double> both = training;
    both.insert(both.end(), test.begin(), test.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, squares);
    // The same seed must give equal settings in full, not just parts of equal size.
    EXPECT_EQ(settingsWith({"fitness.test_fraction=0.25", "fitness.split_seed=7"}), split);
    EXPECT_EQ(split.config.cases.targets, squares);  // as given, before the split
    // The stored configuration holds all ten rows, so resolving it again repeats the split instead
    // of splitting the seven rows that were left.
    EXPECT_EQ(resolveConfig(split.config), split);
    EXPECT_NE(settingsWith({"fitness.test_fraction=0.25", "fitness.split_seed=8"}).testCases, split.testCases);
    // At least one row in each part.
    EXPECT_EQ(settingsWith({"fitness.test_fraction=0.01"}).testCases.targets.size(), 1u);
    // 0.99 of 10 rows is 9.9, which would round to 10 and leave nothing to train on, so 9 are held
    // out. At the other end, 0.01 gives 0.1 and is raised to one row.
    EXPECT_EQ(settingsWith({"fitness.test_fraction=0.99"}).testCases.targets.size(), 9u);
    // With a file of its own for testing, no row is taken from the ten training cases.
    const Settings file = settingsWith({"fitness.test_cases=" + dir.file("held.csv")});
    EXPECT_EQ(file.testCases.targets, (std::vector<double>{400}));
    EXPECT_EQ(file.caseCount, 10);
    // Both ways of holding out must survive printing: the share with its seed, and the path of the
    // second file.
    for (const Settings& settings : {split, file}) {
        writeFile(dir.path / "printed.toml", configToml(settings));
        EXPECT_EQ(resolveConfig(readConfig(dir.file("printed.toml"), {})), settings);
    }
    // In order: a file whose columns have other names, both ways of holding out at once, a share
    // that would take everything, a negative share, and a seed of 2^32, one more than 32 bits can
    // hold.
    const std::vector<std::vector<std::string>> refused = {
        {"fitness.test_cases=" + dir.file("other.csv")},
        {"fitness.test_cases=" + dir.file("held.csv"), "fitness.test_fraction=0.5"},
        {"fitness.test_fraction=1"},
        {"fitness.test_fraction=-0.5"},
        {"fitness.split_seed=4294967296"},
    };
    for (const auto& sets : refused) EXPECT_THROW(settingsWith(sets), ConfigError) << sets.back();
    writeFile(dir.path / "one.csv", "x,y\n1,1\n");
    // A single row cannot fill two parts that need at least one each. The call is written out
    // because settingsWith would add data.csv as the cases.
    EXPECT_THROW(resolveConfig(readConfig(std::nullopt, {"fitness.cases=" + dir.file("one.csv"), "fitness.test_fraction=0.5"})),
                 ConfigError);
}

// The setting is pasted between single quotes in a shell command, so a text with ' --set ' inside
// it gives several settings. The key is what the message must start with, which need not be the
// key that was set; the bound is a fragment to be found in it.
struct Refusal {
    std::string setting;
    std::string key;
    std::string bound;
};

// Each configuration that could not run is refused before anything runs: exit 2, and a message
// that names the key and the bound.
TEST(Config, RefusesWhatCouldNotRun) {
    // Many bounds come from the other settings, here mostly the defaults: operators act on at most
    // the population of 30, pairs on at most 15, and transposons are at most one shorter than the
    // head of 5. For 1092 slots, 30 individuals make 32760, still within 32767. With one gene, the
    // default of three gene transpositions no longer fits, so that key is named although
    // chromosome.genes was set.
    const Refusal refusals[] = {
        {"experiment.population=800", "experiment.population", "at most 32767"},
        // The wide sampler lifts the draws' bound, not the memory's.
        {"experiment.population=400000' --set 'experiment.sampler=wide", "experiment.population", "at most 16777216"},
        {"experiment.sampler=mt", "experiment.sampler", "classic or wide"},
        {"operators.selection_slots=1200", "operators.selection_slots", "from 1 to 1092"},
        {"operators.root_transposition=31", "operators.root_transposition", "from 0 to 30"},
        {"operators.gene_recombination_pairs=16", "operators.gene_recombination_pairs", "from 0 to 15"},
        {"chromosome.genes=1", "operators.gene_transposition", "from 0 to 0"},
        {"chromosome.head=2", "operators.root_transposition", "head of at least 3"},
        {"operators.insertion_transposon_lengths=[1,5]", "operators.insertion_transposon_lengths", "from 1 to 4"},
        {"operators.root_transposon_lengths=[0]", "operators.root_transposon_lengths", "from 1 to 4"},
        {"fitness.per_case_ceiling=300000000", "fitness.per_case_ceiling", "at most 2147483647"},
        {"experiment.colour=3", "experiment.colour", "is not a setting"},
        {"chromosome.functions=*+x", "chromosome.functions", "'x' is not a function"},
        {"chromosome.functions=*+*", "chromosome.functions", "lists '*' twice"},
        {"experiment.runs=0", "experiment.runs", "from 1 to"},
        {"chromosome.head=0", "chromosome.head", "from 1 to"},
        {"experiment.generations=-3", "experiment.generations", "from 1 to"},
        {"operators.mutation_rate=-1", "operators.mutation_rate", "not below 0"},
        {"fitness.absolute_error=nan", "fitness.absolute_error", "finite"},
        {"experiment.runs=1.5", "experiment.runs", "whole number"},
        {"population=3", "population", "is not a setting"},
        // A multibyte character is named as itself, not as a broken byte.
        {"chromosome.functions=*+\xC3\xA9", "chromosome.functions", "'\xC3\xA9' is not a function"},
        // What the engine could not hold in bounded memory or time.
        {"chromosome.head=16383' --set 'chromosome.genes=1' --set 'experiment.population=1", "chromosome.head",
         "must be at most 16777216"},
        {"experiment.max_regenerations=10001", "experiment.max_regenerations", "from 0 to 10000"},
        {"experiment.max_evaluations=29", "experiment.max_evaluations", "below the population (30)"},
        {"experiment.max_evaluations=9007199254740993", "experiment.max_evaluations", "from 0 to 9007199254740992"},
        {"fitness.scoring=error", "fitness.scoring", "needs fitness.measure = \"rmse\""},
        {"fitness.scoring=error' --set 'fitness.measure=rmse", "fitness.scoring", "needs selection.method"},
        {"fitness.scoring=error' --set 'fitness.measure=rmse' --set 'selection.method=tournament' --set "
         "'fitness.parsimony=1",
         "fitness.parsimony", "must be below 1"},
        {"fitness.scoring=errors", "fitness.scoring", "fitness or error"},
        {"constants.solver=svd", "constants.solver", "qr or normal"},
        {"experiment.cache_mib=0", "experiment.cache_mib", "from 1 to"},
        // The method's variants.
        {"fitness.measure=msa", "fitness.measure", "absolute, relative, hits, rmse, r2, mae or mse"},
        {"chromosome.linking=Q", "chromosome.linking", "a function of two arguments"},
        {"chromosome.linking=++", "chromosome.linking", "a function of two arguments"},
        {"selection.method=rank", "selection.method", "roulette or tournament"},
        {"selection.tournament_size=31' --set 'selection.method=tournament", "selection.tournament_size", "from 1 to 30"},
        {"selection.tournament_size=0' --set 'selection.method=tournament", "selection.tournament_size", "from 1 to 30"},
        {"operators.inversion=31", "operators.inversion", "from 0 to 30"},
        {"chromosome.head=1' --set 'operators.root_transposition=0' --set 'operators.insertion_transposition=0' --set "
         "'operators.inversion=1",
         "operators.inversion", "head of at least 2"},
    };
    // Tournaments' size is checked only when tournaments select.
    ExperimentConfig roulette;
    // Far over the 30 that a population of 30 would allow in tournaments.
    roulette.tournamentSize = 1000;
    EXPECT_NO_THROW(resolveConfig(roulette));
    // The measures and the scaling that sum squares of the targets refuse targets whose squares
    // overflow or whose squared differences underflow (no individual could be scored, or every
    // one would be exact); other measures and plain targets take them.
    struct Targets {
        std::vector<double> values;
        const char* measure;
        bool scaling;
        const char* refusal;  // nothing: taken
    };
    // A double ends near 1.8e308 and its smallest positive value is near 4.9e-324. So 2e160
    // squared, 4e320, overflows, and 1e-170 squared, 1e-340, becomes 0, while 1e150 and 1e-150
    // square to 1e300 and 1e-300 and are taken. Zeros are taken too, though three equal tiny
    // targets are not. With r2 and scaling together, the message names the measure.
    const Targets targets[] = {
        {{1e308, -1e308, 1e308}, "rmse", false, "too large for the measure rmse"},
        {{2e160, 3e160, 5e160}, "r2", true, "too large for the measure r2"},
        {{2e160, 3e160, 5e160}, "absolute", true, "too large for linear scaling"},
        {{1e-170, 2e-170, 3e-170}, "rmse", false, "too close to zero for the measure rmse"},
        {{1e-170, 1e-170, 1e-170}, "rmse", false, "too close to zero for the measure rmse"},
        {{1e150, -1e150, 3e150}, "rmse", true, nullptr},
        {{1e-150, 0, 2e-150}, "r2", true, nullptr},
        {{0, 0, 0}, "rmse", false, nullptr},
        {{1e308, -1e308, 1e308}, "absolute", false, nullptr},
    };
    for (const Targets& t : targets) {
        ExperimentConfig config;
        // One variable and three rows, so the targets of each entry must be three values.
        config.cases = {U"a", {1, 2, 3}, t.values};
        config.measure = t.measure;
        config.linearScaling = t.scaling;
        try {
            resolveConfig(config);
            // Reached only when nothing was thrown, which is right just for the entries without a
            // refusal.
            EXPECT_EQ(t.refusal, nullptr) << t.values[0] << " " << t.measure;
        } catch (const ConfigError& error) {
            // This has to stop the test and not merely record a failure, since the next line would
            // search for a null pointer.
            ASSERT_NE(t.refusal, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(t.refusal), std::string::npos) << error.what();
        }
    }
    // The relative error divides by every target.
    ExperimentConfig relative;
    relative.measure = "relative";
    // One zero among the default targets is enough.
    relative.cases.targets[3] = 0;
    EXPECT_THROW(resolveConfig(relative), ConfigError);
    TempDir dir;
    for (const Refusal& r : refusals) {
        // The program itself is run, with its two outputs sent to separate files that the next
        // round of the loop overwrites.
        const std::string command = "'" GEP_STUDY_PROGRAM "' config --set '" + r.setting + "' > '" +
                                    dir.file("out.txt") + "' 2> '" + dir.file("err.txt") + "'";
        // std::system returns a wait status, not an exit code; WEXITSTATUS means something only
        // after WIFEXITED has held.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << r.setting;
        const std::string message = readFile(dir.path / "err.txt");
        // rfind from position 0 can match only at the start, so the message must open with the key
        // and not mention it somewhere later.
        EXPECT_EQ(message.rfind("Error: " + r.key + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(r.bound), std::string::npos) << r.setting << ": " << message;
        // Nothing may be printed as a configuration before the refusal.
        EXPECT_EQ(readFile(dir.path / "out.txt"), "") << r.setting;
    }
}

// Every echo of what the user typed or a file holds shows control characters escaped, and a
// --set or --vary value names itself, not a line and column of a file.
TEST(ConfigFile, MessagesEscapeWhatTheyEchoAndNameTheirSource) {
    TempDir dir;
    // The escape is written in TOML's own notation, so the file is plain text and the control
    // character appears only once the key has been read.
    writeFile(dir.path / "key.toml", "[chromosome]\n\"he\\u001b[2Jad\" = 5\n");
    writeFile(dir.path / "table.toml", "experiment = 3\n");
    // The arguments as typed behind the program's name, and the complete error output expected for
    // them.
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Control characters come out as \x and two capital hex digits, in keys, values, file names
    // and answers alike. For files the column is that of the value, not of the key: in "experiment
    // = 3" the 3 stands at column 14. In --vary the list is split first, so the message names x
    // without the 6. A value with line breaks is refused whole, so the lines behind it cannot set
    // experiment.runs.
    const Case cases[] = {
        {"config --set 'chro\x1b[31mmosome.head=6'",
         "Error: chro\\x1B[31mmosome.head: is not a setting; `gep-study config` lists them all.\n"},
        {"config --set 'chromosome.head=\x1b'", "Error: chromosome.head: must be a whole number (--set chromosome.head=\\x1B).\n"},
        {"config --config key.toml", "Error: chromosome.he\\x1B[2Jad: is not a setting; `gep-study config` lists them all "
                                     "(key.toml, line 2, column 19).\n"},
        {"config --config 'missing\x07.toml'",
         "Error: missing\\x07.toml: cannot read missing\\x07.toml: it does not exist.\n"},
        {"run --seed 1 --answer '\x1b'", "--answer: \\x1B not in {y,n,Y,N}\nRun with --help for more information.\n"},
        {"sweep --seeds 1 --vary chromosome.head=x,6",
         "Error: chromosome.head: must be a whole number (--vary chromosome.head=x).\n"},
        {"config --set 'chromosome.head=6\n[experiment]\nruns=3'",
         "Error: chromosome.head: takes one value on one line, with nothing after it (--set "
         "chromosome.head=6\\x0A[experiment]\\x0Aruns=3).\n"},
        {"config --config table.toml",
         "Error: experiment: is not a setting; settings are in [experiment], [chromosome], [constants], [fitness], "
         "[operators] and [selection] (table.toml, line 1, column 14).\n"},
        {"config --set 'chromosome.head=6 experiment.runs=3'",
         "Error: chromosome.head: must be a whole number (--set chromosome.head=6 experiment.runs=3).\n"},
    };
    for (const Case& c : cases) {
        const Outcome refused = study(dir, c.arguments);
        EXPECT_EQ(refused.status, exitInvalidInput) << c.arguments;
        // Compared whole, so a raw control character or an added line would show.
        EXPECT_EQ(refused.errors, c.message) << c.arguments;
    }
}

}  // namespace
}  // namespace gep::study
