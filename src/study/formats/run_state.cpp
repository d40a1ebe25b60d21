/*
 * Turns a run in progress into CBOR bytes and back, so that a later fit can go on from it. Writing
 * gathers the engine's state and the run's record into one JSON value, headed by a format mark and
 * by digests of the settings and of the data. Reading compares that head first, then rebuilds the
 * state field by field through small readers that check kinds and ranges. The order matters, since
 * values read early (the generation, the table of constants, the record's length) bound later
 * ones. Refusals leave as RunStateError, and the half-built run is dropped with them.
 */
#include "study/formats/run_state.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/io/identity.hpp"

namespace gep::study {
namespace {

// Compared whole on reading, so a change to the fields or their meaning needs a new text here;
// otherwise old bytes would be read by the new rules.
constexpr const char* stateFormat = "gep-study run 1";

// The settings' identity without the generations and the budget of evaluations, which a fit
// that goes on may raise.
std::string resumableIdentity(const Settings& settings) {
    // Works on the text of settingsIdentity line by line, so it relies on the exact spelling of
    // the two skipped keys there. Were a key written otherwise, its line would stay in the digest
    // and a raised limit would be refused as other settings.
    std::istringstream lines(settingsIdentity(settings));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // rfind from position 0 matches only at the start of the line, so a key that merely
        // contains "generations =" further along is kept.
        if (line.rfind("generations =", 0) == 0 || line.rfind("max_evaluations =", 0) == 0) continue;
        kept += line + '\n';
    }
    return sha256Hex(kept);
}

// Joins two digests in a fixed order, so a change in either makes the saved data differ.
std::string dataOf(const Settings& settings) {
    const DataIdentity data = dataIdentity(settings);
    return data.sha256 + data.testSha256;
}

// Nothing is written as an explicit null, not left out: optionalNumberOf looks the field up with
// at(), which throws when the key is absent.
nlohmann::json optionalNumber(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json chromosomeJson(const Chromosome& chromosome) {
    return {{"codes", chromosome.codes}, {"constants", chromosome.constants}};
}

// Throws a type that is not a JSON exception, so the handler at the end of runSoFarOf lets the
// message through unchanged. Being noreturn, it can end a check without an else.
[[noreturn]] void damaged(const std::string& what) {
    throw RunStateError("the state of a run to go on from: " + what);
}

// A whole number of the field, from `low` to `high`.
std::int64_t wholeIn(const nlohmann::json& json, const char* field, std::int64_t low, std::int64_t high) {
    // at() throws a JSON exception when the field is absent, which runSoFarOf reports as a missing
    // field; the other readers here rely on the same.
    const nlohmann::json& value = json.at(field);
    if (!value.is_number_integer()) damaged(std::string(field) + " is not a whole number");
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)
                                   : value.get<std::int64_t>() < low || value.get<std::int64_t>() > high) {
        damaged(std::string(field) + " is out of range");
    }
    return value.get<std::int64_t>();
}

// For counters that have no upper limit here: takes the full unsigned 64-bit range and refuses
// negative numbers.
std::uint64_t count(const nlohmann::json& json, const char* field) {
    const nlohmann::json& value = json.at(field);
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        damaged(std::string(field) + " is not a count");
    }
    return value.get<std::uint64_t>();
}

// Whole numbers are taken too, and so are NaN and the infinities, which CBOR can carry. A caller
// that needs a finite value must test for it afterwards.
double number(const nlohmann::json& json, const char* field) {
    const nlohmann::json& value = json.at(field);
    if (!value.is_number()) damaged(std::string(field) + " is not a number");
    return value.get<double>();
}

std::optional<double> optionalNumberOf(const nlohmann::json& json, const char* field) {
    if (json.at(field).is_null()) return std::nullopt;
    return number(json, field);
}

bool flag(const nlohmann::json& json, const char* field) {
    if (!json.at(field).is_boolean()) damaged(std::string(field) + " is not true or false");
    return json.at(field).get<bool>();
}

