#include "study/io/cases_file.hpp"

#include <filesystem>

#include <algorithm>

#include "core/text.hpp"
#include "study/io/config_file.hpp"

namespace gep::study {

namespace {

// A number of a file or of the command line (readDecimal), or why it is not one.
std::optional<std::string> numberError(std::string_view cell, double& value) {
    std::string why;
    const std::optional<double> number = readDecimal(cell, &why);
    if (!number) return why;
    value = *number;
    return std::nullopt;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> cells;
    for (;;) {
        const auto comma = line.find(',');
        cells.push_back(trimmed(line.substr(0, comma)));
        if (comma == std::string_view::npos) return cells;
        line.remove_prefix(comma + 1);
    }
}

// An error at a line and column of a CSV source, naming `key`.
ConfigError cellError(const std::string& key, const std::string& sourceName, std::size_t line, std::size_t column,
                      const std::string& message) {
    return ConfigError(key, printable(sourceName) + ", line " + std::to_string(line) + ", column " +
                                std::to_string(column) + ": " + message);
}

// Calls `row(line number, cells)` for each line of a CSV text that is not blank. A byte order mark,
// as some spreadsheets write before UTF-8 text, is not part of the header.
template <typename Row>
void forEachCsvLine(std::string_view text, Row row) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (!trimmed(line).empty()) row(lineNumber, fields(line));
    }
}

// The error of a row that has not as many cells as the header has columns.
ConfigError widthError(const std::string& key, const std::string& sourceName, std::size_t line, std::size_t cells,
                       std::size_t columns) {
    return cellError(key, sourceName, line, std::min(cells, columns) + 1,
                     "the row has " + std::to_string(cells) + " cells, the header " + std::to_string(columns));
}

}  // namespace

DataTable parseTable(std::string_view text, const std::string& sourceName, const std::string& key) {
    DataTable table;
    forEachCsvLine(text, [&](std::size_t line, const std::vector<std::string_view>& cells) {
        if (table.names.empty()) {
            for (std::size_t column = 0; column < cells.size(); ++column) {
                if (cells[column].empty()) throw cellError(key, sourceName, line, column + 1, "a column needs a name");
                table.names.emplace_back(cells[column]);
            }
            return;
        }
        if (cells.size() != table.names.size()) throw widthError(key, sourceName, line, cells.size(), table.names.size());
        for (std::size_t column = 0; column < cells.size(); ++column) {
            double value = 0;
            if (const auto error = numberError(cells[column], value)) {
                throw cellError(key, sourceName, line, column + 1, *error);
            }
            table.values.push_back(value);
        }
        table.cells.emplace_back(cells.begin(), cells.end());
    });
    if (table.names.empty()) throw ConfigError(key, printable(sourceName) + " is empty: it needs a header and rows");
    return table;
}

FitnessCases parseCases(std::string_view text, const std::string& sourceName, const std::string& key) {
    auto at = [&](std::size_t line, std::size_t column, const std::string& message) {
        return cellError(key, sourceName, line, column, message);
    };
    FitnessCases cases;
    std::size_t columns = 0;
    forEachCsvLine(text, [&](std::size_t lineNumber, const std::vector<std::string_view>& cells) {
        if (columns == 0) {
            columns = cells.size();
            if (columns < 2) throw at(lineNumber, 1, "the header names at least one variable and the target");
            if (columns - 1 > mostVariables) {
                throw at(lineNumber, mostVariables + 2, "at most " + std::to_string(mostVariables) +
                                                            " variables, one terminal letter each");
            }
            std::vector<std::string> names;
            for (std::size_t column = 0; column < columns; ++column) {
                const std::string name(cells[column]);
                const bool identifier =
                    !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                    });
                if (!identifier) {
                    throw at(lineNumber, column + 1,
                             "a column name is letters, digits and _ (not a digit first), not " + quote(name));
                }
                if (std::find(names.begin(), names.end(), name) != names.end()) {
                    throw at(lineNumber, column + 1, "the column " + quote(name) + " is named twice");
                }
                names.push_back(name);
            }
            cases.targetName = names.back();
            names.pop_back();
            cases.variables = terminalLetters(names);
            if (!allLetters(names)) cases.names = names;
            return;
        }
        if (cells.size() != columns) throw widthError(key, sourceName, lineNumber, cells.size(), columns);
        for (std::size_t column = 0; column < columns; ++column) {
            const std::string_view cell = cells[column];
            double value = 0;
            if (const auto error = numberError(cell, value)) throw at(lineNumber, column + 1, *error);
            (column + 1 < columns ? cases.inputs : cases.targets).push_back(value);
        }
    });
    if (columns == 0) throw ConfigError(key, printable(sourceName) + " is empty: it needs a header and at least one row");
    if (cases.targets.empty()) throw ConfigError(key, printable(sourceName) + " has a header but no rows");
    return cases;
}

FitnessCases readCasesFile(const std::string& path, const std::string& key) {
    return parseCases(readInputFile(path, largestInputFile, key), path, key);
}

std::string problemName(const std::string& path) {
    if (path.empty()) return "a^4+a^3+a^2+a";
    std::string name = std::filesystem::path(path).stem().string();
    const std::string train = ".train";
    if (name.size() > train.size() && name.ends_with(train)) name.resize(name.size() - train.size());
    return name;
}

}  // namespace gep::study
