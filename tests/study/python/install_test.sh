#!/bin/sh
# Installs the package with pip, as a user would from a clone (offline: Debian's setuptools, no
# build isolation), into a fresh virtual environment that sees Debian's packages, and runs
# GEPRegressor's tests against that installation from outside the source tree.
#   install_test.sh SOURCE_DIR PYTHON GEP_STUDY_PROGRAM
set -eu
source_dir=$1
python=$2
program=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the sources without build folders, so that the build writes nothing into the clone.
mkdir "$work/source"
(cd "$source_dir" && tar --exclude='./build*' --exclude='./.git' -cf - .) | (cd "$work/source" && tar -xf -)
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index "$work/source"
cd "$work"
installed=$(env -u PYTHONPATH "$work/venv/bin/python" -c 'import gep_study; print(gep_study.__file__)')
case "$installed" in
    "$work/venv/"*) ;;
    *) echo "gep_study was imported from $installed, not from the installation" >&2; exit 1 ;;
esac
# Python never runs under mpirun: the module loads no MPI library.
if ldd "$work"/venv/lib/python*/site-packages/gep_study/_engine*.so | grep -q 'libmpi'; then
    echo "the installed module links MPI" >&2
    exit 1
fi
rm -rf "$work/source"
env -u PYTHONPATH GEP_SOURCE_DIR="$source_dir" GEP_STUDY_PROGRAM="$program" \
    "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source_dir/tests/study/python"
