"""GEPRegressor against scikit-learn's own checks and against the engine's command-line tool."""

import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.utils.estimator_checks import check_estimator

from gep_study import GEPRegressor

SOURCE = os.environ["GEP_SOURCE_DIR"]
STUDY = os.environ["GEP_STUDY_PROGRAM"]


def problem(name):
    # Read to the last bit, as the tool reads the file (pandas' default parser may miss by one unit).
    return pd.read_csv(os.path.join(SOURCE, "problems", name + ".csv"), float_precision="round_trip")


def study(*arguments):
    return subprocess.run([STUDY, *arguments], capture_output=True, text=True, check=True).stdout


def test_passes_scikit_learns_checks():
    check_estimator(GEPRegressor(runs=2, generations=5, population=30))


def test_starts_from_the_regression_preset_as_the_tool_does():
    data = problem("quadratic-pi")
    # The fittest run's best, as the batch records it (the other selections simplify it).
    model = GEPRegressor(runs=2, generations=10, random_state=7, model_selection="fitness").fit(data[["x"]], data["f"])
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "b.json")
        study("batch", "--preset", "regression", "--set", "fitness.cases=" + os.path.join(SOURCE, "problems", "quadratic-pi.csv"),
              "--set", "experiment.runs=2", "--set", "experiment.generations=10", "--seeds", "7", "--json", path)
        with open(path, encoding="utf-8") as file:
            runs = json.load(file)["records"][0]["runs"]
    # Scored by the error, the fittest is the run of the lowest training RMSE, whose whole-number
    # fitness is the highest.
    highest = max(run["best"]["fitness"] for run in runs)
    assert model.chromosome_ in [run["best"]["chromosome"] for run in runs if run["best"]["fitness"] == highest]
    assert model.scaling_ != (0.0, 1.0) and "|" in model.chromosome_
    with pytest.raises(ValueError, match="preset is 'regression' or 'fixed'"):
        GEPRegressor(preset="fast").fit(data[["x"]], data["f"])


def test_fits_what_the_engine_finds_for_the_same_seed():
    # The fixed experiment's cases and seed: the best of its runs, ties to the earliest run, is the
    # best individual of the first run that scored the most in gep-study's own batch.
    data = problem("default")
    model = GEPRegressor(preset="fixed", random_state=777, model_selection="fitness").fit(data[["a"]], data["f"])
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "b.json")
        study("batch", "--seeds", "777", "--json", path)
        with open(path, encoding="utf-8") as file:
            runs = json.load(file)["records"][0]["runs"]
    best = max(range(len(runs)), key=lambda run: (runs[run]["best"]["fitness"], -run))
    assert (model.run_, model.seed_, model.fitness_) == (best, 777, model.maximum_fitness_)
    assert model.chromosome_ == runs[best]["best"]["chromosome"]
    assert model.model_ == "a**4+a**3+a**2+a"
    assert model.score(data[["a"]], data["f"]) == 1.0


def test_the_same_seed_gives_the_same_model_whatever_the_threads():
    data = problem("two-variables")
    X, y = data[["x", "y"]], data["f"]
    models = [
        GEPRegressor(preset="fixed", runs=5, measure="rmse", n_seeds=6, random_state=41, n_jobs=jobs).fit(X, y)
        for jobs in (1, 3, -1)
    ]
    assert len({(m.chromosome_, m.seed_, m.run_, m.model_) for m in models}) == 1
    assert models[0].feature_names_in_.tolist() == ["x", "y"]
    assert "x" in models[0].model_ or "y" in models[0].model_
    # The preset's runs are independent: the runs of one seed are spread over the threads, and
    # the fit is the same, its counts too.
    spread = [GEPRegressor(runs=6, generations=8, random_state=41, n_jobs=jobs).fit(X, y) for jobs in (1, 4)]
    assert len({(m.chromosome_, m.run_, m.n_evaluations_, m.model_) for m in spread}) == 1
    # Three experiments of two runs are the six runs of one experiment of the seed (so that
    # another random_state shares none of them), chained runs or independent ones.
    for preset in ("regression", "fixed"):
        common = dict(preset=preset, generations=8, measure="rmse", random_state=41, n_jobs=2)
        blocks = GEPRegressor(runs=2, n_seeds=3, **common).fit(X, y)
        whole = GEPRegressor(runs=6, **common).fit(X, y)
        assert (blocks.chromosome_, blocks.seed_, blocks.run_, blocks.n_evaluations_) == (
            whole.chromosome_, whole.seed_, whole.run_, whole.n_evaluations_)
        assert blocks.parameters_["runs"] == 2 and "runs = 6" in blocks.settings_


