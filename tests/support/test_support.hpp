#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "experiment/run_driver.hpp"
#include "population/population.hpp"

namespace gep::testing {

// A fresh, empty folder under the system's temporary folder, removed again on destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

struct ExperimentOutcome {
    std::string console;
    std::string errors;
    int status = -1;
};

// A way of sampling raw numbers: the scalar sampler, or the buffered one on an instruction set.
struct SamplerChoice {
    Sampler sampler = Sampler::buffered;
    SimdTarget target = SimdTarget::portable;
};

// The scalar sampler, then the buffered one on every instruction set this machine runs.
std::vector<SamplerChoice> samplerChoices();
std::string nameOf(const SamplerChoice& choice);
void PrintTo(const SamplerChoice& choice, std::ostream* out);

ExperimentOutcome runWithInput(std::uint32_t seed, const std::string& input, const ExperimentOptions& options = {});

// A generator that hands out the given raw numbers, in order, before its own.
struct Replay {
    explicit Replay(std::vector<std::int32_t> numbers) : raw(std::move(numbers)) { generator.replay = raw; }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;
    bool usedUp() const { return generator.replayPosition == raw.size() && generator.drawn == raw.size(); }
    std::vector<std::int32_t> raw;
    RandomGenerator generator;
};

// A chromosome row from its characters (blanks are ignored, for readability), in the symbols of
// `settings`; it must have the settings' chromosome length.
std::vector<SymbolCode> codesOf(const std::string& text, const Settings& settings = defaultSettings());
// A row of codes as characters, genes separated by blanks.
std::string textOf(std::span<const SymbolCode> row, const Settings& settings = defaultSettings());

// Puts the codes of `text` into row `row` of the population.
void setRow(Population& population, std::int32_t row, const std::string& text,
            const Settings& settings = defaultSettings());

// A population whose every row is `text`.
Population populationOf(const std::string& text, const Settings& settings = defaultSettings());

// The settings of a configuration that must be valid.
Settings settingsOf(const ExperimentConfig& config);

}  // namespace gep::testing
