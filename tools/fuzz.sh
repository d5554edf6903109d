#!/usr/bin/env bash
# Fuzzes the five demo readers, the chunked walk against the serial one,
# the archive decoders (gzip, zip, dzip, and those read through libarchive)
# and the analysis of prints
# with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, all
# at once, for SECONDS each:
#
#   bash tools/fuzz.sh [SECONDS]        (default 60; the CI stage)
#   bash tools/fuzz.sh 600              (a longer local run)
#
# Builds build-fuzz (or SCRIVEL_FUZZ_DIR) with clang, writes the seeds (demos made by the test
# builder, and windows of the real recordings in SCRIVEL_CORPUS or
# ../shared/corpus when there), and starts every target on a fresh working
# corpus under build-fuzz/corpus. Fails on any crash, leak, timeout, memory
# blow-up or sanitizer report, and then prints the report, the input that
# caused it and the command that reproduces it. Prints each target's
# executions and coverage at the end: libFuzzer's "cov:" (edges reached) of
# all the edges instrumented in the target (the reader, the cursor, the log
# layer and the target itself).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=${SCRIVEL_FUZZ_DIR:-build-fuzz}
corpus=${SCRIVEL_CORPUS:-../shared/corpus}
cxx=${SCRIVEL_FUZZ_CXX:-clang++-14}
targets=(quake quakeworld quake2 quake3 mvd chunked_walk gzip zip dzip libarchive analysis)
declare -A kind=([quake]=dem [quakeworld]=qwd [quake2]=dm2 [quake3]=q3 [mvd]=mvd [chunked_walk]=chunked
  [gzip]=gz [zip]=zip [dzip]=dz [libarchive]=kept [analysis]=analysis)

echo "== fuzz build ($cxx)"
cmake -S . -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCRIVEL_FUZZ=ON -DSCRIVEL_SANITIZE=ON -DSCRIVEL_TESTS=OFF -DSCRIVEL_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target quake_fuzz quakeworld_fuzz quake2_fuzz quake3_fuzz mvd_fuzz \
  chunked_walk_fuzz gzip_fuzz zip_fuzz dzip_fuzz libarchive_fuzz analysis_fuzz make_fuzz_seeds

rm -rf "$out/seeds" "$out/corpus" "$out/artifacts" "$out/logs"
mkdir -p "$out/logs"
if [ -d "$corpus" ]; then
  "$out/fuzz/make_fuzz_seeds" "$out/seeds" "$corpus"
else
  echo "no corpus at $corpus: seeds from the test builder only"
  "$out/fuzz/make_fuzz_seeds" "$out/seeds"
fi
# The archive seeds: the built Quake seeds gzip'd and zipped (stored and
# deflated), and the small real dzip archives with their demos' coded
# streams (the dzip target reads an input both ways).
mkdir -p "$out/seeds/gz" "$out/seeds/zip" "$out/seeds/dz"
for seed in $(find "$out/seeds/dem" -type f | sort | head -n 24); do
  gzip -c "$seed" >"$out/seeds/gz/$(basename "$seed").gz"
done
mkdir -p "$out/seeds/zip-members/sub"
i=0
for seed in $(find "$out/seeds/dem" -type f -size -12k | sort | head -n 4); do
  cp "$seed" "$out/seeds/zip-members/$i.dem"
  cp "$seed" "$out/seeds/zip-members/sub/$i.DEM"
  i=$((i + 1))
done
(cd "$out/seeds/zip-members" && zip -q -r -0 ../zip/stored.zip . &&
  zip -q -r -9 ../zip/deflated.zip . && zip -q -r -fz ../zip/zip64.zip .)
