#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace gep::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gepXXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

ExperimentOutcome runWithInput(std::uint32_t seed, const std::string& input, const ExperimentOptions& options) {
    std::istringstream console(input);
    std::ostringstream out;
    std::ostringstream errors;
    ExperimentOutcome outcome;
    outcome.status = runExperiment(seed, ExperimentIo{console, out, errors}, options);
    outcome.console = out.str();
    outcome.errors = errors.str();
    return outcome;
}

SymbolRow symbolsOf(const std::string& text) {
    SymbolRow row{};
    std::size_t position = 0;
    for (char c : text) {
        if (c == ' ') continue;
        if (position == row.size()) throw std::invalid_argument("chromosome too long: " + text);
        row[position++] = c;
    }
    if (position != row.size()) throw std::invalid_argument("chromosome too short: " + text);
    return row;
}

CodeRow codesOf(const std::string& text) {
    const SymbolRow symbols = symbolsOf(text);
    CodeRow row{};
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = symbolToCode(symbols[k]);
    return row;
}

std::string textOf(const CodeRow& row) {
    std::string text;
    for (std::size_t k = 0; k < row.size(); ++k) {
        if (k > 0 && k % geneLength == 0) text.push_back(' ');
        text.push_back(codeToSymbol(row[k]));
    }
    return text;
}

void setRow(Population& population, std::int32_t row, const std::string& text) {
    population.symbols[row] = symbolsOf(text);
    population.codes[row] = codesOf(text);
}

Population populationOf(const std::string& text) {
    Population population;
    for (std::int32_t row = 0; row < populationSize; ++row) setRow(population, row, text);
    return population;
}

}  // namespace gep::testing
