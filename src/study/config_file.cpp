/*
 * Reads experiment configurations and fitness cases from files and the command line, and writes
 * the effective configuration back as TOML. A file and each --set become a Source, and both end in
 * applyKey, which finds the setting in the one table of keys() and lets its entry store the value.
 * Later sources overwrite earlier ones, so a --set wins over the file. Cases files take their own
 * path through parseCases. Refused input of either kind leaves as a ConfigError that names the key
 * or the file, and where possible the line and column.
 */
#include "study/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "core/text.hpp"

namespace gep::study {

namespace {

constexpr std::string_view casesKey = "fitness.cases";

std::string where(const toml::node& node, const std::string& sourceName) {
    const auto& begin = node.source().begin;
    return " (" + sourceName + ", line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) + ")";
}

// What one source (a file, or one --set) applies, and where.
struct Source {
    // Shown in messages; for a file it is also its path, which the cases entry tests for being a
    // link.
    std::string name;
    // Relative names of cases files are resolved against this folder.
    std::filesystem::path folder;
    // Kept per source, so a count and a rate of one operator clash within a file, while a --set
    // may replace either form given in the file.
    std::set<std::string> given;  // the keys it sets
    bool readCases = true;        // false: a cases file is named, not read
};

// Being noreturn, it lets the typed readers below end in a refusal without a return value.
[[noreturn]] void refuse(const std::string& key, const std::string& message, const toml::node& node,
                         const Source& source) {
    throw ConfigError(key, message + where(node, source.name));
}

// A float is refused even when it is whole: 7.0 is not taken for 7.
std::int64_t integerOf(const std::string& key, const toml::node& node, const Source& source) {
    if (const auto* value = node.as_integer()) return value->get();
    refuse(key, "must be a whole number", node, source);
}

// A whole number is accepted too, so 1 can be written where 1.0 is meant.
double numberOf(const std::string& key, const toml::node& node, const Source& source) {
    if (const auto* value = node.as_integer()) return static_cast<double>(value->get());
    if (const auto* value = node.as_floating_point()) return value->get();
    refuse(key, "must be a number", node, source);
}

std::string textOf(const std::string& key, const toml::node& node, const Source& source) {
    if (const auto* value = node.as_string()) return value->get();
    refuse(key, "must be a text in quotes", node, source);
}

// Elements are checked one by one, so a refusal points at the element and not at the list. An
// empty list is accepted here and gives an empty vector.
std::vector<std::int64_t> integersOf(const std::string& key, const toml::node& node, const Source& source) {
    const auto* array = node.as_array();
    if (!array) refuse(key, "must be a list of whole numbers, such as [1, 2, 3]", node, source);
    std::vector<std::int64_t> values;
    for (const toml::node& element : *array) values.push_back(integerOf(key, element, source));
    return values;
}

using Apply = std::function<void(ExperimentConfig&, const std::string& key, const toml::node&, Source&)>;

// Builds the function that stores a whole number in the given member. It checks the type of the
// value but not its range.
Apply integer(std::int64_t ExperimentConfig::*member) {
    return [member](ExperimentConfig& config, const std::string& key, const toml::node& node, Source& source) {
        config.*member = integerOf(key, node, source);
    };
}

// A count sets the count and drops a rate; a rate is kept beside the count it replaces.
Apply count(OperatorStrength ExperimentConfig::*member) {
    return [member](ExperimentConfig& config, const std::string& key, const toml::node& node, Source& source) {
        // The rate has to go, because a rate that is present takes precedence over the count in
        // configToml: a --set of mutation_points after a file's mutation_rate would otherwise not
        // show.
        config.*member = {integerOf(key, node, source), std::nullopt};
    };
}
Apply rate(OperatorStrength ExperimentConfig::*member) {
    return [member](ExperimentConfig& config, const std::string& key, const toml::node& node, Source& source) {
        (config.*member).rate = numberOf(key, node, source);
    };
}

// One setting: how it is named in TOML, how a chart names it, and how its value reaches the
// configuration.
struct KeyEntry {
    const char* name;
    const char* words;  // the setting in words, for the axis of a chart
    Apply apply;
    // The two forms of an operator name each other, so the clash is found whichever of them comes
    // second.
    const char* otherForm;  // the key that sets the same thing another way, if any
};

// The one list of settings, which findKey searches for files, --set and chart labels alike. It is
// built on first use and stays constant, so the pointers that findKey gives out remain valid.
const std::vector<KeyEntry>& keys() {
    static const std::vector<KeyEntry> entries = {
        {"experiment.runs", "runs", integer(&ExperimentConfig::runs), nullptr},
        {"experiment.generations", "generations", integer(&ExperimentConfig::generations), nullptr},
        {"experiment.population", "population size", integer(&ExperimentConfig::population), nullptr},
        {"experiment.max_regenerations", "fresh populations allowed", integer(&ExperimentConfig::maxRegenerations), nullptr},
        {"experiment.cache_mib", "gene-value cache (MiB)", integer(&ExperimentConfig::cacheMib), nullptr},
        {"chromosome.genes", "number of genes", integer(&ExperimentConfig::genes), nullptr},
        {"chromosome.head", "head length", integer(&ExperimentConfig::head), nullptr},
        {"chromosome.functions", "function set",
         [](ExperimentConfig& config, const std::string& key, const toml::node& node, Source& source) {
             config.functions = textOf(key, node, source);
         },
         nullptr},
        {"fitness.cases", "fitness cases",
         [](ExperimentConfig& config, const std::string& key, const toml::node& node, Source& source) {
             const std::string file = textOf(key, node, source);
             // An empty name goes back to the built-in cases, so a --set can undo the file's
             // choice. The cases are replaced along with the name, to keep the two in step.
             if (file.empty()) {
                 config.casesFile.clear();
                 config.cases = defaultFitnessCases();
                 return;
             }
             // An absolute name replaces the folder, as the path operator does. A relative one is
             // joined to it and tidied: ../cases.csv beside /work/a becomes /work/cases.csv. The
             // stored name therefore does not depend on the folder any more.
             const std::filesystem::path path = source.folder / file;
             config.casesFile = std::filesystem::absolute(path).lexically_normal().string();
             // The name is recorded, but config.cases keeps what it held before.
             if (!source.readCases) return;
             try {
                 config.cases = readCasesFile(config.casesFile);
             } catch (const ConfigError& refused) {
                 std::error_code error;
                 // Without a link the message is already clear and passes on unchanged. With one,
                 // the message is rebuilt: the key and the two characters after it are cut off the
                 // old text, since the new ConfigError is given the key again.
                 if (!std::filesystem::is_symlink(source.name, error)) throw;
                 // Say where the name was looked for: beside the file the link leads to.
                 throw ConfigError(key, std::string(refused.what()).substr(key.size() + 2) + " (" + printable(file) +
                                            " is read beside " + printable(source.folder.string()) + ", where " +
                                            printable(source.name) + " links to)");
             }
         },
         nullptr},
        {"fitness.absolute_error", "absolute error",
         [](ExperimentConfig& config, const std::string& key, const toml::node& node, Source& source) {
             config.absoluteError = numberOf(key, node, source);
         },
         nullptr},
        {"fitness.per_case_ceiling", "fitness per case", integer(&ExperimentConfig::perCaseCeiling), nullptr},
        {"operators.mutation_points", "mutation points", count(&ExperimentConfig::mutation), "operators.mutation_rate"},
        {"operators.mutation_rate", "mutation rate", rate(&ExperimentConfig::mutation), "operators.mutation_points"},
        {"operators.root_transposition", "root transpositions", count(&ExperimentConfig::rootTransposition),
         "operators.root_transposition_rate"},
        {"operators.root_transposition_rate", "root transposition rate", rate(&ExperimentConfig::rootTransposition),
         "operators.root_transposition"},
        {"operators.insertion_transposition", "insertion transpositions", count(&ExperimentConfig::insertionTransposition),
         "operators.insertion_transposition_rate"},
        {"operators.insertion_transposition_rate", "insertion transposition rate", rate(&ExperimentConfig::insertionTransposition),
         "operators.insertion_transposition"},
        {"operators.gene_transposition", "gene transpositions", count(&ExperimentConfig::geneTransposition),
         "operators.gene_transposition_rate"},
        {"operators.gene_transposition_rate", "gene transposition rate", rate(&ExperimentConfig::geneTransposition),
         "operators.gene_transposition"},
        {"operators.one_point_pairs", "one-point recombination pairs", count(&ExperimentConfig::onePointRecombination), "operators.one_point_rate"},
        {"operators.one_point_rate", "one-point recombination rate", rate(&ExperimentConfig::onePointRecombination), "operators.one_point_pairs"},
        {"operators.gene_recombination_pairs", "gene recombination pairs", count(&ExperimentConfig::geneRecombination),
         "operators.gene_recombination_rate"},
        {"operators.gene_recombination_rate", "gene recombination rate", rate(&ExperimentConfig::geneRecombination),
         "operators.gene_recombination_pairs"},
        {"operators.root_transposon_lengths", "root transposon lengths",
         [](ExperimentConfig& config, const std::string& key, const toml::node& node, Source& source) {
             config.rootTransposonLengths = integersOf(key, node, source);
         },
         nullptr},
        {"operators.insertion_transposon_lengths", "insertion transposon lengths",
         [](ExperimentConfig& config, const std::string& key, const toml::node& node, Source& source) {
             config.insertionTransposonLengths = integersOf(key, node, source);
         },
         nullptr},
        {"operators.selection_slots", "roulette slots per individual", integer(&ExperimentConfig::selectionSlots), nullptr},
    };
    return entries;
}

// Returns null for an unknown name; the comparison is exact, including case and the section before
// the dot.
const KeyEntry* findKey(std::string_view name) {
    for (const KeyEntry& entry : keys()) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

// The common way in for files and --set. The refusals come first, so a key that is unknown or
// clashes leaves the configuration as it was.
void applyKey(ExperimentConfig& config, const std::string& name, const toml::node& node, Source& source) {
    const KeyEntry* entry = findKey(name);
    if (!entry) refuse(name, "is not a setting; `gep-study config` lists them all", node, source);
    // For example, operators.mutation_rate is refused when the same source has already set
    // operators.mutation_points; which one should win would otherwise depend on the order in which
    // they are applied.
    if (entry->otherForm && source.given.count(entry->otherForm)) {
        refuse(name, std::string("and ") + entry->otherForm + " set the same thing; give one of them", node, source);
    }
    source.given.insert(name);
    entry->apply(config, name, node, source);
}

// Turns the parser's own exception into a ConfigError with the source in place of a key, so
// callers have one type to catch.
toml::table parseDocument(std::string_view document, const std::string& sourceName) {
    try {
        return toml::parse(document, sourceName);
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        throw ConfigError(sourceName, std::string(error.description()) + " (line " + std::to_string(begin.line) +
                                          ", column " + std::to_string(begin.column) + ")");
    }
}

// A number of a file or of the command line, or why it is not one: a text that is no number, or
// a number beyond what a double holds (too large, or too small to be told from zero).
std::optional<std::string> numberError(std::string_view cell, double& value) {
    // The whole cell must be used up: for 1.5x the parse stops at the x, so the end pointer falls
    // short and the cell is refused. from_chars ignores the locale, so the decimal separator is a
    // point everywhere.
    const auto result = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (cell.empty() || result.ptr != cell.data() + cell.size() ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
        return quote(cell) + " is not a number";
    }
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here: strtod tells an overflow from an underflow.
        const std::string text(cell);
        // An overflow comes back as infinity and an underflow as zero or a tiny value, so
        // comparing with 1 tells them apart: 1e999 is too large, 1e-999 too small.
        const double rounded = std::strtod(text.c_str(), nullptr);
        if (std::fabs(rounded) <= 1.0) return quote(cell) + " underflows: it is too close to zero for a double";
        return quote(cell) + " overflows: it is beyond the largest double";
    }
    // from_chars also accepts words such as inf and nan, which are stopped here.
    if (!std::isfinite(value)) return quote(cell) + " is not a finite number";
    return std::nullopt;
}

// The result is a view into the caller's text and must not outlive it. Dropping a carriage return
// at the end lets files with Windows line ends through.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Splits at every comma; quotes have no special meaning. There is one cell more than there are
// commas, so "1,,2," gives four: 1, an empty one, 2 and another empty one.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> cells;
    for (;;) {
        const auto comma = line.find(',');
        cells.push_back(trimmed(line.substr(0, comma)));
        // Tested after the push, so that the text behind the last comma becomes a cell too.
        if (comma == std::string_view::npos) return cells;
        line.remove_prefix(comma + 1);
    }
}

