"""Symbolic regression by gene expression programming, as a scikit-learn estimator.

GEPRegressor takes every setting of an experiment as a constructor parameter, named by its key
without the section (chromosome.head is ``head``, selection.method is ``selection``). A
parameter left at None takes the value of ``preset``: "regression" (the default: tournaments on
the training RMSE itself, linear scaling, two constants a gene fitted by Levenberg-Marquardt on
the normal equations, three genes of head 8, the functions add, sub, mul, div, sin, cos, exp, log,
sqrt, square and tanh, 200 individuals over 50 generations, a run ending
once it is exact, runs seeded each on its own; problems/README.md says how it was chosen) or "fixed"
(the fixed experiment's settings, as gep-study's defaults). ``random_state`` is the seed, ``n_seeds`` how many
experiments of ``runs`` runs the fit makes (the n_seeds x runs runs of one experiment of that
seed, so that two seeds share no run), and ``n_jobs`` the worker threads they are spread over;
the model is the same whatever the threads.

After fit: ``model_`` (the model as SymPy text), ``sympy()`` and ``latex()``, ``pareto_front_``
(the front of complexity against training RMSE over every run's best: a DataFrame with pandas),
``complexity_`` (the nodes of the reported formula: each number, variable, operator and function
call), ``model_complexity_`` (the nodes of the chromosome's expression trees and of the links
between its genes), ``sympy_complexity()`` (the nodes of SymPy's tree, as SRBench counts them),
``n_evaluations_`` (every evaluation of a model on the training rows, fitting's and simplifying's
included), ``scaling_`` ((a, b) of linear scaling, (0, 1) without it), ``chromosome_``,
``history_`` (every generation of every run: errors, fitness, size, evaluations, seconds),
``parameters_`` (every setting as the fit used it) and ``settings_`` (the configuration as TOML). ``measure="r2"`` needs ``linear_scaling=True``.

``warm_start=True`` makes the next fit go on from where this one left every run, with more
``generations`` (or a larger ``max_evaluations``), on the same data and with every other
setting the same: with independent runs (the regression preset's), a fit of 50 generations
taken on to 100 is the fit of 100 generations, to the bit.
"""

import hashlib
import numbers
import os
import re
import warnings

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.utils import check_random_state
from sklearn.utils.validation import check_is_fitted

from . import _engine

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # before (Debian 12 has 1.2): the estimator's own method
    def _validate_data(estimator, X="no_validation", y="no_validation", **check_params):
        return estimator._validate_data(X, y, **check_params)

__all__ = ["GEPRegressor", "__version__", "plot_front", "plot_history"]

# The version of the engine and of gep-study, as `gep-study --version` gives it.
__version__ = _engine.version

# (name, settings key, the fixed experiment's value) of every setting, from the engine's table of
# settings; each parameter defaults to None, the preset's value.
_SETTINGS = [tuple(entry) for entry in _engine.parameters()]
_REGRESSION = _engine.preset_parameters("regression")
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def _column_names(names, count):
    """The names of the columns in formulas: the data frame's when they are identifiers, else x0, x1, ...

    The names put in their place are never those of other columns: when the frame has a column
    named x0 (or x1, ...), they are x_0, x_1, ... (another underscore while that is taken too).
    """
    if names is not None:
        names = [str(name) for name in names]
        if all(_IDENTIFIER.fullmatch(name) for name in names) and len(set(names)) == len(names):
            return names
    taken = set(names or [])
    prefix = "x"
    while any(f"{prefix}{k}" in taken for k in range(count)):
        prefix += "_"
    return [f"{prefix}{k}" for k in range(count)]


def _digest(names, X, y, sample_weight):
    """SHA-256 of the data of a fit: the columns' names, X, y and the weights."""
    digest = hashlib.sha256(repr((names, X.shape)).encode())
    for values in (X, y, sample_weight):
        digest.update(b"-" if values is None else np.ascontiguousarray(values, dtype=np.float64).tobytes())
    return digest.hexdigest()


def _jobs(n_jobs):
    """Worker threads as scikit-learn counts them: None is 1, -1 every core, -2 all but one, ..."""
    if n_jobs is None:
        return 1
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, numbers.Integral) or n_jobs == 0:
        raise ValueError(f"n_jobs must be a whole number other than 0, not {n_jobs!r}")
    if n_jobs > 0:
        return min(int(n_jobs), 1024)
    return max(1, (os.cpu_count() or 1) + 1 + int(n_jobs))


