#!/usr/bin/python3
"""SRBench's ground-truth protocol on the Feynman equations, for GEPRegressor.

    PYTHONPATH=build/python /usr/bin/python3 bench/srbench/run.py --noise 0,0.01 --jobs 15 > feynman.csv
    PYTHONPATH=build/python /usr/bin/python3 bench/srbench/run.py --summary feynman.csv

feynman.csv holds the 120 equations of the Feynman Symbolic Regression Database (the 100 of its
main table and the 20 bonus ones): each formula in SymPy's syntax and the range each variable is
drawn from, as the database publishes them. For each problem, noise level and seed, the data are
drawn here: rows uniform in the ranges (NumPy's default generator, seeded by the SHA-256 of
"NAME SEED"), split 75/25 into training and test rows (1,000 training rows by default), and,
as SRBench adds it, Gaussian noise of standard deviation NOISE x the root mean square of the
training targets added to the training targets only. GEPRegressor() with its defaults and
random_state SEED fits the training rows on one thread (the budget is its defaults': the
evaluations each fit made are recorded). A fit is an accuracy solution when its test R² exceeds
0.999, and a symbolic solution by SRBench's rule: the true formula minus the model, or the model
over the true formula, simplified by SymPy, is a constant once every float in it is rounded to
3 decimal places (the true formula's constants, such as pi, as floats).

With --sample K, K problems drawn at random (Python's random seeded by --sample-seed) in place of
all. This table is an evaluation: nothing in GEPRegressor was tuned on it.
"""

import argparse
import csv
import hashlib
import multiprocessing
import os
import random
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS = ["problem", "noise", "seed", "test_r2", "accuracy_solution", "symbolic_solution", "complexity",
           "sympy_complexity", "evaluations", "cpu_seconds", "model"]


def problems():
    with open(os.path.join(HERE, "feynman.csv"), newline="") as file:
        for row in csv.DictReader(file):
            variables = [(name, float(low), float(high)) for name, low, high in
                         (entry.split(":") for entry in row["variables"].split())]
            yield row["name"], row["formula"], variables


class TimedOut(Exception):
    pass


def on_alarm(signum, frame):
    raise TimedOut()


def rounded(expression):
    import sympy

    return expression.xreplace({f: sympy.Float(round(float(f), 3)) for f in expression.atoms(sympy.Float)})


def symbolic_solution(model, truth, names, seconds=120):
    """SRBench's rule, within `seconds` of SymPy's time (a check that takes longer fails)."""
    import sympy

    symbols = {name: sympy.Symbol(name) for name in names}
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(seconds)
    try:
        found = sympy.sympify(model, locals=symbols)
        true = sympy.sympify(truth, locals=symbols).evalf()
        difference = rounded(sympy.simplify(true - found))
        if difference == 0 or difference.is_constant():
            return 1
        ratio = rounded(sympy.simplify(found / true))
        return int(ratio != 0 and ratio.is_constant())
    except Exception:
        return 0
    finally:
        signal.alarm(0)


def data(name, formula, variables, seed, rows, noise):
    import numpy as np
    import pandas as pd
    import sympy

    generator = np.random.default_rng(int.from_bytes(hashlib.sha256(f"{name} {seed}".encode()).digest()[:8], "little"))
    count = int(round(rows / 0.75))
    columns = {v: generator.uniform(low, high, count) for v, low, high in variables}
    symbols = [sympy.Symbol(v) for v, _, _ in variables]
    function = sympy.lambdify(symbols, sympy.sympify(formula, locals={str(s): s for s in symbols}), "numpy")
    X = pd.DataFrame(columns)
    y = np.asarray(function(*[columns[v] for v, _, _ in variables]), dtype=np.float64) * np.ones(count)
    order = generator.permutation(count)
    train, test = order[:rows], order[rows:]
    y_train = y[train].copy()
    if noise > 0:
        y_train += generator.normal(0, noise * np.sqrt(np.mean(np.square(y_train))), size=rows)
    return X.iloc[train], y_train, X.iloc[test], y[test]


def fit(task):
    name, formula, variables, noise, seed, rows = task
    from gep_study import GEPRegressor

    X, y, X_test, y_test = data(name, formula, variables, seed, rows, noise)
    started = time.process_time()
    model = GEPRegressor(random_state=seed, n_jobs=1).fit(X, y)
    seconds = time.process_time() - started
    r2 = model.score(X_test, y_test)
    names = [v for v, _, _ in variables]
    return [name, noise, seed, f"{r2:.9g}", int(r2 > 0.999), symbolic_solution(model.model_, formula, names),
            model.complexity_, model.sympy_complexity(), model.n_evaluations_, f"{seconds:.2f}", model.model_]


def summary(path):
    import pandas as pd

    table = pd.read_csv(path)
    grouped = table.groupby("noise")
    print(grouped.agg(problems=("problem", "nunique"), fits=("problem", "size"),
                      accuracy_solution=("accuracy_solution", "mean"), symbolic_solution=("symbolic_solution", "mean"),
                      median_test_r2=("test_r2", "median"), median_complexity=("complexity", "median"),
                      median_cpu_seconds=("cpu_seconds", "median"), median_evaluations=("evaluations", "median")).to_string())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--noise", default="0,0.01")
    parser.add_argument("--seeds", type=int, default=1)
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--sample", type=int)
    parser.add_argument("--sample-seed", type=int, default=1)
    parser.add_argument("--problems", help="names, separated by commas")
    parser.add_argument("--summary", help="a table this script wrote: its accuracy and symbolic solution rates")
    arguments = parser.parse_args()
    if arguments.summary:
        summary(arguments.summary)
        return
    chosen = list(problems())
    if arguments.problems:
        wanted = arguments.problems.split(",")
        chosen = [p for p in chosen if p[0] in wanted]
    if arguments.sample:
        chosen = random.Random(arguments.sample_seed).sample(chosen, arguments.sample)
    tasks = [(name, formula, variables, float(noise), seed, arguments.rows)
             for name, formula, variables in chosen for noise in arguments.noise.split(",")
             for seed in range(1, arguments.seeds + 1)]
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(COLUMNS)
    with multiprocessing.Pool(arguments.jobs) as pool:
        for row in pool.imap(fit, tasks):
            out.writerow(row)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
