#!/usr/bin/python3
"""Chooses GEPRegressor's default model selection on the project's training problems.

    PYTHONPATH=build/python /usr/bin/python3 bench/studies/model_selection.py [--seeds 5] > bench/studies/model-selection.csv

Only training data are read: each problem's training file (problems/benchmarks/NAME.train.csv,
never its test file, and no Feynman problem) is split once, 70 % to fit and 30 % held back (rows
shuffled by Python's `random` seeded "model selection NAME"), and the problems for the method's
variants (problems/*.csv) are split the same way. For every seed 1..--seeds, GEPRegressor() with
its defaults fits the 70 % with each rule of model_selection; the same seed runs the same
search whatever the rule, so the rules choose from the same front. A row per problem, seed and
rule: the held-back R², the complexity, the formula's length and whether the formula is the
target's function (SymPy: the difference, or the ratio, a constant after rounding to 3 digits,
as SRBench decides a symbolic solution, where the problem's function is known).
"""

import argparse
import csv
import os
import random
import sys
import time

import numpy as np
import pandas as pd
import sympy

from gep_study import GEPRegressor

HERE = os.path.dirname(os.path.abspath(__file__))
PROBLEMS = os.path.join(HERE, "..", "..", "problems")

# The training problems and their functions in the columns' names (None: not known).
FUNCTIONS = {
    "nguyen-1": "x**3 + x**2 + x",
    "nguyen-2": "x**4 + x**3 + x**2 + x",
    "nguyen-3": "x**5 + x**4 + x**3 + x**2 + x",
    "nguyen-4": "x**6 + x**5 + x**4 + x**3 + x**2 + x",
    "nguyen-5": "sin(x**2)*cos(x) - 1",
    "nguyen-6": "sin(x) + sin(x + x**2)",
    "nguyen-7": "log(x + 1) + log(x**2 + 1)",
    "nguyen-8": "sqrt(x)",
    "koza-3": "x**6 - 2*x**4 + x**2",
    "keijzer-4": "x**3*exp(-x)*cos(x)*sin(x)*(sin(x)**2*cos(x) - 1)",
    "constant-quadratic": "3.14159*x**2 + 1.7",
    "constant-cubic": "2.5*x**3 - 0.7*x",
    "constant-plane": "1.5*x*y - 2.3*y + 0.8",
    "diabetes": None,
}
RULES = ["fitness", "accuracy", "best", "bic"]


def rounded(expression):
    return expression.xreplace({n: sympy.Float(float(f"{float(n):.3g}")) for n in expression.atoms(sympy.Float)})


def symbolic_solution(formula, truth, names):
    """SRBench's rule: model - truth or model / truth is a constant once floats are rounded."""
    if truth is None:
        return ""
    symbols = {name: sympy.Symbol(name) for name in names}
    try:
        model = rounded(sympy.sympify(formula, locals=symbols))
        true = sympy.sympify(truth, locals=symbols)
        difference = rounded(sympy.simplify(model - true))
        ratio = rounded(sympy.simplify(model / true))
        return int(difference.is_constant() or ratio.is_constant() or difference.free_symbols == set()
                   or ratio.free_symbols == set())
    except Exception:
        return 0


def problems():
    for name in FUNCTIONS:
        yield name, pd.read_csv(os.path.join(PROBLEMS, "benchmarks", name + ".train.csv"), float_precision="round_trip")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=5)
    arguments = parser.parse_args()
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["problem", "seed", "rule", "heldback_r2", "complexity", "formula_length", "symbolic", "seconds", "formula"])
    for name, data in problems():
        target = data.columns[-1]
        names = list(data.columns[:-1])
        order = list(range(len(data)))
        random.Random("model selection " + name).shuffle(order)
        cut = int(round(0.7 * len(order)))
        fit, held = data.iloc[order[:cut]], data.iloc[order[cut:]]
        for seed in range(1, arguments.seeds + 1):
            for rule in RULES:
                started = time.process_time()
                model = GEPRegressor(random_state=seed, model_selection=rule, n_jobs=-1)
                model.fit(fit[names], fit[target])
                seconds = time.process_time() - started
                r2 = model.score(held[names], held[target])
                out.writerow([name, seed, rule, f"{r2:.6g}", model.complexity_, len(model.model_),
                              symbolic_solution(model.model_, FUNCTIONS[name], names), f"{seconds:.2f}", model.model_])
                sys.stdout.flush()


if __name__ == "__main__":
    main()