class GEPRegressor(RegressorMixin, BaseEstimator):
    # Every setting of the engine's table, in its order (None: the preset's value), then the
    # estimator's own parameters; a test holds this list to the engine's table.
    def __init__(self, *, runs=None, generations=None, population=None, max_regenerations=None,
                 max_evaluations=None, stop_when_exact=None, independent_runs=None, cache_mib=None,
                 sampler=None, genes=None, head=None, functions=None, linking=None, constants=None,
                 constants_low=None, constants_high=None, constants_step=None,
                 constants_optimise=None, constants_iterations=None, constants_solver=None,
                 absolute_error=None, per_case_ceiling=None, measure=None, linear_scaling=None,
                 parsimony=None, scoring=None, mutation_points=None, mutation_rate=None,
                 root_transposition=None, root_transposition_rate=None,
                 insertion_transposition=None, insertion_transposition_rate=None,
                 gene_transposition=None, gene_transposition_rate=None, one_point_pairs=None,
                 one_point_rate=None, gene_recombination_pairs=None, gene_recombination_rate=None,
                 root_transposon_lengths=None, insertion_transposon_lengths=None,
                 selection_slots=None, inversion=None, inversion_rate=None, dc_inversion=None,
                 dc_inversion_rate=None, dc_transposition=None, dc_transposition_rate=None,
                 constant_mutation=None, constant_mutation_rate=None, tail_mutation=None,
                 selection=None, tournament_size=None, preset="regression", n_seeds=1,
                 random_state=None, n_jobs=None, model_selection="bic", max_time=None,
                 max_cpu_time=None, stop_on_solution=False, verbose=0, warm_start=False):
        self.runs = runs
        self.generations = generations
        self.population = population
        self.max_regenerations = max_regenerations
        self.max_evaluations = max_evaluations
        self.stop_when_exact = stop_when_exact
        self.independent_runs = independent_runs
        self.cache_mib = cache_mib
        self.sampler = sampler
        self.genes = genes
        self.head = head
        self.functions = functions
        self.linking = linking
        self.constants = constants
        self.constants_low = constants_low
        self.constants_high = constants_high
        self.constants_step = constants_step
        self.constants_optimise = constants_optimise
        self.constants_iterations = constants_iterations
        self.constants_solver = constants_solver
        self.absolute_error = absolute_error
        self.per_case_ceiling = per_case_ceiling
        self.measure = measure
        self.linear_scaling = linear_scaling
        self.parsimony = parsimony
        self.scoring = scoring
        self.mutation_points = mutation_points
        self.mutation_rate = mutation_rate
        self.root_transposition = root_transposition
        self.root_transposition_rate = root_transposition_rate
        self.insertion_transposition = insertion_transposition
        self.insertion_transposition_rate = insertion_transposition_rate
        self.gene_transposition = gene_transposition
        self.gene_transposition_rate = gene_transposition_rate
        self.one_point_pairs = one_point_pairs
        self.one_point_rate = one_point_rate
        self.gene_recombination_pairs = gene_recombination_pairs
        self.gene_recombination_rate = gene_recombination_rate
        self.root_transposon_lengths = root_transposon_lengths
        self.insertion_transposon_lengths = insertion_transposon_lengths
        self.selection_slots = selection_slots
        self.inversion = inversion
        self.inversion_rate = inversion_rate
        self.dc_inversion = dc_inversion
        self.dc_inversion_rate = dc_inversion_rate
        self.dc_transposition = dc_transposition
        self.dc_transposition_rate = dc_transposition_rate
        self.constant_mutation = constant_mutation
        self.constant_mutation_rate = constant_mutation_rate
        self.tail_mutation = tail_mutation
        self.selection = selection
        self.tournament_size = tournament_size
        self.preset = preset
        self.n_seeds = n_seeds
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.model_selection = model_selection
        self.max_time = max_time
        self.max_cpu_time = max_cpu_time
        self.stop_on_solution = stop_on_solution
        self.verbose = verbose
        self.warm_start = warm_start

    def _settings(self):
        settings = {name: getattr(self, name) for name, _, _ in _SETTINGS}
        settings["preset"] = self.preset
        return settings

    def _resolved(self, name):
        """A setting's value: the parameter's, or the preset's when it is None."""
        value = getattr(self, name)
        if value is not None:
            return value
        if self.preset == "regression" and name in _REGRESSION:
            return _REGRESSION[name]
        return next(default for setting, _, default in _SETTINGS if setting == name)

    def _seed(self):
        state = self.random_state
        if isinstance(state, numbers.Integral) and not isinstance(state, bool):
            if not 0 <= state <= 0xFFFFFFFF:
                raise ValueError(f"random_state must be from 0 to 4294967295, not {state}")
            return int(state)
        return int(check_random_state(state).randint(0, 2**32, dtype=np.uint64))

    # What a fit that goes on may change: the generations, the budget, the cache's memory.
    _EXTENDABLE = ("generations", "max_evaluations", "cache_mib")

    def _lasting(self, settings):
        return {name: value for name, value in settings.items() if name not in self._EXTENDABLE} | {
            "n_seeds": self.n_seeds}

    def _going_on(self, settings, names, X, y, sample_weight):
        """The fit to go on from under warm_start, or None: refused when it is of other settings or data."""
        warm = getattr(self, "_warm", None)
        if not self.warm_start or warm is None:
            return None
        lasting = self._lasting(settings)
        changed = sorted(name for name in lasting.keys() | warm["settings"].keys()
                         if lasting.get(name) != warm["settings"].get(name))
        same_state = (self.random_state is warm["random_state"] or (
            isinstance(self.random_state, numbers.Integral) and isinstance(warm["random_state"], numbers.Integral)
            and self.random_state == warm["random_state"]))
        if not same_state:
            changed.append("random_state")
        if changed:
            raise ValueError(
                f"warm_start goes on from the last fit, which had other {', '.join(changed)}: only "
                f"{', '.join(self._EXTENDABLE)} may change (set warm_start=False to fit afresh)")
        if _digest(names, X, y, sample_weight) != warm["data"]:
            raise ValueError("warm_start goes on from the last fit, which was on other data (set warm_start=False "
                             "to fit afresh)")
        return warm

    def fit(self, X, y, sample_weight=None):
        """Runs the experiments on the rows of X with targets y and keeps the best individual.

        sample_weight weighs each row in the fitness (measure "rmse", "mae", "mse" or "r2": weighted sums, the
        sum of the weights in place of the number of rows), in linear scaling and in fitted
        constants; a row of weight 0 takes no part, not even in the rule of a solution. Weights
        are finite, at least 0 and not all 0; the other measures are refused with them.
        """
        X, y = _validate_data(self, X, y, dtype=np.float64, y_numeric=True)
        if sample_weight is not None:
            # A single number weighs every row the same, as scikit-learn reads it.
            sample_weight = np.asarray(sample_weight, dtype=np.float64)
            if sample_weight.ndim == 0:
                sample_weight = np.full(X.shape[0], float(sample_weight))
        if self._resolved("measure") == "r2" and not self._resolved("linear_scaling"):
            raise ValueError(
                "measure='r2' scores the squared correlation, which is blind to the scale and offset of the "
                "predictions: set linear_scaling=True, so that predictions are fitted to the targets"
            )
        n_seeds = self.n_seeds
        if isinstance(n_seeds, bool) or not isinstance(n_seeds, numbers.Integral) or not 1 <= n_seeds <= 200000:
            raise ValueError(f"n_seeds must be a whole number from 1 to 200000, not {n_seeds!r}")
        names = _column_names(getattr(self, "feature_names_in_", None), X.shape[1])
        settings = self._settings()
        # The n_seeds experiments are the runs of one experiment of the seed, n_seeds x runs of
        # them: the k-th experiment is its runs from k x runs on.
        runs = self._resolved("runs")
        if isinstance(runs, numbers.Integral) and not isinstance(runs, bool) and runs >= 1:
            if runs * n_seeds > 2147483647:
                raise ValueError(f"runs x n_seeds is {runs * n_seeds}, beyond 2147483647, the most runs of a fit")
            settings["runs"] = int(runs) * int(n_seeds)
        if self.model_selection not in ("fitness", "accuracy", "best", "bic"):
            raise ValueError(f"model_selection is 'fitness', 'accuracy', 'best' or 'bic', not {self.model_selection!r}")
        max_time = self.max_time
        if max_time is not None and (isinstance(max_time, bool) or not isinstance(max_time, numbers.Real)
                                     or not max_time > 0):
            raise ValueError(f"max_time is a number of seconds above 0, or None, not {max_time!r}")
        max_cpu_time = self.max_cpu_time
        if max_cpu_time is not None and (isinstance(max_cpu_time, bool) or not isinstance(max_cpu_time, numbers.Real)
                                         or not max_cpu_time > 0):
            raise ValueError(f"max_cpu_time is a number of seconds above 0, or None, not {max_cpu_time!r}")
        if not isinstance(self.stop_on_solution, (bool, np.bool_)):
            raise ValueError(f"stop_on_solution is True or False, not {self.stop_on_solution!r}")
        verbose = self.verbose
        if not isinstance(verbose, (bool, np.bool_, numbers.Integral)) or verbose not in (0, 1):
            raise ValueError(f"verbose is 0 or 1 (or False or True), not {verbose!r}")
        if not isinstance(self.warm_start, (bool, np.bool_)):
            raise ValueError(f"warm_start is True or False, not {self.warm_start!r}")
        y = np.asarray(y, dtype=np.float64)
        going_on = self._going_on(settings, names, X, y, sample_weight)
        seed = going_on["seed"] if going_on else self._seed()
        best = _engine.fit(settings, names, X, y, seed, int(n_seeds),
                           _jobs(self.n_jobs), self.model_selection, None if max_time is None else float(max_time),
                           bool(self.stop_on_solution), bool(verbose), sample_weight,
                           None if max_cpu_time is None else float(max_cpu_time),
                           going_on["states"] if going_on else None)
        if not best["scored"]:
            warnings.warn(
                "no individual of any run scored above 0, so every run ended at its first generation: the rows "
                "cannot be scored (errors that overflow, such as targets near 1e308, evaluations that fail, or "
                "errors beyond what the measure counts); the model is a draw, not a fit",
                UserWarning,
            )
        # What the fit used: every setting's value (the parameter's, or the preset's where it is
        # None) and the whole configuration as `gep-study config` writes it (TOML; the data
        # aside, which came from fit's arguments).
        self.parameters_ = {name: self._resolved(name) for name, _, _ in _SETTINGS}
        self.settings_ = best["settings"]
        self._engine_settings = settings
        self.names_ = names
        self.chromosome_ = best["chromosome"]
        self.fitness_ = best["fitness"]
        self.maximum_fitness_ = best["maximum_fitness"]
        self.seed_ = best["seed"]
        self.run_ = best["run"]
        self.formula_ = best["formula"]
        self.model_ = best["sympy"]
        # Under linear scaling the prediction is a + b x the expression's value, a and b fitted
        # on the training rows: (a, b), and (0, 1) without scaling.
        self.scaling_ = tuple(best["scaling"])
        # The nodes of the reported formula (formula_: each number, variable, operator and call),
        # and of its chromosome's expression trees and the links between its genes, the front's
        # measure of complexity.
        self.complexity_ = best["complexity"]
        self.model_complexity_ = best["model_complexity"]
        self.pareto_front_ = _table(best["pareto_front"], _FRONT_COLUMNS)
        # Every generation of every run (a row each, in the order of the runs): the lowest and the
        # median training error of the population under scoring by error (None otherwise), its
        # best and median fitness, the best's complexity (as model_complexity_ counts it), the
        # run's evaluations so far and the seconds since the run began.
        self.history_ = _table(best["history"], _HISTORY_COLUMNS)
        self._error_floor = best["error_floor"]
        # Why the fit ended before every run of every seed: "max_time", "max_cpu_time", "solved",
        # "signal" (a signal handler raised, see below) or None.
        self.stopped_ = best["stopped"] or None
        # Every evaluation of a model on the training rows the fit made, over every run of every
        # seed: each individual scored, and each evaluation of residuals or derivatives while
        # constants were fitted.
        self.n_evaluations_ = best["evaluations"]
        # Where every run ended, for a fit with warm_start=True to go on from.
        self._warm = {"settings": self._lasting(settings), "data": _digest(names, X, y, sample_weight),
                      "random_state": self.random_state, "seed": seed, "states": best["states"]}
        if best["signal"] is not None:
            # A signal handler raised during the fit (a time limit's alarm): the runs ended there,
            # the model is the best so far, and the handler's exception goes on to the caller.
            raise best["signal"]
        return self

    def sympy(self):
        """The model as a SymPy expression over the fitted column names, constants as decimals."""
        import sympy

        check_is_fitted(self, "chromosome_")
        return _with_decimals(sympy.sympify(self.model_))

    def sympy_complexity(self):
        """The nodes of sympy()'s expression tree, as SRBench counts a model's complexity."""
        import sympy

        return sum(1 for _ in sympy.preorder_traversal(self.sympy()))

    def latex(self):
        """The model in LaTeX, as SymPy writes sympy()."""
        import sympy

        return sympy.latex(self.sympy())

    def score(self, X, y, sample_weight=None):
        """R² of the predictions on X against y (weighted by sample_weight when given).

        A row the model cannot be evaluated on (a division by zero, a logarithm of a negative
        number, ...) is scored as a prediction of the mean of y, a row the model explains nothing
        of, with a RuntimeWarning that counts such rows, instead of failing on NaN.
        """
        from sklearn.metrics import r2_score

        predicted = self.predict(X)
        y = np.asarray(y, dtype=np.float64)
        if sample_weight is not None:
            # Shares of the largest weight: the same score, and sums that cannot overflow.
            sample_weight = np.asarray(sample_weight, dtype=np.float64)
            if sample_weight.ndim == 0:
                sample_weight = np.full(y.shape[0], float(sample_weight))
            largest = np.max(sample_weight) if sample_weight.size else 0.0
            if np.isfinite(largest) and largest > 0:
                sample_weight = sample_weight / largest
        failing = ~np.isfinite(predicted)
        if failing.any():
            warnings.warn(f"{int(failing.sum())} rows could not be evaluated; scored as the mean of y", RuntimeWarning)
            predicted = np.where(failing, np.average(y, weights=sample_weight), predicted)
        return r2_score(y, predicted, sample_weight=sample_weight)

    def predict(self, X):
        """The model's value on every row of X; NaN where it cannot be evaluated."""
        check_is_fitted(self, "chromosome_")
        X = _validate_data(self, X, dtype=np.float64, reset=False)
        return _engine.predict(self._engine_settings, self.names_, self.chromosome_, X, self.scaling_)


