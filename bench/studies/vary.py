#!/usr/bin/python3
"""Varies one of GEPRegressor's parameters on the project's training problems.

    PYTHONPATH=build/python /usr/bin/python3 bench/studies/vary.py model_selection "'fitness';'accuracy';'best';'bic'" > model-selection.csv
    PYTHONPATH=build/python /usr/bin/python3 bench/studies/vary.py functions "('add','sub','mul','div');..." > function-set.csv
    PYTHONPATH=build/python /usr/bin/python3 bench/studies/vary.py --summary model-selection.csv

On the training problems of training.py (their training files split 70/30), for every seed
1..--seeds, GEPRegressor() with its defaults but PARAMETER fits the 70 % with each of VALUES
(Python literals separated by semicolons); the same seed draws the same first population
whatever the value. A row per problem, seed and value: the held-back R², the reported formula's
nodes (complexity_), its length, whether it is the target's function by SRBench's rule (where the
function is known), the evaluations and the processor seconds of the fit, and the formula.
"""

import argparse
import ast
import csv
import sys
import time

from gep_study import GEPRegressor

from training import FUNCTIONS, splits, symbolic_solution


def summary(path):
    import pandas as pd

    table = pd.read_csv(path)
    table["symbolic"] = pd.to_numeric(table["symbolic"], errors="coerce")
    # A held-back R² below 0 counts as 0 in the mean: a model that explodes off its training rows
    # explains nothing of them.
    table["clipped_r2"] = table["heldback_r2"].clip(lower=0)
    print(table.groupby("value", sort=False).agg(
        median_r2=("heldback_r2", "median"), mean_clipped_r2=("clipped_r2", "mean"),
        r2_above_0999=("heldback_r2", lambda r: (r > 0.999).mean()), symbolic=("symbolic", "mean"),
        median_complexity=("complexity", "median"), median_seconds=("seconds", "median")).to_string())
    print()
    print(table.pivot_table(index="problem", columns="value", values="heldback_r2", aggfunc="median", sort=False).to_string())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("parameter", nargs="?")
    parser.add_argument("values", nargs="?")
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--summary")
    arguments = parser.parse_args()
    if arguments.summary:
        summary(arguments.summary)
        return
    values = [ast.literal_eval(text) for text in arguments.values.split(";")]
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["problem", "seed", "value", "heldback_r2", "complexity", "formula_length", "symbolic", "evaluations",
                  "seconds", "formula"])
    for name, names, target, fit, held in splits():
        for seed in range(1, arguments.seeds + 1):
            for value in values:
                started = time.process_time()
                model = GEPRegressor(random_state=seed, n_jobs=-1, **{arguments.parameter: value})
                model.fit(fit[names], fit[target])
                seconds = time.process_time() - started
                r2 = model.score(held[names], held[target])
                truth = FUNCTIONS[name]
                symbolic = "" if truth is None else symbolic_solution(model.model_, truth, names)
                out.writerow([name, seed, repr(value), f"{r2:.6g}", model.complexity_, len(model.model_), symbolic,
                              model.n_evaluations_, f"{seconds:.2f}", model.model_])
                sys.stdout.flush()


if __name__ == "__main__":
    main()