// Numbers of the list, each a whole number from `low` to `high` when they are whole.
template <typename Value>
std::vector<Value> listOf(const nlohmann::json& json, const char* field, std::size_t size) {
    const nlohmann::json& list = json.at(field);
    // The length is checked before anything is reserved or copied, so callers can rely on getting
    // exactly `size` values.
    if (!list.is_array() || list.size() != size) damaged(std::string(field) + " has another length");
    std::vector<Value> values;
    values.reserve(size);
    for (const nlohmann::json& value : list) {
        if constexpr (std::is_floating_point_v<Value>) {
            if (!value.is_number()) damaged(std::string(field) + " holds something other than numbers");
            values.push_back(value.get<Value>());
        } else {
            if (!value.is_number_integer()) damaged(std::string(field) + " holds something other than whole numbers");
            // An unsigned number beyond INT64_MAX would turn negative if read as signed, so it is
            // held at the maximum and then fails the range check of a narrower type. For uint16_t,
            // 2^63 becomes 9223372036854775807, which is above 65535.
            const auto whole = value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t{INT64_MAX}
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : value.get<std::int64_t>();
            if (whole < std::numeric_limits<Value>::min() || whole > std::numeric_limits<Value>::max()) {
                damaged(std::string(field) + " holds a number out of range");
            }
            values.push_back(static_cast<Value>(whole));
        }
    }
    return values;
}

// Whether every cell of each row of `codes` holds a code its kind holds, a refined constant
// naming a value of the table of `tableSize`.
bool rowsHold(const Settings& settings, std::span<const SymbolCode> codes, std::size_t tableSize) {
    const auto length = static_cast<std::size_t>(settings.chromosomeLength);
    for (std::size_t cell = 0; cell < codes.size(); ++cell) {
        // The place in the chromosome, then the place in its gene, which decides the kind of cell.
        // With chromosomes of 30 codes and genes of 10, cell 47 is place 17 of the second row and
        // offset 7 of its gene.
        const auto offset = static_cast<std::int32_t>(cell % length) % settings.geneLength;
        const CellKind kind = geneCellKind(settings, offset);
        const SymbolCode code = codes[cell];
        if (kind == CellKind::constant && code > settings.constantBound) {
            // Codes above constantBound point into the table of refined constants, counted from 0.
            // With a bound of 100, code 101 names entry 0 and code 103 entry 2, which needs a
            // table of at least 3. Without fitConstants no such code is allowed.
            if (!settings.fitConstants || static_cast<std::size_t>(code - settings.constantBound - 1) >= tableSize) return false;
        } else if (!cellCodes(settings, kind).holds(code)) {
            return false;
        }
    }
    return true;
}

Chromosome chromosomeOf(const Settings& settings, const nlohmann::json& json, const char* what) {
    Chromosome chromosome;
    chromosome.codes = listOf<SymbolCode>(json, "codes", static_cast<std::size_t>(settings.chromosomeLength));
    const nlohmann::json& constants = json.at("constants");
    // The list's own size is passed on as the expected one below, so it is bounded here first: at
    // most one constant for each code.
    if (!constants.is_array() || constants.size() > chromosome.codes.size()) damaged(std::string(what) + "'s constants");
    chromosome.constants = listOf<double>(json, "constants", constants.size());
    for (const double value : chromosome.constants) {
        if (!std::isfinite(value)) damaged(std::string(what) + " has a constant that is not finite");
    }
    // Comes after the constants are read, because a code may name one of them and the check needs
    // the size of this chromosome's own table.
    if (!rowsHold(settings, chromosome.codes, chromosome.constants.size())) damaged(std::string(what) + "'s codes");
    return chromosome;
}

