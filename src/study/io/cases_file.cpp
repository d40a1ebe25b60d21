#include "study/io/cases_file.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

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

// A cell that spreadsheets, R and pandas write for a missing value.
bool missingValue(std::string_view cell) {
    for (const std::string_view missing : {"", "NA", "N/A", "NaN", "nan", "NAN", "null", "NULL", "None", "#N/A"}) {
        if (cell == missing) return true;
    }
    return false;
}

// What to do about a missing value in a cell of the rows; `droppable` where the setting that
// leaves such rows out applies.
std::string missingValueError(std::string_view cell, bool droppable) {
    return std::string(cell.empty() ? "the cell is empty" : "the cell is " + quote(std::string(cell))) +
           ", a missing value: remove the rows that have one, or fill them in, before fitting (pandas: "
           "data.dropna(), R: na.omit(data))" +
           (droppable ? std::string(", or set fitness.missing_values = \"drop\" to leave them out") : std::string());
}

// The cells of a CSV line, each trimmed: separated by commas, except within double quotes, where
// "" is one quote (as R, pandas and spreadsheets quote names and text); a quoted cell is what
// its quotes enclose. Sets `unclosed` (the cell's column, from 1) when a quote is not closed on
// its line, or text follows a closing quote.
std::vector<std::string> fields(std::string_view line, std::size_t& unclosed) {
    std::vector<std::string> cells;
    unclosed = 0;
    for (;;) {
        std::string_view rest = trimmed(line);
        std::string cell;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t at = 1;
            bool closed = false;
            for (; at < rest.size(); ++at) {
                if (rest[at] != '"') {
                    cell.push_back(rest[at]);
                } else if (at + 1 < rest.size() && rest[at + 1] == '"') {
                    cell.push_back('"');
                    ++at;
                } else {
                    closed = true;
                    ++at;
                    break;
                }
            }
            rest.remove_prefix(at);
            const auto comma = rest.find(',');
            if (!closed || !trimmed(rest.substr(0, comma)).empty()) {
                unclosed = cells.size() + 1;
                cells.push_back(std::move(cell));
                return cells;
            }
            cells.push_back(std::move(cell));
            if (comma == std::string_view::npos) return cells;
            line = rest.substr(comma + 1);
            continue;
        }
        const auto comma = line.find(',');
        cells.emplace_back(trimmed(line.substr(0, comma)));
        if (comma == std::string_view::npos) return cells;
        line.remove_prefix(comma + 1);
    }
}

// An error at a line and column of a CSV source, naming `key`.
// A line and column of a CSV source, as messages name them.
std::string cellPlace(const std::string& sourceName, std::size_t line, std::size_t column) {
    return printable(sourceName) + ", line " + std::to_string(line) + ", column " + std::to_string(column);
}

ConfigError cellError(const std::string& key, const std::string& sourceName, std::size_t line, std::size_t column,
                      const std::string& message) {
    return ConfigError(key, cellPlace(sourceName, line, column) + ": " + message);
}

// Calls `row(line number, cells, first column)` for each line of a CSV text that is not blank,
// the first being the header. A byte order mark, as some spreadsheets write before UTF-8 text,
// is not part of the header. A header whose first cell is empty, followed by named ones, heads a
// column of row names (R's write.csv, a pandas index written with to_csv): that column is left
// out of every line, and `first column` (the file's column of the first cell passed, from 1) is
// then 2, for messages that name the file's columns.
template <typename Row>
void forEachCsvLine(std::string_view text, const std::string& key, const std::string& sourceName, Row row) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t lineNumber = 0;
    std::optional<bool> rowNames;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (trimmed(line).empty()) continue;
        std::size_t unclosed = 0;
        std::vector<std::string> cells = fields(line, unclosed);
        if (unclosed > 0) {
            throw cellError(key, sourceName, lineNumber, unclosed,
                            "a quoted cell needs its closing quote before the next comma or the end of its line");
        }
        if (!rowNames) rowNames = cells.size() > 1 && cells.front().empty() && !cells[1].empty();
        if (*rowNames && !cells.empty()) cells.erase(cells.begin());
        row(lineNumber, cells, *rowNames ? std::size_t{2} : std::size_t{1});
    }
}

// The error of a row that has not as many cells as the header has columns.
ConfigError widthError(const std::string& key, const std::string& sourceName, std::size_t line,
                       const std::vector<std::string>& cells, std::size_t columns, std::size_t first) {
    if (cells.size() == columns + 1 && cells.back().empty()) {
        return cellError(key, sourceName, line, columns + first,
                         "the row ends with a comma, which makes an empty cell beyond the header's columns: remove "
                         "the comma at the end of each line");
    }
    return cellError(key, sourceName, line, std::min(cells.size(), columns) + first,
                     "the row has " + std::to_string(cells.size()) + " cells, the header " + std::to_string(columns));
}

