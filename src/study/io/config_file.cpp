/*
 * Turns TOML documents and key=value options into an ExperimentConfig, and writes settings back
 * out as TOML and as Markdown tables. Both directions go through one table of setting entries,
 * which hold member pointers into the configuration, so a key's type picks how it is read,
 * compared and printed. readConfig starts from a preset, applies the file and then the options in
 * order, so what comes later wins. One Source is made per document or option and carries the place
 * named in messages and the keys already met. Numbers are checked here for their type, not against
 * an entry's low and high bounds; refusals are thrown as ConfigError.
 */
#include "study/io/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "core/setting_keys.hpp"
#include "core/text.hpp"

namespace gep::study {

namespace {


// What one source (a file, or one --set) applies, and where.
struct Source {
    // Shown in messages; for a file it is also the path that applyCasesFile tests for being a
    // link.
    std::string name;
    // Relative names of cases files are joined to this folder.
    std::filesystem::path folder;
    // Lets applyKey refuse two forms of one setting in the same source. A new Source starts with
    // an empty set, so an option may still replace the form a file used.
    std::set<std::string> given;  // the keys it sets
    bool readCases = true;        // false: a cases file is named, not read
    bool lines = true;            // a file, whose line and column name a place; not a --set
};

std::string where(const toml::node& node, const Source& source) {
    if (!source.lines) return " (" + source.name + ")";
    const auto& begin = node.source().begin;
    return " (" + source.name + ", line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) + ")";
}

// Being noreturn, it lets the value readers below end in a call to it without returning anything
// afterwards.
[[noreturn]] void refuse(const std::string& key, const std::string& message, const toml::node& node,
                         const Source& source) {
    throw ConfigError(key, message + where(node, source));
}

// Strict about the type: 7 is taken, while 7.0 is a TOML float and is refused.
std::int64_t integerOf(const std::string& key, const toml::node& node, const Source& source) {
    if (const auto* value = node.as_integer()) return value->get();
    refuse(key, "must be a whole number", node, source);
}

// A whole number is taken too, so 1 and 1.0 give the same setting.
double numberOf(const std::string& key, const toml::node& node, const Source& source) {
    if (const auto* value = node.as_integer()) return static_cast<double>(value->get());
    if (const auto* value = node.as_floating_point()) return value->get();
    refuse(key, "must be a number", node, source);
}

std::string textOf(const std::string& key, const toml::node& node, const Source& source) {
    if (const auto* value = node.as_string()) return value->get();
    refuse(key, "must be a text in quotes", node, source);
}

bool flagOf(const std::string& key, const toml::node& node, const Source& source) {
    if (const auto* value = node.as_boolean()) return value->get();
    refuse(key, "must be true or false", node, source);
}

// A wrong element is refused at its own line and column, not at those of the list. An empty list
// is accepted here and gives an empty vector.
std::vector<std::int64_t> integersOf(const std::string& key, const toml::node& node, const Source& source) {
    const auto* array = node.as_array();
    if (!array) refuse(key, "must be a list of whole numbers, such as [1, 2, 3]", node, source);
    std::vector<std::int64_t> values;
    for (const toml::node& element : *array) values.push_back(integerOf(key, element, source));
    return values;
}

// Functions by their names or symbols, in a text or a list of texts: "+-*/", "add, sub" or
// ["add", "sub"], as the symbols configurations hold.
std::string functionsOf(const std::string& key, const toml::node& node, const Source& source) {
    std::vector<std::string> names;
    if (const auto* array = node.as_array()) {
        for (const toml::node& element : *array) {
            const auto* name = element.as_string();
            if (!name) refuse(key, "must be a list of the functions' names, such as [\"add\", \"mul\"]", element, source);
            names.push_back(name->get());
        }
    } else if (!node.as_string()) {
        refuse(key, "must be a text in quotes, or a list of the functions' names", node, source);
    }
    // functionSymbols knows no place in the document, so its error is caught and thrown again
    // through refuse. The message is expected to begin with the key and two separating characters,
    // which are cut so that the key is not named twice: for chromosome.functions, 20 characters
    // long, the first 22 go.
    try {
        return node.as_array() ? functionSymbols(names, key) : functionSymbols(node.as_string()->get(), key);
    } catch (const ConfigError& refused) {
        refuse(key, std::string(refused.what()).substr(key.size() + 2), node, source);
    }
}

// Keeps the file's name and its cases in step: both are replaced through the entry's member
// pointers, and the entry tells the experiment's own cases from the held-out ones.
void applyCasesFile(ExperimentConfig& config, const SettingKey& entry, const std::string& key, const toml::node& node,
                    const Source& source) {
    const std::string file = textOf(key, node, source);
    std::string& name = config.*entry.text;
    FitnessCases& cases = config.*entry.cases;
    // The cases of the experiment default to the fixed ones; other cases files to none.
    const bool experimentCases = entry.cases == &ExperimentConfig::cases;
    // An empty text undoes an earlier choice, for instance one made by a preset or a file that an
    // option now overrides.
    if (file.empty()) {
        name.clear();
        cases = experimentCases ? defaultFitnessCases() : ExperimentConfig{}.testCases;
        return;
    }
    // Joining with an absolute name gives that name alone, so the folder matters for relative
    // names only.
    const std::filesystem::path path = source.folder / file;
    // The stored name no longer depends on the source's folder: data/../a.csv beside /x/run.toml
    // is kept as /x/a.csv.
    name = std::filesystem::absolute(path).lexically_normal().string();
    // The name is already set at this point; the experiment's own cases keep whatever `config`
    // held before.
    if (!source.readCases) {
        // Not read: the held-out cases are left empty.
        if (!experimentCases) cases = ExperimentConfig{}.testCases;
        return;
    }
    try {
        // Rows with a missing value are left out and the first noted: the settings refuse them
        // unless fitness.missing_values drops them, whichever key comes first.
        cases = readCasesFile(name, key, true);
    } catch (const ConfigError& refused) {
        std::error_code error;
        // The overload with an error code returns false on failure instead of throwing, so a
        // source name that is no path, as with an option, simply passes the first error on.
        if (!std::filesystem::is_symlink(source.name, error)) throw;
        // Say where the name was looked for: beside the file the link leads to.
        throw ConfigError(key, std::string(refused.what()).substr(key.size() + 2) + " (" + printable(file) +
                                   " is read beside " + printable(source.folder.string()) + ", where " +
                                   printable(source.name) + " links to)");
    }
}

// Applies one key, named in full as section.key. The checks come before the assignment, so an
// unknown key or a second form of the same setting leaves `config` untouched.
void applyKey(ExperimentConfig& config, const std::string& name, const toml::node& node, Source& source) {
    const SettingKey* key = findSettingKey(name);
    if (!key) refuse(name, "is not a setting; `gep-study config` lists them all", node, source);
    if (!key->otherForm.empty() && source.given.count(std::string(key->otherForm))) {
        refuse(name, "and " + std::string(key->otherForm) + " set the same thing; give one of them", node, source);
    }
    // Recorded under the full name, since that is how the entry of the other form looks it up.
    source.given.insert(name);
    switch (key->type) {
        case KeyType::integer: config.*key->integer = integerOf(name, node, source); return;
        case KeyType::number: config.*key->number = numberOf(name, node, source); return;
        case KeyType::text:
            // Entries are compared by address, which relies on findSettingKey and settingKey
            // handing out the same objects. These two texts hold function symbols, so names such
            // as "add, sub" are translated before they are stored.
            if (key == &settingKey(Key::functions) || key == &settingKey(Key::linking)) {
                config.*key->text = functionsOf(name, node, source);
                return;
            }
            config.*key->text = textOf(name, node, source);
            return;
        case KeyType::cases: applyCasesFile(config, *key, name, node, source); return;
        // A count sets the count and drops a rate; a rate is kept beside the count it replaces.
        case KeyType::count: config.*key->strength = {integerOf(name, node, source), std::nullopt}; return;
        // Between sources the order decides: a rate in the file followed by an option for the
        // count leaves the count alone, while a count followed by a rate leaves both, and
        // configToml then writes the rate.
        case KeyType::rate: (config.*key->strength).rate = numberOf(name, node, source); return;
        case KeyType::integers: config.*key->integers = integersOf(name, node, source); return;
        case KeyType::flag: config.*key->flag = flagOf(name, node, source); return;
    }
}

// A syntax error belongs to no setting, so the source's name takes the place of the key in the
// error.
toml::table parseDocument(std::string_view document, const std::string& sourceName) {
    try {
        return toml::parse(document, sourceName);
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        throw ConfigError(sourceName, std::string(error.description()) + " (line " + std::to_string(begin.line) +
                                          ", column " + std::to_string(begin.column) + ")");
    }
}

// Written as a TOML array; an empty vector gives "[]".
std::string list(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t k = 0; k < values.size(); ++k) text += (k ? ", " : "") + std::to_string(values[k]);
    return text + "]";
}

}  // namespace

