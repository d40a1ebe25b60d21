#!/usr/bin/python3
"""Runs gep-study on every benchmark problem and writes its row of the results table.

    bench/problems/run.py build/gep-study [--seeds 30] [--preset regression] > bench/problems/gep.csv
    bench/problems/run.py build/gep-study --seeds 3 --preset regression \
        --equal-cpu bench/peers/deap-3-seeds.csv bench/problems/preset-3-seeds.csv > equal-cpu.csv

For each problem of problems/benchmarks: one batch of `--seeds` seeds (1, 2, ...), each an
experiment of the problem's runs, on one thread; with --preset, the preset's settings on the
problem's training and test files, function set and threshold instead of its configuration.
Then over all runs (summary.py): the success rate (a run succeeds when its best individual is
within the problem's threshold, fitness.absolute_error, of every test case) and the rate of test
R² of at least 0.999, each with its 95 % Wilson interval, the median test R² (a run whose best
cannot be evaluated on some test case ranks lowest), the median size of the best models (nodes
of the genes' trees and of their links) and the CPU seconds per run (of the whole process, user
and system).

With --equal-cpu PEER TABLE, each problem runs for the generations that give it the peer's CPU
per run: the generations of TABLE's budget (a table this script wrote with the same settings)
times the peer's CPU per run over TABLE's, rounded, at least 1. The run is as deterministic as
any other; the table's CPU column says what it really took.
"""

import argparse
import csv
import glob
import io
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import tomllib

import summary

HERE = os.path.dirname(os.path.abspath(__file__))
PROBLEMS = os.path.join(HERE, "..", "..", "problems", "benchmarks")


def problems():
    order = lambda path: (os.path.basename(path).split("-")[0] != "nguyen", path.replace("-1.toml", "-01.toml"))
    return sorted(glob.glob(os.path.join(PROBLEMS, "*.toml")), key=order)


def outcomes(config, rows, cpu_seconds, genes):
    """(success, test R², size, CPU seconds, evaluations) of each run; the size counts the linking
    nodes too, the evaluations every evaluation of a model on the training cases, fitting's too."""
    threshold = config["fitness"].get("absolute_error", 0.01)
    each = cpu_seconds / len(rows)
    return [(row["test_max_error"] != "" and float(row["test_max_error"]) <= threshold,
             float(row["test_r2"]) if row["test_r2"] != "" else None,
             int(row["size"]) + genes - 1 if row["size"] != "" else 0, each,
             int(row["evaluations"]) if row.get("evaluations") else None) for row in rows]


def equal_cpu_generations(peer_table, own_table):
    """By problem: the generations that take the peer's CPU per run, scaled from our own table's."""
    def read(path):
        with open(path, encoding="utf-8") as file:
            return {row["problem"]: row for row in csv.DictReader(file)}
    peer, own = read(peer_table), read(own_table)
    generations = {}
    for name, row in own.items():
        if name not in peer:
            continue
        budget = int(row["budget"].split(" x ")[1])
        ratio = float(peer[name]["cpu_seconds_per_run"]) / float(row["cpu_seconds_per_run"])
        generations[name] = max(1, round(budget * ratio))
    return generations


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the gep-study program")
    parser.add_argument("--seeds", type=int, default=30)
    parser.add_argument("--preset", help="run the preset on each problem's data, function set and threshold instead "
                                         "of its configuration")
    parser.add_argument("--problem", action="append", help="only these problems (names)")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                        help="a setting on top of the problem's (repeatable)")
    parser.add_argument("--equal-cpu", nargs=2, metavar=("PEER", "TABLE"),
                        help="give each problem the generations that take PEER's CPU per run, from TABLE's")
    arguments = parser.parse_args()
    generations_for = equal_cpu_generations(*arguments.equal_cpu) if arguments.equal_cpu else {}
    writer = csv.DictWriter(sys.stdout, summary.COLUMNS, lineterminator="\n")
    writer.writeheader()
    for path in problems():
        name = os.path.basename(path)[: -len(".toml")]
        if arguments.problem and name not in arguments.problem:
            continue
        with open(path, "rb") as file:
            config = tomllib.load(file)
        settings = ["--config", path]
        if arguments.preset:
            folder = os.path.dirname(path)
            fitness = config["fitness"]
            settings = ["--preset", arguments.preset,
                        "--set", "fitness.cases=" + os.path.join(folder, fitness["cases"]),
                        "--set", "fitness.test_cases=" + os.path.join(folder, fitness["test_cases"]),
                        "--set", "fitness.absolute_error=" + str(fitness.get("absolute_error", 0.01)),
                        "--set", "chromosome.functions=" + config["chromosome"]["functions"]]
        if arguments.equal_cpu:
            settings += ["--set", f"experiment.generations={generations_for[name]}"]
        for setting in arguments.set:
            settings += ["--set", setting]
        with tempfile.TemporaryDirectory() as folder:
            runs_csv = os.path.join(folder, "runs.csv")
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            json_file = os.path.join(folder, "batch.json")
            subprocess.run([arguments.program, "batch", *settings, "--seeds", f"1..{arguments.seeds}",
                            "--jobs", "1", "--runs-csv", runs_csv, "--json", json_file], check=True,
                           stdout=subprocess.DEVNULL)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            with open(runs_csv, encoding="utf-8") as file:
                rows = list(csv.DictReader(file))
            with open(json_file, encoding="utf-8") as file:
                effective = tomllib.loads(json.load(file)["config"])
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        experiment = effective["experiment"]
        method = "gep-study" + (f" --preset {arguments.preset}" if arguments.preset else "")
        writer.writerow(summary.row(name, method, outcomes(config, rows, cpu, effective["chromosome"]["genes"]),
                                    f"{experiment['population']} x {experiment['generations']}"))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
