#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and bench/run.sh need,
# where missing:
# the check comes first and asks nothing of the package manager, so a
# machine that has them all runs no apt-get at all.
#
#   bash tools/install-deps.sh            what the tests, benchmarks and fuzzers need
#   bash tools/install-deps.sh --program  only what building the program needs
set -euo pipefail
if [ "${1:-}" = "--program" ]; then
  packages=(cmake ninja-build g++ pkg-config zlib1g-dev libzip-dev
            libarchive-dev libssl-dev)
else
  # zip and unzip make and unpack the tests' and benchmarks' archives;
  # bsdtar (libarchive-tools), bzip2, xz and zstd are the unpackers the
  # benchmarks compare with; python3 takes the fuzz seeds out of the dzip
  # archives; python3-pandas runs the README's recipes over the tables.
  # The Python package is built against python3-dev and pybind11-dev and
  # tested in a venv (python3-venv) that sees Debian's NumPy, pandas, Dask.
  packages=(cmake ninja-build g++ pkg-config zlib1g-dev libzip-dev
            libarchive-dev libssl-dev clang-14 libclang-rt-14-dev libgtest-dev
            libgmock-dev libbenchmark-dev nlohmann-json3-dev hyperfine time
            parallel zip unzip libarchive-tools bzip2 xz-utils zstd python3
            python3-pandas python3-venv python3-dev pybind11-dev python3-numpy
            python3-dask python3-distributed)
fi
installed() {
  # "ii": wanted and installed; a removed package that left its
  # configuration behind ("rc") still answers `dpkg -s`, so that is no test.
  [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" = "ii " ]
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
