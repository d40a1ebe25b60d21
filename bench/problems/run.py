#!/usr/bin/python3
"""Runs gep-study on every benchmark problem and writes its row of the results table.

    bench/problems/run.py build/gep-study [--seeds 30] > bench/problems/gep.csv

For each problem of problems/benchmarks: one batch of `--seeds` seeds (1, 2, ...), each an
experiment of the problem's runs, on one thread; then over all runs the success rate (a run
succeeds when its best individual is within the problem's threshold, fitness.absolute_error,
of every test case), the median test R² (a run whose best cannot be evaluated on some test case
ranks lowest) and the CPU seconds per run (of the whole process, user and system).
"""

import argparse
import csv
import glob
import io
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
PROBLEMS = os.path.join(HERE, "..", "..", "problems", "benchmarks")


def problems():
    order = lambda path: (os.path.basename(path).split("-")[0] != "nguyen", path.replace("-1.toml", "-01.toml"))
    return sorted(glob.glob(os.path.join(PROBLEMS, "*.toml")), key=order)


def median_lowest_first(values):
    """The median where None (no value) ranks below every number; None when the middle is None."""
    ranked = sorted(values, key=lambda v: (v is not None, v if v is not None else 0.0))
    n = len(ranked)
    middle = ranked[(n - 1) // 2 : n // 2 + 1]
    if any(v is None for v in middle):
        return None
    return sum(middle) / len(middle)


def summarize(name, config, rows, cpu_seconds):
    threshold = config["fitness"].get("absolute_error", 0.01)
    successes = sum(1 for row in rows if row["test_max_error"] != "" and float(row["test_max_error"]) <= threshold)
    r2 = [float(row["test_r2"]) if row["test_r2"] != "" else None for row in rows]
    median = median_lowest_first(r2)
    return {
        "problem": name,
        "method": "gep-study",
        "runs": len(rows),
        "success_rate": f"{100.0 * successes / len(rows):.1f}",
        "median_test_r2": "" if median is None else f"{median:.4f}",
        "cpu_seconds_per_run": f"{cpu_seconds / len(rows):.4f}",
        "budget": f"{config['experiment']['population']} x {config['experiment']['generations']}",
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the gep-study program")
    parser.add_argument("--seeds", type=int, default=30)
    arguments = parser.parse_args()
    writer = csv.DictWriter(sys.stdout, ["problem", "method", "runs", "success_rate", "median_test_r2",
                                         "cpu_seconds_per_run", "budget"], lineterminator="\n")
    writer.writeheader()
    for path in problems():
        name = os.path.basename(path)[: -len(".toml")]
        with open(path, "rb") as file:
            config = tomllib.load(file)
        with tempfile.TemporaryDirectory() as folder:
            runs_csv = os.path.join(folder, "runs.csv")
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            subprocess.run([arguments.program, "batch", "--config", path, "--seeds", f"1..{arguments.seeds}",
                            "--jobs", "1", "--runs-csv", runs_csv], check=True, stdout=subprocess.DEVNULL)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            with open(runs_csv, encoding="utf-8") as file:
                rows = list(csv.DictReader(file))
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        writer.writerow(summarize(name, config, rows, cpu))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
