#!/bin/sh
# Installs the estimator from this copy of the project (two folders up), as its README says:
# with pip into the environment that runs SRBench, from the sources at this commit.
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
python3 -m pip install --no-build-isolation "$root"
