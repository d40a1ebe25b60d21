"""What the results table gives for each problem and method, from each run's outcome.

A run is (success, test R², size, CPU seconds, evaluations): success when its best individual is
within the problem's threshold of every test case, R² None when the best cannot be evaluated on
some test case (it then ranks lowest), size the nodes of the model, evaluations every evaluation
of a model on the training cases the run made (None where it was not counted). Rates come with
their 95 % Wilson score intervals; the evaluations column is their mean per run.
"""

import math

COLUMNS = ["problem", "method", "runs", "success_rate", "success_interval", "r2_success_rate", "r2_success_interval",
           "median_test_r2", "median_size", "cpu_seconds_per_run", "evaluations_per_run", "budget"]


def median_lowest_first(values):
    """The median where None (no value) ranks below every number; None when the middle is None."""
    ranked = sorted(values, key=lambda v: (v is not None, v if v is not None else 0.0))
    n = len(ranked)
    middle = ranked[(n - 1) // 2 : n // 2 + 1]
    if any(v is None for v in middle):
        return None
    return sum(middle) / len(middle)


def wilson(successes, runs, z=1.959963984540054):
    """The 95 % Wilson score interval of a rate, in percent, as "low-high"."""
    p = successes / runs
    centre = (p + z * z / (2 * runs)) / (1 + z * z / runs)
    half = z * math.sqrt(p * (1 - p) / runs + z * z / (4 * runs * runs)) / (1 + z * z / runs)
    return f"{100 * max(0.0, centre - half):.1f}-{100 * min(1.0, centre + half):.1f}"


def row(problem, method, outcomes, budget):
    outcomes = [tuple(outcome) + (None,) * (5 - len(outcome)) for outcome in outcomes]
    runs = len(outcomes)
    successes = sum(1 for success, *_ in outcomes if success)
    solved = sum(1 for _, r2, *_ in outcomes if r2 is not None and r2 >= 0.999)
    median = median_lowest_first([r2 for _, r2, *_ in outcomes])
    sizes = sorted(size for _, _, size, *_ in outcomes)
    counts = [evaluations for *_, evaluations in outcomes]
    return {
        "problem": problem,
        "method": method,
        "runs": runs,
        "success_rate": f"{100.0 * successes / runs:.1f}",
        "success_interval": wilson(successes, runs),
        "r2_success_rate": f"{100.0 * solved / runs:.1f}",
        "r2_success_interval": wilson(solved, runs),
        "median_test_r2": "" if median is None else f"{median:.4f}",
        "median_size": f"{(sizes[(runs - 1) // 2] + sizes[runs // 2]) / 2:g}",
        "cpu_seconds_per_run": f"{sum(cpu for _, _, _, cpu, _ in outcomes) / runs:.4f}",
        "evaluations_per_run": "" if None in counts else f"{sum(counts) / runs:.0f}",
        "budget": budget,
    }
