#include "core/config.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "core/setting_keys.hpp"
#include "core/text.hpp"

namespace gep {

FitnessCases defaultFitnessCases() {
    FitnessCases cases;
    cases.variables = std::string(1, 'a');
    cases.inputs = {2.81, 6, 7.043, 8, 10, 11.38, 12, 14, 15, 20};
    cases.targets = {95.2425, 1554, 2866.5486, 4680, 11110, 18386.0341, 22620, 41370, 54240, 168420};
    return cases;
}

bool allLetters(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.size() == 1 && isTerminalName(name[0]); });
}

std::string terminalLetters(const std::vector<std::string>& names) {
    const bool letters = allLetters(names);
    std::string terminals;
    for (std::size_t v = 0; v < names.size(); ++v) terminals += letters ? names[v][0] : static_cast<char>('a' + v);
    return terminals;
}

FitnessCases withTarget(const FitnessCases& cases, const std::string& target) {
    if (target == cases.targetName) return cases;
    const std::size_t variables = cases.variables.size();
    std::size_t chosen = variables;
    for (std::size_t v = 0; v < variables; ++v) {
        if (cases.nameOf(v) == target) chosen = v;
    }
    if (chosen == variables) {
        throw ConfigError(std::string(settingKey(Key::target).name), "is " + quote(target) + ", which no column of the cases is named");
    }
    FitnessCases result;
    std::vector<std::string> names;
    for (std::size_t v = 0; v < variables; ++v) {
        if (v != chosen) names.push_back(cases.nameOf(v));
    }
    names.push_back(cases.targetName);
    result.targetName = target;
    const std::size_t rows = cases.targets.size();
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t v = 0; v < variables; ++v) {
            if (v != chosen) result.inputs.push_back(cases.inputs[row * variables + v]);
        }
        result.inputs.push_back(cases.targets[row]);
        result.targets.push_back(cases.inputs[row * variables + chosen]);
    }
    result.variables = terminalLetters(names);
    if (!allLetters(names)) result.names = names;
    return result;
}

std::pair<FitnessCases, FitnessCases> splitCases(const FitnessCases& cases, double fraction, std::uint32_t seed) {
    const std::size_t rows = cases.targets.size();
    const double wanted = std::floor(fraction * static_cast<double>(rows) + 0.5);
    const std::size_t tests = static_cast<std::size_t>(std::clamp(wanted, 1.0, static_cast<double>(rows - 1)));
    std::vector<std::size_t> order(rows);
    for (std::size_t k = 0; k < rows; ++k) order[k] = k;
    std::mt19937 generator(seed);
    for (std::size_t i = rows - 1; i > 0; --i) std::swap(order[i], order[generator() % (i + 1)]);
    std::vector<char> held(rows, 0);
    for (std::size_t k = 0; k < tests; ++k) held[order[k]] = 1;
    // Both parts have the columns of the cases and none of their rows yet.
    const FitnessCases columns{cases.variables, {}, {}, cases.names, cases.targetName};
    FitnessCases training = columns;
    FitnessCases test = columns;
    const std::size_t variables = cases.variables.size();
    for (std::size_t row = 0; row < rows; ++row) {
        FitnessCases& part = held[row] ? test : training;
        part.inputs.insert(part.inputs.end(), cases.inputs.begin() + static_cast<std::ptrdiff_t>(row * variables),
                           cases.inputs.begin() + static_cast<std::ptrdiff_t>((row + 1) * variables));
        part.targets.push_back(cases.targets[row]);
    }
    return {training, test};
}

