#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_support.hpp"

namespace gep::study {

struct Outcome {
    int status = -1;
    std::string out;
    std::string errors;
};

// The tool run as a user runs it, in `dir`, with `arguments` as the shell would pass them
// (`prefix` goes before the program: variables, ulimit, a launcher).
inline Outcome study(const gep::testing::TempDir& dir, const std::string& arguments, const std::string& output = "",
                     const std::string& prefix = "") {
    const std::string outFile = output.empty() ? dir.file("stdout.txt") : output;
    const std::string command = "cd '" + dir.path.string() + "' && " + prefix + " '" GEP_STUDY_PROGRAM "' " + arguments +
                                " > '" + outFile + "' 2> '" + dir.file("stderr.txt") + "'";
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (output.empty()) outcome.out = gep::testing::readFile(outFile);
    outcome.errors = gep::testing::readFile(dir.path / "stderr.txt");
    return outcome;
}

}  // namespace gep::study
