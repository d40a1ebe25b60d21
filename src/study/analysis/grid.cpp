/*
 * Turns the texts of --vary and --baseline into the points of a sweep, and writes points as labels
 * and JSON. parseVariation splits a text into a key and its values and tries each value on its
 * own; sweepPoints then crosses the lists and settles each combination into settings or a refusal.
 * Values stay texts all the way, so they are applied, labelled and matched just as they were
 * spelled or generated. baselinePoint computes an index instead of searching the points, so its
 * arithmetic and the nesting order of sweepPoints must change together.
 */
#include "study/analysis/grid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "core/setting_keys.hpp"
#include "core/text.hpp"
#include "study/io/config_file.hpp"

namespace gep::study {

namespace {

// Bounds ranges only: the values of a comma list are not counted. The messages below spell the
// number out, so they must change with it.
constexpr std::size_t mostValues = 10000;

// The whole text must be a number: an empty text, "12x", "1.5", a leading + or space, and a number
// too large for long long all give nothing.
std::optional<long long> wholeNumberOf(const std::string& text) {
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Takes decimals and exponents under the same whole-text rule. std::from_chars also reads "inf"
// and "nan", which the finite check turns away.
std::optional<double> realNumberOf(const std::string& text) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}


// Expects ".." in `text`. Both ends belong to the range, and the step is 1 when none is given. If
// all three parts are whole numbers it counts exactly in integers, otherwise in doubles, so
// "1..2:0.5" gives 1, 1.5 and 2.
std::vector<std::string> rangeValues(const std::string& key, const std::string& text) {
    const auto dots = text.find("..");
    const auto colon = text.find(':', dots);
    const std::string from = text.substr(0, dots);
    // In "10..100:10" the dots are at 2 and the colon at 7, so the upper end is the 7 - 2 - 2 = 3
    // characters from 4 on: "100".
    const std::string to = text.substr(dots + 2, colon == std::string::npos ? std::string::npos : colon - dots - 2);
    const std::string by = colon == std::string::npos ? "1" : text.substr(colon + 1);
    const auto bad = [&](const std::string& why) { return ConfigError(key, "--vary " + text + ": " + why); };
    std::vector<std::string> values;
    const auto a = wholeNumberOf(from), b = wholeNumberOf(to), step = wholeNumberOf(by);
    if (a && b && step) {
        if (*step <= 0) throw bad("the step must be positive");
        if (*a > *b) throw bad("the range runs backwards");
        // Counted in unsigned arithmetic first, so that no value beyond the range is computed.
        const unsigned long long span = static_cast<unsigned long long>(*b) - static_cast<unsigned long long>(*a);
        // The division rounds down, so the upper end appears only when the step meets it: 1..10:4
        // has a span of 9 and 2 steps, giving 1, 5 and 9.
        const unsigned long long steps = span / static_cast<unsigned long long>(*step);
        // There is one value more than there are steps, so 9999 steps are the most allowed.
        if (steps >= mostValues) throw bad("more than 10000 values");
        for (unsigned long long k = 0; k <= steps; ++k) {
            const unsigned long long offset = k * static_cast<unsigned long long>(*step);
            // Unsigned addition wraps around, which brings a negative start out right: -3 with an
            // offset of 5 gives 2.
            values.push_back(std::to_string(static_cast<long long>(static_cast<unsigned long long>(*a) + offset)));
        }
        return values;
    }
    const auto x = realNumberOf(from), y = realNumberOf(to), s = realNumberOf(by);
    if (!x || !y || !s) throw bad("a range is A..B or A..B:STEP of numbers");
    if (!(*s > 0)) throw bad("the step must be positive");
    if (*x > *y) throw bad("the range runs backwards");
    // Negated so that an infinite quotient, as from ends too far apart for a double, is refused as
    // well.
    if (!((*y - *x) / *s < static_cast<double>(mostValues))) throw bad("more than 10000 values");
    for (std::size_t k = 0;; ++k) {
        // Computed from the start each time rather than by adding the step repeatedly, so rounding
        // errors do not pile up.
        const double value = *x + static_cast<double>(k) * *s;
        // The slack of a billionth of a step keeps an upper end that rounding has pushed just past
        // *y: in 0.1..0.3:0.1 the third value comes out slightly above 0.3 and still counts.
        if (value > *y + 1e-9 * *s) break;
        // The slack can admit one value more than the quotient tested above allows for, so the
        // count is checked here too.
        if (values.size() == mostValues) throw bad("more than 10000 values");
        values.push_back(shortestNumber(value));
    }
    return values;
}

// A value as JSON keeps its type: a number for a key of whole numbers or numbers (as it is read),
// a text otherwise or when it is not one (a refused point's value).
nlohmann::json typedValue(const std::string& key, const std::string& value) {
    const SettingKey* setting = findSettingKey(key);
    const char* first = value.data();
    const char* last = value.data() + value.size();
    if (setting && (setting->type == KeyType::integer || setting->type == KeyType::count)) {
        std::int64_t whole = 0;
        const auto [end, error] = std::from_chars(first, last, whole);
        // Text left over or a number out of range falls through to the return of the text itself.
        if (error == std::errc() && end == last) return whole;
    } else if (setting && (setting->type == KeyType::number || setting->type == KeyType::rate)) {
        double number = 0;
        const auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc() && end == last && std::isfinite(number)) return number;
    }
    return value;
}

// Values and variations are matched by position, so `values` may not be longer than `variations`.
nlohmann::json typedValuesOf(const std::vector<Variation>& variations, const std::vector<std::string>& values) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t k = 0; k < values.size(); ++k) list.push_back(typedValue(variations[k].key, values[k]));
    return list;
}