def test_predictions_are_the_engines_bit_for_bit():
    data = problem("two-variables")
    model = GEPRegressor(preset="fixed", runs=5, measure="rmse", functions="+-*/Q", random_state=3).fit(data[["x", "y"]], data["f"])
    rows = pd.DataFrame({"x": [-2.0, -0.5, 0.0, 0.25, 1.5, 2.0], "y": [0.0, 1.0, -1.0, 0.25, 0.75, -2.0]})
    # And a model that cannot be evaluated on some rows: x / (x - y) + x + x, where x equals y.
    failing = GEPRegressor(preset="fixed", runs=1, generations=1, functions="*+-/", head=5, genes=4, random_state=1).fit(data[["x", "y"]], data["f"])
    gene = failing.head + failing.head + 1  # the tail of two-argument functions
    failing.chromosome_ = ("/x-xy" + "x" * (gene - 5)) + "x" * gene * (failing.genes - 1)
    # And one scaled linearly, a and b fitted on the same training cases.
    scaled = GEPRegressor(preset="fixed", runs=5, measure="rmse", functions="+-*/Q", linear_scaling=True, random_state=3)
    scaled.fit(data[["x", "y"]], data["f"])
    for fitted in (model, failing, scaled):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "rows.csv")
            rows.to_csv(path, index=False)
            written = study("predict", "--set", "fitness.cases=" + os.path.join(SOURCE, "problems", "two-variables.csv"),
                            "--set", "chromosome.functions=" + fitted.functions,
                            "--set", "fitness.linear_scaling=" + ("true" if fitted.linear_scaling else "false"),
                            "--data", path, "--", fitted.chromosome_)
        expected = [row["prediction"] for row in csv.DictReader(io.StringIO(written))]
        got = fitted.predict(rows)
        assert len(got) == len(expected)
        if fitted is not scaled:
            assert ("error" in expected) == (fitted is failing)
        for value, text in zip(got, expected):
            if text == "error":
                assert np.isnan(value)
            else:
                assert value == float(text)
    assert np.isnan(failing.predict(pd.DataFrame({"x": [1.0], "y": [1.0]}))[0])
    # score gives such rows the mean of y (they explain nothing of it) and says how many there were.
    ys = pd.Series([1.0, 2.0, 4.0])
    with pytest.warns(RuntimeWarning, match="1 rows could not be evaluated"):
        scored = failing.score(pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": [1.0, 0.0, 0.5]}), ys)
    predicted = failing.predict(pd.DataFrame({"x": [2.0, 3.0], "y": [0.0, 0.5]}))
    residual = (1.0 - ys.mean()) ** 2 + (2.0 - predicted[0]) ** 2 + (4.0 - predicted[1]) ** 2
    assert scored == pytest.approx(1 - residual / ((ys - ys.mean()) ** 2).sum())


# Short runs, so that the models are not the target itself: x^2 - x + 3 sin(x), x^2 + x +
# sin(-x + sin(x)), 2 x sin(x) + x, ...; and with constants, 109/35 x^2 + 4814/2775, ...
@pytest.mark.parametrize(
    "name, parameters",
    [
        ("sine-square", {"functions": "+-*/QS"}),
        ("quadratic-pi", {"constants": 5, "constants_low": -4, "constants_high": 4, "constants_step": 0.05}),
        ("sine-square", {"functions": "+-*/QS", "linear_scaling": True}),
        ("quadratic-pi", {"constants": 2, "constants_optimise": "lm", "linear_scaling": True}),
        ("sine-square", {"functions": ("add", "sub", "mul", "square", "cube", "tanh", "abs", "neg", "inv", "max", "tan")}),
        ("sine-square", {"functions": ("add", "mul", "asin", "acos", "min", "sin"), "linear_scaling": True}),
    ],
)
def test_the_model_text_is_what_sympy_evaluates_to_the_predictions(name, parameters):
    import sympy

    data = problem(name)
    x = sympy.Symbol("x")
    rows = pd.DataFrame({"x": [-1.5, 0.25, 0.5, 1.25, 1.75, 3.0]})
    for seed in range(5):
        model = GEPRegressor(preset="fixed", runs=2, generations=8, measure="rmse", random_state=seed, **parameters)
        model.fit(data[["x"]], data["f"])
        assert ("|" in model.chromosome_) == ("constants" in parameters)
        function = sympy.lambdify(x, sympy.sympify(model.model_, locals={"x": x}), "math")
        for value, predicted in zip(rows["x"], model.predict(rows)):
            assert function(value) == pytest.approx(predicted, rel=1e-12, abs=1e-12), model.model_


def test_names_functions_and_measures_as_the_field_does():
    data = problem("sine-square")
    by_name = GEPRegressor(runs=2, generations=10, functions=("add", "sub", "mul", "div", "sin"), random_state=4)
    by_symbol = GEPRegressor(runs=2, generations=10, functions="+-*/S", random_state=4)
    assert by_name.fit(data[["x"]], data["f"]).model_ == by_symbol.fit(data[["x"]], data["f"]).model_
    # Scored by the mean absolute or squared error, weighted like the RMSE.
    weights = np.linspace(0.5, 2.0, len(data))
    for measure in ("mae", "mse"):
        model = GEPRegressor(runs=2, generations=10, measure=measure, random_state=4)
        model.fit(data[["x"]], data["f"], sample_weight=weights)
        assert np.all(np.isfinite(model.predict(data[["x"]])))


def test_reports_exact_fits_as_the_formulas_a_scientist_writes():
    # Noise-free data of 2.5 t p and of x y + x: the default model is the formula itself, its
    # constants in decimals and nothing the data cannot see; it predicts as its formula reads.
    rng = np.random.default_rng(0)
    t, p = rng.uniform(1, 5, 200), rng.uniform(1, 5, 200)
    x, w = rng.uniform(-3, 3, 200), rng.uniform(-3, 3, 200)
    for X, y, formula in ((pd.DataFrame({"t": t, "p": p}), 2.5 * t * p, "2.5*t*p"),
                          (pd.DataFrame({"x": x, "y": w}), x * w + x, "x*y+x")):
        model = GEPRegressor(random_state=1).fit(X, y)
        assert model.model_ == formula
        assert model.complexity_ == 5
        # No model of the front that fits as exactly is smaller.
        front = model.pareto_front_
        assert (front["complexity"][front["train_rmse"] < 1e-9] >= model.model_complexity_).all()
        assert np.allclose(model.predict(X), y, rtol=1e-12, atol=1e-12)


def test_fits_constants_by_least_squares_and_predicts_with_them_as_the_tool_does():
    data = problem("quadratic-pi")
    settings = {"functions": "+-*", "constants": 2, "constants_low": -1, "constants_high": 1, "constants_step": 0.5}
    on_grid = GEPRegressor(preset="fixed", runs=4, generations=20, measure="rmse", random_state=2, **settings).fit(data[["x"]], data["f"])
    fitted = GEPRegressor(preset="fixed", runs=4, generations=20, measure="rmse", random_state=2, constants_optimise="lm", **settings)
    fitted.fit(data[["x"]], data["f"])
    error = np.max(np.abs(fitted.predict(data[["x"]]) - data["f"]))
    assert error < 1e-9 < np.max(np.abs(on_grid.predict(data[["x"]]) - data["f"]))
    import sympy

    model = sympy.expand(fitted.sympy())
    assert float(model.coeff(sympy.Symbol("x"), 2)) == pytest.approx(3.14159, abs=1e-9)
    rows = pd.DataFrame({"x": [-3.0, 0.1, 2.5]})
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "rows.csv")
        rows.to_csv(path, index=False)
        written = study("predict", "--set=fitness.cases=" + os.path.join(SOURCE, "problems", "quadratic-pi.csv"),
                        "--set=chromosome.functions=+-*", "--set=constants.count=2", "--set=constants.low=-1",
                        "--set=constants.high=1", "--set=constants.step=0.5", "--set=constants.optimise=lm",
                        "--data", path, "--", fitted.chromosome_)
    expected = [float(row["prediction"]) for row in csv.DictReader(io.StringIO(written))]
    assert fitted.predict(rows).tolist() == expected


