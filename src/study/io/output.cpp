/*
 * Puts output files in place by filling a temporary file beside the target and renaming it once
 * everything has succeeded. Path checks are meant to run before the work, and the writer repeats
 * its own check when the time comes. Text held in memory and pictures drawn by another program
 * both go through that writer as callbacks, so they share its handling of links, permissions and
 * clean-up. Failures come back as messages, not exceptions, and an empty optional means success.
 */
#include "study/io/output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <vector>

#include "core/text.hpp"

namespace gep::study {

namespace {

// A bare name such as out.csv has an empty parent, which stands for the current folder.
std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A new, empty temporary file beside `path`, or an error.
std::optional<std::string> makeTemporary(const std::string& path, int& descriptor, std::string& temporary) {
    const std::string name = std::filesystem::path(path).filename().string();
    // The temporary file must be in the target's own folder, because rename cannot move a file to
    // another file system. For data/out.csv the pattern is data/.out.csv.XXXXXX.
    std::string pattern = folderOf(path) + "/." + name + ".XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // null character. On success the caller owns both the open descriptor and the file.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    descriptor = ::mkstemp(buffer.data());
    if (descriptor < 0) return "cannot create a file in " + printable(folderOf(path)) + ": " + std::strerror(errno);
    temporary.assign(buffer.data());
    return std::nullopt;
}

// The file an output path writes: the path itself, or what a link names (followed to the end).
// Nothing for a link that leads nowhere or round in a circle.
std::optional<std::string> writtenFile(const std::string& path) {
    // lstat looks at the link itself where stat would follow it. A path that does not exist yet is
    // returned unchanged, as the name of a new file.
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// The first line a program wrote into `file`, escaped and in parentheses; nothing when it wrote none.
std::string firstLineOf(FILE* file) {
    if (!file) return {};
    // The program wrote through a duplicate descriptor that shares this file's position, which is
    // therefore at the end of its text.
    std::rewind(file);
    char line[512];
    if (!std::fgets(line, sizeof line, file)) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? std::string() : " (" + printable(text) + ")";
}

// The permissions a new file gets from the umask, read once (setting it back at once).
mode_t newFileMode() {
    // The umask can only be read by setting it, and it belongs to the whole process, so doing this
    // once keeps the moment without a mask short. A umask of 022 gives 0644.
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

std::optional<PathError> outputPathError(const std::string& path) {
    if (path.empty()) return PathError{"an output file needs a name", exitInvalidInput};
    const std::optional<std::string> file = writtenFile(path);
    if (!file) return PathError{printable(path) + " is a link to nothing that can be written", exitInvalidInput};
    struct stat status {};
    if (::stat(file->c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return PathError{printable(path) + " is a folder, not a file", exitInvalidInput};
        if (!S_ISREG(status.st_mode)) return PathError{printable(path) + " is not a regular file", exitInvalidInput};
    }
    // A name such as results/ whose folder does not exist passes the stat above and is caught
    // here.
    if (std::filesystem::path(*file).filename().empty()) {
        return PathError{printable(path) + " names a folder, not a file", exitInvalidInput};
    }
    // Creating and removing a temporary file tries what writeOutput will need: leave to add a file
    // to the folder, not leave to write the old file.
    int descriptor = -1;
    std::string temporary;
    if (auto error = makeTemporary(*file, descriptor, temporary)) {
        return PathError{"cannot write " + printable(path) + ": " + *error, exitInvalidInput};
    }
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return std::nullopt;
}

// Inode numbers are unique only within one device, so both are compared. A path that cannot be
// examined matches nothing.
bool sameFile(const std::string& first, const std::string& second) {
    struct stat a {}, b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::optional<PathError> inputAsOutputError(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
    for (const NamedPath& output : outputs) {
        for (const NamedPath& input : inputs) {
            // An empty path counts as not given. An output that does not exist yet cannot be an
            // input, so sameFile is enough here.
            if (input.path.empty() || output.path.empty() || !sameFile(input.path, output.path)) continue;
            return PathError{output.what + " " + printable(output.path) + " is the file that " + input.what +
                                 " reads; an output never replaces an input",
                             exitInvalidInput};
        }
    }
    return std::nullopt;
}

bool samePath(const std::string& first, const std::string& second) {
    std::error_code missing;
    if (std::filesystem::exists(first, missing) && std::filesystem::exists(second, missing)) {
        return sameFile(first, second);
    }
    std::error_code ignored;
    // Made absolute first, because a path with no existing part could otherwise stay relative and
    // differ from its absolute spelling. If links cannot be resolved, the comparison falls back on
    // the text with "." and ".." removed.
    const auto resolve = [&](const std::string& path) {
        const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ignored);
        return resolved.empty() ? absolute.lexically_normal() : resolved;
    };
    return resolve(first) == resolve(second);
}

std::optional<std::string> writeOutput(const std::string& path, const FileWriter& write) {
    if (auto error = outputPathError(path)) return error->message;
    const std::string file = writtenFile(path).value_or(path);
    int descriptor = -1;
    std::string temporary;
    if (auto error = makeTemporary(file, descriptor, temporary)) return "cannot write " + printable(path) + ": " + *error;
    // Ownership is set before the mode, since a change of owner can clear mode bits and the wider
    // permissions should not apply under the temporary file's first group. The mask 01777 turns
    // 04755 into 0755.
    struct stat existing {};
    const bool replaces = ::stat(file.c_str(), &existing) == 0;
    if (replaces) {
        // A replaced file keeps its owner and group where this process may give them (as root,
        // or its own group), never the setuid and setgid bits of what it replaces.
        if (::fchown(descriptor, existing.st_uid, existing.st_gid) != 0) {
            // An owner of -1 means unchanged, so this second try gives only the group. Its failure
            // is accepted and the output is still written.
            [[maybe_unused]] const int ignored = ::fchown(descriptor, static_cast<uid_t>(-1), existing.st_gid);
        }
    }
    ::fchmod(descriptor, replaces ? static_cast<mode_t>(existing.st_mode & 01777) : newFileMode());
    std::optional<std::string> error = write(descriptor, temporary);
    // The data is flushed before the rename, so that a crash cannot leave the final name on a file
    // whose contents never reached the disk.
    if (!error && ::fsync(descriptor) != 0) error = "cannot write " + printable(path) + ": " + std::strerror(errno);
    // The descriptor is closed even after an error, and the earliest error is the one reported.
    if (::close(descriptor) != 0 && !error) error = "cannot write " + printable(path) + ": " + std::strerror(errno);
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0) {
        error = "cannot put " + printable(path) + " in place: " + std::strerror(errno);
    }
    if (error) ::unlink(temporary.c_str());
    return error;
}

std::optional<std::string> renderOutput(const std::string& path, const std::vector<std::string>& command,
                                        const std::string& input, const std::string& package) {
    // The command must have at least one word. It is run without a shell, so spaces and quotes in
    // its words have no special meaning.
    const std::string& program = command.front();
    return writeOutput(path, [&](int output, const std::string&) -> std::optional<std::string> {
        int pipe[2];
        // Both ends close themselves when the program starts. Otherwise the child would keep a
        // write end of its own standard input and never see the end of it. The copies made by dup2
        // stay open.
        if (::pipe2(pipe, O_CLOEXEC) != 0) return "cannot start " + program + ": " + std::strerror(errno);
        // Built before the fork, so that the child does not allocate memory between fork and exec.
        // The pointers refer to the strings of `command`.
        std::vector<char*> arguments;
        for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
        arguments.push_back(nullptr);
        // What the program says on its standard error is kept aside: shown when it fails,
        // dropped when the figure is drawn (gnuplot warns of fonts and such).
        FILE* said = std::tmpfile();
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe[0], STDIN_FILENO);
            ::dup2(output, STDOUT_FILENO);
            if (said) ::dup2(::fileno(said), STDERR_FILENO);
            ::execvp(program.c_str(), arguments.data());
            ::_exit(127);
        }
        ::close(pipe[0]);
        // Closes the kept messages on every return below, after the returned text has been built
        // from them.
        struct SaidCloser {
            FILE* file;
            ~SaidCloser() {
                if (file) std::fclose(file);
            }
        } closer{said};
        if (child < 0) {
            ::close(pipe[1]);
            return "cannot start " + program + ": " + std::strerror(errno);
        }
        // A program that quits early would otherwise kill this process with SIGPIPE; ignored, the
        // write fails and `fed` becomes false. The pipe is closed before the wait because that is
        // how the program learns its input has ended; waiting first would leave both sides stuck.
        const auto previous = ::signal(SIGPIPE, SIG_IGN);
        const bool fed = !writeAll(pipe[1], input, program);
        ::close(pipe[1]);
        ::signal(SIGPIPE, previous);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // 127 is what the child returns when exec fails. It is tested first because the input
        // could not be delivered either.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            return program + " was not found; install Debian's " + package;
        }
        // A full disk is named as such, not as the program's failure.
        struct statvfs disk {};
        // Tested even when the program exits with 0, since it may not report a failed write of its
        // own.
        const bool full = ::fstatvfs(output, &disk) == 0 && disk.f_bavail == 0;
        if (full) return "cannot write " + printable(path) + ": " + std::strerror(ENOSPC);
        // Input that was not fully delivered counts as a failure whatever the exit status, as the
        // picture may come from a part of it.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fed) {
            return program + " could not draw " + printable(path) + firstLineOf(said);
        }
        // An exit status of 0 with an empty file is refused, or the rename would replace an
        // earlier picture with nothing.
        struct stat drawn {};
        if (::fstat(output, &drawn) != 0 || drawn.st_size == 0) {
            return program + " drew nothing into " + printable(path) + firstLineOf(said);
        }
        return std::nullopt;
    });
}

// A write may take only part of the text: if 4 of 10 bytes go, the next starts at byte 4 with 6
// left. A write of 0 bytes is reported as a full disk, which also keeps the loop from running
// forever. Empty text succeeds without a write.
std::optional<std::string> writeAll(int descriptor, const std::string& text, const std::string& name) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "cannot write " + printable(name) + ": " + std::strerror(n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> writeOutput(const std::string& path, const std::string& contents) {
    return writeOutput(path, [&](int descriptor, const std::string&) { return writeAll(descriptor, contents, path); });
}

std::string jsonText(const nlohmann::json& value) {
    // Characters beyond ASCII stay as UTF-8, and the replace handler prevents the exception that
    // invalid bytes would raise by default.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only warns: the text is left as it is, and the replacement happens in jsonText.
void warnIfNotUtf8(const std::string& what, const std::string& text, std::ostream& errors) {
    if (isUtf8(text)) return;
    errors << "Warning: " << what << " holds bytes that are not UTF-8; the JSON outputs write each of them as "
           << "U+FFFD.\n";
}

}  // namespace gep::study
