#!/usr/bin/python3
"""Runs DEAP's genetic programming on the benchmark problems with gep-study's budget.

    bench/peers/deap_gp.py [--seeds 30] [--settings example|textbook] > bench/peers/deap.csv
    bench/peers/deap_gp.py --seeds 1 --runs 5 --evaluations bench/problems/preset-3-seeds.csv > deap.csv

The same problems (problems/benchmarks/*.toml), the same data files (training cases for the
fitness, test cases for the table), the same function set (by its symbols), the same budget per
run (population × generations: DEAP's eaSimple evaluates its first population and then
generations − 1 more, as gep-study's generations 0 … generations − 1) and the same number of
runs (seeds × runs per seed), and the same success rule (the run's best within the problem's
threshold, fitness.absolute_error, of every test case). Everything else is the configuration of
DEAP's own symbolic-regression example: ramped half-and-half trees of depth 1 to 2, tournaments
of 3, one-point crossover with probability 0.5, uniform mutation (full subtrees of depth 0 to 2)
with probability 0.1, trees at most 17 deep, the RMSE on the training cases as the fitness.
DEAP's operators are protected, as is usual there (division by 0 gives 1, the logarithm takes
|x| and gives 0 at 0, exp and the power overflow to infinity), where gep-study's make an
individual invalid. Where the problem's configuration has numerical constants
(`constants.count` above 0), the primitive set has an ephemeral random constant, uniform over the
configuration's constants.low to constants.high (−10 to 10 by default), as DEAP's examples add
one. Each run is seeded with Python's random.seed("seed run"). The table's columns are those of
bench/problems/summary.py; a model's size is the nodes of its tree.

Evaluations are counted as the field counts them, and as eaSimple makes them: the first
population, then in each generation the individuals that crossover or mutation changed (an
unchanged copy keeps its fitness and costs nothing). With --evaluations TABLE a problem's run
goes on, generation by generation, until it has made TABLE's mean evaluations per run for that
problem (a table of bench/problems/run.py: gep-study's full count, fitting's evaluations
included), instead of stopping after the configuration's generations; the table's
evaluations column says what each run made (at most a generation's more). With --cpu TABLE it
goes on until the run has used TABLE's CPU seconds per run for the problem (equal CPU; runs on a
loaded machine then make fewer evaluations).

--settings textbook replaces the example's settings by those of Koza's textbook runs, as the
literature's standard GP: ramped half-and-half trees of depth 2 to 6, tournaments of 7,
crossover with probability 0.9 and mutation with probability 0.1 (the same uniform mutation),
trees at most 17 deep.
"""

import argparse
import csv
import functools
import glob
import math
import random
import multiprocessing
import operator
import os
import sys
import time
import tomllib

from deap import algorithms, base, creator, gp, tools

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "problems"))
import summary  # noqa: E402

creator.create("FitnessMin", base.Fitness, weights=(-1.0,))
creator.create("Individual", gp.PrimitiveTree, fitness=creator.FitnessMin)

HERE = os.path.dirname(os.path.abspath(__file__))
PROBLEMS = os.path.join(HERE, "..", "..", "problems", "benchmarks")


def divide(x, y):
    return x / y if y != 0 else 1.0


def logarithm(x):
    return math.log(abs(x)) if x != 0 else 0.0


def exponential(x):
    try:
        return math.exp(x)
    except OverflowError:
        return math.inf


def square_root(x):
    return math.sqrt(abs(x))


# gep-study's function symbols and DEAP primitives that stand for them.
FUNCTIONS = {
    "+": (operator.add, 2, "add"),
    "-": (operator.sub, 2, "sub"),
    "*": (operator.mul, 2, "mul"),
    "/": (divide, 2, "div"),
    "S": (math.sin, 1, "sin"),
    "C": (math.cos, 1, "cos"),
    "E": (exponential, 1, "exp"),
    "L": (logarithm, 1, "log"),
    "Q": (square_root, 1, "sqrt"),
}


def read_cases(path):
    with open(path, encoding="ascii") as file:
        rows = list(csv.reader(file))
    names = rows[0][:-1]
    return names, [[float(v) for v in row] for row in rows[1:] if row]