// Gives a TOML basic string. Quotes and backslashes are escaped, control characters become
// four-digit escapes, and bytes from 0x80 up pass unchanged, so UTF-8 text survives.
std::string tomlString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            // Without the cast to unsigned char in the next test, bytes of UTF-8 letters would be
            // negative where char is signed and would be escaped as control characters.
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            // Room for the backslash, the u, four digits and the closing null, seven in all; the
            // values here are below 0x80, so four digits always suffice.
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
    std::string number = shortestNumber(value);  // inf, -inf and nan are TOML as they are
    // 3 becomes 3.0, so that it is read back as a float, while 0.5 and 1e+20 stay. The finite test
    // keeps inf and nan, which may hold neither character, from gaining a ".0".
    if (std::isfinite(value) && number.find_first_of(".e") == std::string::npos) number += ".0";
    return number;
}

namespace {

// The tables of a configuration, from the table of settings: "[experiment], [chromosome], ...
// and [selection]".
std::string sectionList() {
    std::vector<std::string> sections;
    // Sections keep the order in which the table first names them, without repeats.
    for (const SettingKey& key : settingKeys) {
        const std::string section = "[" + std::string(sectionOf(key)) + "]";
        if (std::find(sections.begin(), sections.end(), section) == sections.end()) sections.push_back(section);
    }
    std::string list;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        // Three sections read "[a], [b] and [c]", two read "[a] and [b]", and a single one stands
        // alone.
        list += (k == 0 ? "" : k + 1 == sections.size() ? " and " : ", ") + sections[k];
    }
    return list;
}

}  // namespace

