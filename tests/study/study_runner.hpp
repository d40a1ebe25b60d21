#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "study/commands/commands.hpp"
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

// Settings for studies that must run fast: few runs of few generations.
inline const std::string smallStudy = " --set experiment.runs=6 --set experiment.generations=12 ";

// A cases file of four points of a^4 + a^3 + a^2 + a.
inline const std::string quarticCases = "a,y\n1,4\n2,30\n3,120\n4,340\n";

// The lines of a text.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Outputs of a batch: its JSON into `file`.
inline SummaryOutputs jsonTo(const std::string& file) {
    SummaryOutputs outputs;
    outputs.json = file;
    return outputs;
}

// The batch file of seeds `first` to `last` as JSON (to be changed by a test).
inline nlohmann::json batchOf(const gep::testing::TempDir& dir, std::uint32_t first, std::uint32_t last) {
    std::ostringstream out, errors;
    const std::string file = dir.file("b" + std::to_string(first) + ".json");
    EXPECT_EQ(batchCommand({first, last}, 2, jsonTo(file), false, out, errors), 0);
    return nlohmann::json::parse(gep::testing::readFile(file));
}

}  // namespace gep::study