// Null gives no scaling, and the caller decides what that means: the archive keeps it empty, while
// the run's best takes a default LinearScaling.
std::optional<LinearScaling> scalingOf(const nlohmann::json& json) {
    if (json.at("scaling").is_null()) return std::nullopt;
    const nlohmann::json& scaling = json.at("scaling");
    const LinearScaling read{number(scaling, "a"), number(scaling, "b")};
    if (!std::isfinite(read.a) || !std::isfinite(read.b)) damaged("a scaling that is not finite");
    return read;
}

nlohmann::json scalingJson(const std::optional<LinearScaling>& scaling) {
    return scaling ? nlohmann::json{{"a", scaling->a}, {"b", scaling->b}} : nlohmann::json(nullptr);
}

}  // namespace

// Writes without checking anything; the checks are all in runSoFarOf, whose field names must match
// these. The engine's part comes from `state`, while the archive, the history and the number of
// generations come from `record`.
std::string runSoFarBytes(const Settings& settings, const RunState& state, const RunRecord& record) {
    const RandomGenerator& generator = state.generator;
    std::ostringstream wide;
    // The engine's state is kept as the text its stream operator writes, which is what >> takes
    // back on reading.
    wide << generator.wideEngine;
    // Made an array explicitly: a default JSON value is null, and an empty archive would then be
    // refused on reading. The same holds for the history.
    nlohmann::json archive = nlohmann::json::array();
    for (const ArchivedModel& model : record.archive) {
        archive.push_back({{"model", chromosomeJson(model.model)},
                           {"scaling", scalingJson(model.scaling)},
                           {"complexity", model.complexity},
                           {"error", model.error}});
    }
    nlohmann::json history = nlohmann::json::array();
    for (const GenerationPoint& point : record.history) {
        history.push_back({{"generation", point.generation},
                           {"best_fitness", point.bestFitness},
                           {"median_fitness", point.medianFitness},
                           {"best_error", optionalNumber(point.bestError)},
                           {"median_error", optionalNumber(point.medianError)},
                           {"best_complexity", point.bestComplexity},
                           {"evaluations", point.evaluations},
                           {"seconds", point.seconds}});
    }
    // The sampler is stored as its enum's number, so reordering Sampler changes the meaning of
    // bytes already written.
    const nlohmann::json json = {
        {"format", stateFormat},
        {"settings", resumableIdentity(settings)},
        {"data", dataOf(settings)},
        {"run", state.run},
        {"generation", state.generation},
        {"selected", state.generationsSelected},
        {"regenerations", state.regenerations},
        {"extinct", state.extinct},
        {"exact", state.exact},
        {"evaluations", state.evaluations},
        {"generator",
         {{"state", generator.state},
          {"drawn", generator.drawn},
          {"sampler", static_cast<int>(generator.sampler)},
          {"position", generator.position},
          {"filled", generator.filled},
          {"ahead", generator.ahead},
          {"wide", wide.str()}}},
        {"codes", state.population.codes},
        {"refined", state.population.refined},
        {"record",
         {{"best_fitness", state.record.bestFitness}, {"solved", state.record.solved}, {"codes", state.record.codes}}},
        {"average_fitness", state.averageFitness},
        {"best",
         {{"fitness", state.best.fitness},
          {"error", state.best.error},
          {"generation", state.best.generation},
          {"scaling", scalingJson(state.best.scaling)},
          {"model", chromosomeJson(state.best.chromosome)}}},
        {"archive", archive},
        {"history", history},
        {"generations", record.generations}};
    // CBOR keeps an infinite or NaN number as it is, where JSON text would turn it into null. The
    // best's error may be infinite, and the reader accepts that.
    const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(json);
    return {bytes.begin(), bytes.end()};
}