// Changes `config` key by key, so an error midway leaves the earlier keys applied; readConfig
// works on its own copy, which is dropped when this throws.
void applyToml(ExperimentConfig& config, std::string_view document, const std::string& sourceName,
               const std::filesystem::path& folder, bool readCases) {
    const toml::table table = parseDocument(document, sourceName);
    // Shared by all sections of the document, so two forms of a setting are noticed wherever they
    // stand.
    Source source{sourceName, folder, {}, readCases};
    // A toml::table is walked in the order of its keys, not of the document, so the first error
    // reported need not be the topmost one.
    for (const auto& [section, node] : table) {
        const std::string sectionName(section.str());
        const toml::table* keysOfSection = node.as_table();
        // A bare key above the first section, such as head = 7, ends here. A dotted
        // chromosome.head = 7 does not, because TOML makes a table of it.
        if (!keysOfSection) refuse(sectionName, "is not a setting; settings are in " + sectionList(), node, source);
        for (const auto& [key, value] : *keysOfSection) {
            applyKey(config, sectionName + "." + std::string(key.str()), value, source);
        }
    }
}

// Applies one key=value option over what `config` already holds; `option` is the option's own
// name, used in messages.
void applySetting(ExperimentConfig& config, std::string_view setting, std::string_view option) {
    // The first equals sign splits, so the value may contain more of them.
    const auto equals = setting.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        throw ConfigError(std::string(setting), std::string(option) + " takes key=value, such as chromosome.head=7");
    }
    const std::string key(trimmed(setting.substr(0, equals)));
    const std::string value(trimmed(setting.substr(equals + 1)));
    // Checked before the value is looked at, so a misspelt key is reported as such and not as a
    // fault in its value.
    if (!findSettingKey(key)) throw ConfigError(key, "is not a setting; `gep-study config` lists them all");
    const std::string origin = std::string(option) + " " + std::string(setting);
    // One value on one line: nothing may follow it (a table or another key would be dropped).
    if (value.find_first_of("\n\r") != std::string::npos) {
        throw ConfigError(key, "takes one value on one line, with nothing after it (" + origin + ")");
    }
    // The value as TOML when it is a TOML value, otherwise as text: chromosome.functions=*+-/
    // and fitness.cases=cases.csv need no quotes.
    toml::table table;
    try {
        // 7 parses as an integer and [1, 2] as a list, whereas *+-/ fails and is kept as text. An
        // empty value fails too and becomes the empty text, which for a cases key brings back the
        // default. A file name that is itself a TOML value, such as 2024, needs quotes to count as
        // text.
        table = toml::parse("value = " + value);
    } catch (const toml::parse_error&) {
        table.insert("value", value);
    }
    if (table.size() != 1) {
        throw ConfigError(key, "takes one value, with nothing after it (" + origin + ")");
    }
    // File names given in an option are relative to the current folder.
    Source source{origin, std::filesystem::path("."), {}};
    // A line and column would point into the text assembled above, which the user never typed.
    source.lines = false;
    applyKey(config, key, *table.get("value"), source);
}

