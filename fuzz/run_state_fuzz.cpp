// Arbitrary bytes as the state of a run to go on from: refused with a message, or taken up by a
// fit that runs it on without fault. An input that starts with 'E' is a list of edits (two bytes
// of offset, one of value) of a real run's state, so that the search reaches every field behind
// the identity of the settings and the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "study/formats/run_state.hpp"
#include "study/io/config_file.hpp"

namespace {

using gep::study::RunSoFar;

struct Fixture {
    gep::Settings settings;
    gep::Settings later;  // with more generations
    std::string state;    // of run 1 after 3 generations
};

const Fixture& fixture() {
    static const Fixture fixed = [] {
        const auto settingsOf = [](const char* generations) {
            return gep::resolveConfig(gep::study::readConfig(
                std::nullopt, {"experiment.runs=2", generations, "chromosome.head=4", "experiment.population=20"},
                "regression"));
        };
        Fixture made{settingsOf("experiment.generations=3"), settingsOf("experiment.generations=5"), {}};
        std::optional<gep::RunState> ended;
        gep::study::SeedStops stops;
        stops.keepArchives = true;
        stops.keepHistory = true;
        stops.keepState = [&](std::int32_t run, gep::RunState&& state) {
            if (run == 1) ended = std::move(state);
        };
        const gep::study::SeedRecord record = gep::study::runSeed(9, made.settings, stops);
        made.state = gep::study::runSoFarBytes(made.settings, *ended, record.runs[1]);
        return made;
    }();
    return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fixture& fixed = fixture();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] == 'E') {
        bytes = fixed.state;
        for (std::size_t at = 1; at + 3 <= size; at += 3) {
            const std::size_t offset = (std::size_t{data[at]} << 8 | data[at + 1]) % bytes.size();
            bytes[offset] = static_cast<char>(data[at + 2]);
        }
    }
    try {
        std::vector<std::optional<RunSoFar>> resume(2);
        resume[1] = gep::study::runSoFarOf(fixed.later, bytes);
        if (resume[1]->state.run != 1 && resume[1]->state.run != 0) std::abort();
        if (resume[1]->state.run == 0) std::swap(resume[0], resume[1]);
        gep::study::SeedStops stops;
        stops.keepArchives = true;
        stops.keepHistory = true;
        stops.resume = &resume;
        const gep::study::SeedRecord record = gep::study::runSeed(9, fixed.later, stops);
        if (record.runs.size() != 2) std::abort();
    } catch (const gep::study::RunStateError&) {
    }
    return 0;
}
