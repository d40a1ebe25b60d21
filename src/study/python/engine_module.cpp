// The engine for Python: the settings a regressor takes, fitting (experiments over seeds in
// worker threads, without the interpreter's lock) and evaluating a chromosome on rows.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "population/chromosome_text.hpp"
#include "core/setting_keys.hpp"
#include "expression/evaluate.hpp"
#include "study/analysis/archive.hpp"
#include "study/analysis/fit_metrics.hpp"
#include "study/analysis/pareto.hpp"
#include "study/analysis/records.hpp"
#include "study/analysis/simplify.hpp"
#include "study/io/config_file.hpp"
#include "study/formats/run_state.hpp"
#include "study/render/formula.hpp"
#include "study/commands/tasks.hpp"

namespace py = pybind11;

namespace gep::study {
namespace {

// The settings that describe the data, which fit takes from its arguments instead.
bool describesData(const SettingKey& key) {
    return key.type == KeyType::cases || &key == &settingKey(Key::target) || &key == &settingKey(Key::testFraction) ||
           &key == &settingKey(Key::splitSeed) || &key == &settingKey(Key::missingValues);
}

// A setting's parameter name: the key without its section ("chromosome.head" is head), except
// selection.method, which is `selection`, and the constants' keys, which keep their section:
// constants.count is `constants`, constants.low `constants_low`.
std::string parameterName(const SettingKey& key) {
    if (&key == &settingKey(Key::selection)) return "selection";
    if (&key == &settingKey(Key::constantCount)) return "constants";
    const std::string section(sectionOf(key));
    const std::string name(key.name.substr(key.name.find('.') + 1));
    return section == "constants" ? section + "_" + name : name;
}

const SettingKey& keyOfParameter(const std::string& name) {
    for (const SettingKey& key : settingKeys) {
        if (!describesData(key) && parameterName(key) == name) return key;
    }
    throw py::value_error(name + " is not a parameter of the engine");
}

// A parameter's value in `defaults` as Python sees it; None for the second form of a count (a
// rate) that is not given, which replaces the count only when it is.
py::object valueOf(const SettingKey& key, const ExperimentConfig& defaults) {
    switch (key.type) {
        case KeyType::integer: return py::int_(defaults.*key.integer);
        case KeyType::number: return py::float_(defaults.*key.number);
        case KeyType::text: return py::str(defaults.*key.text);
        case KeyType::count: return py::int_((defaults.*key.strength).count);
        case KeyType::rate: {
            const std::optional<double> rate = (defaults.*key.strength).rate;
            return rate ? py::object(py::float_(*rate)) : py::none();
        }
        case KeyType::integers: return py::tuple(py::cast(defaults.*key.integers));
        case KeyType::flag: return py::bool_(defaults.*key.flag);
        case KeyType::cases: break;
    }
    return py::none();
}

// Every parameter: its name, its key and its value in the fixed experiment.
py::list parameters() {
    py::list list;
    const ExperimentConfig fixed;
    for (const SettingKey& key : settingKeys) {
        if (describesData(key)) continue;
        list.append(py::make_tuple(parameterName(key), std::string(key.name), valueOf(key, fixed)));
    }
    return list;
}

// The parameters that a preset sets otherwise than the fixed experiment: name -> value.
py::dict presetParameters(const std::string& name) {
    const std::optional<ExperimentConfig> preset = presetConfig(name);
    if (!preset) throw py::value_error("preset is 'regression' or 'fixed', not '" + name + "'");
    const ExperimentConfig fixed;
    py::dict values;
    for (const SettingKey& key : settingKeys) {
        if (describesData(key)) continue;
        const py::object value = valueOf(key, *preset);
        if (!value.equal(valueOf(key, fixed))) values[py::str(parameterName(key))] = value;
    }
    return values;
}

// Whether `value` is an instance of `module`.`type` (false when the module is not there).
bool isinstanceOf(const py::handle& value, const char* module, const char* type) {
    try {
        return py::isinstance(value, py::module_::import(module).attr(type));
    } catch (const py::error_already_set&) {
        return false;
    }
}

// A parameter's value as the TOML value of its key; None leaves the default. Only a key that is
// true or false takes True or False (Python's or NumPy's).
std::optional<std::string> tomlValue(const std::string& name, const py::handle& value, bool flag = false) {
    if (value.is_none()) return std::nullopt;
    const bool truth = py::isinstance<py::bool_>(value) || isinstanceOf(value, "numpy", "bool_");
    if (flag) {
        if (!truth) throw py::value_error(name + " is True or False");
        return PyObject_IsTrue(value.ptr()) == 1 ? "true" : "false";
    }
    if (truth) throw py::value_error(name + " is a number or a text, not True or False");
    // Any whole number (NumPy's int32 and int64 from a grid of np.arange too) is a whole number,
    // any other real number a number.
    if (isinstanceOf(value, "numbers", "Integral")) {
        // Whole numbers beyond 64 bits are refused by their bounds, not wrapped.
        const py::int_ integral(py::reinterpret_borrow<py::object>(value));
        const long long whole = PyLong_AsLongLong(integral.ptr());
        if (whole == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            throw py::value_error(name + " is too large");
        }
        return std::to_string(whole);
    }
    if (isinstanceOf(value, "numbers", "Real")) {
        return tomlNumber(py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>());
    }
    if (py::isinstance<py::str>(value)) return tomlString(value.cast<std::string>());
    if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
        // Whole numbers (transposon lengths), or texts (the functions' names).
        std::string list = "[";
        const bool texts = py::len(value) > 0 && py::isinstance<py::str>(*value.begin());
        for (const py::handle& element : value) {
            if (texts ? !py::isinstance<py::str>(element)
                      : py::isinstance<py::bool_>(element) || !isinstanceOf(element, "numbers", "Integral")) {
                throw py::value_error(name + " is a list of whole numbers, or of texts (the functions' names)");
            }
            list += (list.size() > 1 ? ", " : "") + *tomlValue(name, element);
        }
        return list + "]";
    }
    throw py::value_error(name + " cannot be " + std::string(py::str(value.get_type().attr("__name__"))));
}

// A ConfigError as Python's ValueError, naming the parameter beside its key.
[[noreturn]] void refuse(const ConfigError& error) {
    const std::string message = error.what();
    for (const SettingKey& key : settingKeys) {
        if (message.rfind(std::string(key.name) + ":", 0) == 0 && !describesData(key)) {
            throw py::value_error("parameter " + parameterName(key) + " (" + message + ")");
        }
    }
    throw py::value_error(message);
}

// Rows of a C-ordered array of doubles: rows × columns.
struct Rows {
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t columns = 0;
};

Rows rowsOf(const py::array_t<double, py::array::c_style | py::array::forcecast>& array, const char* what) {
    if (array.ndim() != 2) throw py::value_error(std::string(what) + " must have two dimensions");
    Rows rows;
    rows.rows = static_cast<std::size_t>(array.shape(0));
    rows.columns = static_cast<std::size_t>(array.shape(1));
    rows.values.assign(array.data(), array.data() + array.size());
    return rows;
}

// The settings of `params` (name -> value: "preset", the preset they start from, and settings
// that are not None) for cases with the columns `names`, from `X` and `y`, weighted by
// `weights` when there are any.
Settings settingsOf(const py::dict& params, const std::vector<std::string>& names, Rows inputs,
                    std::vector<double> targets, std::vector<double> weights = {}) {
    const py::object preset = params.contains("preset") ? py::object(params["preset"]) : py::str("fixed");
    const std::optional<ExperimentConfig> start =
        py::isinstance<py::str>(preset) ? presetConfig(preset.cast<std::string>()) : std::nullopt;
    if (!start) throw py::value_error("preset is 'regression' or 'fixed', not " + std::string(py::repr(preset)));
    ExperimentConfig config = *start;
    try {
        // Counts before the rates that replace them.
        for (const KeyType pass : {KeyType::count, KeyType::rate}) {
            for (const auto& [nameObject, value] : params) {
                const std::string name = py::str(nameObject);
                if (name == "preset") continue;
                const SettingKey& key = keyOfParameter(name);
                if ((key.type == KeyType::rate) != (pass == KeyType::rate)) continue;
                if (const auto text = tomlValue(name, value, key.type == KeyType::flag)) applySetting(config, std::string(key.name) + "=" + *text);
            }
        }
        if (names.size() != inputs.columns) throw ConfigError("X", "has another number of columns than names");
        config.casesFile = "(the arrays given to fit)";
        config.cases.targetName = "y";
        config.cases.variables = terminalLetters(names);
        config.cases.names = allLetters(names) ? std::vector<std::string>{} : names;
        config.cases.inputs = std::move(inputs.values);
        config.cases.targets = std::move(targets);
        config.cases.weights = std::move(weights);
        return resolveConfig(config);
    } catch (const ConfigError& error) {
        refuse(error);
    }
}

// The processor time the process has used, every thread's, in seconds.
double processCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A run as runs are compared: by its best's fitness, or scored by error by that best's
// training RMSE (lower better; infinite where it cannot be evaluated on every row), worked out
// once.
struct RunStanding {
    std::size_t run = 0;
    std::int32_t fitness = 0;
    double error = HUGE_VAL;

