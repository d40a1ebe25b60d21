/*
 * Puts output files in place through a temporary neighbour that is renamed over the target only
 * once it is complete. The overload of writeOutput that takes a callback owns that sequence: check
 * the path, create the temporary, let the callback fill it, flush, close, rename. The in-memory
 * overload and renderOutput supply only the filling step, the latter by running a child process
 * whose standard output is the temporary. Errors travel back as optional strings, where an empty
 * optional means success.
 */
#include "study/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace gep::study {

namespace {

std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A new, empty temporary file beside `path`, or an error.
std::optional<std::string> makeTemporary(const std::string& path, int& descriptor, std::string& temporary) {
    const std::string name = std::filesystem::path(path).filename().string();
    // Staying in the target's folder keeps the later rename within one directory: out/plot.svg
    // gives out/.plot.svg.XXXXXX.
    std::string pattern = folderOf(path) + "/." + name + ".XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    descriptor = ::mkstemp(buffer.data());
    if (descriptor < 0) return "cannot create a file in " + folderOf(path) + ": " + std::strerror(errno);
    temporary.assign(buffer.data());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> outputPathError(const std::string& path) {
    if (path.empty()) return std::string("an output file needs a name");
    struct stat status {};
    // A failing stat is no error here, since the target usually does not exist yet.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return path + " is not a regular file";
    }
    // Catches a path such as new/ whose folder does not exist, which the stat above lets through.
    if (std::filesystem::path(path).filename().empty()) return path + " names a folder, not a file";
    int descriptor = -1;
    std::string temporary;
    if (auto error = makeTemporary(path, descriptor, temporary)) return "cannot write " + path + ": " + *error;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return std::nullopt;
}

std::optional<std::string> writeOutput(const std::string& path, const FileWriter& write) {
    if (auto error = outputPathError(path)) return error;
    int descriptor = -1;
    std::string temporary;
    if (auto error = makeTemporary(path, descriptor, temporary)) return "cannot write " + path + ": " + *error;
    ::fchmod(descriptor, 0644);
    std::optional<std::string> error = write(descriptor, temporary);
    // Flushing before the rename keeps the final name from pointing at data that has not reached
    // the disk.
    if (!error && ::fsync(descriptor) != 0) error = "cannot write " + path + ": " + std::strerror(errno);
    // The close comes first in the condition so that it happens even after an error, whose message
    // is then kept.
    if (::close(descriptor) != 0 && !error) error = "cannot write " + path + ": " + std::strerror(errno);
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot put " + path + " in place: " + std::strerror(errno);
    }
    if (error) ::unlink(temporary.c_str());
    return error;
}

std::optional<std::string> renderOutput(const std::string& path, const std::vector<std::string>& command,
                                        const std::string& input, const std::string& package) {
    // The command must hold at least the program's name.
    const std::string& program = command.front();
    return writeOutput(path, [&](int output, const std::string&) -> std::optional<std::string> {
        int pipe[2];
        // Close-on-exec matters for the write end: a program that inherited it would never see the
        // end of its input.
        if (::pipe2(pipe, O_CLOEXEC) != 0) return "cannot start " + program + ": " + std::strerror(errno);
        std::vector<char*> arguments;
        for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
        arguments.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipe[0], STDIN_FILENO);
            ::dup2(output, STDOUT_FILENO);
            ::execvp(program.c_str(), arguments.data());
            ::_exit(127);
        }
        ::close(pipe[0]);
        if (child < 0) {
            ::close(pipe[1]);
            return "cannot start " + program + ": " + std::strerror(errno);
        }
        // A program that exits early then makes write fail with EPIPE instead of the signal ending
        // this process.
        const auto previous = ::signal(SIGPIPE, SIG_IGN);
        std::size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = ::write(pipe[1], input.data() + written, input.size() - written);
            if (n < 0 && errno == EINTR) continue;
            // Stopping short is not reported here; the child is still reaped, and the comparison
            // of written with the input's size catches it.
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::close(pipe[1]);
        ::signal(SIGPIPE, previous);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // 127 is what the child exits with when execvp fails.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            return program + " was not found; install Debian's " + package;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || written != input.size()) {
            return program + " could not draw " + path;
        }
        struct stat drawn {};
        // A program can exit with 0 without having written anything.
        if (::fstat(output, &drawn) != 0 || drawn.st_size == 0) return program + " drew nothing into " + path;
        return std::nullopt;
    });
}

std::optional<std::string> writeOutput(const std::string& path, const std::string& contents) {
    // The lambda selects the callback overload, so this does not call itself.
    return writeOutput(path, [&](int descriptor, const std::string&) -> std::optional<std::string> {
        std::size_t written = 0;
        while (written < contents.size()) {
            const ssize_t n = ::write(descriptor, contents.data() + written, contents.size() - written);
            if (n < 0 && errno == EINTR) continue;
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            if (n <= 0) return "cannot write " + path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            written += static_cast<std::size_t>(n);
        }
        return std::nullopt;
    });
}

}  // namespace gep::study
