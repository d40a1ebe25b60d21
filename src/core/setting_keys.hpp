#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/config.hpp"

namespace gep {

// Every setting of an experiment is one row of the table below: its key, what it holds, its
// bounds, what it means and where it lives in ExperimentConfig (which holds its default). The
// validation, reading and writing of configurations, `gep-study config --keys` and the README's
// table of settings all read this table.
enum class KeyType {
    integer,   // a whole number
    number,    // a number
    text,      // a text
    cases,     // the name of a cases file
    count,     // an operator's count per generation
    rate,      // the same operator's strength as a rate of its base
    integers,  // a list of whole numbers
    flag,      // true or false
};

struct SettingKey {
    std::string_view name;     // "section.key"
    std::string_view words;    // the setting in words, for the axis of a chart
    KeyType type;
    std::int64_t low = 0;      // integer bounds (of each element, for a list) before any that
    std::int64_t high = 0;     // depends on other settings
    std::string_view meaning = {};  // for the table of settings
    std::string_view note = {};     // written beside the value in the effective configuration
    std::int64_t ExperimentConfig::*integer = nullptr;
    double ExperimentConfig::*number = nullptr;
    std::string ExperimentConfig::*text = nullptr;
    OperatorStrength ExperimentConfig::*strength = nullptr;
    std::vector<std::int64_t> ExperimentConfig::*integers = nullptr;
    bool ExperimentConfig::*flag = nullptr;
    FitnessCases ExperimentConfig::*cases = nullptr;  // for a cases file: where its cases go
    std::int32_t Settings::*derived = nullptr;  // for a count or rate: the count it gives
    std::string_view otherForm = {};            // the key that sets the same thing another way
    std::string_view values = {};  // the values it takes, in words, where its type does not say it
    // A variant of the method that is off by default is written in the effective configuration
    // only when it is on, so that configurations, batches and their identities from before it
    // read, compare and merge as they did.
    bool writtenWhenSet = false;
};

// Each key's place in the table, so that code names a key without spelling it again.
enum class Key : std::size_t {
    runs,
    generations,
    population,
    maxRegenerations,
    maxEvaluations,
    stopWhenExact,
    independentRuns,
    cacheMib,
    sampler,
    genes,
    head,
    functions,
    linking,
    constantCount,
    constantLow,
    constantHigh,
    constantStep,
    constantOptimiser,
    optimiserIterations,
    constantSolver,
    cases,
    absoluteError,
    perCaseCeiling,
    measure,
    linearScaling,
    parsimony,
    scoring,
    target,
    testCases,
    testFraction,
    splitSeed,
    missingValues,
    mutationPoints,
    mutationRate,
    rootTransposition,
    rootTranspositionRate,
    insertionTransposition,
    insertionTranspositionRate,
    geneTransposition,
    geneTranspositionRate,
    onePointPairs,
    onePointRate,
    geneRecombinationPairs,
    geneRecombinationRate,
    rootTransposonLengths,
    insertionTransposonLengths,
    selectionSlots,
    inversion,
    inversionRate,
    dcInversion,
    dcInversionRate,
    dcTransposition,
    dcTranspositionRate,
    constantMutation,
    constantMutationRate,
    tailMutation,
    selection,
    tournamentSize,
    count_
};

inline constexpr std::int64_t largestInt32Setting = std::numeric_limits<std::int32_t>::max();

// The table, in the order of the effective configuration.
extern const std::array<SettingKey, static_cast<std::size_t>(Key::count_)> settingKeys;

inline const SettingKey& settingKey(Key key) { return settingKeys[static_cast<std::size_t>(key)]; }

// The row of a key, or nullptr when there is no such setting.
const SettingKey* findSettingKey(std::string_view name);

// The section of a key: "experiment" for "experiment.runs".
inline std::string_view sectionOf(const SettingKey& key) { return key.name.substr(0, key.name.find('.')); }

}  // namespace gep
