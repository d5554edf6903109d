#!/usr/bin/env bash
# The Python package's tests: the package built and installed into a
# throwaway virtual environment under the build folder, as the README's one
# command installs it (offline, against Debian's pandas and Dask), then every
# test of python/tests, which run the README's Python and Dask sections too.
#
#   bash tools/test-python.sh [BUILD]   BUILD: the build folder (build) whose
#                                       program the tests compare with
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
venv=$root/$build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-build-isolation --no-index .
# From the tests' folder, so that the package imported is the one installed.
cd python/tests
SCRIVEL_PROGRAM=${SCRIVEL_PROGRAM:-$root/$build/scrivel} \
  "$venv/bin/python" -W ignore::DeprecationWarning -m unittest discover -s . -v