std::string tomlString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            // Room for the six characters of an escape and the terminating zero.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A TOML float needs a point or an exponent.
std::string tomlNumber(double value) {
    // So 1 becomes 1.0, while 0.044 and 1e-07 stay as they are.
    std::string number = shortestNumber(value);
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    return number;
}

std::string list(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t k = 0; k < values.size(); ++k) text += (k ? ", " : "") + std::to_string(values[k]);
    return text + "]";
}

}  // namespace

// Joins section and key into the dotted names of keys(): head under [chromosome] becomes
// chromosome.head. Values are written to `config` as they are met, so when a key is refused, those
// applied before it stay changed.
void applyToml(ExperimentConfig& config, std::string_view document, const std::string& sourceName,
               const std::filesystem::path& folder, bool readCases) {
    const toml::table table = parseDocument(document, sourceName);
    // One Source serves the whole document, which lets applyKey notice both forms of an operator
    // anywhere in it.
    Source source{sourceName, folder, {}, readCases};
    for (const auto& [section, node] : table) {
        const std::string sectionName(section.str());
        const toml::table* keysOfSection = node.as_table();
        // A key above the first section header is not a table and is refused here, with a message
        // that names the sections.
        if (!keysOfSection) refuse(sectionName, "is not a setting; settings are in [experiment], [chromosome], "
                                                "[fitness] and [operators]", node, source);
        for (const auto& [key, value] : *keysOfSection) {
            applyKey(config, sectionName + "." + std::string(key.str()), value, source);
        }
    }
}

