#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gep::study {

// Why `path` cannot receive an output file, or nothing when it can: its folder must exist and
// take a new file, and the path must not be a folder or a special file such as /dev/full.
// Checked before any work starts, so that a long batch cannot end on an output it cannot write.
std::optional<std::string> outputPathError(const std::string& path);

// Writes an output file whole or not at all: `write` fills a temporary file in the target's
// folder (given as an open file descriptor and its path), every write and the close are
// checked, and only a complete file is renamed into place. An earlier file at `path` stays as it
// was when anything fails. Returns an error message, or nothing when the file is in place.
using FileWriter = std::function<std::optional<std::string>(int descriptor, const std::string& temporaryPath)>;
std::optional<std::string> writeOutput(const std::string& path, const FileWriter& write);

// Renders `input` through a program (gnuplot, Graphviz's dot) into the file `path`, whole or not at
// all: the program reads `input` on its standard input and writes the file on its standard
// output, a temporary file beside `path`. Nothing the user typed becomes part of a command.
// `package` names the Debian package to install when the program is missing.
std::optional<std::string> renderOutput(const std::string& path, const std::vector<std::string>& command,
                                        const std::string& input, const std::string& package);

// The same for contents held in memory.
std::optional<std::string> writeOutput(const std::string& path, const std::string& contents);

}  // namespace gep::study