    bool fitterThan(const Settings& settings, const RunStanding& other) const {
        return settings.scoreByError ? error < other.error : fitness > other.fitness;
    }
};

RunStanding standingOf(const Settings& settings, const SeedRecord& record, std::size_t run) {
    RunStanding standing{run, record.runs[run].bestFitness};
    if (settings.scoreByError) {
        const RunRecord& each = record.runs[run];
        const std::optional<FitMetrics> fit = fitMetrics(settings, each.best, settings.trainingCases, each.bestScaling);
        // The measure's own order: mae by the mean absolute error, rmse and mse by the RMSE.
        const double error = !fit ? HUGE_VAL : settings.measure == Measure::mae ? fit->mae : fit->rmse;
        if (std::isfinite(error)) standing.error = error;
    }
    return standing;
}

// The fittest run of a seed that ran (the earlier among equals), or none; among its runs from
// `first` to before `end` (all of them by default).
std::optional<RunStanding> fittestRun(const Settings& settings, const SeedRecord& record, std::size_t first = 0,
                                      std::size_t end = std::numeric_limits<std::size_t>::max()) {
    std::optional<RunStanding> best;
    for (std::size_t run = first; run < std::min(end, record.runs.size()); ++run) {
        if (record.runs[run].best.empty()) continue;
        const RunStanding standing = standingOf(settings, record, run);
        if (!best || standing.fitterThan(settings, *best)) best = standing;
    }
    return best;
}

// The fitness of one model, as a generation scores it.
std::int32_t scoreOf(const Settings& settings, const Chromosome& model) {
    const auto state = std::make_unique<ExperimentState>(settings);
    return scoreChromosome(settings, *state, model);
}

// An experiment's line of a verbose fit, for its runs from `first` on (`count` of them):
// "seed 7, runs 10 to 19: train RMSE 0.0123 (run 14; 10 ran), 1.25 s".
std::string experimentLine(const Settings& settings, const SeedRecord& record, std::size_t first, std::size_t count,
                           std::chrono::steady_clock::duration elapsed) {
    const std::optional<RunStanding> fittest = fittestRun(settings, record, first, first + count);
    const RunRecord* best = fittest ? &record.runs[fittest->run] : nullptr;
    const auto from = record.runs.begin() + static_cast<std::ptrdiff_t>(first);
    const auto ran = std::count_if(from, from + static_cast<std::ptrdiff_t>(count),
                                   [](const RunRecord& run) { return !run.best.empty(); });
    std::string line = "seed " + std::to_string(record.seed) + ", runs " + std::to_string(first) + " to " +
                       std::to_string(first + count - 1) + ": ";
    const std::optional<FitMetrics> fit =
        best ? fitMetrics(settings, best->best, settings.trainingCases, best->bestScaling) : std::nullopt;
    line += fit ? "train RMSE " + shortestNumber(fit->rmse) : std::string("no model that can be evaluated on every row");
    if (best) line += " (run " + std::to_string(fittest->run) + "; " + std::to_string(ran) + " ran)";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, ", %.2f s\n", std::chrono::duration<double>(elapsed).count());
    return line + seconds;
}