// Applies one key=value. The split is at the first equals sign, so the value may contain others:
// fitness.cases=a=b.csv names the file a=b.csv.
void applySetting(ExperimentConfig& config, std::string_view setting) {
    const auto equals = setting.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        throw ConfigError(std::string(setting), "--set takes key=value, such as chromosome.head=7");
    }
    const std::string key(trimmed(setting.substr(0, equals)));
    const std::string value(trimmed(setting.substr(equals + 1)));
    // Looked up before the value is parsed, so a mistyped key is reported without a line and
    // column, which would mean little for a command line.
    if (!findKey(key)) throw ConfigError(key, "is not a setting; `gep-study config` lists them all");
    // The value as TOML when it is a TOML value, otherwise as text: chromosome.functions=*+-/
    // and fitness.cases=cases.csv need no quotes.
    toml::table table;
    try {
        // Wrapped as a document with one key, since the parser reads documents and not bare
        // values: 7 arrives as a whole number and [1, 2] as a list.
        table = toml::parse("value = " + value);
    } catch (const toml::parse_error&) {
        table.insert("value", value);
    }
    // A relative cases file in a --set is found from the working directory, not beside the
    // configuration file. The fresh Source starts with no keys given, and cases are read as by
    // default.
    Source source{"--set " + std::string(setting), std::filesystem::path("."), {}};
    applyKey(config, key, *table.get("value"), source);
}