nlohmann::json variationsJsonOf(const std::vector<Variation>& variations) {
    nlohmann::json list = nlohmann::json::array();
    for (const Variation& variation : variations) {
        nlohmann::json values = nlohmann::json::array();
        for (const std::string& value : variation.values) values.push_back(typedValue(variation.key, value));
        // An array of objects rather than one object, which would sort the keys and lose the order
        // in which they are nested.
        list.push_back({{"key", variation.key}, {"values", values}});
    }
    return list;
}

}  // namespace

std::optional<double> numberValue(const std::string& text) { return realNumberOf(text); }

nlohmann::json typedValues(const std::vector<Variation>& variations, const std::vector<std::string>& values) {
    return typedValuesOf(variations, values);
}

nlohmann::json variationsJson(const std::vector<Variation>& variations) { return variationsJsonOf(variations); }

std::string pointLabel(const std::vector<Variation>& variations, const SweepPoint& point) {
    std::string label;
    for (std::size_t k = 0; k < variations.size(); ++k) {
        if (k > 0) label += ", ";
        label += variations[k].key + "=" + point.values[k];
    }
    return label;
}

Variation parseVariation(const std::string& text) {
    const auto equals = text.find('=');
    // Only the first = separates key from values; later ones stay part of the values.
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
        throw ConfigError(text, "--vary takes KEY=VALUES, such as chromosome.head=3..10");
    }
    Variation variation;
    variation.key = text.substr(0, equals);
    const std::string values = text.substr(equals + 1);
    // Two dots anywhere make it a range: "1..3,5" is not a list but a range whose upper end "3,5"
    // is refused.
    if (values.find("..") != std::string::npos) {
        variation.values = rangeValues(variation.key, values);
    } else {
        std::string value;
        std::istringstream list(values);
        while (std::getline(list, value, ',')) {
            if (value.empty()) throw ConfigError(variation.key, "--vary " + text + ": an empty value");
            variation.values.push_back(value);
        }
        // std::getline yields no last empty piece after a closing comma, so "1,2," would otherwise
        // pass as two values.
        if (!values.empty() && values.back() == ',') throw ConfigError(variation.key, "--vary " + text + ": an empty value");
    }
    // Every value must be one the key takes, whatever the rest of the configuration.
    for (const std::string& value : variation.values) {
        // A fresh configuration for each value, so none is judged together with another.
        // Combinations that do not fit are found later, by resolveConfig in sweepPoints.
        ExperimentConfig scratch;
        applySetting(scratch, variation.key + "=" + value, "--vary");
    }
    return variation;
}

std::size_t baselinePoint(const std::vector<Variation>& variations, const std::vector<std::string>& settings) {
    std::vector<std::optional<std::size_t>> chosen(variations.size());
    for (const std::string& setting : settings) {
        const auto equals = setting.find('=');
        const std::string key = setting.substr(0, equals);
        std::size_t k = 0;
        while (k < variations.size() && variations[k].key != key) ++k;
        if (equals == std::string::npos || k == variations.size()) {
            throw ConfigError(key, "--baseline takes KEY=VALUE for a varied key, not " + quote(setting));
        }
        const std::string value = setting.substr(equals + 1);
        const auto& values = variations[k].values;
        // Compared as texts, not numbers: "0.10" does not find "0.1". Among repeated values the
        // first is taken.
        const auto found = std::find(values.begin(), values.end(), value);
        if (found == values.end()) throw ConfigError(key, "--baseline " + quote(value) + " is not one of its values");
        chosen[k] = static_cast<std::size_t>(found - values.begin());
    }
    std::size_t index = 0;
    for (std::size_t k = 0; k < variations.size(); ++k) {
        if (!chosen[k]) throw ConfigError(variations[k].key, "--baseline needs a value for every varied key");
        // The index is built as a number whose digits are the choices, the last key changing
        // fastest. With 3 values and then 2, choices 2 and 1 give 2 * 2 + 1 = 5, the last of the
        // six points.
        index = index * variations[k].values.size() + *chosen[k];
    }
    return index;
}

std::vector<SweepPoint> sweepPoints(const ExperimentConfig& base, const std::vector<Variation>& variations) {
    // Starts from one empty combination, so without variations there is a single point, `base`
    // itself.
    std::vector<std::vector<std::string>> grid{{}};
    for (const Variation& variation : variations) {
        std::vector<std::vector<std::string>> next;
        for (const auto& prefix : grid) {
            for (const std::string& value : variation.values) {
                // Each prefix is extended by every value before the next prefix: 1,2 crossed with
                // a,b gives 1a, 1b, 2a, 2b.
                next.push_back(prefix);
                next.back().push_back(value);
            }
        }
        grid = std::move(next);
    }
    std::vector<SweepPoint> points;
    for (auto& values : grid) {
        SweepPoint point;
        point.values = values;
        try {
            ExperimentConfig config = base;
            for (std::size_t k = 0; k < variations.size(); ++k) applySetting(config, variations[k].key + "=" + values[k], "--vary");
            point.settings = resolveConfig(config);
        } catch (const ConfigError& error) {
            // A refused point keeps its place with `settings` empty, so the indices of
            // baselinePoint still hold. Exceptions other than ConfigError end the whole sweep.
            point.refusal = error.what();
        }
        points.push_back(std::move(point));
    }
    return points;
}

}  // namespace gep::study
