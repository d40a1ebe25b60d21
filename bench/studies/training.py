"""The training problems the studies of GEPRegressor's defaults read, and how they split them.

Only training data: each benchmark problem's training file (problems/benchmarks/NAME.train.csv,
never its test file, and no Feynman problem) is split once, 70 % to fit and 30 % held back, its
rows shuffled by Python's `random` seeded "model selection NAME".
"""

import os
import random
import sys

import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
PROBLEMS = os.path.join(HERE, "..", "..", "problems")
sys.path.insert(0, os.path.join(HERE, "..", "srbench"))
from run import symbolic_solution  # noqa: E402,F401  SRBench's rule, as the Feynman table decides it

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


def splits(names=None):
    """(name, column names, target column, rows to fit, rows held back) of each problem."""
    for name in names or FUNCTIONS:
        data = pd.read_csv(os.path.join(PROBLEMS, "benchmarks", name + ".train.csv"), float_precision="round_trip")
        order = list(range(len(data)))
        random.Random("model selection " + name).shuffle(order)
        cut = int(round(0.7 * len(order)))
        yield name, list(data.columns[:-1]), data.columns[-1], data.iloc[order[:cut]], data.iloc[order[cut:]]