_FRONT_COLUMNS = ["complexity", "train_rmse", "train_r2", "formula", "chromosome", "seed", "run"]
_HISTORY_COLUMNS = ["run", "generation", "best_error", "median_error", "best_fitness", "median_fitness",
                    "best_complexity", "evaluations", "seconds"]


def _table(rows, columns):
    """Rows as a pandas DataFrame of these columns when pandas is there, otherwise the list of dicts."""
    try:
        import pandas
    except ImportError:
        return rows
    return pandas.DataFrame(rows, columns=columns)


def _with_decimals(expression):
    """The expression with its fractions as decimals, apart from the exponents of powers (sqrt stays sqrt)."""
    import sympy

    if expression.is_Rational and not expression.is_Integer:
        return sympy.Float(expression)
    if expression.is_Pow:
        return sympy.Pow(_with_decimals(expression.base), expression.exp)
    if not expression.args:
        return expression
    return expression.func(*[_with_decimals(argument) for argument in expression.args])


GEPRegressor.__doc__ = (
    "Symbolic regression by gene expression programming.\n\n"
    + "Parameters of the experiment (settings key; None, the default, takes the preset's value: the\n"
    + "regression preset's, then the fixed experiment's):\n"
    + "".join(
        f"    {name}: {key}; regression {_REGRESSION[name]!r}, fixed {default!r}\n" if name in _REGRESSION
        else f"    {name}: {key}; {default!r}\n"
        for name, key, default in _SETTINGS
    )
    + "    preset: 'regression' (made for fitting data) or 'fixed' (the fixed experiment), 'regression'\n"
    + "    n_seeds: experiments of `runs` runs, the n_seeds x runs runs of one experiment of random_state, 1\n"
    + "    random_state: the seed (None: drawn), None\n"
    + "    n_jobs: worker threads (None: 1, -1: every core), None\n"
    + "    max_time: seconds after which every run ends and no other starts (None: no limit), None\n"
    + "    max_cpu_time: the same in processor time of the whole process, every thread's, None\n"
    + "    stop_on_solution: the first run that solves the problem ends the fit so, False\n"
    + "    verbose: 1 writes a line per experiment to stderr (its best training RMSE and the time so far), 0\n"
    + "    model_selection: the model kept: 'fitness' (the fittest of all runs, as the tool's batch records it),\n"
    + "        or from the Pareto front, simplified where the data cannot tell: 'accuracy' (the lowest training\n"
    + "        RMSE), 'best' (the knee) or 'bic' (the lowest Bayesian information criterion; see\n"
    + "        docs/method.md and problems/README.md), 'bic'\n"
)