// An unknown key is returned as it is, so the caller has a label in either case.
std::string keyWords(const std::string& key) {
    const KeyEntry* entry = findKey(key);
    return entry ? entry->words : key;
}

// The path doubles as the key, so errors name the file.
std::string readWholeFile(const std::string& path) { return readInputFile(path, largestInputFile, path); }

std::string shortestNumber(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Returns the bytes of a regular file of at most `largest` bytes; `key` is what the errors are
// reported under. The size is checked before reading and again afterwards, since the file may
// change in between.
std::string readInputFile(const std::string& path, std::uintmax_t largest, const std::string& key) {
    // Opened without waiting, so that a FIFO cannot block; then only a regular file is read.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) throw ConfigError(key, "cannot read " + printable(path) + ": it does not exist");
        throw ConfigError(key, "cannot read " + printable(path) + ": " + std::strerror(errno));
    }
    // Closes the descriptor on every way out, including the exceptions below.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    const auto tooLarge = [&] {
        return ConfigError(key, printable(path) + " is larger than " + std::to_string(largest >> 20) + " MiB");
    };
    struct stat status {};
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read
    // even if the name is given to another one meanwhile.
    if (::fstat(descriptor, &status) != 0) throw ConfigError(key, "cannot read " + printable(path) + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw ConfigError(key, "cannot read " + printable(path) + ": it is a folder");
    if (!S_ISREG(status.st_mode)) throw ConfigError(key, "cannot read " + printable(path) + ": it is not a regular file");
    if (static_cast<std::uintmax_t>(status.st_size) > largest) throw tooLarge();
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            // A file that grew while it was read (or reports no size, as /proc does): read on,
            // up to the bound.
            if (text.size() > largest) throw tooLarge();
            // A file of exactly the reported size passes here too: after 10000 bytes the buffer
            // grows to 20000, and the next read returns 0. A reported size of 0 starts with 4096.
            text.resize(std::max<std::size_t>(text.size() * 2, 4096));
        }
        const ssize_t n = ::read(descriptor, text.data() + done, text.size() - done);
        // A signal interrupted the call before any data came; this is not a failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConfigError(key, "cannot read " + printable(path) + ": " + std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the part of the buffer that was not filled, which would otherwise remain as zero
    // bytes.
    text.resize(done);
    // The buffer can double past the bound, so the length actually read is tested once more.
    if (text.size() > largest) throw tooLarge();
    return text;
}

