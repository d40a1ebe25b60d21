/*
 * Holds the cases that candidate formulas are scored on, and the steps which reshape or vet them.
 * Inputs lie row by row in one flat vector, the value of variable v in row r at r x variables + v,
 * with one target and, if weighted, one weight per row. The settings choose the target column
 * first, then check the result, then split off held-out rows. Weights are scaled last, since a
 * split can part the largest weight from the others. Data that cannot be used end in a ConfigError
 * which names the setting.
 */
#include "core/config.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/setting_keys.hpp"
#include "core/text.hpp"

namespace gep {

// Ten points of a^4 + a^3 + a^2 + a: at a = 10 the target is 10000 + 1000 + 100 + 10 = 11110.
FitnessCases defaultFitnessCases() {
    FitnessCases cases;
    cases.variables = U"a";
    cases.inputs = {2.81, 6, 7.043, 8, 10, 11.38, 12, 14, 15, 20};
    cases.targets = {95.2425, 1554, 2866.5486, 4680, 11110, 18386.0341, 22620, 41370, 54240, 168420};
    return cases;
}

bool allLetters(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.size() == 1 && isTerminalName(name[0]); });
}

// One longer name switches the whole list: {a, b} gives "ab", while {a, height} gives
// variableSymbol(0) and variableSymbol(1).
std::u32string terminalLetters(const std::vector<std::string>& names) {
    const bool letters = allLetters(names);
    std::u32string terminals;
    for (std::size_t v = 0; v < names.size(); ++v) {
        terminals += letters ? static_cast<Symbol>(names[v][0]) : variableSymbol(v);
    }
    return terminals;
}

// The old target joins the inputs as their last column, so the number of variables stays the same.
// Inputs a, b with target y, asked for b, become inputs a, y with target b, and the row 1, 2 | 3
// becomes 1, 3 | 2.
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
    result.weights = cases.weights;
    return result;
}

// Rounds the share to whole rows and leaves at least one row on either side: 10 rows at 0.25 hold
// out floor(3.0) = 3, and 5 rows at 0.05 still hold out 1. Needs two rows or more, as with one the
// bounds of the clamp would cross.
std::pair<FitnessCases, FitnessCases> splitCases(const FitnessCases& cases, double fraction, std::uint32_t seed) {
    const std::size_t rows = cases.targets.size();
    const double wanted = std::floor(fraction * static_cast<double>(rows) + 0.5);
    const std::size_t tests = static_cast<std::size_t>(std::clamp(wanted, 1.0, static_cast<double>(rows - 1)));
    std::vector<std::size_t> order(rows);
    for (std::size_t k = 0; k < rows; ++k) order[k] = k;
    std::mt19937 generator(seed);
    // Shuffles by hand from the raw generator, whose sequence the standard fixes, unlike the
    // result of std::shuffle: a seed picks the same rows with any library.
    for (std::size_t i = rows - 1; i > 0; --i) std::swap(order[i], order[generator() % (i + 1)]);
    // Marking the picked rows, rather than copying them in shuffled order, lets both parts keep
    // the order the cases came in.
    std::vector<char> held(rows, 0);
    for (std::size_t k = 0; k < tests; ++k) held[order[k]] = 1;
    // Both parts have the columns of the cases and none of their rows yet.
    const FitnessCases columns{cases.variables, {}, {}, cases.names, cases.targetName};
    FitnessCases training = columns;
    FitnessCases test = columns;
    const std::size_t variables = cases.variables.size();
    for (std::size_t row = 0; row < rows; ++row) {
        FitnessCases& part = held[row] ? test : training;
        if (!cases.weights.empty()) part.weights.push_back(cases.weights[row]);
        part.inputs.insert(part.inputs.end(), cases.inputs.begin() + static_cast<std::ptrdiff_t>(row * variables),
                           cases.inputs.begin() + static_cast<std::ptrdiff_t>((row + 1) * variables));
        part.targets.push_back(cases.targets[row]);
    }
    return {training, test};
}

void checkCases(const FitnessCases& cases) {
    const std::string key(settingKey(Key::cases).name);
    if (cases.variables.empty() || cases.variables.size() > mostVariables) {
        throw ConfigError(key, "needs from 1 to " + std::to_string(mostVariables) + " variables");
    }
    for (std::size_t v = 0; v < cases.variables.size(); ++v) {
        const Symbol name = cases.variables[v];
        // Tested before the rule on letters, so that a function's symbol gets the more telling
        // message.
        if (functionArity(name) >= 0) {
            throw ConfigError(key, "the variable '" + symbolText(name) + "' has the name of a function");
        }
        if (!isTerminalName(name)) throw ConfigError(key, "a variable is named by one lowercase letter");
    }
    std::u32string sorted = cases.variables;
    std::sort(sorted.begin(), sorted.end());
    if (const auto twice = std::adjacent_find(sorted.begin(), sorted.end()); twice != sorted.end()) {
        throw ConfigError(key, "the variable '" + symbolText(*twice) + "' is named twice");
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
    if (!cases.weights.empty()) {
        if (cases.weights.size() != cases.targets.size()) throw ConfigError(key, "needs one weight per case");
        for (double weight : cases.weights) {
            if (!std::isfinite(weight) || weight < 0) {
                throw ConfigError(key, "holds a weight that is not a finite number at least 0");
            }
        }
        if (cases.weighNothing()) throw ConfigError(key, "has weights that are all 0");
    }
}

// {2, 4, 1} becomes {0.5, 1, 0.25}. Weights that are all 0, as a held-out part may have, are left
// as they are.
void normaliseWeights(FitnessCases& cases, const std::string& key) {
    if (cases.weights.empty()) return;
    const double largest = *std::max_element(cases.weights.begin(), cases.weights.end());
    if (!(largest > 0)) return;
    for (double& weight : cases.weights) {
        const double share = weight / largest;
        // 1e-300 beside 1e100 gives 1e-400, which underflows to 0 and would silently drop the case
        // from the score.
        if (weight > 0 && share == 0) {
            throw ConfigError(key, "holds a weight (" + shortestNumber(weight) + ") so small beside the largest (" +
                                       shortestNumber(largest) + ") that it would count as 0");
        }
        weight = share;
    }
}

}  // namespace gep