@pytest.mark.parametrize(
    "parameters, X, y, message",
    [
        ({}, [[1.0], [np.nan]], [1.0, 2.0], "NaN"),
        ({}, [[1.0], [2.0]], [1.0, np.inf], "infinity"),
        ({}, np.zeros((3, 1092251)), [1.0, 2.0, 3.0], "at most 1092250"),
        ({"head": 0}, [[1.0], [2.0]], [1.0, 2.0], "parameter head (chromosome.head"),
        ({"measure": "msa"}, [[1.0], [2.0]], [1.0, 2.0], "parameter measure"),
            ({"functions": ("add", "subtract")}, [[1.0], [2.0]], [1.0, 2.0], "'subtract' is not a function; the functions are * mul"),
            ({"functions": ("add", 3)}, [[1.0], [2.0]], [1.0, 2.0], "a list of whole numbers, or of texts"),
        ({"functions": 5}, [[1.0], [2.0]], [1.0, 2.0], "parameter functions"),
        ({"genes": True}, [[1.0], [2.0]], [1.0, 2.0], "not True or False"),
        ({"linear_scaling": 1}, [[1.0], [2.0]], [1.0, 2.0], "linear_scaling is True or False"),
        ({"measure": "r2"}, [[1.0], [2.0]], [1.0, 2.0], "set linear_scaling=True"),
        ({"max_time": 0}, [[1.0], [2.0]], [1.0, 2.0], "max_time"),
        ({"max_cpu_time": -1}, [[1.0], [2.0]], [1.0, 2.0], "max_cpu_time"),
        ({"max_evaluations": 10, "population": 30}, [[1.0], [2.0]], [1.0, 2.0], "below the population"),
        ({"stop_on_solution": 1}, [[1.0], [2.0]], [1.0, 2.0], "stop_on_solution"),
        ({"random_state": -1}, [[1.0], [2.0]], [1.0, 2.0], "random_state"),
        ({"n_jobs": 0}, [[1.0], [2.0]], [1.0, 2.0], "n_jobs"),
        ({"n_seeds": 0}, [[1.0], [2.0]], [1.0, 2.0], "n_seeds"),
        ({"verbose": "yes"}, [[1.0], [2.0]], [1.0, 2.0], "verbose is 0 or 1"),
        ({"verbose": 0.5}, [[1.0], [2.0]], [1.0, 2.0], "verbose is 0 or 1"),
        ({"verbose": -1}, [[1.0], [2.0]], [1.0, 2.0], "verbose is 0 or 1"),
    ],
)
def test_refuses_what_it_cannot_fit_with_a_clear_message(parameters, X, y, message):
    with pytest.raises(ValueError, match=None) as refused:
        GEPRegressor(preset="fixed", runs=1, **parameters).fit(np.asarray(X), np.asarray(y))
    assert message in str(refused.value)


def test_sample_weight_of_zero_leaves_a_row_out_and_weights_are_checked():
    # Rows of weight 0 (the same inputs, other targets) change nothing: with half the per-case
    # ceiling the maximum fitness is the same, and so is the whole experiment.
    X = np.linspace(-1, 1, 12).reshape(-1, 1)
    y = 2.5 * X[:, 0] ** 3 - 0.7 * X[:, 0]
    common = dict(runs=3, generations=15, random_state=4, constants_optimise="none")
    alone = GEPRegressor(per_case_ceiling=1000, **common).fit(X, y)
    weighted = GEPRegressor(per_case_ceiling=500, **common).fit(
        np.vstack([X, X]), np.concatenate([y, np.full(12, 50.0)]), sample_weight=np.r_[np.ones(12), np.zeros(12)])
    assert weighted.chromosome_ == alone.chromosome_
    assert weighted.fitness_ == alone.fitness_
    for weights, message in [(-np.ones(12), "at least 0"), (np.zeros(12), "all 0"), (np.ones(5), "one weight per row")]:
        with pytest.raises(ValueError, match=message):
            GEPRegressor(**common).fit(X, y, sample_weight=weights)
    with pytest.raises(ValueError, match="rmse, mae, mse or r2"):
        GEPRegressor(preset="fixed", runs=1).fit(X, y, sample_weight=np.ones(12))