namespace {

constexpr std::int64_t largestInt32 = std::numeric_limits<std::int32_t>::max();
// Generations times the chromosome length bounds the memory of a run's record.
constexpr std::int64_t largestRecord = std::int64_t{1} << 26;

// `value` when it lies from lo to hi; a ConfigError naming `key` and the bounds otherwise.
std::int64_t withinBounds(std::string_view key, std::int64_t value, std::int64_t lo, std::int64_t hi,
                          const std::string& why = {}) {
    if (value < lo || value > hi) {
        throw ConfigError(std::string(key), "is " + std::to_string(value) + ", must be from " + std::to_string(lo) +
                                                " to " + std::to_string(hi) + (why.empty() ? "" : " (" + why + ")"));
    }
    return value;
}

// The same for a setting held in 32 bits (`hi` at most 2147483647).
std::int32_t inRange(std::string_view key, std::int64_t value, std::int64_t lo, std::int64_t hi,
                     const std::string& why = {}) {
    return static_cast<std::int32_t>(withinBounds(key, value, lo, hi, why));
}

// An integer setting within the bounds of its row of the table.
std::int32_t checked(const ExperimentConfig& config, Key key) {
    const SettingKey& row = settingKey(key);
    return inRange(row.name, config.*row.integer, row.low, row.high);
}

// The count of an operator: given, or floor(rate * base + 0.5); and the key that gave it.
struct Count {
    std::int64_t value;
    std::string_view key;
};

Count countOf(const ExperimentConfig& config, Key countKey, double base) {
    const SettingKey& row = settingKey(countKey);
    const OperatorStrength& strength = config.*row.strength;
    if (!strength.rate) return {strength.count, row.name};
    const std::string rateKey(row.otherForm);
    const double rate = *strength.rate;
    if (!std::isfinite(rate) || rate < 0) throw ConfigError(rateKey, "must be a finite number not below 0");
    const double count = std::floor(rate * base + 0.5);
    if (count > static_cast<double>(largestInt32)) throw ConfigError(rateKey, "gives a count above 2147483647");
    return {static_cast<std::int64_t>(count), row.otherForm};
}

std::int32_t checkedCount(const ExperimentConfig& config, Key countKey, double base, std::int64_t hi,
                          const std::string& why = {}) {
    const Count count = countOf(config, countKey, base);
    return inRange(count.key, count.value, settingKey(countKey).low, hi, why);
}

std::vector<std::int32_t> transposonLengths(const ExperimentConfig& config, Key key, bool used, std::int64_t longest,
                                            const std::string& why) {
    const SettingKey& row = settingKey(key);
    const std::string name(row.name);
    const std::vector<std::int64_t>& lengths = config.*row.integers;
    if (lengths.empty()) throw ConfigError(name, "needs at least one length");
    if (static_cast<std::int64_t>(lengths.size()) > largestDrawBound) {
        throw ConfigError(name, "holds more than " + std::to_string(largestDrawBound) + " lengths");
    }
    std::vector<std::int32_t> checkedLengths;
    for (std::int64_t length : lengths) {
        checkedLengths.push_back(used ? inRange(name, length, row.low, longest, why)
                                      : static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 0, largestInt32)));
    }
    return checkedLengths;
}

void checkFunctions(const std::string& functions) {
    const std::string key(settingKey(Key::functions).name);
    if (functions.empty()) throw ConfigError(key, "needs at least one function");
    std::string seen;
    for (std::string_view character : utf8Characters(functions)) {
        if (character.size() != 1 || !primitiveOf(character[0])) {
            throw ConfigError(key, quote(character) + " is not a function; the functions are " + knownFunctionSymbols());
        }
        if (seen.find(character[0]) != std::string::npos) {
            throw ConfigError(key, "lists " + quote(character) + " twice; each function is listed once");
        }
        seen += character[0];
    }
}

