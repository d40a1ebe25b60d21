#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"

namespace gep::study {

// The fitness cases of a CSV file: a header naming each column, one row per case; every column
// but the last is a variable (one lowercase letter), the last the target. A row with a missing
// value is refused, or with `dropMissing` left out, the first such row's place and what to do
// about it kept in FitnessCases::missingValue. Errors name `key`.
FitnessCases readCasesFile(const std::string& path, const std::string& key = "fitness.cases", bool dropMissing = false);

// The name of the problem whose cases are in `path`, for the titles of figures: the file's name
// without its extension and without ".train" ("nguyen-1" for benchmarks/nguyen-1.train.csv); the
// built-in cases are "a^4+a^3+a^2+a".
std::string problemName(const std::string& path);
FitnessCases parseCases(std::string_view text, const std::string& sourceName, const std::string& key = "fitness.cases",
                        bool dropMissing = false);

// A CSV table of numbers with a header naming its columns: every cell a number, every row as
// long as the header. The cells are kept as written too. ConfigError naming `key`, the line and
// the column for anything else.
struct DataTable {
    std::vector<std::string> names;
    std::vector<double> values;                  // row by row
    std::vector<std::vector<std::string>> cells;  // as written
    std::size_t rows() const { return cells.size(); }
};
DataTable parseTable(std::string_view text, const std::string& sourceName, const std::string& key);

}  // namespace gep::study