def test_uniform_weights_of_any_size_give_the_model_of_no_weights():
    # Their sum overflows at 1e307 and their squares underflow at 5e-324: as shares of the
    # largest they are all 1, and the fit, its metrics and its score are those of no weights.
    X = np.linspace(-1, 1, 20).reshape(-1, 1)
    y = 2.5 * X[:, 0] ** 3 - 0.7 * X[:, 0]
    common = dict(runs=2, generations=6, population=40, random_state=4)
    plain = GEPRegressor(**common).fit(X, y)
    for weight in (1e307, 5e-324, 3.0):
        weights = np.full(20, weight)
        weighted = GEPRegressor(**common).fit(X, y, sample_weight=weights)
        assert (weighted.chromosome_, weighted.scaling_, weighted.fitness_) == (plain.chromosome_, plain.scaling_,
                                                                                 plain.fitness_), weight
        assert np.all(np.isfinite(weighted.predict(X)))
        assert weighted.score(X, y, sample_weight=weights) == pytest.approx(plain.score(X, y))
    with pytest.raises(ValueError, match="so small beside the largest"):
        GEPRegressor(**common).fit(X, y, sample_weight=np.r_[np.full(19, 1e300), 1e-300])


def test_a_fit_in_which_nothing_scores_says_so():
    # Targets a million away from what the functions reach: every RMSE is beyond 999, every
    # fitness 0. Targets whose squares overflow are refused before any run.
    X = np.linspace(-1, 1, 10).reshape(-1, 1)
    common = dict(preset="fixed", measure="rmse", runs=2, generations=4, random_state=1)
    with pytest.warns(UserWarning, match="no individual of any run scored above 0"):
        model = GEPRegressor(**common).fit(X, np.full(10, 1e6))
    assert model.fitness_ == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        GEPRegressor(**common).fit(X, X[:, 0] * 2)
    for targets in (np.full(10, 1e308), np.linspace(1, 2, 10) * 1e160):
        with pytest.raises(ValueError, match="too large for"):
            GEPRegressor(runs=2, generations=4, population=20).fit(X, targets)


def test_names_put_in_place_of_a_frames_column_names_are_not_its_other_columns():
    # "a b" is no identifier, so the columns get names of their own; x0 is the second column's
    # name and cannot be the first's.
    frame = pd.DataFrame({"a b": np.linspace(1, 2, 8), "x0": np.linspace(-3, 5, 8)})
    model = GEPRegressor(preset="fixed", runs=1, generations=2, measure="rmse", random_state=1).fit(frame, 3 * frame["a b"])
    assert model.names_ == ["x_0", "x_1"]


# What a program may do to sys.stderr, none of which may take the interpreter down while a verbose
# fit writes its lines: each case replaces sys.stderr, fits on one and on two threads, and prints
# "ok" once fit has returned.
STDERR_CASES = [
    "None",
    "42",
    "object()",
    "'not a stream'",
    "closed()",
    "io.BytesIO()",
    "Raising('write')",
    "Raising('flush')",
    "WriteOnly()",
    "NoArguments()",
    "open(os.devnull, 'r')",
    "Raising('write', MemoryError)",
    "Raising('write', SystemExit)",
    "Raising('write', UnicodeError)",
    "Deleted()",
    "io.StringIO()",
]