// The best individual of `seeds` experiments of settings.runs / seeds runs each, which are the
// runs of one experiment of `seed` with settings.runs runs (the k-th experiment its runs from
// k x runs / seeds on), so that fits of different seeds share no run: the highest fitness of all
// runs, ties to the earlier run; whatever the threads.
py::dict fit(const py::dict& params, const std::vector<std::string>& names,
             const py::array_t<double, py::array::c_style | py::array::forcecast>& x,
             const py::array_t<double, py::array::c_style | py::array::forcecast>& y, std::uint32_t seed,
             std::uint32_t seeds, unsigned jobs, const std::string& selection, std::optional<double> maxTime,
             bool stopOnSolution, bool verbose,
             const std::optional<py::array_t<double, py::array::c_style | py::array::forcecast>>& sampleWeight,
             std::optional<double> maxCpuTime, const py::object& resume) {
    if (maxTime && !(*maxTime > 0)) throw py::value_error("max_time is a number of seconds above 0, or None");
    if (maxCpuTime && !(*maxCpuTime > 0)) throw py::value_error("max_cpu_time is a number of seconds above 0, or None");
    if (selection != "fitness" && selection != "accuracy" && selection != "best" && selection != "bic") {
        throw py::value_error("model_selection is 'fitness', 'accuracy', 'best' or 'bic', not '" + selection + "'");
    }
    Rows inputs = rowsOf(x, "X");
    if (y.ndim() != 1 || static_cast<std::size_t>(y.shape(0)) != inputs.rows) {
        throw py::value_error("y must hold one target per row of X");
    }
    if (inputs.rows == 0) throw py::value_error("X has no rows");
    if (inputs.columns > mostVariables) {
        throw py::value_error("X has " + std::to_string(inputs.columns) + " columns; at most " +
                              std::to_string(mostVariables) + " variables");
    }
    std::vector<double> weights;
    if (sampleWeight) {
        if (sampleWeight->ndim() != 1 || static_cast<std::size_t>(sampleWeight->shape(0)) != inputs.rows) {
            throw py::value_error("sample_weight must hold one weight per row of X");
        }
        weights.assign(sampleWeight->data(), sampleWeight->data() + sampleWeight->size());
    }
    const Settings settings = settingsOf(params, names, std::move(inputs), std::vector<double>(y.data(), y.data() + y.size()),
                                         std::move(weights));
    if (seeds == 0 || settings.runs % static_cast<std::int32_t>(seeds) != 0) {
        throw py::value_error("the runs must be a whole number of experiments, of 1 or more");
    }
    const auto perExperiment = static_cast<std::size_t>(settings.runs) / seeds;
    // A warm start: each run goes on from where the fit before left it (bytes of a fit of these
    // settings and data, or None for a run that starts afresh).
    std::vector<std::optional<RunSoFar>> before;
    std::vector<py::object> beforeBytes;
    if (!resume.is_none()) {
        if (!py::isinstance<py::list>(resume) || py::len(resume) != static_cast<std::size_t>(settings.runs)) {
            throw py::value_error("the state to go on from has another number of runs than runs x n_seeds");
        }
        for (const py::handle& each : resume) {
            beforeBytes.push_back(py::reinterpret_borrow<py::object>(each));
            if (each.is_none()) {
                before.emplace_back();
                continue;
            }
            if (!py::isinstance<py::bytes>(each)) throw py::value_error("the state of a run to go on from is bytes or None");
            try {
                before.push_back(runSoFarOf(settings, std::string_view(py::bytes(py::reinterpret_borrow<py::object>(each)))));
            } catch (const RunStateError& error) {
                throw py::value_error(std::string("warm_start: ") + error.what());
            }
            const RunState& state = before.back()->state;
            if (state.run != static_cast<std::int32_t>(before.size()) - 1) {
                throw py::value_error("warm_start: the states of the runs are out of order");
            }
            if (state.generation > settings.generations) {
                throw py::value_error("warm_start: generations is " + std::to_string(settings.generations) +
                                      ", fewer than the " + std::to_string(state.generation) +
                                      " a run already had; set warm_start=False to fit afresh");
            }
        }
    }
    // Where every run ended, for a later fit to go on from.
    std::mutex statesLock;
    std::vector<std::optional<RunState>> states(static_cast<std::size_t>(settings.runs));
    // With independent runs every run is a task of its own, so that the runs spread over the
    // threads; the record is put together in the order of its runs, the same whatever the
    // threads. Chained runs are one task.
    const bool byRun = settings.independentRuns;
    std::vector<Task> tasks;
    std::vector<SeedRecord> records(1);
    if (byRun) {
        records[0] = emptySeedRecord(seed, settings);
        for (std::int32_t r = 0; r < settings.runs; ++r) tasks.push_back({0, seed, r});
    } else {
        tasks.push_back({0, seed});
    }
    // Runs that ended before those before them, until their turn comes, by run.
    std::map<std::int32_t, SeedRecord> waiting;
    std::int32_t added = 0;
    std::size_t reported = 0;  // experiments with a verbose line
    // The experiments run in worker threads without the interpreter's lock. While they run, the
    // task runner reports progress from this thread every 200 ms: each time, the lock is taken
    // briefly to ask for signals, so that Ctrl-C stops the workers at their next generation and
    // raises KeyboardInterrupt once they are joined. What a worker throws (memory that ran out)
    // comes back here and reaches Python as its exception.
    // The same reports end the fit when its time is up (at most 200 ms late), by the clock or by
    // the processor time of the whole process (every thread's) since the fit began: every run
    // ends after its generation in progress and no other starts. With stopOnSolution, the first
    // run that succeeds does the same.
    // Verbose: a line per seed as it ends (its fittest run's training RMSE and the time so far),
    // written to Python's sys.stderr by the reporting thread.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> enough{false};
    bool interrupted = false;
    // The exception of a signal handler other than Ctrl-C's, held with the interpreter's lock.
    std::optional<py::error_already_set> signal;
    bool timeUp = false;
    bool cpuTimeUp = false;
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = processCpuSeconds();
    std::mutex linesLock;
    std::vector<std::string> lines;
    const auto printLines = [&] {
        std::vector<std::string> pending;
        {
            const std::lock_guard<std::mutex> guard(linesLock);
            pending.swap(lines);
        }
        if (pending.empty()) return;
        const py::gil_scoped_acquire acquired;
        // Whatever sys.stderr is (None, closed, not a stream, one that raises, one without
        // flush), a line it does not take is dropped and the fit goes on; Ctrl-C raised inside
        // its write stops the fit as Ctrl-C does.
        try {
            const py::object stderrFile = py::module_::import("sys").attr("stderr");
            for (const std::string& line : pending) stderrFile.attr("write")(line);
            if (py::hasattr(stderrFile, "flush")) stderrFile.attr("flush")();
        } catch (py::error_already_set& error) {
            if (error.matches(PyExc_KeyboardInterrupt)) {
                error.restore();
                interrupted = true;
                cancelled = true;
            }
        } catch (const std::exception&) {
        }
    };
    {
        const py::gil_scoped_release released;
        const ProgressReport askForSignals = [&](std::uint64_t) {
            if (maxTime && !enough && std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(*maxTime)) {
                timeUp = true;
                enough = true;
            }
            if (maxCpuTime && !enough && processCpuSeconds() - cpuStarted >= *maxCpuTime) {
                cpuTimeUp = true;
                enough = true;
            }
            if (interrupted) return;
            if (verbose) printLines();
            if (interrupted || signal) return;
            const py::gil_scoped_acquire acquired;
            if (PyErr_CheckSignals() == 0) return;
            if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
                interrupted = true;
                cancelled = true;
                return;
            }
            // Another signal handler raised (a time limit's alarm): every run ends as at the end of
            // the time, and the fit reports its best so far with the exception, which the caller
            // raises once the model is kept.
            signal = py::error_already_set();
            enough = true;
        };
        runInThreads(
            tasks, {&settings}, jobs,
            [&](std::size_t task, SeedRecord&& record) {
                if (byRun) {
                    waiting.emplace(tasks[task].run, std::move(record));
                    for (auto next = waiting.find(added); next != waiting.end(); next = waiting.find(added)) {
                        addRun(records[0], std::move(next->second), added);
                        waiting.erase(next);
                        ++added;
                    }
                } else {
                    records[0] = std::move(record);
                    added = settings.runs;
                }
                // A line for each experiment whose runs are all in.
                for (; verbose && reported < seeds && static_cast<std::size_t>(added) >= (reported + 1) * perExperiment; ++reported) {
                    const std::string line = experimentLine(settings, records[0], reported * perExperiment, perExperiment,
                                                            std::chrono::steady_clock::now() - started);
                    const std::lock_guard<std::mutex> guard(linesLock);
                    lines.push_back(line);
                }
                return true;
            },
            askForSignals,
            SeedStops{&cancelled, &enough, stopOnSolution, 1, true, true,
                      [&](std::int32_t run, RunState&& state) {
                          const std::lock_guard<std::mutex> guard(statesLock);
                          states[static_cast<std::size_t>(run)] = std::move(state);
                      },
                      before.empty() ? nullptr : &before});
    }
    if (!interrupted && verbose) printLines();
    if (interrupted) throw py::error_already_set();
    // The fittest run of all: ties to the earlier run.
    const RunRecord* best = nullptr;
    std::uint32_t bestSeed = 0;
    std::size_t bestRun = 0;
    std::optional<RunStanding> bestStanding;
    for (const SeedRecord& record : records) {
        const std::optional<RunStanding> run = fittestRun(settings, record);
        if (run && (!bestStanding || run->fitterThan(settings, *bestStanding))) {
            bestStanding = run;
            best = &record.runs[run->run];
            bestSeed = record.seed;
            bestRun = run->run;
        }
    }
    // The front of every run's best, and the model chosen from it when the selection says so
    // (the fittest stays the model when no best can be evaluated on every row).
    const std::vector<ParetoPoint> front = paretoFront(records, settings);
    py::list frontRows;
    for (const ParetoPoint& point : front) {
        py::dict row;
        row["complexity"] = point.complexity;
        row["train_rmse"] = point.train.rmse;
        row["train_r2"] = point.train.r2 ? py::object(py::float_(*point.train.r2)) : py::object(py::none());
        row["formula"] = readableFormula(settings, point.model, FormulaStyle::sympy, point.scaling);
        row["chromosome"] = chromosomeText(settings, point.model);
        row["seed"] = point.seed;
        row["run"] = point.run;
        frontRows.append(row);
    }
    // The model: the fittest run's best ("fitness", as the tool's batch records it), or the
    // front's point that the selection chooses, its constants then written with the fewest digits
    // the data allow.
    Chromosome row = best->best;
    std::optional<LinearScaling> rowScaling = best->bestScaling;
    std::uint64_t simplifying = 0;
    bool changed = false;
    if (selection != "fitness") {
        const auto chosen = selectModel(front, selection == "best" ? ModelSelection::best
                                               : selection == "bic" ? ModelSelection::bic
                                                                    : ModelSelection::accuracy,
                                        settings);
        if (chosen) {
            bestSeed = front[*chosen].seed;
            bestRun = front[*chosen].run;
            SimplifiedModel simplified = simplifyModel(settings, front[*chosen].model, front[*chosen].scaling);
            changed = simplified.model != row || simplified.scaling != rowScaling;
            row = std::move(simplified.model);
            rowScaling = simplified.scaling;
            simplifying = simplified.evaluations;
        }
    }
    py::dict result;
    result["pareto_front"] = frontRows;
    result["stopped"] = signal ? "signal" : timeUp ? "max_time" : cpuTimeUp ? "max_cpu_time" : enough ? "solved" : "";
    result["signal"] = signal ? signal->value() : py::none();
    result["settings"] = configToml(settings);
    // The training error below which models count as exact: the data's precision, where figures
    // put the floor of their error axis.
    result["error_floor"] = errorTolerance(settings).absolute;
    // Every generation of every run, in the order of the runs.
    py::list history;
    const auto orNone = [](const std::optional<double>& value) {
        return value ? py::object(py::float_(*value)) : py::object(py::none());
    };
    for (std::size_t run = 0; run < records[0].runs.size(); ++run) {
        for (const GenerationPoint& point : records[0].runs[run].history) {
            py::dict generation;
            generation["run"] = run;
            generation["generation"] = point.generation;
            generation["best_error"] = orNone(point.bestError);
            generation["median_error"] = orNone(point.medianError);
            generation["best_fitness"] = point.bestFitness;
            generation["median_fitness"] = point.medianFitness;
            generation["best_complexity"] = point.bestComplexity;
            generation["evaluations"] = point.evaluations;
            generation["seconds"] = point.seconds;
            history.append(generation);
        }
    }
    result["history"] = history;
    // Each run as it ended (bytes), for a fit that goes on from this one; a run that did not run
    // keeps the state it had, or None.
    py::list runStates;
    for (std::size_t run = 0; run < states.size(); ++run) {
        if (states[run]) {
            runStates.append(py::bytes(runSoFarBytes(settings, *states[run], records[0].runs[run])));
        } else {
            runStates.append(beforeBytes.empty() ? py::none() : beforeBytes[run]);
        }
    }
    result["states"] = runStates;
    // Every evaluation of a model on the training rows, over every run of every seed.
    std::uint64_t evaluations = 0;
    for (const SeedRecord& record : records) {
        for (const RunRecord& run : record.runs) evaluations += run.evaluations.value_or(0);
    }
    result["evaluations"] = evaluations + simplifying;
    result["chromosome"] = chromosomeText(settings, row);
    result["fitness"] = changed ? scoreOf(settings, row) : best->bestFitness;
    // Whether some run had an individual that scored above 0.
    bool scored = false;
    for (const SeedRecord& record : records) {
        for (const RunRecord& run : record.runs) scored = scored || (!run.best.empty() && !neverScored(run));
    }
    result["scored"] = scored;
    result["maximum_fitness"] = settings.maximumFitness;
    result["seed"] = bestSeed;
    result["run"] = bestRun;
    // The a and b the run scaled its best by: the model's own, never fitted again.
    const LinearScaling scaling = rowScaling.value_or(LinearScaling{});
    result["scaling"] = py::make_tuple(scaling.a, scaling.b);
    result["sympy"] = readableFormula(settings, row, FormulaStyle::sympy, rowScaling);
    result["formula"] = readableFormula(settings, row, FormulaStyle::infix, rowScaling);
    // The nodes of the formula as reported, and the nodes of its chromosome (the front's axis).
    result["complexity"] = formulaNodes(std::string(py::str(result["formula"])));
    result["model_complexity"] = modelComplexity(settings, row);
    return result;
}

