#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "expression/decode.hpp"
#include "expression/evaluate.hpp"

namespace gep {

// The results file. Writes to a file that could not be opened are dropped; a write that fails
// after a successful open is remembered in `writeFailed`.
struct ReportFile {
    std::ofstream stream;
    bool open = false;
    bool writeFailed = false;
};

// The text of the extinction line, in Windows-1252.
inline constexpr char extinctionText[] = "Popula\xE7\xE3o exclu\xED" "da!";

// Writes `value` in the general notation with six significant digits.
void writeNumber(std::ostream& out, double value);

// Prompts for the results-file name and reads one word: leading whitespace is skipped, the word
// ends before the next whitespace character, the rest of the line stays unread.
std::string askFileName(std::istream& in, std::ostream& out);

// The longest results-file name that is accepted.
inline constexpr std::size_t maximumFileNameLength = 79;

// Whether `name` may be opened at all: not longer than 79 characters and without a NUL byte.
bool isAcceptableFileName(const std::string& name);

// Opens `stream` on `name` for appending, unless the name is refused. Returns whether it is open.
bool openAppendStream(const std::string& name, std::ofstream& stream);

void writeOpenFailure(std::ostream& console, const std::string& name);

// Opens the results file for appending and closes it again without writing, telling `console`
// when it cannot be opened: what every fresh population does.
void probeResultsFile(const std::string& name, std::ostream& console);

void openReportFile(ReportFile& report, const std::string& name, std::ostream& console);
// The settings header: sizes, the fitness cases and the symbols.
void writeHeader(ReportFile& report, const Settings& settings);
void announceRun(std::ostream& console, std::int32_t run);
// The solution block: the title with the maximum fitness and the level lines of individual
// `individual`; with constants then the constants of the tree's ? cells (in the order of the
// level lines) and the chromosome as text; under linear scaling then "Linear scaling: a = A,
// b = B", the prediction being A + B x the tree's value.
void writeSolution(ReportFile& report, const Settings& settings, const ExpressionGrid& expressions,
                   const ValueGrid& values, std::int32_t individual, std::string_view chromosome = {},
                   LinearScaling scaling = {});
// Whether an answer character asks to stop: only "n" and "N" do.
constexpr bool answerDeclines(int answer) { return answer == 'n' || answer == 'N'; }

// Asks whether to go on; false only for an answer that begins with "n" or "N". When the input
// ends before an answer, the experiment goes on.
bool askToContinue(std::istream& in, std::ostream& out);
void writeExtinction(ReportFile& report);
void writeSuccessRate(ReportFile& report, double rate);
void closeReportFile(ReportFile& report);

}  // namespace gep
