// gep-study: seeded replays, traces, readable solutions and many-seed studies of the experiment,
// in any configuration.
#include <iostream>
#include <new>
#include <sstream>
#include <streambuf>

#include "core/text.hpp"
#include "study/commands/command_line.hpp"
#include "study/io/output.hpp"
#include "study/commands/tasks.hpp"

namespace {

using namespace gep::study;

const char* const statusTable =
    "Exit status, the same for every command: 0 done; 1 run: the answer after the first solution\n"
    "was no; 2 invalid input (usage, settings, seeds, chromosome, input files); 3 an output\n"
    "(standard output, a results, JSON or chart file) could not be written.";

// Reads the command line and runs the chosen command; main checks standard output afterwards.
int dispatch(int argc, char** argv) {
    CLI::App app{"Replays, traces and many-seed studies of the gene expression programming experiment, in its\n"
                 "fixed configuration or any other."};
    app.require_subcommand(1);
    app.footer(statusTable);
    const std::string version = std::string("gep-study ") + GEP_STUDY_VERSION + " (commit " + GEP_GIT_COMMIT + ")";
    app.set_version_flag("--version", version);

    SharedOptions shared;
    const std::vector<Command> commands = {addRunCommand(app, shared),   addTraceCommand(app, shared),
                                           addShowCommand(app, shared),  addBatchCommand(app, shared),
                                           addSweepCommand(app, shared), addConfigCommand(app, shared),
                                           addMergeCommand(app, shared), addPredictCommand(app, shared)};
    for (const Command& command : commands) {
        command.app->set_version_flag("--version", version);
        command.app->footer(command.app->get_footer() + "\n" + statusTable);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error) == 0 ? exitSucceeded : exitInvalidInput;
        // The message echoes the arguments: control characters in them are shown escaped.
        std::ostringstream message;
        app.exit(error, std::cout, message);
        std::istringstream lines(message.str());
        for (std::string line; std::getline(lines, line);) std::cerr << gep::printable(line) << '\n';
        return exitInvalidInput;
    }
    shared.outputs.commandLine.assign(argv, argv + argc);

    for (const Command& command : commands) {
        if (!*command.app) continue;
        // Only batch and sweep spread over the processes of an MPI run; any other command would
        // run, and write, once in every process.
        if (processCount() > 1 && !command.distributes) {
            std::cerr << "Error: only batch and sweep run under MPI; start " << command.app->get_name()
                      << " as one process.\n";
            return exitInvalidInput;
        }
        // Text that is not UTF-8 cannot go into JSON as it is: said before any work.
        if (command.writesJson()) {
            std::string line;
            for (const std::string& word : shared.outputs.commandLine) line += word + " ";
            warnIfNotUtf8("the command line", line, std::cerr);
        }
        return command.run();
    }
    return exitInvalidInput;
}

}  // namespace

// Swallows what the other processes of an MPI run would write: only the leader speaks.
struct Silence : std::streambuf {
    int overflow(int c) override { return c; }
};

int main(int argc, char** argv) {
    startProcesses(argc, argv);
    Silence silence;
    if (!leadsTheStudy()) {
        std::cout.rdbuf(&silence);
        std::cerr.rdbuf(&silence);
    }
    int status = exitOutputFailed;
    try {
        status = dispatch(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory that runs out anywhere (a worker's, a formula's) ends the command with a message,
        // never an abort.
        std::cerr << "Error: out of memory; a smaller population, fewer cases or a smaller experiment.cache_mib "
                     "needs less.\n";
    }
    endProcesses();
    // A failed write to standard output is one message and a status of its own, for every command.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "Error: standard output could not be written.\n";
        return exitOutputFailed;
    }
    return status;
}
