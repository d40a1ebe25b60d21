#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.hpp"

namespace gep::study {

// One varied key and its values, as given: "chromosome.head=3..10" is the key and 3, 4, ..., 10.
struct Variation {
    std::string key;
    std::vector<std::string> values;
};

// Reads KEY=VALUES: a range "3..10", a stepped range "10..100:10" (the step may be a decimal,
// "0.01..0.05:0.01"), or a list "0.02,0.044,0.1" (any texts, such as function sets). Throws
// ConfigError for an unknown key or a malformed or empty set of values.
Variation parseVariation(const std::string& text);

// One point of a sweep: the values of the varied keys, and its settings or why they were refused.
struct SweepPoint {
    std::vector<std::string> values;
    std::optional<Settings> settings;
    std::string refusal;
};

// Every point of the grid (the first key outermost), each with `base` and then its values applied.
std::vector<SweepPoint> sweepPoints(const ExperimentConfig& base, const std::vector<Variation>& variations);

// The most experiments (points x seeds) a sweep runs.
inline constexpr std::uint64_t mostSweepExperiments = 2000000;

// Pairwise comparisons of every point with every other are made up to this many points; beyond,
// only against a baseline.
inline constexpr std::size_t mostPairwisePoints = 100;

// The index of the point whose values are those of `settings` ("key=value", one for each varied
// key), or a ConfigError saying why there is none.
std::size_t baselinePoint(const std::vector<Variation>& variations, const std::vector<std::string>& settings);

// A varied value as a number, when it is a finite one (a point on a numeric axis).
std::optional<double> numberValue(const std::string& text);

// A point's values as JSON, each keeping its type: a number for a key of whole numbers or
// numbers (as it is read), a text otherwise or when it is not one (a refused point's value).
nlohmann::json typedValues(const std::vector<Variation>& variations, const std::vector<std::string>& values);

// The varied keys and their values as JSON, typed as above.
nlohmann::json variationsJson(const std::vector<Variation>& variations);

// A point as its varied keys and values: "chromosome.head=5, chromosome.genes=3".
std::string pointLabel(const std::vector<Variation>& variations, const SweepPoint& point);

}  // namespace gep::study
