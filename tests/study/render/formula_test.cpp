#include "study/render/formula.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "experiment/run_driver.hpp"
#include "population/chromosome_text.hpp"
#include "study/formats/batch_file.hpp"
#include "study/analysis/records.hpp"
#include "study/commands/commands.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "study/commands/tasks.hpp"
#include "study/formats/trace.hpp"
#include "study/io/output.hpp"
#include "study/render/chart.hpp"
#include "study/study_runner.hpp"

namespace gep::study {
namespace {

struct ShowCase {
    std::string chromosome;
    std::vector<std::string> genes;
    std::string formula;
    std::string fitness;
};

void PrintTo(const ShowCase& c, std::ostream* out) { *out << "chromosome " << c.chromosome; }

class Show : public ::testing::TestWithParam<ShowCase> {};

TEST_P(Show, WritesLevelLinesInfixGenesFormulaAndFitness) {
    const ShowCase& c = GetParam();
    std::ostringstream out, errors;
    ASSERT_EQ(showCommand(c.chromosome, out, errors), 0);
    std::string expected;
    for (std::size_t gene = 0; gene < c.genes.size(); ++gene) {
        expected += "Gene " + std::to_string(gene) + ": " + c.genes[gene] + "\n";
    }
    expected += "Formula: " + c.formula + "\nFitness: " + c.fitness + "\n";
    const std::string text = out.str();
    EXPECT_EQ(text.substr(text.find("Gene 0")), expected);
    EXPECT_EQ(errors.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Chromosomes, Show,
    ::testing::Values(
        // a^4 + a^3 + a^2 + (a + (a - a)): the target polynomial exactly.
        ShowCase{"***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa",
                 {"a*a*a*a", "a*a*a", "a*a", "a+a-a"},
                 "a^4+a^3+a^2+a",
                 "1000"},
        // Four times (a + a)(a a) - a = 8a^3 - 4a. Only case 0 (a = 2.81) comes within 100 of
        // its target: 166.27 against 95.2425 adds the whole part of 28.97.
        ShowCase{"-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa",
                 {"(a+a)*a*a-a", "(a+a)*a*a-a", "(a+a)*a*a-a", "(a+a)*a*a-a"},
                 "8*a^3-4*a",
                 "28"},
        // a / (a + a) = 1/2, then two genes that are a alone, and a - (a - a) with its parentheses:
        // 3a + 1/2, which is 8.93 at a = 2.81 and adds the whole part of 13.6875.
        ShowCase{"/a+aaaaaaaa" "aaaaaaaaaaa" "aaaaaaaaaaa" "-a-aaaaaaaa",
                 {"a/(a+a)", "a", "a", "a-(a-a)"},
                 "3*a+1/2",
                 "13"},
        // a / (a a) + a^2 = (a^3 + 1) / a, which is 8.252 at a = 2.81: the whole part of 13.0095.
        ShowCase{"/a*aaaaaaaa*aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa",
                 {"a/(a*a)", "a*a", "a-a", "a-a"},
                 "(a^3+1)/(a)",
                 "13"},
        // a / (a - a) divides by zero for every a: reported, never simplified away.
        ShowCase{"/a-aaaaaaaa***aaaaaaaa*aaaaaaaaaa+a-aaaaaaaa",
                 {"a/(a-a)", "a*a*a*a", "a*a", "a+a-a"},
                 "invalid for evaluation (division by zero for every a)",
                 "0 (invalid for evaluation on a fitness case)"}),
    [](const auto& test) { return "chromosome" + std::to_string(test.index); });

TEST(Show, DrawsTheLevelLinesAsTheResultsFileDoes) {
    std::ostringstream out, errors;
    showCommand("-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa", out, errors);
    EXPECT_EQ(out.str().substr(0, out.str().find("Gene 0")),
              "Expression tree:\n+\n++\n----\n*a*a*a*a\n+*+*+*+*\naaaaaaaaaaaaaaaa\n\n\n\n");
}

TEST(Show, RefusesWhatIsNotAChromosome) {
    const std::pair<std::string, std::string> cases[] = {
        {"***aaaaaaaa", "Invalid chromosome: a chromosome of these settings needs 44 symbols, and this one has 11.\n"},
        {"***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaQ",
         "Invalid chromosome: position 43 holds 'Q', which is not one of * + - / a.\n"},
        {"***aa*aaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa",
         "Invalid chromosome: position 5 is in the tail of gene 0, which holds only a.\n"},
    };
    for (const auto& [chromosome, message] : cases) {
        std::ostringstream out, errors;
        EXPECT_EQ(showCommand(chromosome, out, errors), exitInvalidInput);
        EXPECT_EQ(errors.str(), message);
        EXPECT_EQ(out.str(), "");
    }
}

// Chromosomes over every function: the issue's remainder of a negative number, then random
// ones (a fixed seed) whose heads hold functions and terminals alike.
// Every function's symbol, in the table's order.
std::string everyFunctionSymbol() {
    std::string symbols;
    for (const Primitive& primitive : knownFunctions) symbols += primitive.symbol;
    return symbols;
}

std::vector<std::string> chromosomesOfEveryFunction() {
    std::vector<std::string> chromosomes = {"%a*aaaaaaaa-aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa",
                                            "La+aaaaaaaaLaaaaaaaaaa%aaaaaaaaaaE-aaaaaaaaa"};
    const std::string heads = everyFunctionSymbol() + "aaaaaaa";
    std::mt19937 random(2027);
    for (int k = 0; k < 300; ++k) {
        std::string text;
        for (int gene = 0; gene < 4; ++gene) {
            for (int position = 0; position < 5; ++position) text += heads[random() % heads.size()];
            text += "aaaaaa";
        }
        chromosomes.push_back(text);
    }
    return chromosomes;
}

ExperimentConfig everyFunction() {
    ExperimentConfig config;
    config.functions = everyFunctionSymbol();
    return config;
}

// The SymPy text of a formula, evaluated by SymPy, gives the evaluator's value on every case
// where the evaluator gives one (Debian's python3-sympy; skipped where it is not installed).
// A quotient's two sums, and a sum to a whole power, have one sign in every process (the first
// term of the denominator, and of the sum, positive), so that a batch's formulas are made again
// the same by merge.
TEST(Formula, IsTheSameInEveryProcess) {
    gep::testing::TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"show --set fitness.cases=" GEP_SOURCE_DIR "/problems/sine-square.csv --set chromosome.functions=+-*/S -- "
         "'/x-+Sxxxxxx--/*-xxxxxxS-S/Sxxxxxx+-/Sxxxxxxx'",
         "Formula: (2*x^3-x^2*sin(x)-2*x^2+2*x*sin(sin(sin(x))-1)+3*x*sin(x)+x-sin(sin(sin(x))-1)*sin(x)-sin(x)^2)/"
         "(2*x-sin(x))\n"},
        {"show --config " GEP_SOURCE_DIR "/problems/benchmarks/keijzer-4.toml -- "
         "'Sx-**S+Exxxxxxxxx//-SE*C+xxxxxxxxx*xx+CS+/xxxxxxxxxEx+*-SC/xxxxxxxxx'",
         "Formula: x^2+(x^2-cos(x))^(-1)*exp(x)^(-1)*sin(2*x)+exp(x)+sin(x)\n"}};
    for (const auto& [arguments, formula] : cases) {
        for (int process = 0; process < 6; ++process) {
            const Outcome shown = study(dir, arguments);
            EXPECT_NE(shown.out.find(formula), std::string::npos) << shown.out;
        }
    }
}

TEST(Formula, SympyTextHasTheEvaluatorsValues) {
    if (std::system("/usr/bin/python3 -c 'import sympy' > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Debian's python3-sympy is not installed";
    }
    const std::vector<double> points = {-3, -2, -1, -0.5, 0.5, 1, 2, 3, 4.5};
    std::string table;
    std::size_t compared = 0;
    // The genes added, and linked by a function other than the sum (on fewer chromosomes).
    for (const char* linking : {"+", "/", "P"}) {
        std::vector<Settings> settings;
        std::vector<std::unique_ptr<ExperimentState>> states;
        for (double point : points) {
            ExperimentConfig config = everyFunction();
            config.linking = linking;
            config.cases = {U"a", {point}, {0}};
            settings.push_back(testing::settingsOf(config));
        }
        for (const Settings& each : settings) states.push_back(std::make_unique<ExperimentState>(each));
        std::size_t count = 0;
        for (const std::string& chromosome : chromosomesOfEveryFunction()) {
            if (std::string(linking) != "+" && ++count > 80) break;
            const Chromosome row = chromosomeRow(settings[0], chromosome);
            const auto formula = simplifiedFormula(settings[0], row, FormulaStyle::sympy);
            if (!formula) continue;
            for (std::size_t k = 0; k < points.size(); ++k) {
                scoreChromosome(settings[k], *states[k], row);
                if (states[k]->evaluation.status[0] != IndividualStatus::valid) continue;
                char line[64];
                std::snprintf(line, sizeof line, "\t%.17g\t%.17g\n", points[k], states[k]->evaluation.caseSums[0]);
                table += *formula + line;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 500u);
    testing::TempDir dir;
    testing::writeFile(dir.path / "cases.tsv", table);
    testing::writeFile(dir.path / "check.py", R"(import sys
from sympy import Float, Symbol, Rational, sympify, N
a = Symbol('a')
failures = []
for line in open(sys.argv[1]):
    text, x, want = line.rstrip('\n').split('\t')
    expression = sympify(text, locals={'a': a})
    value = N(expression.subs(a, Rational(x)), 40)
    want = float(want)
    try:
        got = complex(value)
    except TypeError:
        failures.append(text + ' at a = ' + x + ': SymPy gives ' + str(value) + ', the evaluator ' + repr(want))
        continue
    if abs(got.imag) > 1e-9 * max(1.0, abs(want)) or abs(got.real - want) > 1e-9 * max(1.0, abs(want)):
        # Where moving a by 1e-13 of itself moves the value by more than the tolerance, the
        # rounding of the evaluator's intermediate doubles does too (tan of exp of a large
        # number): such a point cannot be compared.
        try:
            nearby = complex(expression.evalf(40, subs={a: Float(x, 40) * (1 + Float('1e-13', 40))}))
            steady = abs(nearby - got) <= 1e-10 * max(1.0, abs(want))
        except Exception:
            steady = True
        if steady:
            failures.append(text + ' at a = ' + x + ': SymPy gives ' + str(value) + ', the evaluator ' + repr(want))
print('\n'.join(failures[:20]))
sys.exit(1 if failures else 0)
)");
    const std::string command = "/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file("cases.tsv") + "' > '" +
                                dir.file("out.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::readFile(dir.path / "out.txt");
}

// The best individuals of experiments with constants, their formulas exported as SymPy text:
// SymPy evaluates each on the cases and scores it by the experiment's measure, to the fitness
// the engine reported.
TEST(Formula, SympyTextWithConstantsScoresTheFitnessTheEngineReports) {
    if (std::system("/usr/bin/python3 -c 'import sympy' > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Debian's python3-sympy is not installed";
    }
    ExperimentConfig config;
    config.runs = 12;
    config.generations = 30;
    config.cases = {U"a", {}, {}};
    for (double a : {-2.5, -1.75, -1.0, -0.25, 0.5, 1.25, 2.0, 2.75, 3.5, 4.25}) {
        config.cases.inputs.push_back(a);
        config.cases.targets.push_back(3.14159 * a * a + 1.7);
    }
    config.constantCount = 5;
    config.constantLow = -5;
    config.constantHigh = 5;
    config.constantStep = 0.01;
    std::string table;
    std::size_t compared = 0;
    for (const char* measure : {"absolute", "rmse"}) {
        config.measure = measure;
        const Settings settings = testing::settingsOf(config);
        std::string cases;
        for (std::int32_t k = 0; k < settings.caseCount; ++k) {
            char pair[64];
            std::snprintf(pair, sizeof pair, "%s%.17g:%.17g", k == 0 ? "" : ";", settings.input(k, 0), settings.target(k));
            cases += pair;
        }
        ExperimentObserver observer;
        observer.runEnded = [&](const RunReport& run) {
            const Chromosome& row = *run.best;
            const auto formula = simplifiedFormula(settings, row, FormulaStyle::sympy);
            if (!formula || formula->find('?') != std::string::npos) return;
            table += std::string(measure) + "\t" + cases + "\t" + *formula + "\t" + std::to_string(run.bestFitness) +
                     "\t" + chromosomeText(settings, row) + "\n";
            ++compared;
        };
        ExperimentOptions options;
        options.settings = &settings;
        options.observer = &observer;
        options.results = ResultsFile::none();
        options.answer = 'y';
        for (std::uint32_t seed : {1u, 2u}) testing::runWithInput(seed, "", options);
    }
    EXPECT_EQ(compared, 48u);
    testing::TempDir dir;
    testing::writeFile(dir.path / "runs.tsv", table);
    testing::writeFile(dir.path / "check.py", R"(import math, sys
from sympy import Symbol, Rational, sympify, N
a = Symbol('a')
failures = []
for line in open(sys.argv[1]):
    measure, cases, text, want, chromosome = line.rstrip('\n').split('\t')
    expression = sympify(text, locals={'a': a})
    points = [tuple(float(v) for v in pair.split(':')) for pair in cases.split(';')]
    values = [float(N(expression.subs(a, Rational(x)), 40)) for x, _ in points]
    targets = [t for _, t in points]
    if measure == 'absolute':
        total = 0.0
        for t, p in zip(targets, values):
            d = abs(t - p)
            error = 0.0 if d <= 0.01 else min(d, 100.0)
            total = math.trunc(total + (100.0 - error))
        got = int(total)
    else:
        r = math.sqrt(sum((t - p) * (t - p) for t, p in zip(targets, values)) / len(points))
        got = math.trunc(1000.0 / (1.0 + r))
    if got != int(want):
        failures.append(measure + ' ' + chromosome + ' = ' + text + ': SymPy scores ' + str(got) + ', the engine ' + want)
print('\n'.join(failures[:20]))
sys.exit(1 if failures else 0)
)");
    const std::string command = "/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file("runs.tsv") + "' > '" +
                                dir.file("out.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::readFile(dir.path / "out.txt");
}

// Every LaTeX formula reads as known control words: none runs into the letters after it.
TEST(Formula, LatexUsesOnlyKnownControlWords) {
    const Settings settings = testing::settingsOf(everyFunction());
    const std::set<std::string> known = {"left", "right", "sqrt", "lfloor", "rfloor", "lceil", "rceil", "ln",
                                         "bmod", "frac", "cdot", "operatorname", "sin", "cos", "mathrm",
                                         "tanh", "arcsin", "arccos", "tan", "max", "min"};
    const std::regex controlWord(R"(\\([A-Za-z]+))");
    for (const std::string& chromosome : chromosomesOfEveryFunction()) {
        const std::string formula =
            simplifiedFormula(settings, chromosomeRow(settings, chromosome), FormulaStyle::latex).value_or("");
        for (auto word = std::sregex_iterator(formula.begin(), formula.end(), controlWord); word != std::sregex_iterator();
             ++word) {
            EXPECT_TRUE(known.count((*word)[1].str())) << (*word)[0].str() << " in " << formula;
        }
    }
}

// Simplification over several variables and every function, with terms in one order whatever
// the order in which GiNaC happened to make its symbols.
TEST(Formula, SimplifiesSeveralVariablesAndEveryFunction) {
    struct Case {
        std::string variables, functions, chromosome, infix, sympy;
    };
    const Case cases[] = {
        // (b-b)+(b)+(b*a)+(b-b)
        {"ab", "*+-/", "-bbbbbbbbbbbbbbbbbbbbb*babbbbbbbb-bbbbbbbbbb", "a*b+b", "a*b+b"},
        // the same with the columns the other way round: b is the first variable
        {"ba", "*+-/", "-bbbbbbbbbbbbbbbbbbbbb*babbbbbbbb-bbbbbbbbbb", "b*a+b", "b*a+b"},
        // a/sqrt(a) + (a-a)*3
        {"a", "*+-/Q", "/aQaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa", "sqrt(a)", "sqrt(a)"},
        // floor(a) - floor(a) + ceil(b*a/b) + exp(b)*exp(b) + ln(a): the ceiling keeps its
        // argument as the engine computes it, where a*b/b may round to just above a whole a
        {"ab", "*+-/QFTEL", "-FFaaaaaaaaT/*babbbbbb*EEbbbbbbbbLaaaaaaaaaa", "ceil(a*b/b)+exp(2*b)+ln(a)",
         "ceiling(a*b/b)+exp(2*b)+log(a)"},
        // (a^a)^a, which GiNaC's normal form would turn into a^a
        {"a", "*+-/P", "PPaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa", "(a^a)^a", "(a**a)**a"},
        // b a b + (a a + a) + a a + the remainder of a by b: by falling degree
        {"ab", "*+-/%", "**bbaaaaaaa+*aaaaaaaaa*aaaaaaaaaa%abaaaaaaaa", "a*b^2+2*a^2+a+mod(a,b)",
         "a*b**2+2*a**2+a+(sign(a)*Mod(Abs(a),Abs(b)))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chromosome);
        ExperimentConfig config;
        config.functions = c.functions;
        config.cases.variables = asciiSymbols(c.variables);
        config.cases.inputs.assign(config.cases.targets.size() * c.variables.size(), 1.5);
        const Settings settings = testing::settingsOf(config);
        EXPECT_EQ(simplifiedFormula(settings, chromosomeRow(settings, c.chromosome), FormulaStyle::infix).value_or("none"), c.infix);
        EXPECT_EQ(simplifiedFormula(settings, chromosomeRow(settings, c.chromosome), FormulaStyle::sympy).value_or("none"), c.sympy);
    }
}

// Powers of exact numbers end: a tower of powers of 3 (3^(3^27) has 3.6e12 digits), a power
// whose exact value would pass the bound of exact numbers, one whose exponent is beyond the
// doubles, a sum raised beyond the terms that are expanded, nested exponentials and long
// products. Each formula is written, without a number of more than mostExactBits bits.
TEST(Formula, PowersOfExactNumbersStayWithinTheirBound) {
    struct Case {
        const char* functions;
        std::int32_t head;
        const char* chromosome;
        const char* formula;  // its start
    };
    const Case cases[] = {
        {"*+%P", 6, "P?P?P??aaaaaa1111111|3,3", "pow(3,pow(3,pow(3,3)))  (not simplified"},
        {"*+-/P", 6, "P??aaaaaaaaaa0111111|7,9000", "(7)^9000"},
        {"*+-/P", 6, "*P??P??aaaaaa0101111|7,4000", "7*(4000)^24669483510131973847206868491828"},
        {"*+-/P", 6, "P+?a?aaaaaaaa0100000|4096,3", "pow(a+3,4096)  (not simplified"},
        {"*+-/PE", 12, "EEEEEEEEEEEE?????????????1111111111111|9,9", "exp(exp(exp(exp(exp(exp(exp(exp(exp(exp("},
        {"*+-/PE", 12, "************?????????????1111111111111|9,9", "2541865828329"},
        {"*+-/PE", 12, "PPPPPPPPPPPPa????????????1111111111111|9,9", "pow(pow(pow(pow(9,9),pow(9,9)),"},
    };
    for (const Case& c : cases) {
        ExperimentConfig config;
        config.functions = c.functions;
        config.head = c.head;
        config.genes = 1;
        config.geneTransposition = {0, {}};
        config.constantCount = 2;
        config.constantLow = 2;
        config.constantHigh = 9000;
        config.constantStep = 1;
        const Settings settings = testing::settingsOf(config);
        std::ostringstream out, errors;
        ASSERT_EQ(showCommand(c.chromosome, out, errors, settings), 0) << c.chromosome << ": " << errors.str();
        const std::string text = out.str();
        const std::string formula = text.substr(text.find("Formula: ") + 9);
        EXPECT_EQ(formula.rfind(c.formula, 0), 0u) << c.chromosome << ": " << formula.substr(0, 200);
        // No run of digits longer than the bound's (16,384 bits are 4,933 digits).
        std::size_t digits = 0, longest = 0;
        for (char ch : formula) longest = std::max(longest, digits = std::isdigit(static_cast<unsigned char>(ch)) ? digits + 1 : 0);
        EXPECT_LE(longest, 4933u) << c.chromosome;
    }
}

// A chromosome too large to simplify in bounded time is written as its genes, and show says so.
TEST(Formula, LeavesLargeChromosomesUnsimplified) {
    ExperimentConfig config;
    config.cases = {U"abcdefghij", std::vector<double>(10, 1.0), {1}};
    config.head = 60;
    config.genes = 1;
    config.geneTransposition = {0, {}};
    const Settings settings = testing::settingsOf(config);
    // Sixty products of sums of ten variables: expanded, more terms than any machine holds.
    std::string head;
    for (int k = 0; k < 30; ++k) head += "*";
    for (int k = 0; k < 30; ++k) head += "+";
    std::string tail;
    for (int k = 0; k < settings.tail; ++k) tail += static_cast<char>('a' + k % 10);
    const std::string chromosome = head + tail;
    bool simplified = true;
    const auto formula = simplifiedFormula(settings, chromosomeRow(settings, chromosome), FormulaStyle::infix, &simplified);
    EXPECT_FALSE(simplified);
    ASSERT_TRUE(formula);
    std::ostringstream out, errors;
    ASSERT_EQ(showCommand(chromosome, out, errors, settings), 0) << errors.str();
    EXPECT_NE(out.str().find("(not simplified: too large to simplify in bounded time)"), std::string::npos);
    // The fixed experiment's chromosomes are always small enough.
    EXPECT_TRUE((simplifiedFormula(defaultSettings(), chromosomeRow(defaultSettings(), "***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa"),
                                   FormulaStyle::infix, &simplified),
                 simplified));
}

// Random chromosomes over every function, with and without constants, over columns named like
// SymPy's own names: the SymPy text of each formula, read by SymPy as written and evaluated in
// doubles, gives the engine's value wherever the engine gives a number (to 1e-6, the rounding of
// a simplified sum whose terms cancel, seen through a square root).
TEST(Formula, SympyTextEvaluatesToTheEnginesValues) {
    if (std::system("/usr/bin/python3 -c 'import sympy' > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Debian's python3-sympy is not installed";
    }
    const std::vector<std::vector<std::string>> columnSets = {
        {"a"}, {"E", "I"}, {"lambda", "x", "pi"}, {"gamma", "N"}, {"S", "oo", "Q", "beta"}};
    const std::vector<double> points = {-2.3, -1.1, -0.4, 0.35, 0.9, 1.7, 2.6, 3.2};
    std::string table;
    std::size_t formulas = 0;
    for (std::size_t set = 0; set < columnSets.size(); ++set) {
        for (const int constants : {0, 3}) {
            const std::vector<std::string>& names = columnSets[set];
            ExperimentConfig config;
            config.functions = "*+-/%PQFTELSC";
            config.genes = 2;
            config.head = 4;
            config.population = 150;
            config.selectionSlots = 1;
            config.constantCount = constants;
            config.constantLow = -3;
            config.constantHigh = 3;
            config.constantStep = 0.25;
            config.cases.names = names;
            config.cases.variables = terminalLetters(names);
            config.cases.inputs.assign(names.size(), 1.0);
            config.cases.targets = {1.0};
            const Settings settings = testing::settingsOf(config);
            RandomGenerator generator;
            seedRandom(generator, static_cast<std::uint32_t>(17 + set * 2 + (constants > 0)));
            Population population(settings);
            initPopulation(settings, population, generator);
            for (std::int32_t individual = 0; individual < settings.population; ++individual) {
                Chromosome row;
                rowOnItsOwn(settings, population.codeRow(individual), population.refined, row);
                const auto formula = simplifiedFormula(settings, row, FormulaStyle::sympy);
                if (!formula) continue;
                DecodedChromosome decoded = decodeChromosome(settings, row);
                std::string line;
                for (const std::string& name : names) line += (line.empty() ? "" : ",") + name;
                line += "\t" + *formula + "\t" + chromosomeText(settings, row);
                // Each point gives every column a value of its own.
                for (std::size_t p = 0; p < points.size(); ++p) {
                    std::vector<double> inputs;
                    for (std::size_t v = 0; v < names.size(); ++v) inputs.push_back(points[(p + 3 * v) % points.size()]);
                    const auto value = evaluateOnCase(settings, decoded.grid, decoded.values, 0, inputs.data());
                    line += "\t";
                    for (const double input : inputs) line += shortestNumber(input) + ":";
                    line += value ? shortestNumber(*value) : std::string("error");
                }
                table += line + "\n";
                ++formulas;
            }
        }
    }
    EXPECT_GT(formulas, 1000u);
    testing::TempDir dir;
    testing::writeFile(dir.path / "formulas.tsv", table);
    testing::writeFile(dir.path / "check.py", R"(import math, sys, warnings
from sympy import Symbol, lambdify
from sympy.parsing.sympy_parser import parse_expr
warnings.simplefilter('ignore')
failures = []
checked = 0
for line in open(sys.argv[1]):
    names, text, chromosome, *points = line.rstrip('\n').split('\t')
    symbols = [Symbol(name) for name in names.split(',')]
    try:
        expression = parse_expr(text, evaluate=False)
        # Columns in dummies of their own, so that one named sin is not the function.
        function = lambdify(symbols, expression, 'math', dummify=True)
    except (ValueError, ZeroDivisionError, OverflowError):
        # SymPy works out parts without variables as it reads them: a remainder by floor(0.75)
        # is one by zero, as the engine finds on every case.
        if any(not point.endswith(':error') for point in points):
            failures.append(chromosome + ' = ' + text + ': SymPy cannot read it, the engine evaluates it')
        continue
    if not expression.free_symbols <= set(symbols):
        failures.append(chromosome + ': ' + text + ' reads as ' + str(expression.free_symbols))
        continue
    for point in points:
        *inputs, want = point.split(':')
        if want == 'error':
            continue
        want = float(want)
        try:
            got = complex(function(*[float(x) for x in inputs]))
        except (ValueError, ZeroDivisionError, OverflowError, TypeError):
            got = None
        checked += 1
        if got is None or got.imag != 0 or not math.isclose(got.real, want, rel_tol=1e-6, abs_tol=1e-6):
            failures.append(chromosome + ' = ' + text + ' at ' + ','.join(inputs) + ': SymPy ' + str(got) +
                            ', the engine ' + repr(want))
print(checked, 'values compared')
print('\n'.join(failures[:25]))
sys.exit(1 if failures or checked < 1000 else 0)
)");
    const std::string command = "/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file("formulas.tsv") +
                                "' > '" + dir.file("out.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << testing::readFile(dir.path / "out.txt");
}

using gep::testing::readFile;
using gep::testing::TempDir;
using gep::testing::writeFile;

// The same formula in every process: terms by falling degree, whatever order GiNaC keeps.
TEST(Formula, WritesLatexAndSympy) {
    std::ostringstream latex, sympy, errors;
    const std::string polynomial = "***aaaaaaaa**aaaaaaaaa*aaaaaaaaaa+a-aaaaaaaa";
    ASSERT_EQ(showCommand(polynomial, latex, errors, defaultSettings(), FormulaStyle::latex), 0);
    ASSERT_EQ(showCommand(polynomial, sympy, errors, defaultSettings(), FormulaStyle::sympy), 0);
    EXPECT_NE(latex.str().find("Formula: a^{4}+a^{3}+a^{2}+a\n"), std::string::npos) << latex.str();
    EXPECT_NE(sympy.str().find("Formula: a**4+a**3+a**2+a\n"), std::string::npos) << sympy.str();
    std::ostringstream quotient;
    ASSERT_EQ(showCommand("/a*aaaaaaaa*aaaaaaaaaa-aaaaaaaaaa-aaaaaaaaaa", quotient, errors, defaultSettings(),
                          FormulaStyle::latex),
              0);
    EXPECT_NE(quotient.str().find("Formula: \\frac{a^{3}+1}{a}\n"), std::string::npos) << quotient.str();
    // Floor, ceiling and the remainder are kept as they are around their simplified arguments,
    // in each style's own names.
    TempDir dir;
    const std::string settings = "--set chromosome.functions='*+-/%PQFTEL' --set chromosome.head=8 "
                                 "--set chromosome.genes=1 --set operators.gene_transposition=0 ";
    const std::string chromosome = "'PaQL%aTaaaaaaaaaa'";
    EXPECT_NE(study(dir, "show --formula sympy " + settings + chromosome).out.find(
                  "Formula: a**sqrt(log((sign(a)*Mod(Abs(a),Abs(ceiling(a))))))\n"),
              std::string::npos);
    EXPECT_NE(study(dir, "show --formula latex " + settings + chromosome).out.find(
                  "Formula: {a}^{\\sqrt{\\ln \\left(\\operatorname{sgn}\\left(a\\right)\\left(\\left|a\\right| \\bmod "
                  "\\left|\\lceil a \\rceil\\right|\\right)\\right)}}\n"),
              std::string::npos);
}

// Columns named by words: the terminals are a, b in column order, and formulas, trees, the data
// identity of a batch and predictions from its runs use the names.
TEST(NamedColumns, AreUsedByFormulasTreesBatchesAndPredictions) {
    TempDir dir;
    writeFile(dir.path / "named.csv", "temp,pressure,rate\n1,2,3\n2,3,8\n3,1,4\n4,4,20\n");
    const std::string chromosome = "'*abbbbbbbbbbbbbbbbbbbbb+bbbbbbbbb-aaaaaaaaaa'";
    const Outcome shown = study(dir, "show --set fitness.cases=named.csv --tree t.svg -- " + chromosome);
    ASSERT_EQ(shown.status, 0) << shown.errors;
    EXPECT_NE(shown.out.find("Gene 0: temp*pressure\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Formula: temp*pressure+2*pressure\n"), std::string::npos) << shown.out;
    EXPECT_NE(readFile(dir.path / "t.svg").find(">pressure<"), std::string::npos);
    EXPECT_NE(study(dir, "show --formula latex --set fitness.cases=named.csv -- " + chromosome)
                  .out.find("Formula: \\mathrm{temp} \\mathrm{pressure}+2 \\mathrm{pressure}\n"),
              std::string::npos);
    // Another target column, by name.
    EXPECT_NE(study(dir, "show --set fitness.cases=named.csv --set fitness.target=temp -- " + chromosome)
                  .out.find("Formula: pressure*rate+2*rate\n"),
              std::string::npos);
    ASSERT_EQ(study(dir, "batch --seeds 1..2 --set fitness.cases=named.csv --set experiment.runs=3 --json n.json").status,
              0);
    const nlohmann::json batch = nlohmann::json::parse(readFile(dir.path / "n.json"));
    EXPECT_EQ(batch["data"]["names"], nlohmann::json::array({"temp", "pressure"}));
    const Outcome predicted = study(dir, "predict --batch n.json --seed 2 --run 1 --data named.csv");
    ASSERT_EQ(predicted.status, 0) << predicted.errors;
    EXPECT_EQ(predicted.out.substr(0, predicted.out.find('\n')), "temp,pressure,rate,prediction");
    ASSERT_EQ(study(dir, "merge n.json --json m.json").status, 0);
}

// A formula's nodes as written: numbers with their signs, names, operators and calls.
TEST(Formula, CountsTheNodesOfAFormulaAsWritten) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"2.5*t*p", 5},         {"x^2-sin(x)", 6},      {"-0.5*x+1e-17", 5},  {"(x+1)/(x-2.5e+3)", 7},
        {"-(x*y)", 4},          {"max(a,b)", 3},        {"x", 1},             {"ā*b", 3},
    };
    for (const auto& [formula, nodes] : cases) EXPECT_EQ(formulaNodes(formula), nodes) << formula;
}

}  // namespace
}  // namespace gep::study
