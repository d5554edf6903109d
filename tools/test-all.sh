#!/usr/bin/env bash
# Builds and runs every test: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (which also sweeps cut and
# damaged copies of the real recordings), a ThreadSanitizer build of the
# program and the tests that read files on several threads, then the
# benchmark smoke run and a minute of fuzzing per reader. Run from anywhere.
# The generated runs in the conformance folder beside the corpus (every
# layout, flag and stop of the base readers without options, with the
# console, standard error, status and log each must give) run on the normal
# and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
corpus=${SCRIVEL_CORPUS:-$root/../shared/corpus}

# conformance PROGRAM [SET...]: every case of those sets must pass.
conformance() {
  local runner="$corpus/../conformance/run.py"
  if [ ! -f "$runner" ]; then
    echo "conformance: skipped, $runner is not there (SCRIVEL_CORPUS names the corpus beside it)"
    return 0
  fi
  /usr/bin/python3 "$runner" "$@"
}

bash tools/install-deps.sh

echo "== normal build"
# Named, since the README's quick start may have configured build/ without
# them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRIVEL_TESTS=ON \
  -DSCRIVEL_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== conformance runs, every set"
conformance build/scrivel

echo "== the Python package (installed into a throwaway venv), its tests and the README's Python and Dask sections"
bash tools/test-python.sh build

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCRIVEL_SANITIZE=ON -DSCRIVEL_TESTS=ON -DSCRIVEL_BENCH=OFF \
  -DSCRIVEL_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
echo "== the Python module under the sanitizers"
bash tools/test-python.sh build-sanitize --sanitized
echo "== conformance runs under the sanitizers, every set"
conformance build-sanitize/scrivel

echo "== ThreadSanitizer build (the tests that run files on several threads)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCRIVEL_TSAN=ON -DSCRIVEL_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target scrivel batch_test hostile_input_test chunked_walk_test demo_file_test \
  archive_test faults_test log_file_test demo_image_test library_test tables_test
ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^((Jobs|Mapping|Spread|ChangingFiles|Interrupts|Faults|Progress|LogFile|LoadDemoFile|TouchPages|DemoFile|LibraryTables|LibraryEvents|Tables)\.|ChunkedWalk\.(BuilderMade|MessageNineteen)|ArchiveCorpus\.(RecordingsZipped|RealDzip|EveryRecordingInAStream)|ArchiveDamage\.Sweep)'

echo "== benchmark smoke run (keeps bench/ working; no figure is checked)"
bash bench/run.sh --smoke

echo "== fuzzing, about one minute per reader and archive decoder"
bash tools/fuzz.sh 60

echo "== all tests passed"