std::filesystem::path configFolder(const std::string& file) {
    // Relative names in a configuration are found beside the file itself, not beside a link to it.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    return (error ? std::filesystem::path(file) : real).parent_path();
}

// Starts from the defaults of ExperimentConfig, then applies the file, then each --set in the
// order given, so the last one to set a key decides.
ExperimentConfig readConfig(const std::optional<std::string>& file, const std::vector<std::string>& sets) {
    ExperimentConfig config;
    if (file) {
        const std::string document = readInputFile(*file, largestInputFile, *file);
        applyToml(config, document, *file, configFolder(*file));
    }
    for (const std::string& setting : sets) applySetting(config, setting);
    return config;
}

// Reads comma-separated cases: the first line that is not blank names the variables and the
// target, and each later one is a case. Inputs go into one flat list, row after row: "a,b,y" over
// "1,2,3" gives variables ab, inputs 1 and 2, and target 3.
FitnessCases parseCases(std::string_view text, const std::string& sourceName) {
    const std::string key(casesKey);
    // Builds the error for one place; the column counts cells from 1, not characters.
    auto at = [&](std::size_t line, std::size_t column, const std::string& message) {
        return ConfigError(key, printable(sourceName) + ", line " + std::to_string(line) + ", column " + std::to_string(column) +
                                    ": " + message);
    };
    FitnessCases cases;
    std::size_t lineNumber = 0;
    std::size_t columns = 0;
    // A byte order mark, as some spreadsheets write before UTF-8 text, is not part of the header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Without a final newline the find gives npos; the rest of the text is then the last line,
        // and nothing remains.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // Blank lines are skipped but have been counted, so the line numbers in messages match the
        // file.
        if (trimmed(line).empty()) continue;
        const std::vector<std::string_view> cells = fields(line);
        // Zero columns means that the header has not been seen yet.
        if (columns == 0) {
            columns = cells.size();
            if (columns < 2) throw at(lineNumber, 1, "the header names at least one variable and the target");
            // Stops before the last cell: the target's name is neither checked nor kept.
            for (std::size_t column = 0; column + 1 < columns; ++column) {
                const std::string_view name = cells[column];
                // Tested before the general rule below, so a function's name gets its own message.
                if (name.size() == 1 && functionArity(name[0]) >= 0) {
                    throw at(lineNumber, column + 1, "the variable " + quote(name) + " has the name of a function");
                }
                if (name.size() != 1 || !isTerminalName(name[0])) {
                    throw at(lineNumber, column + 1, "a variable is named by one lowercase letter, not " + quote(name));
                }
                // A repeated letter would leave two columns competing for one variable.
                if (cases.variables.find(name[0]) != std::string::npos) {
                    throw at(lineNumber, column + 1, "the variable " + quote(name) + " is named twice");
                }
                cases.variables += name[0];
            }
            continue;
        }
        if (cells.size() != columns) {
            // Points at the first missing or surplus cell: under a header of 3, a row of 2 is
            // reported at column 3 and a row of 5 at column 4.
            throw at(lineNumber, std::min(cells.size(), columns) + 1,
                     "the row has " + std::to_string(cells.size()) + " cells, the header " + std::to_string(columns));
        }
        for (std::size_t column = 0; column < columns; ++column) {
            const std::string_view cell = cells[column];
            double value = 0;
            // After this check the cell is a finite number. The last column goes to the targets
            // and the rest to the inputs, which therefore hold (columns - 1) values per row.
            if (const auto error = numberError(cell, value)) throw at(lineNumber, column + 1, *error);
            (column + 1 < columns ? cases.inputs : cases.targets).push_back(value);
        }
    }
    // Also reached when the text holds nothing but blank lines.
    if (columns == 0) throw ConfigError(key, printable(sourceName) + " is empty: it needs a header and at least one row");
    if (cases.targets.empty()) throw ConfigError(key, printable(sourceName) + " has a header but no rows");
    return cases;
}

