#include "study/chart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <sstream>

namespace gep::study {

namespace {

std::string valueOrMissing(const std::optional<double>& value) {
    if (!value) return "NaN";
    std::ostringstream text;
    text << *value;
    return text.str();
}

}  // namespace

std::string chartScript(const Summary& summary) {
    std::ostringstream script;
    script << "$data << EOD\n";
    const std::size_t generations = summary.cumulativeSuccess.size();
    for (std::size_t g = 0; g < generations; ++g) {
        script << g << ' ' << summary.cumulativeSuccess[g] << ' ' << valueOrMissing(summary.meanBestFitness[g]) << ' '
               << valueOrMissing(summary.meanAverageFitness[g]) << '\n';
    }
    script << "EOD\n"
              "set terminal svg size 900,700 dynamic enhanced font 'sans,12' background rgb 'white'\n"
              "set multiplot layout 2,1 title 'Seeds "
           << summary.firstSeed << ".." << summary.lastSeed << " (" << summary.runs << " runs)'\n"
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
    // The file is opened here and handed to gnuplot as its standard output, so that neither the
    // path nor anything else the user typed ever becomes part of a gnuplot command.
    const int output = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) return "cannot write the chart to " + path + ": " + std::strerror(errno);
    int script[2];
    if (::pipe(script) != 0) {
        ::close(output);
        return std::string("cannot start gnuplot: ") + std::strerror(errno);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(script[0], STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::close(script[0]);
        ::close(script[1]);
        ::execlp("gnuplot", "gnuplot", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(script[0]);
    ::close(output);
    if (child < 0) {
        ::close(script[1]);
        return std::string("cannot start gnuplot: ") + std::strerror(errno);
    }
    const std::string text = chartScript(summary);
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(script[1], text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(script[1]);
    ::signal(SIGPIPE, previous);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return "gnuplot was not found; install Debian's gnuplot-nox to draw charts";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || written != text.size()) {
        return "gnuplot could not draw the chart into " + path;
    }
    return std::nullopt;
}

}  // namespace gep::study