def errors(function, cases):
    """Each case's target minus the prediction; None when the expression cannot give a number."""
    result = []
    for case in cases:
        try:
            value = function(*case[:-1])
        except (OverflowError, ValueError, ZeroDivisionError):
            return None
        if not math.isfinite(value):
            return None
        result.append(case[-1] - value)
    return result


def rmse(function, cases):
    residuals = errors(function, cases)
    if residuals is None:
        return math.inf
    try:
        value = math.sqrt(sum(r * r for r in residuals) / len(residuals))
    except OverflowError:
        return math.inf
    return value if math.isfinite(value) else math.inf


# What each setting of the runner gives: initial depths, tournament size, crossover and mutation
# probabilities.
SETTINGS = {"example": ((1, 2), 3, 0.5, 0.1), "textbook": ((2, 6), 7, 0.9, 0.1)}


def toolbox_for(config, names, training, settings="example"):
    (low, high), tournament, _, _ = SETTINGS[settings]
    pset = gp.PrimitiveSet("MAIN", len(names))
    pset.renameArguments(**{f"ARG{k}": name for k, name in enumerate(names)})
    for symbol in config["chromosome"].get("functions", "+-*/"):
        function, arity, name = FUNCTIONS[symbol]
        pset.addPrimitive(function, arity, name=name)
    constants = config.get("constants", {})
    if constants.get("count", 0) > 0:
        # DEAP keeps one class per ephemeral constant's name, whatever the primitive set.
        name = "erc_" + "".join(c if c.isalnum() else "_" for c in config["fitness"]["cases"])
        pset.addEphemeralConstant(name, functools.partial(random.uniform, constants.get("low", -10.0),
                                                          constants.get("high", 10.0)))
    toolbox = base.Toolbox()
    toolbox.register("expr", gp.genHalfAndHalf, pset=pset, min_=low, max_=high)
    toolbox.register("individual", tools.initIterate, creator.Individual, toolbox.expr)
    toolbox.register("population", tools.initRepeat, list, toolbox.individual)
    toolbox.register("compile", gp.compile, pset=pset)
    toolbox.register("evaluate", lambda individual: (rmse(toolbox.compile(expr=individual), training),))
    toolbox.register("select", tools.selTournament, tournsize=tournament)
    toolbox.register("mate", gp.cxOnePoint)
    toolbox.register("expr_mut", gp.genFull, min_=0, max_=2)
    toolbox.register("mutate", gp.mutUniform, expr=toolbox.expr_mut, pset=pset)
    limit = gp.staticLimit(key=operator.attrgetter("height"), max_value=17)
    toolbox.decorate("mate", limit)
    toolbox.decorate("mutate", limit)
    return toolbox


def problem_of(path):
    with open(path, "rb") as file:
        config = tomllib.load(file)
    folder = os.path.dirname(path)
    names, training = read_cases(os.path.join(folder, config["fitness"]["cases"]))
    _, test = read_cases(os.path.join(folder, config["fitness"]["test_cases"]))
    return config, names, training, test


_TOOLBOXES = {}


def evolve(toolbox, population, cxpb, mutpb, generations, budget, hall, seconds=None):
    """eaSimple's loop: selection, varAnd, the changed individuals evaluated; for `generations`
    more generations, or with a budget until the evaluations reach it, or with `seconds` until the
    process has used that much CPU time since the run began. Returns the evaluations."""
    started = time.process_time()
    def evaluate(individuals):
        invalid = [individual for individual in individuals if not individual.fitness.valid]
        for individual, fitness in zip(invalid, map(toolbox.evaluate, invalid)):
            individual.fitness.values = fitness
        return len(invalid)

    evaluations = evaluate(population)
    hall.update(population)
    generation = 0
    while ((time.process_time() - started < seconds) if seconds else
           (evaluations < budget) if budget else (generation < generations)):
        offspring = algorithms.varAnd(toolbox.select(population, len(population)), toolbox, cxpb, mutpb)
        evaluations += evaluate(offspring)
        hall.update(offspring)
        population[:] = offspring
        generation += 1
    return evaluations


