#!/usr/bin/env bash
# The Python package's tests: the package built and installed into a
# throwaway virtual environment under the build folder, as the README's one
# command installs it (offline, against Debian's pandas and Dask), then every
# test of python/tests, which run the README's Python and Dask sections too.
#
#   bash tools/test-python.sh [BUILD]   BUILD: the build folder (build) whose
#                                       program the tests compare with
#   bash tools/test-python.sh BUILD --sanitized
#       the module that BUILD made with -DSCRIVEL_SANITIZE=ON
#       -DSCRIVEL_PYTHON=ON instead, under AddressSanitizer and
#       UndefinedBehaviorSanitizer (preloaded, since python3 is not built
#       with them; the interpreter's own leaks are not ours to report)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
export SCRIVEL_PROGRAM=${SCRIVEL_PROGRAM:-$root/$build/scrivel}
if [ "${2:-}" = "--sanitized" ]; then
  stage=$root/$build/python-stage
  rm -rf "$stage"
  mkdir -p "$stage/scrivel"
  cp python/scrivel/*.py "$stage/scrivel/"
  cp "$root/$build"/_scrivel*.so "$stage/scrivel/"
  cd python/tests
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 PYTHONPATH="$stage" \
    /usr/bin/python3 -W ignore::DeprecationWarning -m unittest test_tables test_dask -v
  exit
fi
venv=$root/$build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-build-isolation --no-index .
# From the tests' folder, so that the package imported is the one installed.
cd python/tests
"$venv/bin/python" -W ignore::DeprecationWarning -m unittest discover -s . -v
