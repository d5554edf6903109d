#!/usr/bin/env bash
# Builds and runs every test: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (which also sweeps cut and
# damaged copies of the real recordings), a ThreadSanitizer build of the
# program and the tests that read files on several threads, then the
# benchmark smoke run and a minute of fuzzing per reader. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash tools/install-deps.sh

echo "== normal build"
# Named, since the README's quick start may have configured build/ without
# them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRIVEL_TESTS=ON \
  -DSCRIVEL_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCRIVEL_SANITIZE=ON -DSCRIVEL_TESTS=ON -DSCRIVEL_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build (the tests that run files on several threads)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCRIVEL_TSAN=ON -DSCRIVEL_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target scrivel batch_test hostile_input_test chunked_walk_test \
  archive_test faults_test log_file_test
ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^((Jobs|Mapping|Spread|ChangingFiles|Interrupts|Faults|Progress|LogFile)\.|ChunkedWalk\.(BuilderMade|MessageNineteen)|ArchiveCorpus\.(RecordingsZipped|RealDzip)|ArchiveDamage\.Sweep)'

echo "== benchmark smoke run (keeps bench/ working; no figure is checked)"
bash bench/run.sh --smoke

echo "== fuzzing, about one minute per reader and archive decoder"
bash tools/fuzz.sh 60

echo "== all tests passed"