FitnessCases readCasesFile(const std::string& path) {
    return parseCases(readInputFile(path, largestInputFile, std::string(casesKey)), path);
}

std::string configToml(const Settings& s) { return configToml(s, s.config.casesFile, s.config.cacheMib); }

// Writes the settings as TOML that applyToml can read back: every key of keys() has its line here,
// an operator under one of its two forms. The cases file and the cache size come as arguments, so
// a caller can print others than those in `s`.
std::string configToml(const Settings& s, const std::string& casesFile, std::int64_t cacheMib) {
    const ExperimentConfig& c = s.config;
    std::ostringstream out;
    // Writes one form only, since applyKey refuses both in one source. A rate is followed by the
    // count derived from it, as a comment.
    auto strength = [&](const char* countKey, const char* rateKey, const OperatorStrength& value,
                        std::int32_t derived) {
        if (value.rate) {
            out << rateKey << " = " << tomlNumber(*value.rate) << "  # gives " << derived << "\n";
        } else {
            out << countKey << " = " << value.count << "\n";
        }
    };
    // The derived values are comments and not keys, as applyKey would refuse names that are not in
    // the table.
    out << "# The effective configuration. Derived: tail " << s.tail << ", gene length " << s.geneLength
        << ", chromosome length " << s.chromosomeLength << ",\n# symbols \"" << s.symbols.characters << "\" ("
        << s.symbols.functions << " functions, " << s.symbols.terminals << " terminals), " << s.cases
        << " fitness cases, maximum fitness " << s.maximumFitness << ",\n# " << s.totalSlots
        << " roulette slots.\n\n";
    out << "[experiment]\nruns = " << c.runs << "\ngenerations = " << c.generations << "\npopulation = " << c.population
        << "\nmax_regenerations = " << c.maxRegenerations << "  # at most " << mostRegenerations
        << "\ncache_mib = " << cacheMib << "  # memory of remembered gene values; results do not depend on it\n\n";
    out << "[chromosome]\ngenes = " << c.genes << "\nhead = " << c.head
        << "  # population x genes x (head + 1) x tail at most " << mostGridCells
        << "\nfunctions = " << tomlString(c.functions) << "\n\n";
    // An empty name is written as an empty string, which the cases entry reads back as the
    // built-in cases.
    out << "[fitness]\ncases = " << tomlString(casesFile);
    if (casesFile.empty()) out << "  # the ten cases of a^4+a^3+a^2+a";
    out << "\nabsolute_error = " << tomlNumber(c.absoluteError) << "\nper_case_ceiling = " << c.perCaseCeiling << "\n\n";
    out << "[operators]\n";
    strength("mutation_points", "mutation_rate", c.mutation, s.mutationPoints);
    strength("root_transposition", "root_transposition_rate", c.rootTransposition, s.rootTranspositions);
    strength("insertion_transposition", "insertion_transposition_rate", c.insertionTransposition,
             s.insertionTranspositions);
    strength("gene_transposition", "gene_transposition_rate", c.geneTransposition, s.geneTranspositions);
    strength("one_point_pairs", "one_point_rate", c.onePointRecombination, s.onePointPairs);
    strength("gene_recombination_pairs", "gene_recombination_rate", c.geneRecombination, s.geneRecombinationPairs);
    out << "root_transposon_lengths = " << list(c.rootTransposonLengths)
        << "\ninsertion_transposon_lengths = " << list(c.insertionTransposonLengths)
        << "\nselection_slots = " << c.selectionSlots << "\n";
    return out.str();
}

}  // namespace gep::study