// The chromosome's value on every row of X: NaN where it cannot be evaluated (a division by zero,
// a logarithm of a negative number, ...). The numbers are the engine's own.
py::array_t<double> predict(const py::dict& params, const std::vector<std::string>& names, const std::string& chromosome,
                            const py::array_t<double, py::array::c_style | py::array::forcecast>& x,
                            std::pair<double, double> scaling) {
    Rows inputs = rowsOf(x, "X");
    if (inputs.columns != names.size()) {
        throw py::value_error("X has " + std::to_string(inputs.columns) + " columns; the model was fitted on " +
                              std::to_string(names.size()));
    }
    // The settings of the fit; one stand-in case, since only the shape of the data matters here.
    const Settings settings = settingsOf(params, names, Rows{std::vector<double>(names.size(), 0.0), 1, names.size()}, {1.0});
    if (const auto error = chromosomeError(settings, chromosome)) throw py::value_error("the model: " + *error);
    py::array_t<double> predictions(static_cast<py::ssize_t>(inputs.rows));
    double* out = predictions.mutable_data();
    {
        const py::gil_scoped_release released;
        // The scaling the fit found on its data (these settings have a stand-in case).
        const DecodedChromosome decoded = decodeChromosome(settings, chromosomeRow(settings, chromosome),
                                                           LinearScaling{scaling.first, scaling.second});
        const std::vector<double> values = predictionsOf(settings, decoded, inputs.values.data(), inputs.rows);
        std::copy(values.begin(), values.end(), out);
    }
    return predictions;
}

}  // namespace
}  // namespace gep::study

