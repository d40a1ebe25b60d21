/*
 * Writes the results file and holds the console dialogue around it. The functions that take a
 * ReportFile write nothing while its `open` is false, so callers need not test it. Finished lines
 * pass through endLine, which flushes and records a failure in `writeFailed`; closeReportFile
 * makes the last check, so it must run before `writeFailed` is judged.
 */
#include "experiment/report.hpp"

#include <cstdio>
#include <iomanip>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

#include "core/text.hpp"


namespace gep {

namespace {

// Takes an int so that the end-of-file value of peek() can be passed in: it matches none of the
// six characters, which ends the loop in skipSpace.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skipSpace(std::istream& in) {
    while (isSpace(in.peek())) in.get();
}

// Ends a line of the results file: the newline, then a flush, noting a failed write.
void endLine(ReportFile& report) {
    if (!report.open) return;
    report.stream << '\n';
    // Without the flush the text could stay in the stream's buffer and a full disk would go
    // unnoticed here. Later lines never reset `writeFailed`.
    report.stream.flush();
    if (!report.stream) report.writeFailed = true;
}

template <typename... Items>
void writeLine(ReportFile& report, const Items&... items) {
    if (!report.open) return;
    (report.stream << ... << items);
    endLine(report);
}

}  // namespace

void writeNumber(std::ostream& out, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    out << text;
}

std::string askFileName(std::istream& in, std::ostream& out) {
    out << "Enter file name: ";
    out.flush();
    skipSpace(in);
    std::string name;
    // Peeking first leaves the ending whitespace in the stream, where askToContinue later skips
    // it. At the end of the input the name stays empty, and openAppendStream refuses that.
    for (int c = in.peek(); c != std::char_traits<char>::eof() && !isSpace(c); c = in.peek()) {
        name.push_back(static_cast<char>(in.get()));
    }
    return name;
}

// The length counts bytes. A NUL is refused because the file is opened through a C string, which
// would end there and name another file. An empty name passes here and is turned down in
// openAppendStream.
bool isAcceptableFileName(const std::string& name) {
    return name.size() <= maximumFileNameLength && name.find('\0') == std::string::npos;
}

bool openAppendStream(const std::string& name, std::ofstream& stream) {
    if (name.empty() || !isAcceptableFileName(name)) return false;
    // Append mode creates a missing file and leaves existing content alone, so probing a results
    // file that is already partly written loses nothing.
    stream.open(name, std::ios::out | std::ios::app);
    return stream.is_open();
}

void writeOpenFailure(std::ostream& console, const std::string& name) {
    console << "Unable to open " << name << " for appending.\n";
}

void probeResultsFile(const std::string& name, std::ostream& console) {
    std::ofstream probe;
    if (!openAppendStream(name, probe)) writeOpenFailure(console, name);
}

void openReportFile(ReportFile& report, const std::string& name, std::ostream& console) {
    report.open = openAppendStream(name, report.stream);
    report.writeFailed = false;
    if (!report.open) writeOpenFailure(console, name);
}

