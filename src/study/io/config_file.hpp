#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "study/io/cases_file.hpp"
#include "core/text.hpp"

namespace gep::study {

// The largest configuration or cases file that is read: a bound on the memory one input takes.
inline constexpr std::uintmax_t largestInputFile = 64u << 20;

// Reads the configuration of an experiment: the preset `preset` (presetConfig), then the TOML
// file `file` when given, then each `key=value` of `sets` in order (a later one wins). Throws
// ConfigError naming the key (and the file, line and column where there is one) for anything it
// cannot take.
ExperimentConfig readConfig(const std::optional<std::string>& file, const std::vector<std::string>& sets,
                            std::string_view preset = "fixed");

// A settings key in words, for the axis of a chart: "head length" for chromosome.head; an
// unknown key stays as it is.
std::string keyWords(const std::string& key);

// The whole of a configuration file (at most largestInputFile bytes); ConfigError when it cannot
// be read.
std::string readWholeFile(const std::string& path);

// The whole of an input file of at most `largest` bytes. Only a regular file is read (a FIFO, a
// device or a folder is refused at once, without waiting); ConfigError naming `key` says why a
// file cannot be read, or that it does not exist.
std::string readInputFile(const std::string& path, std::uintmax_t largest, const std::string& key);

// The folder that relative file names in a configuration file start from: the folder of the
// file itself, links followed.
std::filesystem::path configFolder(const std::string& file);

// Applies one `key=value` to a configuration. The value is read as a TOML value (a number, an
// array, a quoted string), or taken as text when it is not one.
// `option` (--set or --vary) names where it came from in messages.
void applySetting(ExperimentConfig& config, std::string_view setting, std::string_view option = "--set");

// Applies the keys of a TOML document; `folder` is where relative file names in it start. With
// `readCases` false a cases file is only named (`casesFile`), not read: the cases stay as they
// were.
void applyToml(ExperimentConfig& config, std::string_view document, const std::string& sourceName,
               const std::filesystem::path& folder, bool readCases = true);



// A TOML basic string of `text`; a TOML float of `value` (with a point or an exponent).
std::string tomlString(std::string_view text);
std::string tomlNumber(double value);

// The effective configuration as TOML, with the derived sizes as comments; reading it back gives
// the same settings.
std::string configToml(const Settings& settings);

// The same with or without the paths of cases files, and with another cache budget.
std::string configToml(const Settings& settings, bool withPaths, std::int64_t cacheMib);

// The table of settings in Markdown: every key, its default and its meaning.
std::string settingsTable();

// The table of functions in Markdown: every symbol, its arguments, its value and when it fails.
std::string symbolsTable();

}  // namespace gep::study
