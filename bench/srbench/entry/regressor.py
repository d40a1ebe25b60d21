"""GEPRegressor as an entry of SRBench: the module its evaluation imports.

SRBench reads `est` (a scikit-learn regressor), `hyper_params` (the grid it may tune over),
`model(est, X)` (the fitted model as SymPy text in the names of X's columns) and
`complexity(est)`; `eval_kwargs` may hold `pre_train`, called with the training rows before
each fit, and `test_params`, the smaller settings of SRBench's own quick test.

The budget: GEPRegressor's defaults (one seed of ten independent runs, each of 200 individuals
over 50 generations, ending once exact), with every run held to 99,000 counted evaluations
(each model scored on the training rows, and each evaluation of residuals or derivatives while
constants are fitted): at most 990,000 in the runs, and simplifying the chosen model adds a few
thousand (1,499 on a fit of 1,000 rows of three variables), within the million evaluations of
SRBench's budget; and a clock: `max_time` leaves a margin before SRBench's own limit (one hour up to
1,000 rows, ten hours beyond), and when SRBench's alarm comes first, the fit keeps its best
model so far and stays fitted before the alarm's exception goes on.
"""

import sympy

from gep_study import GEPRegressor

est = GEPRegressor(max_evaluations=99_000, n_jobs=-1, max_time=3300)

# The defaults were chosen by the project's own study (problems/README.md); SRBench's tuning
# would spend the budget on what that study already decided.
hyper_params = [{}]


def pre_train(est, X, y):
    """A clock below SRBench's limit for the rows at hand (an hour up to 1,000, else ten)."""
    est.set_params(max_time=3300 if len(X) <= 1000 else 35000)


eval_kwargs = {
    "pre_train": pre_train,
    "test_params": {"runs": 2, "generations": 5, "population": 50, "max_time": 60},
}


def model(est, X=None):
    """The model as SymPy text over X's column names (those of the fit when X is None)."""
    expression = est.sympy()
    if X is not None and hasattr(X, "columns"):
        renamed = {sympy.Symbol(fitted): sympy.Symbol(str(column)) for fitted, column in zip(est.names_, X.columns)
                   if fitted != str(column)}
        expression = expression.xreplace(renamed)
    return str(expression)


def complexity(est):
    """The nodes of the model's SymPy tree, as SRBench counts them."""
    return est.sympy_complexity()
