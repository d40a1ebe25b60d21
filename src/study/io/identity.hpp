#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config.hpp"

namespace gep::study {

// What identifies the data of an experiment, whatever file or path it was read from: a SHA-256
// of the parsed cases (their variables, their number and every value to the bit), with the
// variables and the number of cases, which is what a batch's records can be checked against
// without the data.
struct DataIdentity {
    std::string sha256;  // 64 lowercase hexadecimal digits
    std::u32string variables;
    std::int64_t cases = 0;
    std::vector<std::string> names = {};  // the columns' names when they are not the letters
    std::string testSha256 = {};          // of the held-out cases, when there are some
    std::int64_t testCases = 0;
    bool operator==(const DataIdentity&) const = default;
};

// SHA-256 of `bytes`, as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

DataIdentity dataIdentity(const FitnessCases& cases);

nlohmann::json dataJson(const DataIdentity& data);

// A data identity read from JSON, every field checked (std::runtime_error naming the field).
DataIdentity dataFrom(const nlohmann::json& json);

// The identity of an experiment's data: its cases, and its held-out cases when it has some.
DataIdentity dataIdentity(const Settings& settings);

// Cases of the shape `data` names (its variables, its numbers of cases and held-out cases) with
// every value 0, put in `config`: what settings are resolved with where the records are checked
// and not the data itself.
void standInData(ExperimentConfig& config, const DataIdentity& data);

// The settings of an experiment as they decide its results, apart from the data: the effective
// configuration without the cases file's path and without what changes only the time it takes
// (the memory of the gene-value cache). Two experiments with the same settings identity and the
// same data identity give the same records.
std::string settingsIdentity(const Settings& settings);

}  // namespace gep::study
