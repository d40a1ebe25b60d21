#!/usr/bin/python3
"""Measures GEPRegressor on training problems of many variables, with settings varied.

    PYTHONPATH=build/python /usr/bin/python3 bench/studies/many_variables.py > many-variables.csv

The project's benchmark problems are nearly all of one variable, so they cannot say what a fit
of four to six variables needs. These problems are made up here (none is an equation of the
Feynman database, which stays an evaluation): products, quotients and sums of variables drawn
uniformly from [1, 5], 1,000 rows to fit and 300 held back, NumPy's generator seeded by the
problem's index. For each problem, seed 1..--seeds and variant (a dict of GEPRegressor's
parameters on top of its defaults), a row: the held-back R², whether it exceeds 0.999, the
formula's nodes, the evaluations and the processor seconds of the fit.
"""

import argparse
import ast
import csv
import sys
import time

import numpy as np
import pandas as pd

from gep_study import GEPRegressor

PROBLEMS = [
    ("product-4", 4, lambda v: v[0] * v[1] * v[2] / v[3]),
    ("quotient-5", 5, lambda v: v[0] * v[1] / (v[2] * v[3] * v[4])),
    ("sum-product-4", 4, lambda v: (v[0] + v[1]) * v[2] / v[3]),
    ("two-terms-5", 5, lambda v: v[0] * v[1] + v[2] * v[3] * v[4]),
    ("ratio-sum-4", 4, lambda v: v[0] * v[3] / (v[1] + v[2])),
    ("product-6", 6, lambda v: v[0] * v[1] * v[2] * v[3] / (v[4] * v[5])),
]
VARIANTS = "{};{'genes': 4};{'head': 12};{'generations': 100}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seeds", type=int, default=3)
    parser.add_argument("--variants", default=VARIANTS)
    arguments = parser.parse_args()
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["problem", "seed", "variant", "heldback_r2", "solved", "complexity", "evaluations", "seconds", "formula"])
    for index, (name, count, function) in enumerate(PROBLEMS):
        generator = np.random.default_rng(index)
        X = pd.DataFrame(generator.uniform(1, 5, size=(1300, count)), columns=[f"x{k + 1}" for k in range(count)])
        y = function([X[c].to_numpy() for c in X.columns])
        fit, held = slice(0, 1000), slice(1000, 1300)
        for seed in range(1, arguments.seeds + 1):
            for text in arguments.variants.split(";"):
                variant = ast.literal_eval(text)
                started = time.process_time()
                model = GEPRegressor(random_state=seed, n_jobs=-1, **variant).fit(X.iloc[fit], y[fit])
                seconds = time.process_time() - started
                r2 = model.score(X.iloc[held], y[held])
                out.writerow([name, seed, text, f"{r2:.6g}", int(r2 > 0.999), model.complexity_, model.n_evaluations_,
                              f"{seconds:.2f}", model.model_])
                sys.stdout.flush()


if __name__ == "__main__":
    main()