@pytest.mark.parametrize("jobs", [1, 2])
def test_nothing_done_to_sys_stderr_takes_the_interpreter_down(jobs):
    script = (
        "import io, os, sys, numpy as np\n"
        "from gep_study import GEPRegressor\n"
        "class Raising:\n"
        "    def __init__(self, where, error=OSError):\n"
        "        self.where, self.error = where, error\n"
        "    def write(self, text):\n"
        "        if self.where == 'write': raise self.error('no')\n"
        "    def flush(self):\n"
        "        if self.where == 'flush': raise self.error('no')\n"
        "class WriteOnly:\n"
        "    def write(self, text): return len(text)\n"
        "class NoArguments:\n"
        "    def write(self): pass\n"
        "    def flush(self): pass\n"
        "class Deleted: pass\n"
        "def closed():\n"
        "    stream = io.StringIO(); stream.close(); return stream\n"
        "X = np.linspace(-1, 1, 12).reshape(-1, 1)\n"
        f"for case in {STDERR_CASES!r}:\n"
        "    stream = eval(case)\n"
        "    saved = sys.stderr\n"
        "    if isinstance(stream, Deleted): del sys.stderr\n"
        "    else: sys.stderr = stream\n"
        "    try:\n"
        f"        GEPRegressor(preset='fixed', runs=2, generations=3, measure='rmse', n_seeds=3, n_jobs={jobs},\n"
        "                     verbose=1, random_state=1).fit(X, X[:, 0] ** 2)\n"
        "    finally:\n"
        "        sys.stderr = saved\n"
        "    print('ok', case, flush=True)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"ok {case}" for case in STDERR_CASES]


def test_reads_a_chromosome_with_the_spreadsheet_guard_of_the_runs_csv():
    X = np.linspace(1, 2, 6).reshape(-1, 1)
    model = GEPRegressor(preset="fixed", runs=1, generations=2, random_state=1).fit(X, X[:, 0] ** 2)
    model.chromosome_ = "-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa-*a+*aaaaaa"
    plain = model.predict(X)
    model.chromosome_ = "'" + model.chromosome_
    assert np.array_equal(model.predict(X), plain)


def test_refuses_rows_of_another_width():
    model = GEPRegressor(preset="fixed", runs=1, generations=2, random_state=1).fit(np.ones((4, 2)), np.arange(4.0))
    with pytest.raises(ValueError, match="X has 3 features"):
        model.predict(np.ones((2, 3)))


def test_fits_data_of_more_columns_than_letters_can_name():
    # Terminals beyond the 154 of Latin letters: the one column that decides y is found by name,
    # and the chromosome, written in those terminals, predicts in the tool as the model does.
    rng = np.random.default_rng(1)
    X = pd.DataFrame(rng.uniform(1, 2, size=(40, 300)), columns=[f"x{k}" for k in range(300)])
    y = 3 * X["x280"] + 1
    fitted = GEPRegressor(random_state=1, model_selection="fitness").fit(X, y)
    assert fitted.score(X, y) > 0.999999
    assert "x280" in fitted.model_
    assert any(ord(character) >= 0x4E00 for character in fitted.chromosome_)
    with tempfile.TemporaryDirectory() as folder:
        train, rows = os.path.join(folder, "train.csv"), os.path.join(folder, "rows.csv")
        X.assign(y=y).to_csv(train, index=False, float_format="%.17g")
        X.head(5).to_csv(rows, index=False, float_format="%.17g")
        written = study("predict", "--preset", "regression", "--set=fitness.cases=" + train, "--data", rows, "--",
                        fitted.chromosome_)
    expected = [float(row["prediction"]) for row in csv.DictReader(io.StringIO(written))]
    assert fitted.predict(X.head(5)).tolist() == expected


def test_releases_the_interpreter_while_it_fits():
    # Another Python thread keeps running while fit does: it would stand still if fit held the lock.
    data = problem("two-variables")
    done = threading.Event()
    counted = []

    def count():
        beats = 0
        while not done.is_set():
            beats += 1
            time.sleep(0.001)
        counted.append(beats)

    counter = threading.Thread(target=count)
    counter.start()
    started = time.monotonic()
    GEPRegressor(preset="fixed", runs=200, measure="rmse", random_state=5).fit(data[["x", "y"]], data["f"])
    elapsed = time.monotonic() - started
    done.set()
    counter.join()
    assert elapsed > 0.05
    assert counted[0] > elapsed / 0.001 / 10


def test_takes_numpys_whole_and_real_numbers_as_parameters():
    data = problem("two-variables")
    X, y = data[["x", "y"]], data["f"]
    given = GEPRegressor(preset="fixed", runs=np.int64(3), head=np.arange(6, 7, dtype=np.int32)[0], population=np.int64(20),
                         absolute_error=np.float32(0.5), measure="rmse", random_state=np.int64(3)).fit(X, y)
    plain = GEPRegressor(preset="fixed", runs=3, head=6, population=20, absolute_error=float(np.float32(0.5)), measure="rmse",
                         random_state=3).fit(X, y)
    assert given.chromosome_ == plain.chromosome_
    with pytest.raises(ValueError, match="not True or False"):
        GEPRegressor(preset="fixed", runs=np.bool_(True)).fit(X, y)


@pytest.mark.parametrize(
    "rows, model, target, wait",
    [
        # A fit of about an hour: the workers stop at their next generation.
        (200, "GEPRegressor(preset='fixed', runs=100000, generations=1000, population=100, measure='rmse', n_seeds=4, "
              "n_jobs=2)", "X[:, 0] ** 3", 1.0),
        # 100,000 rows and 1000 steps of Levenberg-Marquardt: one generation takes minutes, and the
        # fit stops while it fits constants.
        (100000, "GEPRegressor(constants_iterations=1000, n_seeds=2, n_jobs=2, random_state=1)",
         "np.sin(3 * X[:, 0]) + X[:, 0] ** 3", 2.0),
    ],
)
def test_ctrl_c_stops_a_long_fit_with_keyboard_interrupt(rows, model, target, wait):
    # Interrupted once it has started: KeyboardInterrupt comes, the threads stopped and joined,
    # and the interpreter lives on.
    script = (
        "import numpy as np\n"
        "from gep_study import GEPRegressor\n"
        f"X = np.linspace(-1, 1, {rows}).reshape(-1, 1)\n"
        f"model = {model}\n"
        "print('fitting', flush=True)\n"
        "try:\n"
        f"    model.fit(X, {target})\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', flush=True)\n"
        "print('alive', flush=True)\n"
    )
    process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                               env={**os.environ})
    assert process.stdout.readline() == "fitting\n"
    time.sleep(wait)
    process.send_signal(2)
    # A guard against a hang, not a measure of time.
    out, _ = process.communicate(timeout=30)
    assert out == "interrupted\nalive\n"
    assert process.returncode == 0


