/*
 * Implements the helpers the tests share: temporary folders, whole-file reading and writing, the
 * list of samplers, experiments run on in-memory streams, and chromosomes written as text. Text
 * becomes codes in two steps, first symbols with blanks dropped and the length checked, then codes
 * under the given settings. The population helpers build on that path, and textOf goes the other
 * way.
 */
#include "support/test_support.hpp"

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace gep::testing {

TempDir::TempDir() {
    // mkdtemp overwrites the X characters in place with a unique ending, so it needs a writable
    // string, and `path` is taken only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "gepXXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code doesn't throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps every byte as stored. A file that can't be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

std::vector<SamplerChoice> samplerChoices() {
    // The scalar entry's target is only a filler, which nameOf ignores.
    std::vector<SamplerChoice> choices{{Sampler::scalar, SimdTarget::portable}};
    for (SimdTarget target : supportedSimdTargets()) choices.push_back({Sampler::buffered, target});
    return choices;
}

std::string nameOf(const SamplerChoice& choice) {
    return choice.sampler == Sampler::scalar ? "scalar" : std::string("buffered_") + simdTargetName(choice.target);
}

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of raw bytes.
void PrintTo(const SamplerChoice& choice, std::ostream* out) { *out << nameOf(choice); }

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

namespace {

std::vector<Symbol> symbolsOf(const std::string& text, const Settings& settings) {
    std::vector<Symbol> row;
    for (char c : text) {
        // Only the space character is skipped; a tab or line break would count as a symbol.
        if (c != ' ') row.push_back(c);
    }
    if (row.size() != static_cast<std::size_t>(settings.chromosomeLength)) {
        throw std::invalid_argument("not a chromosome of " + std::to_string(settings.chromosomeLength) + " symbols: " + text);
    }
    return row;
}

}  // namespace

std::vector<SymbolCode> codesOf(const std::string& text, const Settings& settings) {
    std::vector<SymbolCode> row;
    for (Symbol c : symbolsOf(text, settings)) row.push_back(symbolToCode(settings.symbols, c));
    return row;
}

std::string textOf(std::span<const SymbolCode> row, const Settings& settings) {
    std::string text;
    for (std::size_t k = 0; k < row.size(); ++k) {
        // A blank goes before each gene but the first: with a gene length of 3, it precedes codes
        // 3, 6 and so on.
        if (k > 0 && k % static_cast<std::size_t>(settings.geneLength) == 0) text.push_back(' ');
        appendSymbolText(text, codeToSymbol(settings.symbols, row[k]));
    }
    return text;
}

void setRow(Population& population, std::int32_t row, const std::string& text, const Settings& settings) {
    const auto codes = codesOf(text, settings);
    // The copy has no bounds check of its own and relies on codesOf throwing for a text of the
    // wrong length.
    std::copy(codes.begin(), codes.end(), population.codeRow(row).begin());
}

Population populationOf(const std::string& text, const Settings& settings) {
    Population population(settings);
    for (std::int32_t row = 0; row < population.rows; ++row) setRow(population, row, text, settings);
    return population;
}

Settings settingsOf(const ExperimentConfig& config) { return resolveConfig(config); }

}  // namespace gep::testing