void writeHeader(ReportFile& report, const Settings& settings) {
    if (!report.open) return;
    std::ostream& out = report.stream;
    out << "Number of runs: " << settings.runs;
    endLine(report);
    out << "Number of generations: " << settings.generations;
    endLine(report);
    out << "Population size: " << settings.population;
    endLine(report);
    out << "Absolute error: ";
    writeNumber(out, settings.absoluteError);
    endLine(report);
    out << "Maximum fitness: " << settings.maximumFitness;
    endLine(report);
    endLine(report);
    out << "Fitness cases: ";
    endLine(report);
    // One column per variable, then the target: "terminal a b     f(a,b)".
    const std::u32string& variables = settings.trainingCases.variables;
    out << "terminal";
    for (Symbol variable : variables) out << ' ' << symbolText(variable);
    out << "     f(";
    for (std::size_t v = 0; v < variables.size(); ++v) out << (v > 0 ? "," : "") << symbolText(variables[v]);
    out << ')';
    endLine(report);
    for (std::int32_t fitnessCase = 0; fitnessCase < settings.caseCount; ++fitnessCase) {
        for (std::int32_t variable = 0; variable < settings.variables; ++variable) {
            std::ostringstream value;
            writeNumber(value, settings.input(fitnessCase, variable));
            // Right-aligned in seven columns: 2.81 gets three leading spaces, while a text longer
            // than seven characters is written in full.
            out << std::setw(7) << value.str() << '\t';
        }
        out << "  ";
        writeNumber(out, settings.target(fitnessCase));
        endLine(report);
    }
    endLine(report);
    out << "Function and terminal set: ";
    endLine(report);
    for (Symbol symbol : settings.symbols.characters) out << symbolText(symbol) << "  ";
    endLine(report);
    endLine(report);
}

void announceRun(std::ostream& console, std::int32_t run) {
    console << "Run N: " << run << '\n';
    console.flush();
}

void writeSolution(ReportFile& report, const Settings& settings, const ExpressionGrid& expressions,
                   const ValueGrid& values, std::int32_t individual, std::string_view chromosome,
                   LinearScaling scaling) {
    if (!report.open) return;
    endLine(report);
    endLine(report);
    writeLine(report, "Your solution with maximum fitness ", settings.maximumFitness, ":");
    endLine(report);
    writeLine(report, "Expression Tree: ");
    writeLine(report, "+");
    writeLine(report, "++");
    // Runs over all levels of the grid, so those below the tree's deepest one come out as blank
    // lines.
    for (std::int32_t level = 0; level < expressions.levels; ++level) writeLine(report, levelLine(expressions, individual, level));
    if (settings.constants > 0) {
        // The constants in the order in which the level lines show their cells.
        std::ostream& out = report.stream;
        out << "Constants:";
        for (std::int32_t level = 0; level < expressions.levels; ++level) {
            for (std::int32_t gene = 0; gene < expressions.genes; ++gene) {
                for (std::int32_t slot = 0; slot < expressions.slots; ++slot) {
                    if (expressions.at(individual, gene, level, slot) != constantTerminal) continue;
                    // Every digit, as the chromosome text writes it, so that the constants can
                    // be read back from the report.
                    out << ' ' << shortestNumber(values.at(individual, gene, level, slot));
                }
            }
        }
        endLine(report);
        writeLine(report, "Chromosome: ", std::string(chromosome));
    }
    if (settings.linearScaling) {
        writeLine(report, "Linear scaling: a = ", shortestNumber(scaling.a), ", b = ", shortestNumber(scaling.b));
    }
    endLine(report);
    endLine(report);
    endLine(report);
}

bool askToContinue(std::istream& in, std::ostream& out) {
    out << "A solution has been found!\n";
    out.flush();
    out << "Do you want to continue to see the success rate?\n";
    out.flush();
    out << "Y or N? - ";
    out.flush();
    skipSpace(in);
    // One character decides: "no" declines on its n and leaves the rest unread. At the end of the
    // input get() returns the end-of-file value, which answerDeclines does not take for a refusal.
    const int answer = in.get();
    return !answerDeclines(answer);
}

void writeExtinction(ReportFile& report) {
    writeLine(report, extinctionText);
    endLine(report);
}

void writeSuccessRate(ReportFile& report, double rate) {
    if (!report.open) return;
    report.stream << "Success rate: ";
    writeNumber(report.stream, rate);
    endLine(report);
}

void closeReportFile(ReportFile& report) {
    if (!report.open) return;
    // Closing writes out what is still buffered and can fail as well, so the state is checked once
    // more. Clearing `open` turns later writes and a second close into no-ops.
    report.stream.close();
    if (report.stream.fail()) report.writeFailed = true;
    report.open = false;
}

}  // namespace gep