rm -rf "$out/seeds/zip-members"
if [ -d "$corpus/dz" ]; then
  for dz in "$corpus"/dz/*.dz; do
    [ "$(stat -c %s "$dz")" -le 65536 ] || continue
    cp "$dz" "$out/seeds/dz/"
    python3 - "$dz" "$out/seeds/dz/$(basename "$dz").coded" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
directory, count = struct.unpack_from('<II', data, 4)
entry = struct.unpack_from('<IIIHHIIII', data, directory)
if entry[6] == 5:
    open(sys.argv[2], 'wb').write(
        zlib.decompress(data[entry[0]:entry[0] + entry[1]]))
PY
  done
fi

# The archives libarchive reads: a few Quake seeds in each stream, a tar and
# a 7z archive of them, behind the first byte that picks the kind (the
# target's order: bzip2, xz, zstd, tar, 7z).
mkdir -p "$out/seeds/kept" "$out/seeds/kept-members"
for seed in $(find "$out/seeds/dem" -type f -size -12k | sort | head -n 4); do
  b=$(basename "$seed")
  { printf '\000'; bzip2 -c "$seed"; } >"$out/seeds/kept/$b.bz2"
  { printf '\001'; xz -c "$seed"; } >"$out/seeds/kept/$b.xz"
  { printf '\002'; zstd -q -c "$seed"; } >"$out/seeds/kept/$b.zst"
  cp "$seed" "$out/seeds/kept-members/$b.dem"
done
{ printf '\003'; bsdtar -czf - -C "$out/seeds/kept-members" .; } >"$out/seeds/kept/members.tar.gz"
{ printf '\004'; bsdtar --format 7zip -cf - -C "$out/seeds/kept-members" .; } >"$out/seeds/kept/members.7z"
rm -rf "$out/seeds/kept-members"

# The chunked walk's seeds: every reader's, behind a first byte that picks
# the reader (its low two bits, or bit 6 for Quake III) and a mix of
# options (the bits above).
mkdir -p "$out/seeds/chunked"
n=0
for k in dem qwd dm2 mvd q3; do
  for seed in "$out/seeds/$k"/*; do
    [ -f "$seed" ] || continue
    options=$(( (n % 8) << 2 ))
    case $k in dem) index=0 ;; qwd) index=1 ;; dm2) index=2 ;; mvd) index=3 ;; q3) index=64 ;; esac
    { printf "\\$(printf '%03o' $((index | options)))"; cat "$seed"; } >"$out/seeds/chunked/$k-$n"
    n=$((n + 1))
  done
done

# The analysis of prints: a pattern line, player names, then prints.
mkdir -p "$out/seeds/analysis"
printf 'kill\tshotgun\t%%v ate %%k'"'"'s pellets\nWolf\nRanger\nWolf was gibbed by Ranger'"'"'s rocket\n\001Ranger: gg\n(Wolf): &cf00team ^1line\n' \
  >"$out/seeds/analysis/lines"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "== fuzzing ${targets[*]} for $seconds s each, in parallel"
declare -A pid
for target in "${targets[@]}"; do
  k=${kind[$target]}
  mkdir -p "$out/corpus/$k" "$out/artifacts/$k"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  # -close_fd_mask=1 silences the readers' console lines; -timeout is per
  # input; the outer timeout catches a fuzzer that does not stop at all.
  timeout --kill-after=30 $((seconds + 300)) \
    "$out/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=65536 "${dict[@]}" -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$k/" "$out/corpus/$k" "$out/seeds/$k" \
    >"$out/logs/$target.log" 2>&1 &
  pid[$target]=$!
done

failed=0
printf '%-12s %12s %8s %10s %8s %s\n' target executions exec/s cov:/all ft: corpus
for target in "${targets[@]}"; do
  k=${kind[$target]}
  status=0
  wait "${pid[$target]}" || status=$?
  log=$out/logs/$target.log
  final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
  last=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -n 1 || true)
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  edges=$(sed -nE 's/^INFO: Loaded 1 modules +\(([0-9]+) inline 8-bit counters.*/\1/p' "$log")
  units=$(find "$out/corpus/$k" -type f | wc -l)
  printf '%-12s %12s %8s %10s %8s %s\n' "$target" "$(final_stat number_of_executed_units)" \
    "$(final_stat average_exec_per_sec)" "$cov/$edges" "$ft" "$units inputs"
  artifacts=$(find "$out/artifacts/$k" -type f)
  if [ "$status" -ne 0 ] || [ -n "$artifacts" ]; then
    failed=1
    echo "!! $target failed (exit status $status); the end of its log:"
    tail -n 80 "$log" | sed 's/^/   /'
    for artifact in $artifacts; do
      echo "!! input that fails ($artifact, $(wc -c <"$artifact") bytes):"
      od -A x -t x1z -v "$artifact" | head -n 40 | sed 's/^/   /'
      echo "!! reproduce with: $out/fuzz/${target}_fuzz $artifact"
    done
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "== fuzzing found a fault"
  exit 1
fi
echo "== fuzzing found nothing"