def test_memory_that_runs_out_is_a_memory_error_and_the_interpreter_lives_on():
    # The case sums of 700 individuals on 100,000 rows (560 MB) under a limit of 400 MB more than
    # the interpreter holds once its modules are loaded.
    script = (
        "import re, resource, numpy as np\n"
        "from gep_study import GEPRegressor\n"
        "size = int(re.search(r'VmSize:\\s+(\\d+)', open('/proc/self/status').read()).group(1)) * 1024\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + 400 * 2**20, resource.RLIM_INFINITY))\n"
        "X = np.arange(100000.0).reshape(-1, 1) % 97\n"
        "try:\n"
        "    GEPRegressor(preset='fixed', population=700, runs=1, generations=2, measure='rmse').fit(X, X[:, 0] % 13)\n"
        "except MemoryError:\n"
        "    print('memory error', flush=True)\n"
        "print('alive', flush=True)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.stdout == "memory error\nalive\n", done.stderr
    assert done.returncode == 0


def test_gives_the_model_as_sympy_and_latex_with_decimal_constants_and_its_complexity():
    import sympy

    data = problem("quadratic-pi")
    model = GEPRegressor(preset="fixed", runs=2, generations=8, measure="rmse", functions="+-*/QS", genes=4, constants=5, constants_low=-4,
                         constants_high=4, constants_step=0.05, random_state=1, model_selection="fitness").fit(data[["x"]], data["f"])
    expression = model.sympy()
    assert expression.free_symbols == {sympy.Symbol("x")}
    # Fractions only as exponents (a square root stays one).
    for rational in expression.atoms(sympy.Rational):
        assert rational.is_Integer or any(p.exp == rational for p in expression.atoms(sympy.Pow)), expression
    assert expression.atoms(sympy.Float), expression
    function = sympy.lambdify(sympy.Symbol("x"), expression, "math")
    for value, predicted in zip(data["x"], model.predict(data[["x"]])):
        assert function(value) == pytest.approx(predicted, rel=1e-12, abs=1e-12)
    assert model.latex() == sympy.latex(expression)
    # The nodes of the trees (as show counts them) and the links of its genes.
    shown = study("show", "--set", "fitness.cases=" + os.path.join(SOURCE, "problems", "quadratic-pi.csv"),
                  "--set", "chromosome.functions=+-*/QS", "--set", "constants.count=5", "--set", "constants.low=-4",
                  "--set", "constants.high=4", "--set", "constants.step=0.05", "--", model.chromosome_)
    nodes = sum(len(line.replace(" ", "")) for line in shown.split("Expression tree:\n")[1].split("\n\n")[0].split("\n")[2:])
    assert model.model_complexity_ == nodes + model.genes - 1
    # The formula's own nodes, and SymPy's (which writes a - b as a + (-1)*b).
    assert 0 < model.complexity_ <= model.sympy_complexity()


def test_keeps_the_pareto_front_and_chooses_its_model_from_it():
    import math

    data = problem("sine-square")
    parameters = dict(runs=12, generations=4, measure="rmse", functions="+-*/S", random_state=2)
    fittest = GEPRegressor(preset="fixed", **parameters).fit(data[["x"]], data["f"])
    front = fittest.pareto_front_
    assert isinstance(front, pd.DataFrame) and len(front) >= 2
    assert front["complexity"].is_monotonic_increasing and front["train_rmse"].is_monotonic_decreasing
    # A model chosen from the front is simplified where the data cannot tell: never larger, its
    # error the same within the tolerance of errors (1e-6 of the larger).
    def simplified_from(model, k):
        assert model.model_complexity_ <= front["complexity"][k]
        rmse = np.sqrt(np.mean((model.predict(data[["x"]]) - data["f"]) ** 2))
        assert rmse == pytest.approx(front["train_rmse"][k], rel=1e-6, abs=1e-10)

    accurate = GEPRegressor(preset="fixed", model_selection="accuracy", **parameters).fit(data[["x"]], data["f"])
    simplified_from(accurate, len(front) - 1)
    # The knee: within 1.5 times the lowest RMSE, the largest drop of ln(RMSE) per added node.
    lowest = front["train_rmse"].min()
    drops = [0.0] + [
        math.inf if front["train_rmse"][k] == 0 else
        (math.log(front["train_rmse"][k - 1]) - math.log(front["train_rmse"][k])) /
        (front["complexity"][k] - front["complexity"][k - 1])
        for k in range(1, len(front))
    ]
    eligible = [k for k in range(len(front)) if front["train_rmse"][k] <= 1.5 * lowest]
    knee = max(eligible, key=lambda k: (drops[k], -k))
    best = GEPRegressor(preset="fixed", model_selection="best", **parameters).fit(data[["x"]], data["f"])
    simplified_from(best, knee)
    with pytest.raises(ValueError, match="model_selection"):
        GEPRegressor(preset="fixed", model_selection="simplest", **parameters).fit(data[["x"]], data["f"])


def test_ends_a_fit_at_its_time_budget_or_its_first_solution_and_says_so():
    data = problem("sine-square")
    endless = dict(runs=1000000, generations=1000, measure="rmse", functions="+-*/S", random_state=1)
    started = time.monotonic()
    timed = GEPRegressor(preset="fixed", max_time=0.5, **endless).fit(data[["x"]], data["f"])
    assert time.monotonic() - started < 10
    assert timed.stopped_ == "max_time"
    assert np.isfinite(timed.predict(data[["x"]])).all()
    # The first run that solves the problem ends the fit: on one thread, the same fit each time.
    solved = [GEPRegressor(preset="fixed", stop_on_solution=True, linear_scaling=True, n_seeds=3, n_jobs=1, **endless)
              .fit(data[["x"]], data["f"]) for _ in range(2)]
    assert solved[0].stopped_ == solved[1].stopped_ == "solved"
    assert solved[0].chromosome_ == solved[1].chromosome_
    assert np.abs(solved[0].predict(data[["x"]]) - data["f"]).max() <= 0.01
    assert GEPRegressor(preset="fixed", runs=2, generations=3, random_state=1).fit(data[["x"]], data["f"]).stopped_ is None


def test_counts_every_evaluation_and_keeps_budgets_of_evaluations_and_processor_time():
    data = problem("quadratic-pi")
    X, y = data[["x"]], data["f"]
    # Without fitting, every generation of every run scores each individual once: 2 seeds x
    # 3 runs x 10 generations x 40 individuals (the fixed experiment never dies out on this).
    plain = GEPRegressor(preset="fixed", measure="rmse", runs=3, generations=10, population=40, n_seeds=2,
                         random_state=5, model_selection="fitness").fit(X, y)
    assert plain.n_evaluations_ == 2 * 3 * 10 * 40
    # A model chosen from the front and simplified counts the evaluations simplifying made too.
    simplified = GEPRegressor(preset="fixed", measure="rmse", runs=3, generations=10, population=40, n_seeds=2,
                              random_state=5).fit(X, y)
    assert simplified.n_evaluations_ > plain.n_evaluations_
    # With constants fitted, what the tool's batch records for each run, summed.
    fitted = GEPRegressor(runs=3, generations=6, random_state=5, model_selection="fitness").fit(X, y)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "b.json")
        study("batch", "--preset", "regression", "--set", "fitness.cases=" + os.path.join(SOURCE, "problems", "quadratic-pi.csv"),
              "--set", "experiment.runs=3", "--set", "experiment.generations=6", "--seeds", "5", "--json", path)
        with open(path, encoding="utf-8") as file:
            batch = json.load(file)
    runs = batch["records"][0]["runs"]
    assert fitted.n_evaluations_ == sum(run["evaluations"] for run in runs) == batch["summary"]["evaluations"]["total"]
    assert fitted.n_evaluations_ > 3 * 6 * 200 * 3  # fitting, not scoring, is most of the work
    budget = GEPRegressor(runs=3, generations=6, random_state=5, max_evaluations=5000).fit(X, y)
    assert 3 * 200 <= budget.n_evaluations_ <= 3 * 5000
    assert np.isfinite(budget.predict(X)).all()
    endless = dict(runs=1000000, generations=1000, random_state=1)
    timed = GEPRegressor(max_cpu_time=0.5, **endless).fit(X, y)
    assert timed.stopped_ == "max_cpu_time"


