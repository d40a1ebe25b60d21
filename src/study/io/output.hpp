#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>


namespace gep::study {

// The exit statuses of every command.
inline constexpr int exitSucceeded = 0;
inline constexpr int exitDeclined = 1;      // run: the answer after the first solution was no
inline constexpr int exitInvalidInput = 2;  // usage, settings, seeds, chromosomes, input files, output names
inline constexpr int exitOutputFailed = 3;  // an output (standard output, a file, a chart) could not be written

// Why a path cannot receive an output, and the exit status that goes with it: a name that
// cannot be an output file (empty, a folder, a special file, a link to nowhere, a format the
// command does not write) or whose folder does not take a new file (missing, read-only) is
// invalid input, found before any work; an output that fails once the work is done is a failed
// output.
struct PathError {
    std::string message;
    int status = exitInvalidInput;
};

// Why `path` cannot receive an output file, or nothing when it can. Checked before any work
// starts, so that a long batch cannot end on an output it cannot write.
std::optional<PathError> outputPathError(const std::string& path);

// Whether two paths name the same file: the same file when both exist, otherwise the same path
// once links, "." and ".." are resolved.
bool samePath(const std::string& first, const std::string& second);

// A file that a command reads or writes, with the option or setting that names it.
struct NamedPath {
    std::string what;  // "--config", "fitness.cases", "--json", ...
    std::string path;
};

// Whether two paths name one existing file: the same device and inode, whatever links, "." and
// ".." or hard links lead there.
bool sameFile(const std::string& first, const std::string& second);

// The first output that is one of the inputs, as an error (invalid input), or nothing. Checked
// before any work, so that no output ever replaces or appends to what the command reads.
std::optional<PathError> inputAsOutputError(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Writes an output file whole or not at all: `write` fills a temporary file in the target's
// folder (given as an open file descriptor and its path), every write and the close are
// checked, and only a complete file is renamed into place. An earlier file at `path` stays as it
// was when anything fails. A link is written through: the file it names is replaced. A
// replaced file keeps its permissions; a new one gets those the umask leaves. Returns an error
// message, or nothing when the file is in place.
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

// Writes all of `text` to a file descriptor in as few writes as it takes (one, for an ordinary
// file), retrying when interrupted; an error message, or nothing.
std::optional<std::string> writeAll(int descriptor, const std::string& text, const std::string& name);

// JSON as text on one line. Text that is not UTF-8 (a file name, a command line) cannot be JSON
// as it is: each byte that is not part of a valid character is written as U+FFFD.
std::string jsonText(const nlohmann::json& value);

// Says on `errors`, before the work starts, that `text` (`what` names it) holds bytes that are
// not UTF-8 and that the JSON outputs write each of them as U+FFFD; nothing when it is UTF-8.
void warnIfNotUtf8(const std::string& what, const std::string& text, std::ostream& errors);


}  // namespace gep::study