// The error of a header cell that names nothing.
ConfigError unnamedError(const std::string& key, const std::string& sourceName, std::size_t line, std::size_t column,
                         std::size_t columns) {
    return cellError(key, sourceName, line, column,
                     column == columns ? "the header ends with a comma, so its last column has no name: remove the "
                                         "comma at the end of each line, or name the column"
                                       : "a column needs a name");
}

// A number of the rows, or the message of a cell that is not one.
std::optional<std::string> cellNumberError(std::string_view cell, double& value, bool droppable = false) {
    if (missingValue(cell)) return missingValueError(cell, droppable);
    return numberError(cell, value);
}

}  // namespace

DataTable parseTable(std::string_view text, const std::string& sourceName, const std::string& key) {
    DataTable table;
    forEachCsvLine(text, key, sourceName, [&](std::size_t line, const std::vector<std::string>& cells, std::size_t first) {
        if (table.names.empty()) {
            for (std::size_t column = 0; column < cells.size(); ++column) {
                if (cells[column].empty()) throw unnamedError(key, sourceName, line, column + first, cells.size() - 1 + first);
                table.names.push_back(cells[column]);
            }
            return;
        }
        if (cells.size() != table.names.size()) throw widthError(key, sourceName, line, cells, table.names.size(), first);
        for (std::size_t column = 0; column < cells.size(); ++column) {
            double value = 0;
            if (const auto error = cellNumberError(cells[column], value)) {
                throw cellError(key, sourceName, line, column + first, *error);
            }
            table.values.push_back(value);
        }
        table.cells.push_back(cells);
    });
    if (table.names.empty()) throw ConfigError(key, printable(sourceName) + " is empty: it needs a header and rows");
    return table;
}

FitnessCases parseCases(std::string_view text, const std::string& sourceName, const std::string& key, bool dropMissing) {
    auto at = [&](std::size_t line, std::size_t column, const std::string& message) {
        return cellError(key, sourceName, line, column, message);
    };
    FitnessCases cases;
    std::size_t columns = 0;
    std::size_t dropped = 0;  // rows with a missing value, left out
    forEachCsvLine(text, key, sourceName, [&](std::size_t lineNumber, const std::vector<std::string>& cells, std::size_t first) {
        if (columns == 0) {
            columns = cells.size();
            if (columns < 2) throw at(lineNumber, first, "the header names at least one variable and the target");
            if (columns - 1 > mostVariables) {
                throw at(lineNumber, mostVariables + 1 + first, "at most " + std::to_string(mostVariables) +
                                                                    " variables, one terminal letter each");
            }
            std::vector<std::string> names;
            for (std::size_t column = 0; column < columns; ++column) {
                const std::string& name = cells[column];
                if (name.empty()) throw unnamedError(key, sourceName, lineNumber, column + first, columns - 1 + first);
                const bool identifier =
                    !std::isdigit(static_cast<unsigned char>(name[0])) &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                    });
                if (!identifier) {
                    throw at(lineNumber, column + first,
                             "a column name is letters, digits and _ (not a digit first), not " + quote(name));
                }
                if (std::find(names.begin(), names.end(), name) != names.end()) {
                    throw at(lineNumber, column + first, "the column " + quote(name) + " is named twice");
                }
                names.push_back(name);
            }
            cases.targetName = names.back();
            names.pop_back();
            cases.variables = terminalLetters(names);
            if (!allLetters(names)) cases.names = names;
            return;
        }
        if (cells.size() != columns) throw widthError(key, sourceName, lineNumber, cells, columns, first);
        if (dropMissing) {
            const auto missing = std::find_if(cells.begin(), cells.end(), [](const std::string& cell) { return missingValue(cell); });
            if (missing != cells.end()) {
                if (dropped++ == 0) {
                    const auto column = static_cast<std::size_t>(missing - cells.begin()) + first;
                    cases.missingValue = cellPlace(sourceName, lineNumber, column) + ": " + missingValueError(*missing, true);
                }
                return;
            }
        }
        for (std::size_t column = 0; column < columns; ++column) {
            double value = 0;
            if (const auto error = cellNumberError(cells[column], value, true)) throw at(lineNumber, column + first, *error);
            (column + 1 < columns ? cases.inputs : cases.targets).push_back(value);
        }
    });
    if (columns == 0) throw ConfigError(key, printable(sourceName) + " is empty: it needs a header and at least one row");
    if (cases.targets.empty()) {
        throw ConfigError(key, printable(sourceName) + (dropped > 0 ? " has no row without a missing value (" +
                                                                          std::to_string(dropped) + " left out)"
                                                                    : std::string(" has a header but no rows")));
    }
    return cases;
}

FitnessCases readCasesFile(const std::string& path, const std::string& key, bool dropMissing) {
    return parseCases(readInputFile(path, largestInputFile, key), path, key, dropMissing);
}

std::string problemName(const std::string& path) {
    if (path.empty()) return "a^4+a^3+a^2+a";
    std::string name = std::filesystem::path(path).stem().string();
    const std::string train = ".train";
    if (name.size() > train.size() && name.ends_with(train)) name.resize(name.size() - train.size());
    return name;
}

}  // namespace gep::study