RunSoFar runSoFarOf(const Settings& settings, std::string_view bytes) {
    nlohmann::json json;
    try {
        // Strict by default, so bytes left over after the value are refused as well as a value cut
        // short.
        json = nlohmann::json::from_cbor(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception&) {
        damaged("the bytes are not its record");
    }
    try {
        // The object test must come first, since value() throws on anything else. A missing format
        // gives the empty string, which differs from the mark.
        if (!json.is_object() || json.value("format", std::string()) != stateFormat) {
            damaged("the bytes are not its record (or come from another version)");
        }
        // Compared before any other field, because the limits and lengths below are taken from
        // `settings`. Other settings then get their own message instead of seeming to be damage.
        if (json.at("settings") != resumableIdentity(settings)) {
            throw RunStateError("the run was fitted with other settings; only generations and max_evaluations may change");
        }
        if (json.at("data") != dataOf(settings)) throw RunStateError("the run was fitted on other data");
        RunSoFar run;
        RunState& state = run.state;
        const std::int64_t most = std::numeric_limits<std::int32_t>::max();
        // Runs count from 0, so with 5 runs the values 0 to 4 are taken.
        state.run = static_cast<std::int32_t>(wholeIn(json, "run", 0, settings.runs - 1));
        state.generation = static_cast<std::int32_t>(wholeIn(json, "generation", 0, most));
        // Bounded by the generation just read, so the two lines must stay in this order.
        state.generationsSelected = static_cast<std::int32_t>(wholeIn(json, "selected", 0, state.generation));
        state.regenerations = static_cast<std::int32_t>(wholeIn(json, "regenerations", 0, settings.maxRegenerations));
        state.extinct = flag(json, "extinct");
        state.exact = flag(json, "exact");
        state.evaluations = count(json, "evaluations");

        const nlohmann::json& generator = json.at("generator");
        RandomGenerator& random = state.generator;
        random.state = static_cast<std::uint32_t>(wholeIn(generator, "state", 0, UINT32_MAX));
        random.drawn = count(generator, "drawn");
        random.sampler = static_cast<Sampler>(wholeIn(generator, "sampler", 0, static_cast<int>(Sampler::wide)));
        // A valid sampler can still be the wrong one: the wide sampler and the wideSampler setting
        // must go together, both ways.
        if ((random.sampler == Sampler::wide) != settings.wideSampler) damaged("its sampler is not the settings'");
        random.filled = static_cast<std::size_t>(wholeIn(generator, "filled", 0, aheadCapacity));
        // Needs `filled` first: the position may equal it but not pass it.
        random.position = static_cast<std::size_t>(wholeIn(generator, "position", 0, static_cast<std::int64_t>(random.filled)));
        // The whole buffer is stored, not just its filled part, so the list must hold exactly
        // aheadCapacity numbers and the copy below writes that many.
        const auto ahead = listOf<std::uint16_t>(generator, "ahead", aheadCapacity);
        std::copy(ahead.begin(), ahead.end(), random.ahead.begin());
        for (const std::uint16_t raw : ahead) {
            if (raw > rawRandomMax) damaged("its generator holds a number beyond the raw numbers");
        }
        if (!generator.at("wide").is_string()) damaged("its wide generator");
        std::istringstream wide(generator.at("wide").get<std::string>());
        wide >> random.wideEngine;
        // The extraction reports text it cannot parse only through the stream's state, so that is
        // tested afterwards.
        if (!wide) damaged("its wide generator");

        Population& population = state.population;
        population.rows = settings.population;
        population.length = settings.chromosomeLength;
        // Both factors are widened before the product, so a large population does not overflow 32
        // bits. With 100 rows of 30 codes, exactly 3000 codes must follow.
        const auto cells = static_cast<std::size_t>(settings.population) * static_cast<std::size_t>(settings.chromosomeLength);
        population.codes = listOf<SymbolCode>(json, "codes", cells);
        // At most one refined constant for each cell of the population; the rows are then checked
        // against the size of this table.
        if (!json.at("refined").is_array() || json.at("refined").size() > cells) damaged("its table of constants");
        population.refined = listOf<double>(json, "refined", json.at("refined").size());
        if (!rowsHold(settings, population.codes, population.refined.size())) damaged("its rows");

        const nlohmann::json& record = json.at("record");
        if (!record.at("best_fitness").is_array()) damaged("its record");
        // The length of best_fitness sets the length of the other two lists: as many solved marks,
        // and one whole chromosome of codes for each entry.
        const std::size_t generations = record.at("best_fitness").size();
        // The record may be longer than the generations done but not shorter, so the row of
        // generation - 1 read below exists. Generation 12 with 10 entries is refused.
        if (static_cast<std::size_t>(state.generation) > generations) damaged("its record is shorter than its generations");
        state.record.length = settings.chromosomeLength;
        state.record.bestFitness = listOf<double>(record, "best_fitness", generations);
        state.record.solved = listOf<char>(record, "solved", generations);
        state.record.codes = listOf<SymbolCode>(record, "codes", generations * static_cast<std::size_t>(settings.chromosomeLength));
        // The best row of the last generation is the elite of the next: it names the table of
        // constants the rows have now. The rows of earlier generations are only a record.
        if (state.generation > 0 &&
            !rowsHold(settings, std::as_const(state.record).chromosome(state.generation - 1), population.refined.size())) {
            damaged("its elite");
        }
        state.averageFitness = number(json, "average_fitness");

        const nlohmann::json& best = json.at("best");
        RunBest& runBest = state.best;
        // Unlike the fitness of a history point, which starts at 0, the best's may be -1.
        runBest.fitness = static_cast<std::int32_t>(wholeIn(best, "fitness", -1, settings.maximumFitness));
        runBest.error = number(best, "error");
        // NaN is tested by name because it compares false with everything and would pass the
        // second test. Infinity is accepted here.
        if (std::isnan(runBest.error) || runBest.error < 0) damaged("its best's error");
        runBest.generation = static_cast<std::int32_t>(wholeIn(best, "generation", 0, most));
        runBest.scaling = scalingOf(best).value_or(LinearScaling{});
        runBest.chromosome = chromosomeOf(settings, best.at("model"), "its best");

        const nlohmann::json& archive = json.at("archive");
        if (!archive.is_array()) damaged("its archive");
        for (const nlohmann::json& entry : archive) {
            ArchivedModel model;
            model.model = chromosomeOf(settings, entry.at("model"), "a model of its archive");
            model.scaling = scalingOf(entry);
            model.complexity = static_cast<std::int32_t>(wholeIn(entry, "complexity", 1, most));
            model.error = number(entry, "error");
            // Stricter than for the run's best: an archived model must have a finite error.
            if (!std::isfinite(model.error) || model.error < 0) damaged("the error of a model of its archive");
            run.archive.push_back(std::move(model));
        }
        const nlohmann::json& history = json.at("history");
        if (!history.is_array()) damaged("its history");
        for (const nlohmann::json& entry : history) {
            GenerationPoint point;
            // No point of the history may lie beyond the generation the state has reached.
            point.generation = static_cast<std::int32_t>(wholeIn(entry, "generation", 0, state.generation));
            point.bestFitness = static_cast<std::int32_t>(wholeIn(entry, "best_fitness", 0, settings.maximumFitness));
            point.medianFitness = number(entry, "median_fitness");
            point.bestError = optionalNumberOf(entry, "best_error");
            point.medianError = optionalNumberOf(entry, "median_error");
            point.bestComplexity = static_cast<std::int32_t>(wholeIn(entry, "best_complexity", 0, most));
            point.evaluations = count(entry, "evaluations");
            point.seconds = number(entry, "seconds");
            run.history.push_back(point);
        }
        // Bounded by the length of the record, not by the settings' generations, which may differ
        // from those of the earlier fit.
        run.generations = static_cast<std::int32_t>(wholeIn(json, "generations", 0, static_cast<std::int64_t>(generations)));
        return run;
    } catch (const nlohmann::json::exception&) {
        // Reached by a missing key or a failed conversion in the readers above. A RunStateError
        // thrown inside the block is not caught here and keeps its own message.
        damaged("a field is missing or of another kind");
    }
}

}  // namespace gep::study
