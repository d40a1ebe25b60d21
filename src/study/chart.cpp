#include "study/chart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <algorithm>
#include <sstream>

#include "study/output.hpp"

namespace gep::study {

namespace {

std::string valueOrMissing(const std::optional<double>& value) {
    if (!value) return "NaN";
    std::ostringstream text;
    text << *value;
    return text.str();
}

}  // namespace

std::optional<std::string> chartTerminal(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".svg") return std::string("svg size 900,700 dynamic enhanced font 'sans,12' background rgb 'white'");
    if (extension == ".pdf") return std::string("pdfcairo size 9in,7in enhanced font 'sans,12'");
    if (extension == ".png") return std::string("pngcairo size 900,700 enhanced font 'sans,12' background rgb 'white'");
    return std::nullopt;
}

std::optional<std::string> chartPathError(const std::string& path) {
    if (!chartTerminal(path)) return "a chart is drawn as .svg, .pdf or .png, not as " + path;
    return outputPathError(path);
}

std::string chartScript(const Summary& summary, const std::string& terminal) {
    std::ostringstream script;
    script << "$data << EOD\n";
    const std::size_t generations = summary.cumulativeSuccess.size();
    for (std::size_t g = 0; g < generations; ++g) {
        script << g << ' ' << summary.cumulativeSuccess[g] << ' ' << valueOrMissing(summary.meanBestFitness[g]) << ' '
               << valueOrMissing(summary.meanAverageFitness[g]) << '\n';
    }
    script << "EOD\n"
              "set terminal " << terminal << "\n"
              "set multiplot layout 2,1 title 'Seeds "
           << seedRangesText(summary.seedRanges) << " (" << summary.runs << " runs)'\n"
           << "set grid\n"
              "set key left top\n"
              "set xrange [0:" << std::max<std::size_t>(generations, 2) - 1 << "]\n"
              "set xlabel 'generation'\n"
              "set ylabel 'P(M, i)'\n"
              "set yrange [0:1]\n"
              "set title 'Cumulative probability of success'\n"
              "plot $data using 1:2 with lines linewidth 2 title 'P(M, i)'\n"
              "set ylabel 'fitness'\n"
              "set yrange [0:*]\n"
              "set title 'Mean fitness per generation'\n"
              "plot $data using 1:3 with lines linewidth 2 title 'best', "
              "$data using 1:4 with lines linewidth 2 title 'average'\n"
              "unset multiplot\n";
    return script.str();
}

std::optional<std::string> drawChart(const Summary& summary, const std::string& path) {
    const std::optional<std::string> terminal = chartTerminal(path);
    if (!terminal) return chartPathError(path);
    // gnuplot draws into a temporary file that is handed to it as its standard output, so that
    // neither the path nor anything else the user typed ever becomes part of a gnuplot command;
    // the chart replaces `path` only when gnuplot has finished it.
    return writeOutput(path, [&](int output, const std::string&) -> std::optional<std::string> {
        int script[2];
        if (::pipe2(script, O_CLOEXEC) != 0) return std::string("cannot start gnuplot: ") + std::strerror(errno);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(script[0], STDIN_FILENO);
            ::dup2(output, STDOUT_FILENO);
            ::execlp("gnuplot", "gnuplot", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(script[0]);
        if (child < 0) {
            ::close(script[1]);
            return std::string("cannot start gnuplot: ") + std::strerror(errno);
        }
        const std::string text = chartScript(summary, *terminal);
        const auto previous = ::signal(SIGPIPE, SIG_IGN);
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(script[1], text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::close(script[1]);
        ::signal(SIGPIPE, previous);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            return std::string("gnuplot was not found; install Debian's gnuplot-nox to draw charts");
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || written != text.size()) {
            return "gnuplot could not draw the chart into " + path;
        }
        struct stat drawn {};
        if (::fstat(output, &drawn) != 0 || drawn.st_size == 0) return "gnuplot drew nothing into " + path;
        return std::nullopt;
    });
}

}  // namespace gep::study