def _axes(ax):
    """The axes to draw on: the given ones, or those of a new figure a column of a paper wide."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("plot_front and plot_history draw with matplotlib (Debian's python3-matplotlib)") from error
    if ax is not None:
        return ax
    return plt.subplots(figsize=(8.5 / 2.54, 7 / 2.54), layout="constrained")[1]


def _records(table):
    """A table of a fit (a DataFrame, or a list of dicts without pandas) as a list of dicts."""
    return table.to_dict("records") if hasattr(table, "to_dict") else list(table)


def plot_front(model, ax=None):
    """The Pareto front of a fitted GEPRegressor, training RMSE against complexity, as a staircase.

    The front's own points are marked and joined by steps; an RMSE below the data's precision
    (the error under which models count as exact) is drawn at it, and the axis is logarithmic
    when the errors span more than two decades. Returns the matplotlib Axes.
    """
    check_is_fitted(model, "chromosome_")
    ax = _axes(ax)
    rows = sorted(_records(model.pareto_front_), key=lambda row: row["complexity"])
    floor = model._error_floor
    sizes = [row["complexity"] for row in rows]
    errors = [max(row["train_rmse"], floor) for row in rows]
    ax.step(sizes, errors, where="post", color="#2050a0", linewidth=1.5, label="front (training)")
    ax.plot(sizes, errors, "o", color="#2050a0", markersize=4)
    positive = [error for error in errors if error > 0]
    if positive and max(positive) / min(positive) > 100:
        ax.set_yscale("log")
        ax.set_ylim(bottom=min(positive) / 2)
    ax.set_xlabel("complexity (nodes)")
    ax.set_ylabel("training RMSE")
    ax.set_title("Accuracy against complexity")
    ax.grid(True, linewidth=0.3)
    return ax


def plot_history(model, ax=None):
    """The course of a fitted GEPRegressor: each run's lowest training error by generation (thin),
    and over the runs the median of those (thick), a run that ended early counting with its last
    value; the best fitness where the fit was not scored by error. Errors below the data's
    precision are drawn at it. Returns the matplotlib Axes.
    """
    check_is_fitted(model, "chromosome_")
    ax = _axes(ax)
    rows = _records(model.history_)
    by_error = any(row["best_error"] is not None and row["best_error"] == row["best_error"] for row in rows)
    floor = model._error_floor
    runs = {}
    for row in rows:
        value = max(row["best_error"], floor) if by_error else row["best_fitness"]
        runs.setdefault(row["run"], []).append(value)
    generations = max((len(values) for values in runs.values()), default=0)
    for values in runs.values():
        ax.plot(range(len(values)), values, color="#909090", linewidth=0.6)
    carried = [values + values[-1:] * (generations - len(values)) for values in runs.values() if values]
    if carried:
        ax.plot(range(generations), np.median(np.array(carried), axis=0), color="#a03020", linewidth=2,
                label="median over the runs")
        ax.legend(loc="lower left", frameon=False)
    if by_error and carried and np.max(carried) / max(np.min(carried), 1e-300) > 100:
        ax.set_yscale("log")
    ax.set_xlabel("generation")
    ax.set_ylabel("lowest training error" if by_error else "best fitness")
    ax.set_title("Each run's best, by generation")
    ax.grid(True, linewidth=0.3)
    return ax
