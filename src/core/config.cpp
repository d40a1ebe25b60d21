/*
 * Turns a configuration as the user gave it into the Settings a run works from, or throws a
 * ConfigError that names the offending key. resolveConfig drives the work: helpers build the parts
 * of Settings (data, constants, layout, fitness, operators), and it assigns them in the order in
 * which they depend on one another. Integer bounds start from the table of setting keys and are
 * tightened where the population, the gene layout or the sampler demands it. Presets and the
 * parsing of function lists come before that step: what they yield is still checked by
 * resolveConfig.
 */
#include "core/config.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "core/setting_keys.hpp"
#include "core/text.hpp"

namespace gep {

namespace {

// Kept in 64 bits, so that products and counts can be compared with it before they are narrowed.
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
    // The test comes before the cast, so that 4294967297 is refused instead of turning into 1.
    return static_cast<std::int32_t>(withinBounds(key, value, lo, hi, why));
}

// An integer setting within the bounds of its row of the table.
std::int32_t checked(const ExperimentConfig& config, Key key) {
    // The row's pointer to member picks the field of the configuration, so `key` must be that of a
    // single integer setting.
    const SettingKey& row = settingKey(key);
    return inRange(row.name, config.*row.integer, row.low, row.high);
}

// The count of an operator: given, or floor(rate * base + 0.5); and the key that gave it.
struct Count {
    // Not yet held against the operator's upper bound; checkedCount does that.
    std::int64_t value;
    // The form the user gave, count or rate, so that an error names the setting they have to
    // change.
    std::string_view key;
};

// A rate, when present, wins over the count. A rate of 0.1 on a base of 200 gives floor(20.5) =
// 20. A rate above 1 is not refused here: 2 on a base of 200 gives 400, which then fails the upper
// bound in checkedCount, under the name of the rate.
Count countOf(const ExperimentConfig& config, Key countKey, double base) {
    const SettingKey& row = settingKey(countKey);
    const OperatorStrength& strength = config.*row.strength;
    if (!strength.rate) return {strength.count, row.name};
    const std::string rateKey(row.otherForm);
    const double rate = *strength.rate;
    if (!std::isfinite(rate) || rate < 0) throw ConfigError(rateKey, "must be a finite number not below 0");
    const double count = std::floor(rate * base + 0.5);
    // Must come before the cast below, as converting a double beyond the integer's range is
    // undefined; it catches a product that overflowed to infinity too.
    if (count > static_cast<double>(largestInt32)) throw ConfigError(rateKey, "gives a count above 2147483647");
    return {static_cast<std::int64_t>(count), row.otherForm};
}

std::int32_t checkedCount(const ExperimentConfig& config, Key countKey, double base, std::int64_t hi,
                          const std::string& why = {}) {
    // The lower bound is the one in the count's row even when a rate gave the number. The upper
    // bound comes from the caller, because it mostly depends on the population.
    const Count count = countOf(config, countKey, base);
    return inRange(count.key, count.value, settingKey(countKey).low, hi, why);
}

// Lengths are held to `longest` only when the operator acts. With the operator off they are just
// clamped into 32 bits, so that a short head does not refuse a configuration over lengths it has
// no use for.
std::vector<std::int32_t> transposonLengths(const ExperimentConfig& config, Key key, bool used, std::int64_t longest,
                                            const std::string& why) {
    const SettingKey& row = settingKey(key);
    const std::string name(row.name);
    const std::vector<std::int64_t>& lengths = config.*row.integers;
    // Refused even for an operator that is off: resolveOperators takes the largest insertion
    // length without asking whether there is one.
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

// Goes by whole UTF-8 characters, so that a character of several bytes is quoted in full in the
// message and not cut at its first byte. The size is tested before character[0] is looked up.
// "+-+" fails at its third character, already in `seen`.
void checkFunctions(const std::string& functions) {
    const std::string key(settingKey(Key::functions).name);
    if (functions.empty()) throw ConfigError(key, "needs at least one function");
    std::string seen;
    for (std::string_view character : utf8Characters(functions)) {
        if (character.size() != 1 || !primitiveOf(character[0])) {
            throw ConfigError(key, quote(character) + " is not a function; the functions are " + knownFunctionsListing());
        }
        if (seen.find(character[0]) != std::string::npos) {
            throw ConfigError(key, "lists " + quote(character) + " twice; each function is listed once");
        }
        seen += character[0];
    }
}

}  // namespace

// Built from the table of primitives, so that error messages list just what the table holds.
std::string knownFunctionsListing() {
    std::string listing;
    for (const Primitive& primitive : knownFunctions) {
        if (!listing.empty()) listing += ", ";
        listing += std::string(1, primitive.symbol) + " " + primitive.name + " (" + primitive.meaning + ")";
    }
    return listing;
}

// An entry equal to a primitive's name, case included, gives its symbol; other entries are taken
// as runs of symbols, so {"+-", "*"} gives "+-*". Unknown symbols pass through here and are
// refused later by checkFunctions. A misspelt name is refused at once, since its letters one by
// one would give a misleading message.
std::string functionSymbols(const std::vector<std::string>& listed, const std::string& key) {
    std::string symbols;
    for (const std::string& entry : listed) {
        const auto named = std::find_if(knownFunctions.begin(), knownFunctions.end(),
                                        [&](const Primitive& primitive) { return entry == primitive.name; });
        if (named != knownFunctions.end()) {
            symbols += named->symbol;
            continue;
        }
        // Not a name: symbols, unless it reads as a name (letters, one of them lower case, as no
        // symbol is), which is then named in the message as a whole.
        const bool word = entry.size() > 1 && std::all_of(entry.begin(), entry.end(), [](char c) {
                              return std::isalpha(static_cast<unsigned char>(c)) != 0;
                          }) && std::any_of(entry.begin(), entry.end(), [](char c) {
                              return std::islower(static_cast<unsigned char>(c)) != 0;
                          });
        if (word) {
            throw ConfigError(key, quote(entry) + " is not a function; the functions are " + knownFunctionsListing());
        }
        symbols += entry;
    }
    return symbols;
}

std::string functionSymbols(std::string_view listed, const std::string& key) {
    std::vector<std::string> entries;
    std::string entry;
    for (char c : listed) {
        // The cast matters: isspace is undefined for a negative char, which a byte of a non-ASCII
        // character can be.
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!entry.empty()) entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    // The last entry has no separator after it to push it.
    if (!entry.empty()) entries.push_back(entry);
    return functionSymbols(entries, key);
}

namespace {

// The digits after the decimal point of the shortest decimal of a number, when at most 15.
std::optional<int> decimalPlaces(double value) {
    // The exponent shifts the point: "1.25e-07" has 2 digits in its mantissa and so 2 + 7 = 9
    // places, while "1e+20" comes to -20 and is returned as 0. Without an 'e', find gives npos and
    // the mantissa is the whole text.
    const std::string text = shortestNumber(value);
    const std::size_t exponentAt = text.find('e');
    const std::string mantissa = text.substr(0, exponentAt);
    const std::size_t point = mantissa.find('.');
    int places = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
    if (exponentAt != std::string::npos) places -= std::stoi(text.substr(exponentAt + 1));
    if (places > 15) return std::nullopt;
    return std::max(places, 0);
}

// The grid of the constants: low + step x k for k from 0 to round((high - low) / step).
ConstantGrid resolveConstants(const ExperimentConfig& config) {
    // From 0 to 1 in steps of 0.25 the bound is 4, which makes five constants. A span that is no
    // multiple of the step is rounded, so the top constant may pass constants.high: steps of 0.6
    // give round(1.67) = 2 and a top of 1.2. That is why the top constant is itself tested for
    // being finite at the end.
    ConstantGrid s;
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
    // Written as a negation so that a NaN would fail as well; a span that overflows to infinity is
    // refused here, before the cast to 32 bits.
    if (!(bound <= static_cast<double>(largestDrawBound))) {
        throw ConfigError(step, "gives more than 32768 constants: round((high - low) / step) must be at most 32767 "
                                "(the bound of a constant's draw)");
    }
    s.constantLow = config.constantLow;
    s.constantStep = config.constantStep;
    s.constantBound = static_cast<std::int32_t>(bound);
    // The fallback: the plain low and step serve as units unless the block below finds a power of
    // ten that makes both whole.
    s.constantLowUnits = config.constantLow;
    s.constantStepUnits = config.constantStep;
    // An empty optional compares below any number, so the maximum alone would hide that one of the
    // two has too many places. Hence the next line asks for both before *places is used.
    const std::optional<int> places = std::max(decimalPlaces(config.constantLow), decimalPlaces(config.constantStep));
    if (decimalPlaces(config.constantLow) && decimalPlaces(config.constantStep)) {
        // With low 0 and step 0.1 the scale is 10 and the units are 0 and 1. Constant 3 is then a
        // whole 3 units, whereas 0.1 x 3 in doubles is 0.30000000000000004.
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
    // The grid runs evenly from its first to its last constant, so if both ends are finite the
    // ones between are too.
    for (const SymbolCode k : {0, s.constantBound}) {
        if (!std::isfinite(s.constantValue(k))) throw ConfigError(high, "a constant would not be a finite number");
    }
    return s;
}

// The training and held-out cases: the target column chosen, then held-out cases from their
// file or split off by the split's own generator.
TrainingData resolveData(const ExperimentConfig& config) {
    TrainingData s;
    // The target is exchanged before checkCases runs, so that the checks see the columns which
    // will really be used as inputs and as target.
    s.trainingCases = config.target.empty() ? config.cases : withTarget(config.cases, config.target);
    checkCases(s.trainingCases);
    const std::string fractionKey(settingKey(Key::testFraction).name);
    // The negated form refuses NaN too.
    if (!(config.testFraction >= 0 && config.testFraction < 1)) {
        throw ConfigError(fractionKey, "must be a number from 0 up to (not including) 1");
    }
    const SettingKey& splitSeed = settingKey(Key::splitSeed);
    withinBounds(splitSeed.name, config.splitSeed, splitSeed.low, splitSeed.high);
    if (config.missingValues != "refuse" && config.missingValues != "drop") {
        throw ConfigError(std::string(settingKey(Key::missingValues).name),
                          "is " + quote(config.missingValues) + "; it is refuse or drop");
    }
    // Reads the messages from `config` and not from the resolved cases, because withTarget builds
    // its result afresh and does not carry missingValue over. Under "drop" the messages are
    // ignored.
    if (config.missingValues == "refuse") {
        if (!config.cases.missingValue.empty()) throw ConfigError(std::string(settingKey(Key::cases).name), config.cases.missingValue);
        if (!config.testCases.missingValue.empty()) {
            throw ConfigError(std::string(settingKey(Key::testCases).name), config.testCases.missingValue);
        }
    }
    if (!config.testCasesFile.empty()) {
        if (config.testFraction > 0) {
            throw ConfigError(fractionKey, "and fitness.test_cases both give test cases; give one of them");
        }
        s.testCases = config.target.empty() ? config.testCases : withTarget(config.testCases, config.target);
        // Formulas refer to variables by their symbols, so the held-out cases need the same
        // columns in the same order. The comparison follows the exchange of the target in both
        // tables; before it, the columns would not be the final ones.
        if (s.testCases.variables != s.trainingCases.variables || s.testCases.names != s.trainingCases.names ||
            s.testCases.targetName != s.trainingCases.targetName) {
            const auto columns = [](const FitnessCases& cases) {
                std::string list;
                for (std::size_t v = 0; v < cases.variables.size(); ++v) list += cases.nameOf(v) + ",";
                return list + cases.targetName;
            };
            throw ConfigError(std::string(settingKey(Key::testCases).name),
                              printable(config.testCasesFile) + ", line 1: the columns " + columns(s.testCases) +
                                  " are not those of the cases (" + columns(s.trainingCases) + ")");
        }
    } else if (config.testFraction > 0) {
        if (s.trainingCases.targets.size() < 2) throw ConfigError(fractionKey, "needs at least two cases to split");
        // splitCases returns two new tables, complete before either is assigned, so the training
        // cases can be both its argument and the place for its result.
        std::tie(s.trainingCases, s.testCases) =
            splitCases(s.trainingCases, config.testFraction, static_cast<std::uint32_t>(config.splitSeed));
        // checkCases saw the weights of the whole table. With weights 0, 0 and 5 and the third row
        // held out, the training part would weigh nothing, and the means taken later would divide
        // by 0.
        if (s.trainingCases.weighNothing()) {
            throw ConfigError(fractionKey, "leaves training cases whose weights are all 0");
        }
    }
    // Scaled after the split, so that the largest weight within either part is 1, unless they are
    // all 0.
    normaliseWeights(s.trainingCases, std::string(settingKey(Key::cases).name));
    normaliseWeights(s.testCases, std::string(settingKey(Key::testCases).name));
    s.variables = static_cast<std::int32_t>(s.trainingCases.variables.size());
    s.caseCount = inRange(settingKey(Key::cases).name, static_cast<std::int64_t>(s.trainingCases.targets.size()), 1,
                          largestInt32);
    return s;
}

// The layout of a gene for `genes` genes of head `head`, `constants` constants and functions of
// at most `largestArity` arguments, within what a population of `population` may hold.
GeneLayout resolveLayout(std::int32_t genes, std::int32_t head, std::int32_t constants, std::int32_t largestArity,
                         std::int32_t population, bool wideSampler) {
    // Three genes of head 8 with two constants and functions of two arguments: the tail is 8 x 1 +
    // 1 = 9, Dc is 9, a gene is 8 + 9 + 9 + 2 = 28 and a chromosome 84. A population of 200 then
    // has 16800 positions, within the 32767 of the classic sampler.
    GeneLayout s;
    s.genes = genes;
    s.head = head;
    s.constants = constants;
    // The tail holds terminals enough for the worst head. If all its positions are functions of
    // the largest arity, a tree of h functions needs h x (arity - 1) + 1 leaves, so any head still
    // decodes to a complete expression.
    const std::int64_t tail = std::int64_t{head} * (largestArity - 1) + 1;
    const std::int64_t dcLength = constants > 0 ? tail : 0;
    const std::int64_t geneLength = head + tail + dcLength + constants;
    const std::int64_t chromosomeLength = genes * geneLength;
    // Leaves out the constants at the end of a gene, which point mutation does not touch: 3 x 26 =
    // 78 positions in the example above.
    const std::int64_t mutableLength = genes * (head + tail + dcLength);
    const std::int64_t mostPositions = wideSampler ? mostWidePositions : largestDrawBound;
    if (chromosomeLength * population > mostPositions) {
        const std::string why = wideSampler ? " (the positions of a population)"
                                            : " (the largest bound a draw may have; mutation's points are drawn over "
                                              "population x genes x (head + tail + Dc), at most this), or choose "
                                              "experiment.sampler = \"wide\"";
        throw ConfigError(std::string(settingKey(Key::population).name),
                          "population x chromosome length is " + std::to_string(chromosomeLength * population) +
                              ", must be at most " + std::to_string(mostPositions) + why);
    }
    // Narrowed only now that the bound on positions has been applied to the 64-bit values.
    s.tail = static_cast<std::int32_t>(tail);
    s.expressionLength = static_cast<std::int32_t>(head + tail);
    s.dcLength = static_cast<std::int32_t>(dcLength);
    s.geneLength = static_cast<std::int32_t>(geneLength);
    s.chromosomeLength = static_cast<std::int32_t>(chromosomeLength);
    s.mutableLength = static_cast<std::int32_t>(mutableLength);
    // The deepest tree is a chain of all h head functions with a terminal below, h + 1 levels.
    // Nodes on one level lead to separate leaves, and there are at most `tail` leaves, so no level
    // is wider than that.
    s.levels = head + 1;
    s.gridSlots = s.tail;
    // The level grids grow with the square of the head: bounded so that a population's grids
    // fit in memory (the bound of N x L above already bounds the rest of a population).
    const std::int64_t gridCells = std::int64_t{population} * genes * s.levels * s.gridSlots;
    if (gridCells > mostGridCells) {
        throw ConfigError(std::string(settingKey(Key::head).name),
                          "population x genes x (head + 1) x tail is " + std::to_string(gridCells) +
                              ", must be at most " + std::to_string(mostGridCells) + " (the cells of the level grids)");
    }
    return s;
}

// The measures rmse and r2 and linear scaling sum the squares of the targets' errors and
// deviations: those sums must be numbers. Targets whose squares overflow the doubles (beyond
// about 1.3e154) would let no individual be scored, and targets that differ by so little that
// their squared deviations underflow to 0 would score a model that misses them as exact.
void checkSquaredTargets(const FitnessCases& cases, const std::string& what) {
    // Works in two passes, as the deviations need the mean. The first sums the weights, squares
    // and targets and catches overflow; the second catches underflow.
    double weights = 0, squares = 0, sum = 0;
    for (std::size_t k = 0; k < cases.targets.size(); ++k) {
        const double weight = cases.weightOf(k), target = cases.targets[k];
        weights += weight;
        squares += weight * (target * target);
        sum += weight * target;
    }
    const std::string key(settingKey(Key::cases).name);
    if (!std::isfinite(squares) || !std::isfinite(sum)) {
        throw ConfigError(key, "the targets are too large for " + what + ": the sum of their squares is beyond the "
                                   "largest double (divide them by a power of ten)");
    }
    // The weights cannot sum to 0 here: checkCases, and resolveData after a split, have refused
    // cases that weigh nothing.
    const double mean = sum / weights;
    double deviations = 0;
    std::optional<double> first;  // the first target of a case that counts
    bool differ = false;
    for (std::size_t k = 0; k < cases.targets.size(); ++k) {
        // A case of weight 0 must not set `differ`. Targets 5 and 5 beside a weightless 7 have a
        // true deviation of 0, and would otherwise be refused as too close.
        if (cases.weightOf(k) == 0) continue;
        const double deviation = cases.targets[k] - mean;
        deviations += cases.weightOf(k) * (deviation * deviation);
        if (!first) first = cases.targets[k];
        differ = differ || cases.targets[k] != *first;
    }
    // Targets 1e-200 and 2e-200 differ, but their squared deviations of 2.5e-401 are stored as 0.
    // The second test catches equal targets such as 1e-200 throughout, whose own squares vanish.
    // Targets that are all 5 or all 0 pass, since nothing was lost to underflow.
    if ((differ && deviations == 0) || (squares == 0 && sum != 0)) {
        throw ConfigError(key, "the targets are too close to zero for " + what + ": the squares of their differences "
                                   "are below the smallest double (multiply them by a power of ten)");
    }
}

// The fitness rule for `data`, scored over a population of `population`.
FitnessRule resolveFitness(const ExperimentConfig& config, const TrainingData& data, std::int32_t population) {
    FitnessRule s;
    // Multiplied in 64 bits, as the product of two 32-bit counts may not fit in 32.
    if (std::int64_t{data.caseCount} * population > mostCaseSums) {
        throw ConfigError(std::string(settingKey(Key::population).name),
                          "population x cases is " + std::to_string(std::int64_t{data.caseCount} * population) +
                              ", must be at most " + std::to_string(mostCaseSums) + " (the case sums of a population)");
    }
    if (!std::isfinite(config.absoluteError) || config.absoluteError < 0) {
        throw ConfigError(std::string(settingKey(Key::absoluteError).name), "must be a finite number not below 0");
    }
    s.absoluteError = config.absoluteError;
    s.perCaseCeiling = checked(config, Key::perCaseCeiling);
    // A ceiling of 100 points over 10 cases makes 1000 the best fitness. The product is tested in
    // 64 bits, since it is stored in 32.
    const std::int64_t maximumFitness = std::int64_t{s.perCaseCeiling} * data.caseCount;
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
        // Joins the names as "a, b or c", with "or" before the last.
        for (std::size_t k = 0; k < std::size(measureKinds); ++k) {
            names += (k == 0 ? "" : k + 1 == std::size(measureKinds) ? " or " : ", ") + std::string(measureKinds[k].name);
        }
        throw ConfigError(measureKey, "is " + quote(config.measure) + "; it is " + names);
    }
    s.measure = measure->measure;
    // The other measures add up whole points per case and have no place for a fractional weight.
    if (!data.trainingCases.weights.empty() && !isErrorMeasure(s.measure) && s.measure != Measure::squaredCorrelation) {
        throw ConfigError(measureKey, "is " + quote(config.measure) +
                                          ", which sums whole points per case; weighted cases are scored by rmse, mae, "
                                          "mse or r2");
    }
    const std::vector<double>& targets = data.trainingCases.targets;
    if (s.measure == Measure::relative && std::find(targets.begin(), targets.end(), 0.0) != targets.end()) {
        throw ConfigError(measureKey, "relative divides by the target, and a case's target is 0");
    }
    const std::string linkingKey(settingKey(Key::linking).name);
    // The length is tested before linking[0] is read. A null pointer stands for both a text of the
    // wrong length and an unknown symbol, so one test below refuses either, along with functions
    // that do not take two arguments.
    s.linking = config.linking.size() == 1 ? primitiveOf(config.linking[0]) : nullptr;
    if (!s.linking || s.linking->arity != 2) {
        std::string twoArguments;
        for (const Primitive& primitive : knownFunctions) {
            if (primitive.arity != 2) continue;
            twoArguments += (twoArguments.empty() ? "" : ", ") + std::string(1, primitive.symbol) + " " + primitive.name;
        }
        throw ConfigError(linkingKey, "is " + quote(config.linking) + "; it is a function of two arguments: " + twoArguments);
    }
    s.linkBySum = s.linking->symbol == '+';
    s.linearScaling = config.linearScaling;
    // The measure itself squares the targets' errors or deviations here. A measure that does not,
    // such as mae, needs the check only when linear scaling is on, which squares them as well.
    if (s.measure == Measure::rmse || s.measure == Measure::mse || s.measure == Measure::squaredCorrelation) {
        checkSquaredTargets(data.trainingCases, "the measure " + config.measure);
    } else if (s.linearScaling) {
        checkSquaredTargets(data.trainingCases, "linear scaling");
    }
    if (!std::isfinite(config.parsimony) || config.parsimony < 0) {
        throw ConfigError(std::string(settingKey(Key::parsimony).name), "must be a finite number not below 0");
    }
    s.parsimony = config.parsimony;
    const std::string scoringKey(settingKey(Key::scoring).name);
    // Scoring by error depends on two other settings, the measure and the selection method. They
    // are tested here so that the message names the setting that asks for them.
    if (config.scoring == "error") {
        if (!isErrorMeasure(s.measure)) {
            throw ConfigError(scoringKey, "compares training errors: it needs fitness.measure = \"rmse\", \"mae\" or \"mse\"");
        }
        if (config.selection != "tournament") {
            throw ConfigError(scoringKey, "compares errors in tournaments: it needs selection.method = \"tournament\"");
        }
        if (config.parsimony >= 1) {
            throw ConfigError(std::string(settingKey(Key::parsimony).name),
                              "is relative to the error under fitness.scoring = \"error\": it must be below 1");
        }
        s.scoreByError = true;
    } else if (config.scoring != "fitness") {
        throw ConfigError(scoringKey, "is " + quote(config.scoring) + "; it is fitness or error");
    }
    return s;
}

// Selection and the operators' counts for a population of `population` with genes laid out as
// `layout`.
OperatorRates resolveOperators(const ExperimentConfig& config, const GeneLayout& layout, std::int32_t population,
                               bool wideSampler) {
    // Rates are shares of different bases: mutation of the mutable positions in the population,
    // recombination of its pairs, the others of its individuals. With 200 individuals and 78
    // mutable positions, a mutation rate of 0.044 gives 0.044 x 15600 = 686.4, so 686 points.
    OperatorRates s;
    const double n = population;
    s.mutationPoints = checkedCount(config, Key::mutationPoints, n * layout.mutableLength,
                                    settingKey(Key::mutationPoints).high);
    const std::string picks = "individuals picked, at most the population";
    s.rootTranspositions = checkedCount(config, Key::rootTransposition, n, population, picks);
    s.insertionTranspositions = checkedCount(config, Key::insertionTransposition, n, population, picks);
    // With a single gene the upper bound is 0, so that a count above 0 is refused with the reason
    // and not quietly ignored.
    s.geneTranspositions =
        checkedCount(config, Key::geneTransposition, n, layout.genes > 1 ? population : 0,
                     layout.genes > 1 ? picks : "a gene moves to the front only when there are two genes or more");
    const std::string pairs = "2 x pairs at most the population";
    // A pair takes two individuals, so 200 of them form 100 pairs and a rate of 0.3 gives 30. The
    // limit is a whole number: 5 individuals allow 2 pairs.
    s.onePointPairs = checkedCount(config, Key::onePointPairs, n / 2, population / 2, pairs);
    s.geneRecombinationPairs = checkedCount(config, Key::geneRecombinationPairs, n / 2, population / 2, pairs);
    // With a head of 2 the last possible start, h - 2, would be position 0, which is the root
    // itself.
    if (s.rootTranspositions > 0 && layout.head < 3) {
        throw ConfigError(std::string(countOf(config, Key::rootTransposition, n).key),
                          "root transposition needs a head of at least 3 (head is " + std::to_string(layout.head) + ")");
    }
    // A root transposon starts at most at head position h - 2 and must end within its gene.
    s.rootTransposonLengths =
        transposonLengths(config, Key::rootTransposonLengths, s.rootTranspositions > 0,
                          std::min<std::int64_t>(layout.head - 1, layout.tail + 2),
                          "head - 1, and tail + 2 so that a transposon ends within its gene");
    s.insertionTransposonLengths = transposonLengths(config, Key::insertionTransposonLengths,
                                                     s.insertionTranspositions > 0, layout.head - 1, "head - 1");
    // There is a largest element to take, as transposonLengths refuses an empty list.
    s.longestInsertion =
        *std::max_element(s.insertionTransposonLengths.begin(), s.insertionTransposonLengths.end());
    s.inversions = checkedCount(config, Key::inversion, n, population, picks);
    if (s.inversions > 0 && layout.head < 2) {
        throw ConfigError(std::string(countOf(config, Key::inversion, n).key),
                          "inversion needs a head of at least 2 (head is " + std::to_string(layout.head) + ")");
    }
    // The operators on constants act only when there are constants, and are bounded by the
    // population only then (their defaults would not fit a small population without constants).
    const std::int32_t mostPicks = layout.constants > 0 ? population : static_cast<std::int32_t>(largestDrawBound);
    // Counted even without constants, so that a rate which is negative or not finite is refused in
    // either case. The results are stored only when there are constants for the operators to act
    // on.
    const std::int32_t dcInversions = checkedCount(config, Key::dcInversion, n, mostPicks, picks);
    const std::int32_t dcTranspositions = checkedCount(config, Key::dcTransposition, n, mostPicks, picks);
    const std::int32_t constantMutations = checkedCount(config, Key::constantMutation, n, mostPicks, picks);
    if (layout.constants > 0) {
        s.dcInversions = dcInversions;
        s.dcTranspositions = dcTranspositions;
        s.constantMutations = constantMutations;
        // Dc is as long as the tail, which is 1 when no function takes more than one argument; a
        // single position cannot be reversed.
        if (s.dcInversions > 0 && layout.dcLength < 2) {
            throw ConfigError(std::string(countOf(config, Key::dcInversion, n).key),
                              "Dc inversion needs a Dc of at least 2 positions (the tail is " +
                                  std::to_string(layout.tail) + "); set it to 0");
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
    if (config.parsimony > 0 && s.selection != Selection::tournament) {
        throw ConfigError(std::string(settingKey(Key::parsimony).name),
                          "compares the contestants of a tournament; it needs selection.method = \"tournament\"");
    }
    // The size of a tournament matters, and is checked, only when tournaments select.
    if (s.selection == Selection::tournament) {
        const SettingKey& sizeKey = settingKey(Key::tournamentSize);
        s.tournamentSize = inRange(sizeKey.name, config.tournamentSize, sizeKey.low, population,
                                   "at most the population");
        if (static_cast<std::int64_t>(s.tournamentSize) * population > largestInt32) {
            throw ConfigError(std::string(sizeKey.name), "tournament_size x population is above 2147483647");
        }
    }
    const SettingKey& slotsKey = settingKey(Key::selectionSlots);
    const std::int64_t mostSlots = wideSampler ? largestInt32 : largestDrawBound;
    // Divides the limit by the population instead of testing the product. The classic sampler with
    // 200 individuals allows 32767 / 200 = 163 slots each, and the multiplication below then stays
    // within the limit. This is checked under tournament selection too.
    const std::int32_t slots = inRange(slotsKey.name, config.selectionSlots, slotsKey.low,
                                       std::min(slotsKey.high, mostSlots / population),
                                       "selection_slots x population at most " + std::to_string(mostSlots));
    s.rouletteSlots = slots * population;
    return s;
}

// Whether and how constants are fitted by least squares.
void resolveFitting(const ExperimentConfig& config, ConstantGrid& s) {
    // Adds to the grid it is given and leaves the constants' own fields alone, so it also works
    // when there are no constants and the grid was never resolved.
    const std::string key(settingKey(Key::constantOptimiser).name);
    if (config.constantOptimiser == "lm") {
        if (config.constantCount == 0) {
            throw ConfigError(key, "fits constants, and there are none: it needs constants.count above 0");
        }
        s.fitConstants = true;
    } else if (config.constantOptimiser != "none") {
        throw ConfigError(key, "is " + quote(config.constantOptimiser) + "; it is none or lm");
    }
    s.fitIterations = checked(config, Key::optimiserIterations);
    const std::string solverKey(settingKey(Key::constantSolver).name);
    if (config.constantSolver != "qr" && config.constantSolver != "normal") {
        throw ConfigError(solverKey, "is " + quote(config.constantSolver) + "; it is qr or normal");
    }
    // Stays false when nothing is fitted, though the solver's name has been checked all the same.
    s.normalSolver = s.fitConstants && config.constantSolver == "normal";
}

// (exactRelativeError x the weighted standard deviation of the targets)^2; targets all equal
// take the largest magnitude among them for their spread (and 1 when they are all 0). Weights
// are shares of the largest, so that the sums cannot overflow on targets that were accepted.
double exactSquaredError(const FitnessCases& cases) {
    double weights = 0, mean = 0, largest = 0;
    for (std::size_t k = 0; k < cases.targets.size(); ++k) {
        weights += cases.weightOf(k);
        mean += cases.weightOf(k) * cases.targets[k];
        largest = std::max(largest, std::fabs(cases.targets[k]));
    }
    mean /= weights;
    double squares = 0;
    for (std::size_t k = 0; k < cases.targets.size(); ++k) {
        const double deviation = cases.targets[k] - mean;
        squares += cases.weightOf(k) * deviation * deviation;
    }
    double spread = std::sqrt(squares / weights);
    // For targets 1 and 3 of equal weight the mean is 2 and the spread 1. For 5 and 5 the
    // deviation is 0 and the spread becomes 5; for 0 and 0 it becomes 1. Without this, equal
    // targets would have a tolerance of 0, which a prediction off by a rounding error could not
    // meet.
    if (!(spread > 0)) spread = largest > 0 ? largest : 1.0;
    const double error = exactRelativeError * spread;
    return error * error;
}

}  // namespace

// The order of the steps is part of the logic. The data give the variables for the symbol table,
// the table gives the largest arity for the layout, and the layout bounds the generations and the
// operators. Assigning through static_cast<Part&>(s) replaces just that part's fields and leaves
// the others. The first setting that fails ends the work, so one error is reported at a time.
Settings resolveConfig(const ExperimentConfig& config) {
    Settings s;
    s.config = config;
    s.runs = checked(config, Key::runs);
    s.population = checked(config, Key::population);
    const std::string samplerKey(settingKey(Key::sampler).name);
    if (config.sampler != "classic" && config.sampler != "wide") {
        throw ConfigError(samplerKey, "is " + quote(config.sampler) + "; it is classic or wide");
    }
    s.wideSampler = config.sampler == "wide";
    s.maxRegenerations = checked(config, Key::maxRegenerations);
    const SettingKey& evaluations = settingKey(Key::maxEvaluations);
    s.maxEvaluations = withinBounds(evaluations.name, config.maxEvaluations, evaluations.low, evaluations.high);
    if (s.maxEvaluations > 0 && s.maxEvaluations < s.population) {
        throw ConfigError(std::string(evaluations.name),
                          "is " + std::to_string(s.maxEvaluations) + ", below the population (" +
                              std::to_string(s.population) + "): a generation scores every individual; 0 for no limit");
    }
    // Widened before the shift, as 2048 MiB is already 2^31 bytes, too many for 32 bits.
    s.geneCacheBytes = std::int64_t{checked(config, Key::cacheMib)} << 20;
    const std::int32_t genes = checked(config, Key::genes);
    const std::int32_t head = checked(config, Key::head);
    checkFunctions(config.functions);
    static_cast<TrainingData&>(s) = resolveData(config);
    const std::int32_t constants = checked(config, Key::constantCount);
    // checkFunctions has passed, so the string holds known one-byte symbols without repeats. The
    // constant's terminal joins the variables only when genes carry constants; otherwise a gene
    // could name a constant that does not exist.
    s.symbols = makeSymbolTable(asciiSymbols(config.functions),
                                s.trainingCases.variables + (constants > 0 ? std::u32string(1, constantTerminal) : U""));
    if (constants > 0) static_cast<ConstantGrid&>(s) = resolveConstants(config);
    // Must follow the assignment of the grid above, which would overwrite the fields for fitting
    // that this sets.
    resolveFitting(config, s);
    if (s.fitConstants) {
        const auto cases = static_cast<std::size_t>(s.caseCount);
        const auto variables = static_cast<std::size_t>(s.variables);
        // A copy of the inputs turned from rows to columns, made only for fitting. Value v of case
        // k moves from k x variables + v to v x cases + k: with variables a, b and three cases, a0
        // b0 a1 b1 a2 b2 becomes a0 a1 a2 b0 b1 b2, so that one variable's values lie side by
        // side.
        s.inputColumns.resize(cases * variables);
        for (std::size_t k = 0; k < cases; ++k) {
            for (std::size_t v = 0; v < variables; ++v) s.inputColumns[v * cases + k] = s.trainingCases.inputs[k * variables + v];
        }
    }
    static_cast<GeneLayout&>(s) = resolveLayout(genes, head, constants, s.symbols.largestArity, s.population,
                                                 s.wideSampler);
    const SettingKey& generations = settingKey(Key::generations);
    // The limit on the record is divided by the chromosome length, so that no product can
    // overflow. A length of 84 allows 67108864 / 84 = 798915 generations.
    s.generations = inRange(generations.name, config.generations, generations.low,
                            std::min(generations.high, largestRecord / s.chromosomeLength),
                            "generations x chromosome length at most 2^26");
    // `s` is passed as its own TrainingData part, so resolveData's result has to be in place by
    // now.
    static_cast<FitnessRule&>(s) = resolveFitness(config, s, s.population);
    s.stopWhenExact = config.stopWhenExact;
    s.independentRuns = config.independentRuns;
    if (s.stopWhenExact || s.scoreByError) {
        // One tolerance serves both uses: squared for stopping a run, and as its root, in the
        // units of the targets, for comparing errors. It needs the weights already scaled by
        // resolveData.
        const double exact = exactSquaredError(s.trainingCases);
        if (s.stopWhenExact) s.exactSquaredError = exact;
        if (s.scoreByError) s.equalErrorFloor = std::sqrt(exact);
    }
    s.reciprocalPopulation = 1.0 / s.population;
    s.reciprocalRuns = 1.0 / s.runs;
    static_cast<OperatorRates&>(s) = resolveOperators(config, s, s.population, s.wideSampler);
    // Needs two terminals, as with a single one a tail position has no other symbol to change to.
    s.mutateTails = config.tailMutation && s.constants == 0 && s.symbols.terminals >= 2;
    return s;
}

// Returns a configuration that has not been resolved, so that a user's own settings can still be
// laid over it. "fixed" is the defaults of ExperimentConfig; an unknown name gives nullopt and
// leaves the error to the caller.
std::optional<ExperimentConfig> presetConfig(std::string_view name) {
    ExperimentConfig config;
    if (name == "fixed") return config;
    if (name != "regression") return std::nullopt;
    // Tournaments of three on the RMSE, every prediction scaled linearly, two constants a gene
    // fitted by Levenberg-Marquardt, three genes of head 8, 200 individuals over 50 generations,
    // the operator rates usual in the method's literature and the field's function set: + - * /,
    // sin, cos, exp, log, sqrt, square and tanh.
    config.population = 200;
    config.generations = 50;
    config.runs = 10;
    config.genes = 3;
    config.head = 8;
    config.functions = "+-*/SCELQWH";
    config.measure = "rmse";
    config.absoluteError = 0.01;
    config.linearScaling = true;
    config.selection = "tournament";
    config.tournamentSize = 3;
    config.constantCount = 2;
    config.constantOptimiser = "lm";
    // Setting a rate is enough to replace an operator's default count, since countOf looks at the
    // rate first. The numbers of picks thus follow the population if it is changed.
    config.mutation.rate = 0.044;
    config.rootTransposition.rate = 0.1;
    config.insertionTransposition.rate = 0.1;
    config.geneTransposition.rate = 0.1;
    config.onePointRecombination.rate = 0.3;
    config.geneRecombination.rate = 0.1;
    config.inversion.rate = 0.1;
    config.stopWhenExact = true;
    config.constantSolver = "normal";
    // Accepted by resolveFitness only together with the rmse measure and the tournament selection
    // set above; changing either of them means looking at this line too.
    config.scoring = "error";
    config.independentRuns = true;
    return config;
}

const Settings& defaultSettings() {
    // Resolved once, at the first call, and kept until the program ends, so callers may hold on to
    // the reference.
    static const Settings settings = resolveConfig(ExperimentConfig{});
    return settings;
}

}  // namespace gep