def test_scored_by_error_the_model_is_the_same_whatever_the_unit_of_y():
    # The preset scores by the training error and ends a run once it is exact, both relative to
    # the targets: y in another unit gives the same expression, and predictions in that unit.
    data = problem("benchmarks/diabetes.train")
    X, y = data.iloc[:, :-1], data.iloc[:, -1]
    first = GEPRegressor(runs=2, generations=10, random_state=3).fit(X, y)
    for k in range(-6, 8):
        unit = 10.0 ** k
        model = GEPRegressor(runs=2, generations=10, random_state=3).fit(X, y * unit)
        assert model.chromosome_.split("|")[0] == first.chromosome_.split("|")[0], k
        assert np.allclose(model.predict(X) / unit, first.predict(X), rtol=1e-9, atol=0), k
    # Under the fitness of whole numbers it is not: at 10^-6 every individual scores the maximum.
    whole = dict(runs=2, generations=10, random_state=3, scoring="fitness", stop_when_exact=False)
    assert (GEPRegressor(**whole).fit(X, y * 1e-6).chromosome_.split("|")[0]
            != GEPRegressor(**whole).fit(X, y).chromosome_.split("|")[0])


def test_verbose_writes_a_line_per_experiment(capsys):
    import re

    data = problem("sine-square")
    for independent in (False, True):
        GEPRegressor(preset="fixed", runs=3, generations=5, measure="rmse", random_state=4, n_seeds=3, n_jobs=2,
                     independent_runs=independent, verbose=1).fit(data[["x"]], data["f"])
        lines = capsys.readouterr().err.splitlines()
        # The experiments are runs 0-2, 3-5 and 6-8 of seed 4, in order; each names its fittest run.
        assert [line.split(":")[0] for line in lines] == ["seed 4, runs 0 to 2", "seed 4, runs 3 to 5", "seed 4, runs 6 to 8"]
        for k, line in enumerate(lines):
            found = re.fullmatch(r"seed 4, runs \d to \d: train RMSE [0-9.e+-]+ \(run (\d); 3 ran\), \d+\.\d\d s", line)
            assert found and 3 * k <= int(found.group(1)) < 3 * k + 3, line
    GEPRegressor(preset="fixed", runs=3, generations=5, random_state=4).fit(data[["x"]], data["f"])
    assert capsys.readouterr().err == ""


def test_sympy_reads_every_column_name_as_a_symbol_of_that_name():
    import keyword
    import re

    import sympy
    from gep_study import _engine

    names = {name for name in sympy.__all__ if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name)}
    import builtins

    names |= {name for name in dir(builtins) if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name)}
    names |= set(keyword.kwlist) | {"a", "x0", "x_1", "f", "y", "abs", "open", "sign", "floor", "ceiling", "mod"}
    for name in sorted(names):
        assert sympy.sympify(_engine.sympy_name(name)) == sympy.Symbol(name), name
    # And a model over such columns gives them back as its free symbols.
    rng = np.random.default_rng(4)
    X = pd.DataFrame(rng.uniform(1, 2, size=(30, 3)), columns=["E", "I", "lambda"])
    model = GEPRegressor(preset="fixed", runs=3, measure="rmse", functions="*+-/QESC", random_state=2)
    model.fit(X, X["E"] * X["I"] + X["E"] + X["lambda"])
    expression = sympy.sympify(model.model_)
    assert expression.free_symbols <= {sympy.Symbol(name) for name in X.columns}
    assert expression.free_symbols
    function = sympy.lambdify([sympy.Symbol(name) for name in X.columns], expression, "math")
    for row, predicted in zip(X.itertuples(index=False), model.predict(X)):
        assert function(*row) == pytest.approx(predicted, rel=1e-9), model.model_


if __name__ == "__main__":
    sys.exit(pytest.main([__file__]))