void checkCases(const FitnessCases& cases) {
    const std::string key(settingKey(Key::cases).name);
    if (cases.variables.empty() || cases.variables.size() > 26) {
        throw ConfigError(key, "needs from 1 to 26 variables");
    }
    for (std::size_t v = 0; v < cases.variables.size(); ++v) {
        const char name = cases.variables[v];
        if (functionArity(name) >= 0) {
            throw ConfigError(key, "the variable '" + std::string(1, name) + "' has the name of a function");
        }
        if (!isTerminalName(name)) throw ConfigError(key, "a variable is named by one lowercase letter");
        if (cases.variables.find(name) != v) {
            throw ConfigError(key, "the variable '" + std::string(1, name) + "' is named twice");
        }
    }
    if (cases.targets.empty()) throw ConfigError(key, "needs at least one case");
    if (cases.inputs.size() != cases.targets.size() * cases.variables.size()) {
        throw ConfigError(key, "every case needs a value for every variable");
    }
    for (double value : cases.inputs) {
        if (!std::isfinite(value)) throw ConfigError(key, "holds a value that is not a finite number");
    }
    for (double value : cases.targets) {
        if (!std::isfinite(value)) throw ConfigError(key, "holds a target that is not a finite number");
    }
}

// The digits after the decimal point of the shortest decimal of a number, when at most 15.
std::optional<int> decimalPlaces(double value) {
    const std::string text = shortestNumber(value);
    const std::size_t exponentAt = text.find('e');
    const std::string mantissa = text.substr(0, exponentAt);
    const std::size_t point = mantissa.find('.');
    int places = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
    if (exponentAt != std::string::npos) places -= std::stoi(text.substr(exponentAt + 1));
    if (places > 15) return std::nullopt;
    return std::max(places, 0);
}

// The bounds of the constants: low + step x k for k from 0 to round((high - low) / step).
void checkConstants(const ExperimentConfig& config, Settings& s) {
    const std::string low(settingKey(Key::constantLow).name);
    const std::string high(settingKey(Key::constantHigh).name);
    const std::string step(settingKey(Key::constantStep).name);
    if (!std::isfinite(config.constantLow)) throw ConfigError(low, "must be a finite number");
    if (!std::isfinite(config.constantHigh) || config.constantHigh < config.constantLow) {
        throw ConfigError(high, "must be a finite number not below constants.low");
    }
    if (!std::isfinite(config.constantStep) || !(config.constantStep > 0)) {
        throw ConfigError(step, "must be a finite number above 0");
    }
    const double bound = std::round((config.constantHigh - config.constantLow) / config.constantStep);
    if (!(bound <= static_cast<double>(largestDrawBound))) {
        throw ConfigError(step, "gives more than 32768 constants: round((high - low) / step) must be at most 32767 "
                                "(the bound of a constant's draw)");
    }
    s.constantLow = config.constantLow;
    s.constantStep = config.constantStep;
    s.constantBound = static_cast<std::int32_t>(bound);
    s.constantLowUnits = config.constantLow;
    s.constantStepUnits = config.constantStep;
    const std::optional<int> places = std::max(decimalPlaces(config.constantLow), decimalPlaces(config.constantStep));
    if (decimalPlaces(config.constantLow) && decimalPlaces(config.constantStep)) {
        const double scale = std::pow(10.0, *places);
        const double lowUnits = std::round(config.constantLow * scale);
        const double stepUnits = std::round(config.constantStep * scale);
        // Whole numbers of units all the way to the highest constant, so that the sum is exact.
        if (std::fabs(lowUnits) + std::fabs(stepUnits) * bound <= 9007199254740992.0) {
            s.constantScale = scale;
            s.constantLowUnits = lowUnits;
            s.constantStepUnits = stepUnits;
        }
    }
    for (const SymbolCode k : {0, s.constantBound}) {
        if (!std::isfinite(s.constantValue(k))) throw ConfigError(high, "a constant would not be a finite number");
    }
}

}  // namespace

