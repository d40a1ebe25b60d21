"""The SRBench entry (bench/srbench/entry) as SRBench's evaluation uses it, and fits cut short by an alarm."""

import importlib.util
import os
import signal

import numpy as np
import pandas as pd
import pytest
import sympy
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV

SOURCE = os.environ["GEP_SOURCE_DIR"]


def entry():
    path = os.path.join(SOURCE, "bench", "srbench", "entry", "regressor.py")
    found = importlib.util.spec_from_file_location("gep_entry", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def rows(count=200, seed=3):
    generator = np.random.default_rng(seed)
    # Column names as SRBench's data have them.
    X = pd.DataFrame({"theta": generator.uniform(1, 3, count), "m_0": generator.uniform(1, 2, count),
                      "x_1": generator.uniform(0, 1, count)})
    return X, X["theta"] * X["m_0"] + np.sin(X["x_1"])


def test_fits_and_reports_as_srbench_reads_an_entry():
    algorithm = entry()
    assert isinstance(algorithm.hyper_params, list) and all(isinstance(grid, dict) for grid in algorithm.hyper_params)
    X, y = rows()
    est = clone(algorithm.est)
    algorithm.eval_kwargs["pre_train"](est, X, y)
    assert est.max_time == 3300
    est.set_params(**algorithm.eval_kwargs["test_params"], random_state=1)
    # Fitted on the bare array (the model's own names are then x0, x1, ...), the text is in X's names.
    est.fit(X.to_numpy(), y.to_numpy())
    text = algorithm.model(est, X)
    symbols = {str(column): sympy.Symbol(str(column)) for column in X.columns}
    expression = sympy.sympify(text, locals=symbols)
    assert {str(symbol) for symbol in expression.free_symbols} <= set(symbols)
    # The text in X's own names computes what predict does.
    function = sympy.lambdify([symbols[str(column)] for column in X.columns], expression, "numpy")
    np.testing.assert_allclose(function(*(X[column].to_numpy() for column in X.columns)) * np.ones(len(X)),
                               est.predict(X.to_numpy()), rtol=1e-6, atol=1e-9)
    assert isinstance(algorithm.complexity(est), int) and algorithm.complexity(est) >= 1
    # SRBench tunes over hyper_params with scikit-learn's search.
    search = GridSearchCV(clone(est), algorithm.hyper_params, cv=2).fit(X.to_numpy(), y.to_numpy())
    assert np.isfinite(search.best_score_)


def test_an_alarm_during_the_fit_keeps_the_best_model_so_far():
    class TimeOut(Exception):
        pass

    def alarm(signum, frame):
        raise TimeOut()

    X, y = rows(400)
    from gep_study import GEPRegressor

    est = GEPRegressor(runs=4, generations=500000, stop_when_exact=False, random_state=2, n_jobs=2)
    previous = signal.signal(signal.SIGALRM, alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 1.0)
        with pytest.raises(TimeOut):
            est.fit(X, y)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert est.stopped_ == "signal"
    assert est.score(X, y) > 0.9
    assert np.isfinite(est.predict(X)).all()