// An unknown key is returned as it is, so the result can go into a message either way.
std::string keyWords(const std::string& key) {
    const SettingKey* entry = findSettingKey(key);
    return entry ? std::string(entry->words) : key;
}

// The path doubles as the key, so errors name the file itself.
std::string readWholeFile(const std::string& path) { return readInputFile(path, largestInputFile, path); }

// Reads a whole regular file of at most `largest` bytes. The size reported by the system sets the
// first buffer but is not relied on: the loop reads until the end of the file, and the bound is
// tested before, during and after.
std::string readInputFile(const std::string& path, std::uintmax_t largest, const std::string& key) {
    // Opened without waiting, so that a FIFO cannot block; then only a regular file is read.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) throw ConfigError(key, "cannot read " + printable(path) + ": it does not exist");
        throw ConfigError(key, "cannot read " + printable(path) + ": " + std::strerror(errno));
    }
    // Closes the descriptor on the normal return and on each throw below.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    const auto tooLarge = [&] {
        // Shifting by 20 bits divides by 1048576, so a bound of 67108864 bytes is shown as 64 MiB.
        return ConfigError(key, printable(path) + " is larger than " + std::to_string(largest >> 20) + " MiB");
    };
    struct stat status {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file being
    // read even if the path is replaced meanwhile.
    if (::fstat(descriptor, &status) != 0) throw ConfigError(key, "cannot read " + printable(path) + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw ConfigError(key, "cannot read " + printable(path) + ": it is a folder");
    if (!S_ISREG(status.st_mode)) throw ConfigError(key, "cannot read " + printable(path) + ": it is not a regular file");
    if (static_cast<std::uintmax_t>(status.st_size) > largest) throw tooLarge();
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    for (;;) {
        // A full buffer must grow before the next read: asking for zero bytes would return 0 and
        // look like the end of the file. A 10-byte file is thus read in full, the buffer grows to
        // 4096, the next read returns 0, and the text is cut back to 10.
        if (done == text.size()) {
            // A file that grew while it was read (or reports no size, as /proc does): read on,
            // up to the bound.
            if (text.size() > largest) throw tooLarge();
            text.resize(std::max<std::size_t>(text.size() * 2, 4096));
        }
        const ssize_t n = ::read(descriptor, text.data() + done, text.size() - done);
        // Interrupted by a signal before any byte arrived; `done` is unchanged, so the same read
        // is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ConfigError(key, "cannot read " + printable(path) + ": " + std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    // Growth can overshoot the bound between the tests in the loop. With a bound of 5000 and no
    // reported size, the buffer goes from 0 to 4096 to 8192, and a file ending at 6000 bytes is
    // caught here.
    if (text.size() > largest) throw tooLarge();
    return text;
}

std::filesystem::path configFolder(const std::string& file) {
    // Relative names in a configuration are found beside the file itself, not beside a link to it.
    std::error_code error;
    // When the path cannot be resolved, the folder is taken from the name as given; for a bare
    // file name that is an empty path, and joining to it leaves relative names unchanged.
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    return (error ? std::filesystem::path(file) : real).parent_path();
}

// Layers the preset, the file and the options, in that order; among the options a later one
// replaces an earlier one for the same key.
ExperimentConfig readConfig(const std::optional<std::string>& file, const std::vector<std::string>& sets,
                            std::string_view preset) {
    const std::optional<ExperimentConfig> start = presetConfig(preset);
    if (!start) throw ConfigError("--preset", "is " + quote(preset) + "; it is fixed or regression");
    ExperimentConfig config = *start;
    if (file) {
        const std::string document = readInputFile(*file, largestInputFile, *file);
        applyToml(config, document, *file, configFolder(*file));
    }
    for (const std::string& setting : sets) applySetting(config, setting);
    return config;
}

namespace {

// Whether a key holds its default in `config`.
bool hasDefault(const ExperimentConfig& config, const SettingKey& key) {
    // Built once, on the first call, and shared by later ones.
    static const ExperimentConfig defaults;
    switch (key.type) {
        case KeyType::integer: return config.*key.integer == defaults.*key.integer;
        case KeyType::number: return config.*key.number == defaults.*key.number;
        case KeyType::text:
        // Cases are compared by file name; the data read from the file plays no part.
        case KeyType::cases: return config.*key.text == defaults.*key.text;
        case KeyType::count:
        // Count and rate share one member, so a change in either makes both keys differ from the
        // default.
        case KeyType::rate: return config.*key.strength == defaults.*key.strength;
        case KeyType::integers: return config.*key.integers == defaults.*key.integers;
        case KeyType::flag: return config.*key.flag == defaults.*key.flag;
    }
    return false;
}

}  // namespace

std::string configToml(const Settings& s) { return configToml(s, true, s.config.cacheMib); }

// With `withPaths` false the names of cases files are written as empty texts, and `cacheMib` is
// written in place of the configured value. The rest comes from `s`, including the derived figures
// in the opening comment.
std::string configToml(const Settings& s, bool withPaths, std::int64_t cacheMib) {
    const ExperimentConfig& c = s.config;
    std::ostringstream out;
    out << "# The effective configuration. Derived: tail " << s.tail << ", gene length " << s.geneLength
        << ", chromosome length " << s.chromosomeLength << ",\n# symbols \"" << symbolsText(s.symbols.characters) << "\" ("
        << s.symbols.functions << " functions, " << s.symbols.terminals << " terminals), " << s.caseCount
        << " fitness cases, maximum fitness " << s.maximumFitness << ",\n# " << s.rouletteSlots
        << " roulette slots.\n";
    std::string_view section;
    for (const SettingKey& key : settingKeys) {
        // Relies on a section's entries standing together in the table: a section met again later
        // would get a second header, which TOML refuses.
        if (sectionOf(key) != section) {
            section = sectionOf(key);
            out << "\n[" << section << "]\n";
        }
        std::string note(key.note);
        std::string value;
        switch (key.type) {
            case KeyType::integer:
                value = std::to_string(&key == &settingKey(Key::cacheMib) ? cacheMib : c.*key.integer);
                break;
            case KeyType::number: value = tomlNumber(c.*key.number); break;
            case KeyType::text: value = tomlString(c.*key.text); break;
            case KeyType::cases: {
                const std::string file = withPaths ? c.*key.text : std::string();
                value = tomlString(file);
                // The entry's note is kept for an empty name only.
                if (!file.empty()) note.clear();
                break;
            }
            case KeyType::count:
                // This and the opposite test under rate write exactly one of the two forms, so the
                // text can be read back without applyKey finding both. The continue moves on to
                // the next key, not just out of the switch.
                if ((c.*key.strength).rate) continue;
                value = std::to_string((c.*key.strength).count);
                break;
            case KeyType::rate:
                if (!(c.*key.strength).rate) continue;
                value = tomlNumber(*(c.*key.strength).rate);
                // Shows the count that the settings derived from the rate, as a trailing comment.
                note = "gives " + std::to_string(s.*key.derived);
                break;
            case KeyType::integers: value = list(c.*key.integers); break;
            case KeyType::flag: value = c.*key.flag ? "true" : "false"; break;
        }
        // Such keys stay out of the text while they hold their default.
        if (key.writtenWhenSet && hasDefault(c, key)) continue;
        // The section and its dot are cut from the full name: chromosome.head loses 11 characters
        // and is written as head.
        out << key.name.substr(section.size() + 1) << " = " << value << (note.empty() ? "" : "  # " + note) << "\n";
    }
    return out.str();
}

// Builds a Markdown table from the same entries that the parser uses, with defaults taken from a
// fresh ExperimentConfig and not from a preset.
std::string settingsTable() {
    const ExperimentConfig defaults;
    std::string table = "| key | default | values | meaning |\n|---|---|---|---|\n";
    for (const SettingKey& key : settingKeys) {
        const std::string bounds = std::to_string(key.low) + " to " + std::to_string(key.high);
        std::string value;
        std::string values;
        switch (key.type) {
            case KeyType::integer:
                value = std::to_string(defaults.*key.integer);
                values = bounds;
                break;
            case KeyType::number:
                // Written for reading, so a whole value keeps its short form without the ".0" that
                // tomlNumber would add.
                value = shortestNumber(defaults.*key.number);
                values = "a number ≥ 0";
                break;
            case KeyType::text:
                value = "`" + tomlString(defaults.*key.text) + "`";
                values = "a text";
                break;
            case KeyType::cases:
                value = "`" + tomlString(defaults.*key.text) + "`";
                values = "a file name";
                break;
            case KeyType::count:
                value = std::to_string((defaults.*key.strength).count);
                values = bounds;
                break;
            case KeyType::rate:
                value = "none";
                values = "a number ≥ 0";
                break;
            case KeyType::integers:
                value = "`" + list(defaults.*key.integers) + "`";
                values = "each " + bounds;
                break;
            // No range is set here, so the column stays empty unless the entry brings its own
            // wording.
            case KeyType::flag: value = defaults.*key.flag ? "`true`" : "`false`"; break;
        }
        // The entry's own wording, where it has one, replaces the range worked out from its type.
        if (!key.values.empty()) values = key.values;
        table += "| `" + std::string(key.name) + "` | " + value + " | " + values + " | " + std::string(key.meaning) +
                 " |\n";
    }
    return table;
}

std::string symbolsTable() {
    std::string table =
        "| symbol | name | arguments | value | an error (the individual scores 0) when |\n|---|---|---|---|---|\n";
    for (const Primitive& primitive : knownFunctions) {
        // The symbol is a single char, so it is made into a string first; adding it straight to
        // the literal would move a pointer instead of joining text.
        table += "| `" + std::string(1, primitive.symbol) + "` | `" + primitive.name + "` | " +
                 std::to_string(primitive.arity) + " | " + primitive.meaning + " | " + primitive.failsWhen + " |\n";
    }
    return table;
}

}  // namespace gep::study
