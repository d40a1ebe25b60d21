#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "evolution/run.hpp"
#include "study/analysis/records.hpp"

namespace gep::study {

// A run as a fit left it, as bytes that a later fit of the same settings and data goes on from
// (a warm start, in this process or in another after the estimator was pickled): the engine's
// state of the run and what its record gathered, in CBOR, with the identity of the settings
// (apart from the generations and the budget of evaluations, which a later fit may raise) and
// of the data.
std::string runSoFarBytes(const Settings& settings, const RunState& state, const RunRecord& record);

// Bytes that are not a run of these settings and data, or are damaged: the message says which.
struct RunStateError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A run read back from runSoFarBytes, every field checked against the settings (its rows, its
// codes, its generator, its record). Throws RunStateError.
RunSoFar runSoFarOf(const Settings& settings, std::string_view bytes);

}  // namespace gep::study