def one_run(task):
    """One run of a problem: whether it succeeded, its test R² (None: none), its size, CPU seconds
    and evaluations."""
    path, seed, run, settings, budget, seconds = task
    config, names, training, test = problem_of(path)
    if (path, settings) not in _TOOLBOXES:
        _TOOLBOXES[(path, settings)] = toolbox_for(config, names, training, settings)
    toolbox = _TOOLBOXES[(path, settings)]
    _, _, cxpb, mutpb = SETTINGS[settings]
    random.seed(f"{seed} {run}")
    started = time.process_time()
    hall = tools.HallOfFame(1)
    evaluations = evolve(toolbox, toolbox.population(n=config["experiment"]["population"]), cxpb, mutpb,
                         config["experiment"]["generations"] - 1, budget, hall, seconds)
    cpu = time.process_time() - started
    residuals = errors(toolbox.compile(expr=hall[0]), test)
    size = len(hall[0])
    if residuals is None:
        return False, None, size, cpu, evaluations
    threshold = config["fitness"].get("absolute_error", 0.01)
    mean = sum(case[-1] for case in test) / len(test)
    total = sum((case[-1] - mean) ** 2 for case in test)
    return all(abs(r) <= threshold for r in residuals), (1 - sum(r * r for r in residuals) / total
                                                          if total > 0 else None), size, cpu, evaluations


def row_of(path, outcomes, settings, budget, seconds=None):
    config = problem_of(path)[0]
    method = "DEAP" + ("" if settings == "example" else f" ({settings})")
    size = f"{config['experiment']['population']} x " + (f"{seconds:.4f} CPU s" if seconds else
                                                          f"{budget} evaluations" if budget
                                                          else f"{config['experiment']['generations']}")
    return summary.row(os.path.basename(path)[: -len(".toml")], method, outcomes, size)


def budgets_of(table, column="evaluations_per_run"):
    """By problem: the mean evaluations (or CPU seconds) per run of a table of bench/problems/run.py."""
    with open(table, encoding="utf-8") as file:
        return {row["problem"]: float(row[column]) for row in csv.DictReader(file)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seeds", type=int, default=30)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="worker processes")
    parser.add_argument("--problem", action="append", help="only these problems (names), for a quick look")
    parser.add_argument("--config", action="append",
                        help="a problem's file from anywhere, instead of problems/benchmarks (repeatable)")
    parser.add_argument("--settings", choices=sorted(SETTINGS), default="example",
                        help="DEAP's symbolic-regression example (the default) or Koza's textbook settings")
    parser.add_argument("--evaluations", metavar="TABLE",
                        help="give each problem TABLE's mean evaluations per run instead of its generations")
    parser.add_argument("--runs", type=int, help="runs per seed (the problem's runs by default)")
    parser.add_argument("--cpu", metavar="TABLE",
                        help="give each run of a problem TABLE's CPU seconds per run instead of its generations")
    arguments = parser.parse_args()
    budgets = {name: round(count) for name, count in budgets_of(arguments.evaluations).items()} \
        if arguments.evaluations else {}
    times = budgets_of(arguments.cpu, "cpu_seconds_per_run") if arguments.cpu else {}
    writer = csv.DictWriter(sys.stdout, summary.COLUMNS, lineterminator="\n")
    writer.writeheader()
    paths = [path for path in (arguments.config or sorted(glob.glob(os.path.join(PROBLEMS, "*.toml"))))
             if not arguments.problem or os.path.basename(path)[: -len(".toml")] in arguments.problem]
    # Every run of every problem in one pool, so that no worker waits for a problem to end; the
    # rows in the order of the problems.
    chosen = [path for path in paths
              if not (arguments.evaluations and os.path.basename(path)[: -len(".toml")] not in budgets)
              and not (arguments.cpu and os.path.basename(path)[: -len(".toml")] not in times)]
    tasks = []
    for path in chosen:
        name = os.path.basename(path)[: -len(".toml")]
        runs = arguments.runs or problem_of(path)[0]["experiment"].get("runs", 100)
        tasks += [(path, seed, run, arguments.settings, budgets.get(name), times.get(name))
                  for seed in range(1, arguments.seeds + 1) for run in range(runs)]
    with multiprocessing.Pool(arguments.jobs) as pool:
        outcomes = pool.map(one_run, tasks, chunksize=1)
    for path in chosen:
        name = os.path.basename(path)[: -len(".toml")]
        mine = [outcome for task, outcome in zip(tasks, outcomes) if task[0] == path]
        writer.writerow(row_of(path, mine, arguments.settings, budgets.get(name), times.get(name)))


if __name__ == "__main__":
    main()