Settings resolveConfig(const ExperimentConfig& config) {
    Settings s;
    s.config = config;
    s.runs = checked(config, Key::runs);
    s.population = checked(config, Key::population);
    s.maxRegenerations = checked(config, Key::maxRegenerations);
    s.geneCacheBytes = std::int64_t{checked(config, Key::cacheMib)} << 20;
    s.genes = checked(config, Key::genes);
    s.head = checked(config, Key::head);

    checkFunctions(config.functions);
    if (!config.target.empty()) s.config.cases = withTarget(config.cases, config.target);
    checkCases(s.config.cases);
    const std::string fractionKey(settingKey(Key::testFraction).name);
    if (!(config.testFraction >= 0 && config.testFraction < 1)) {
        throw ConfigError(fractionKey, "must be a number from 0 up to (not including) 1");
    }
    const SettingKey& splitSeed = settingKey(Key::splitSeed);
    withinBounds(splitSeed.name, config.splitSeed, splitSeed.low, splitSeed.high);
    if (!config.testCasesFile.empty()) {
        if (config.testFraction > 0) {
            throw ConfigError(fractionKey, "and fitness.test_cases both give test cases; give one of them");
        }
        s.testCases = config.target.empty() ? config.testCases : withTarget(config.testCases, config.target);
        if (s.testCases.variables != s.config.cases.variables || s.testCases.names != s.config.cases.names ||
            s.testCases.targetName != s.config.cases.targetName) {
            const auto columns = [](const FitnessCases& cases) {
                std::string list;
                for (std::size_t v = 0; v < cases.variables.size(); ++v) list += cases.nameOf(v) + ",";
                return list + cases.targetName;
            };
            throw ConfigError(std::string(settingKey(Key::testCases).name),
                              printable(config.testCasesFile) + ", line 1: the columns " + columns(s.testCases) +
                                  " are not those of the cases (" + columns(s.config.cases) + ")");
        }
    } else if (config.testFraction > 0) {
        if (s.config.cases.targets.size() < 2) throw ConfigError(fractionKey, "needs at least two cases to split");
        std::tie(s.config.cases, s.testCases) =
            splitCases(s.config.cases, config.testFraction, static_cast<std::uint32_t>(config.splitSeed));
    }
    s.constants = checked(config, Key::constantCount);
    s.symbols = makeSymbolTable(config.functions, s.config.cases.variables +
                                                      (s.constants > 0 ? std::string(1, constantTerminal) : ""));
    if (s.constants > 0) checkConstants(config, s);

    const std::string populationKey(settingKey(Key::population).name);
    const std::int64_t tail = std::int64_t{s.head} * (s.symbols.largestArity - 1) + 1;
    const std::int64_t dcLength = s.constants > 0 ? tail : 0;
    const std::int64_t geneLength = s.head + tail + dcLength + s.constants;
    const std::int64_t chromosomeLength = s.genes * geneLength;
    const std::int64_t mutableLength = s.genes * (s.head + tail + dcLength);
    if (chromosomeLength * s.population > largestDrawBound) {
        throw ConfigError(populationKey,
                          "population x chromosome length is " + std::to_string(chromosomeLength * s.population) +
                              ", must be at most 32767 (the largest bound a draw may have; mutation's points are drawn "
                              "over population x genes x (head + tail + Dc), at most this)");
    }
    s.tail = static_cast<std::int32_t>(tail);
    s.expressionLength = static_cast<std::int32_t>(s.head + tail);
    s.dcLength = static_cast<std::int32_t>(dcLength);
    s.geneLength = static_cast<std::int32_t>(geneLength);
    s.chromosomeLength = static_cast<std::int32_t>(chromosomeLength);
    s.mutableLength = static_cast<std::int32_t>(mutableLength);
    s.levels = s.head + 1;
    s.slots = s.tail;
    // The level grids grow with the square of the head: bounded so that a population's grids
    // fit in memory (N x L <= 32767 above already bounds the rest of a population).
    const std::int64_t gridCells = std::int64_t{s.population} * s.genes * s.levels * s.slots;
    if (gridCells > mostGridCells) {
        throw ConfigError(std::string(settingKey(Key::head).name),
                          "population x genes x (head + 1) x tail is " + std::to_string(gridCells) +
                              ", must be at most " + std::to_string(mostGridCells) + " (the cells of the level grids)");
    }
    const SettingKey& generations = settingKey(Key::generations);
    s.generations = inRange(generations.name, config.generations, generations.low,
                            std::min(generations.high, largestRecord / s.chromosomeLength),
                            "generations x chromosome length at most 2^26");

    s.variables = static_cast<std::int32_t>(s.config.cases.variables.size());
    s.cases = inRange(settingKey(Key::cases).name, static_cast<std::int64_t>(s.config.cases.targets.size()), 1,
                      largestInt32);
    if (std::int64_t{s.cases} * s.population > mostCaseSums) {
        throw ConfigError(populationKey, "population x cases is " + std::to_string(std::int64_t{s.cases} * s.population) +
                                             ", must be at most " + std::to_string(mostCaseSums) +
                                             " (the case sums of a population)");
    }
    if (!std::isfinite(config.absoluteError) || config.absoluteError < 0) {
        throw ConfigError(std::string(settingKey(Key::absoluteError).name), "must be a finite number not below 0");
    }
    s.absoluteError = config.absoluteError;
    s.perCaseCeiling = checked(config, Key::perCaseCeiling);
    const std::int64_t maximumFitness = std::int64_t{s.perCaseCeiling} * s.cases;
    if (maximumFitness > largestInt32) {
        throw ConfigError(std::string(settingKey(Key::perCaseCeiling).name),
                          "per_case_ceiling x cases is " + std::to_string(maximumFitness) +
                              ", must be at most 2147483647 (the maximum fitness)");
    }
    s.maximumFitness = static_cast<std::int32_t>(maximumFitness);
    const std::string measureKey(settingKey(Key::measure).name);
    const auto measure = std::find_if(std::begin(measureKinds), std::end(measureKinds),
                                      [&](const MeasureKind& kind) { return config.measure == kind.name; });
    if (measure == std::end(measureKinds)) {
        std::string names;
        for (std::size_t k = 0; k < std::size(measureKinds); ++k) {
            names += (k == 0 ? "" : k + 1 == std::size(measureKinds) ? " or " : ", ") + std::string(measureKinds[k].name);
        }
        throw ConfigError(measureKey, "is " + quote(config.measure) + "; it is " + names);
    }
    s.measure = measure->measure;
    if (s.measure == Measure::relative &&
        std::find(s.config.cases.targets.begin(), s.config.cases.targets.end(), 0.0) != s.config.cases.targets.end()) {
        throw ConfigError(measureKey, "relative divides by the target, and a case's target is 0");
    }
    const std::string linkingKey(settingKey(Key::linking).name);
    s.linking = config.linking.size() == 1 ? primitiveOf(config.linking[0]) : nullptr;
    if (!s.linking || s.linking->arity != 2) {
        throw ConfigError(linkingKey, "is " + quote(config.linking) + "; it is a function of two arguments: * + - / % P");
    }
    s.linkBySum = s.linking->symbol == '+';
    s.reciprocalPopulation = 1.0 / s.population;
    s.reciprocalRuns = 1.0 / s.runs;

    const double n = s.population;
    s.mutationPoints = checkedCount(config, Key::mutationPoints, n * s.mutableLength,
                                    settingKey(Key::mutationPoints).high);
    const std::string picks = "individuals picked, at most the population";
    s.rootTranspositions = checkedCount(config, Key::rootTransposition, n, s.population, picks);
    s.insertionTranspositions = checkedCount(config, Key::insertionTransposition, n, s.population, picks);
    s.geneTranspositions =
        checkedCount(config, Key::geneTransposition, n, s.genes > 1 ? s.population : 0,
                     s.genes > 1 ? picks : "a gene moves to the front only when there are two genes or more");
    const std::string pairs = "2 x pairs at most the population";
    s.onePointPairs = checkedCount(config, Key::onePointPairs, n / 2, s.population / 2, pairs);
    s.geneRecombinationPairs = checkedCount(config, Key::geneRecombinationPairs, n / 2, s.population / 2, pairs);
    if (s.rootTranspositions > 0 && s.head < 3) {
        throw ConfigError(std::string(countOf(config, Key::rootTransposition, n).key),
                          "root transposition needs a head of at least 3 (head is " + std::to_string(s.head) + ")");
    }
    // A root transposon starts at most at head position h - 2 and must end within its gene.
    s.rootTransposonLengths =
        transposonLengths(config, Key::rootTransposonLengths, s.rootTranspositions > 0,
                          std::min<std::int64_t>(s.head - 1, s.tail + 2),
                          "head - 1, and tail + 2 so that a transposon ends within its gene");
    s.insertionTransposonLengths = transposonLengths(config, Key::insertionTransposonLengths,
                                                     s.insertionTranspositions > 0, s.head - 1, "head - 1");
    s.longestInsertion =
        *std::max_element(s.insertionTransposonLengths.begin(), s.insertionTransposonLengths.end());
    s.inversions = checkedCount(config, Key::inversion, n, s.population, picks);
    if (s.inversions > 0 && s.head < 2) {
        throw ConfigError(std::string(countOf(config, Key::inversion, n).key),
                          "inversion needs a head of at least 2 (head is " + std::to_string(s.head) + ")");
    }
    // The operators on constants act only when there are constants, and are bounded by the
    // population only then (their defaults would not fit a small population without constants).
    const std::int32_t mostPicks = s.constants > 0 ? s.population : static_cast<std::int32_t>(largestDrawBound);
    const std::int32_t dcInversions = checkedCount(config, Key::dcInversion, n, mostPicks, picks);
    const std::int32_t dcTranspositions = checkedCount(config, Key::dcTransposition, n, mostPicks, picks);
    const std::int32_t constantMutations = checkedCount(config, Key::constantMutation, n, mostPicks, picks);
    if (s.constants > 0) {
        s.dcInversions = dcInversions;
        s.dcTranspositions = dcTranspositions;
        s.constantMutations = constantMutations;
        if (s.dcInversions > 0 && s.dcLength < 2) {
            throw ConfigError(std::string(countOf(config, Key::dcInversion, n).key),
                              "Dc inversion needs a Dc of at least 2 positions (the tail is " + std::to_string(s.tail) +
                                  "); set it to 0");
        }
    }
    const std::string selectionKey(settingKey(Key::selection).name);
    if (config.selection == "roulette") {
        s.selection = Selection::roulette;
    } else if (config.selection == "tournament") {
        s.selection = Selection::tournament;
    } else {
        throw ConfigError(selectionKey, "is " + quote(config.selection) + "; it is roulette or tournament");
    }
    // The size of a tournament matters, and is checked, only when tournaments select.
    if (s.selection == Selection::tournament) {
        const SettingKey& sizeKey = settingKey(Key::tournamentSize);
        s.tournamentSize = inRange(sizeKey.name, config.tournamentSize, sizeKey.low, s.population,
                                   "at most the population");
        if (static_cast<std::int64_t>(s.tournamentSize) * s.population > largestInt32) {
            throw ConfigError(std::string(sizeKey.name), "tournament_size x population is above 2147483647");
        }
    }
    const SettingKey& slotsKey = settingKey(Key::selectionSlots);
    const std::int32_t slots = inRange(slotsKey.name, config.selectionSlots, slotsKey.low,
                                       std::min(slotsKey.high, largestDrawBound / s.population),
                                       "selection_slots x population at most 32767");
    s.totalSlots = slots * s.population;
    return s;
}

const Settings& defaultSettings() {
    static const Settings settings = resolveConfig(ExperimentConfig{});
    return settings;
}

}  // namespace gep
