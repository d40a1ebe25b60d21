#!/usr/bin/python3
"""Draws the training and test cases of the benchmark problems, once; the files are kept.

Each problem's definition, input ranges and sampling are those published (see README.md);
U[a, b, n] is n points drawn uniformly from [a, b], E[a, b, s] the points a, a + s, ..., b.
Draws come from Python's `random`, seeded once per problem with the seed below, first the
training points and then the test points, each variable of a point in column order. The
targets are computed in double precision and written to the last bit (repr).
"""

import math
import os
import random

SEED = 20261214


def uniform(rng, ranges, count):
    return [[rng.uniform(low, high) for low, high in ranges] for _ in range(count)]


def evenly(low, high, step):
    count = int(round((high - low) / step)) + 1
    return [[low + k * step] for k in range(count)]


def keijzer4(x):
    return x**3 * math.exp(-x) * math.cos(x) * math.sin(x) * (math.sin(x) ** 2 * math.cos(x) - 1)


# name, columns (inputs then target), target function, training sampler, test sampler
PROBLEMS = [
    ("nguyen-1", "x,f", lambda x: x**3 + x**2 + x, ("U", [(-1, 1)], 20), ("U", [(-1, 1)], 100)),
    ("nguyen-2", "x,f", lambda x: x**4 + x**3 + x**2 + x, ("U", [(-1, 1)], 20), ("U", [(-1, 1)], 100)),
    ("nguyen-3", "x,f", lambda x: x**5 + x**4 + x**3 + x**2 + x, ("U", [(-1, 1)], 20), ("U", [(-1, 1)], 100)),
    ("nguyen-4", "x,f", lambda x: x**6 + x**5 + x**4 + x**3 + x**2 + x, ("U", [(-1, 1)], 20), ("U", [(-1, 1)], 100)),
    ("nguyen-5", "x,f", lambda x: math.sin(x**2) * math.cos(x) - 1, ("U", [(-1, 1)], 20), ("U", [(-1, 1)], 100)),
    ("nguyen-6", "x,f", lambda x: math.sin(x) + math.sin(x + x**2), ("U", [(-1, 1)], 20), ("U", [(-1, 1)], 100)),
    ("nguyen-7", "x,f", lambda x: math.log(x + 1) + math.log(x**2 + 1), ("U", [(0, 2)], 20), ("U", [(0, 2)], 100)),
    ("nguyen-8", "x,f", lambda x: math.sqrt(x), ("U", [(0, 4)], 20), ("U", [(0, 4)], 100)),
    ("koza-3", "x,f", lambda x: x**6 - 2 * x**4 + x**2, ("U", [(-1, 1)], 20), ("U", [(-1, 1)], 100)),
    ("keijzer-4", "x,f", keijzer4, ("E", (0, 10, 0.05)), ("E", (0.05, 10.05, 0.05))),
    ("feynman-I.14.4", "k_spring,x,U", lambda k, x: k * x**2 / 2, ("U", [(1, 5)] * 2, 100), ("U", [(1, 5)] * 2, 100)),
    ("feynman-II.38.3", "Y,A,x,d,F", lambda Y, A, x, d: Y * A * x / d, ("U", [(1, 5)] * 4, 100),
     ("U", [(1, 5)] * 4, 100)),
    # Four that need numerical constants.
    ("constant-quadratic", "x,f", lambda x: 3.14159 * x**2 + 1.7, ("U", [(-2, 2)], 20), ("U", [(-2, 2)], 100)),
    ("constant-cubic", "x,f", lambda x: 2.5 * x**3 - 0.7 * x, ("U", [(-1, 1)], 20), ("U", [(-1, 1)], 100)),
    ("feynman-I.6.2a", "theta,f", lambda t: math.exp(-t**2 / 2) / math.sqrt(2 * math.pi), ("U", [(1, 3)], 100),
     ("U", [(1, 3)], 100)),
    ("constant-plane", "x,y,f", lambda x, y: 1.5 * x * y - 2.3 * y + 0.8, ("U", [(-2, 2)] * 2, 50),
     ("U", [(-2, 2)] * 2, 100)),
]


def points(rng, sampler):
    if sampler[0] == "U":
        return uniform(rng, sampler[1], sampler[2])
    return evenly(*sampler[1])


def diabetes(folder):
    """scikit-learn's diabetes data (442 patients, ten measurements, as Debian's python3-sklearn
    ships it, scaled), shuffled with the problem's seed: the first 295 rows train, the rest test."""
    from sklearn.datasets import load_diabetes

    data = load_diabetes()
    rows = [list(map(float, x)) + [float(y)] for x, y in zip(data.data, data.target)]
    random.Random(f"{SEED} diabetes").shuffle(rows)
    header = ",".join(list(data.feature_names) + ["progression"])
    for part, chosen in (("train", rows[:295]), ("test", rows[295:])):
        with open(os.path.join(folder, f"diabetes.{part}.csv"), "w", encoding="ascii") as file:
            file.write(header + "\n")
            for row in chosen:
                file.write(",".join(repr(v) for v in row) + "\n")


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    diabetes(folder)
    for name, header, target, training, test in PROBLEMS:
        rng = random.Random(f"{SEED} {name}")
        for part, sampler in (("train", training), ("test", test)):
            rows = points(rng, sampler)
            with open(os.path.join(folder, f"{name}.{part}.csv"), "w", encoding="ascii") as file:
                file.write(header + "\n")
                for row in rows:
                    file.write(",".join(repr(float(v)) for v in row + [target(*row)]) + "\n")


if __name__ == "__main__":
    main()