PYBIND11_MODULE(_engine, module) {
    module.doc() = "The gene expression programming engine behind GEPRegressor.";
    module.def("parameters", &gep::study::parameters, "Every parameter: (name, settings key, fixed experiment's value).");
    module.def("preset_parameters", &gep::study::presetParameters,
               "The parameters a preset sets otherwise than the fixed experiment: {name: value}.");
    module.def("fit", &gep::study::fit, py::arg("params"), py::arg("names"), py::arg("X"), py::arg("y"), py::arg("seed"),
               py::arg("seeds"), py::arg("jobs"), py::arg("selection") = "fitness", py::arg("max_time") = py::none(),
               py::arg("stop_on_solution") = false, py::arg("verbose") = false, py::arg("sample_weight") = py::none(),
               py::arg("max_cpu_time") = py::none(), py::arg("resume") = py::none());
    module.def("predict", &gep::study::predict, py::arg("params"), py::arg("names"), py::arg("chromosome"),
               py::arg("X"), py::arg("scaling") = std::pair<double, double>{0.0, 1.0});
    module.def(
        "sympy_name", [](const std::string& name) { return gep::study::variableText(name, gep::study::FormulaStyle::sympy); },
        py::arg("name"), "A column's name as the model's SymPy text writes it.");
    module.attr("most_variables") = gep::mostVariables;
    module.attr("version") = GEP_STUDY_VERSION;
}