def test_says_what_it_is_and_what_a_fit_used():
    import inspect
    import tomllib

    import gep_study
    from gep_study import _engine

    # The signature lists every setting of the engine's table, in its order, then the estimator's own.
    names = list(inspect.signature(GEPRegressor.__init__).parameters)[1:]
    settings = [name for name, _, _ in _engine.parameters()]
    assert names[:len(settings)] == settings
    assert names[len(settings):] == ["preset", "n_seeds", "random_state", "n_jobs", "model_selection", "max_time",
                                     "max_cpu_time", "stop_on_solution", "verbose", "warm_start"]
    assert gep_study.__version__ == study("--version").split()[1]
    data = problem("quadratic-pi")
    model = GEPRegressor(runs=2, generations=3, head=6, random_state=1).fit(data[["x"]], data["f"])
    # Every setting as used, the preset's where the parameter is None, and the configuration as TOML.
    assert model.get_params()["head"] == 6 and model.get_params()["genes"] is None
    assert model.parameters_["head"] == 6 and model.parameters_["genes"] == 3
    configuration = tomllib.loads(model.settings_)
    assert configuration["chromosome"]["head"] == 6 and configuration["chromosome"]["genes"] == 3
    assert configuration["chromosome"]["functions"] == model.parameters_["functions"]
    assert configuration["experiment"]["runs"] == 2 and configuration["constants"]["optimise"] == "lm"


def test_keeps_the_history_of_every_generation_of_every_run():
    data = problem("quadratic-pi")
    X, y = data[["x"]], data["f"]
    model = GEPRegressor(runs=3, generations=6, stop_when_exact=False, random_state=2, model_selection="fitness").fit(X, y)
    history = model.history_
    assert list(history["run"]) == [run for run in range(3) for _ in range(6)]
    assert list(history["generation"]) == list(range(6)) * 3
    for _, run in history.groupby("run"):
        assert run["evaluations"].is_monotonic_increasing and run["seconds"].is_monotonic_increasing
        assert (run["best_error"] <= run["median_error"]).all()
    # The runs' last counts are the fit's (nothing simplified), and the fittest run's lowest error is its model's.
    assert history.groupby("run")["evaluations"].last().sum() == model.n_evaluations_
    lowest = history[history["run"] == model.run_]["best_error"].min()
    assert lowest == pytest.approx(np.sqrt(np.mean((model.predict(X) - y) ** 2)), rel=1e-9)
    # Scored by fitness there is no error to keep.
    fixed = GEPRegressor(preset="fixed", runs=1, generations=3, random_state=1).fit(X, y)
    assert fixed.history_["best_error"].isna().all() and len(fixed.history_) == 3


def test_warm_start_goes_on_to_the_fit_that_had_the_generations_from_the_start():
    import pickle

    data = problem("quadratic-pi")
    X, y = data[["x"]], data["f"]
    common = dict(runs=3, head=6, stop_when_exact=False, n_seeds=2)
    # random_state None: the seed drawn for the first fit is the one the later fits go on with;
    # the state goes through pickling.
    model = GEPRegressor(generations=4, warm_start=True, **common).fit(X, y)
    model = pickle.loads(pickle.dumps(model)).set_params(generations=9).fit(X, y)
    model.set_params(generations=12).fit(X, y)
    afresh = GEPRegressor(generations=12, random_state=model.seed_, **common).fit(X, y)
    assert model.chromosome_ == afresh.chromosome_ and model.model_ == afresh.model_
    assert model.n_evaluations_ == afresh.n_evaluations_
    assert model.history_.drop(columns="seconds").equals(afresh.history_.drop(columns="seconds"))
    assert model.pareto_front_.equals(afresh.pareto_front_)
    assert len(model.history_) == 6 * 12
    # Without warm_start, or in a clone, a fit starts afresh.
    again = model.set_params(warm_start=False, generations=4).fit(X, y)
    assert len(again.history_) == 6 * 4
    # A clone has no state to go on from: fewer generations than the model's runs had are no fault.
    assert len(clone(model).set_params(warm_start=True, generations=2).fit(X, y).history_) == 6 * 2


def test_warm_start_refuses_what_it_cannot_go_on_from():
    data = problem("quadratic-pi")
    X, y = data[["x"]], data["f"]
    model = GEPRegressor(runs=2, generations=5, head=6, random_state=1, stop_when_exact=False, warm_start=True).fit(X, y)
    for change, message in [(dict(head=7), "other head"), (dict(random_state=2), "other random_state"),
                            (dict(n_seeds=2), "other n_seeds"), (dict(generations=3), "fewer than the 5")]:
        with pytest.raises(ValueError, match=message):
            pickle_copy(model).set_params(**change).fit(X, y)
    with pytest.raises(ValueError, match="other data"):
        pickle_copy(model).fit(X, y + 1)
    with pytest.raises(ValueError, match="True or False"):
        pickle_copy(model).set_params(warm_start="yes").fit(X, y)
    # A larger budget and more generations are what it may change.
    assert pickle_copy(model).set_params(generations=7, max_evaluations=10**6).fit(X, y).history_["generation"].max() == 6


def pickle_copy(model):
    import pickle

    return pickle.loads(pickle.dumps(model))


def test_draws_the_front_and_the_history_with_matplotlib(tmp_path):
    import matplotlib

    matplotlib.use("Agg")
    from gep_study import plot_front, plot_history

    data = problem("quadratic-pi")
    model = GEPRegressor(runs=3, generations=6, random_state=2).fit(data[["x"]], data["f"])
    front = plot_front(model)
    staircase = front.get_lines()[0]
    rows = model.pareto_front_.sort_values("complexity")
    assert list(staircase.get_xdata()) == list(rows["complexity"])
    # Nothing below the data's precision: an exact model is drawn at it.
    assert min(staircase.get_ydata()) >= model._error_floor > 0
    history = plot_history(model)
    assert len(history.get_lines()) == 3 + 1  # each run, and their median
    for extension in ("png", "svg", "pdf"):
        path = tmp_path / f"front.{extension}"
        front.figure.savefig(path)
        history.figure.savefig(tmp_path / f"history.{extension}")
        assert path.stat().st_size > 1000
