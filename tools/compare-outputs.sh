#!/usr/bin/env bash
# Runs two builds of scrivel over the real recordings, damaged copies of
# them and a few builder-made demos, in every format and with the options
# that change how a file is walked, and reports every run whose console,
# standard error, exit status or log differs between the two.
#
#   bash tools/compare-outputs.sh OLD_SCRIVEL NEW_SCRIVEL [CORPUS]
#
# CORPUS defaults to $SCRIVEL_CORPUS or ../shared/corpus. Exits 1 when any
# run differs. SCRIVEL_COMPARE_FILTER (a grep -E pattern on the path) keeps
# a subset of the recordings; SCRIVEL_COMPARE_QUICK=1 runs fewer option sets.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
corpus=${3:-${SCRIVEL_CORPUS:-$(dirname "$0")/../../shared/corpus}}
corpus=$(realpath "$corpus")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t demos < <(find "$corpus" -type f \( -iname '*.dem' -o -iname '*.qwd' \
  -o -iname '*.mvd' -o -iname '*.dm2' \) | LC_ALL=C sort |
  grep -E "${SCRIVEL_COMPARE_FILTER:-.}")

# Damaged copies: a cut at a third, a cut inside the last kilobyte, and a
# flipped byte at a few places; the same bytes every time.
mkdir -p "$work/damaged"
for demo in "${demos[@]}"; do
  base=$(basename "$demo")
  size=$(stat -c %s "$demo")
  ext=${base##*.}
  stem=${base%.*}
  head -c $((size / 3)) "$demo" >"$work/damaged/$stem.cut3.$ext"
  head -c $((size > 700 ? size - 700 : size / 2)) "$demo" >"$work/damaged/$stem.cutend.$ext"
  for at in 97 $((size / 2 + 13)) $((size * 4 / 5 + 5)); do
    [ "$at" -lt "$size" ] || continue
    cp "$demo" "$work/damaged/$stem.flip$at.$ext"
    printf '\xa5' | dd of="$work/damaged/$stem.flip$at.$ext" bs=1 seek="$at" \
      conv=notrunc status=none
  done
done
mapfile -t damaged < <(find "$work/damaged" -type f | LC_ALL=C sort)

option_sets=("" "-f raw" "-f text" "-f jsonl" "-f jsonl -k" "-c -f text"
  "--min-level 2 -f jsonl" "-j 1 -f jsonl" "-j 4 -f text -k")
if [ "${SCRIVEL_COMPARE_QUICK:-0}" = 1 ]; then
  option_sets=("" "-f text" "-f jsonl -k")
fi

differences=0
runs=0
run_one() {  # BIN OUTDIR ENV OPTIONS FILES...
  local bin=$1 out=$2 env=$3 options=$4
  shift 4
  mkdir -p "$out"
  if [ -z "$options" ]; then
    (cd "$work" && env $env "$bin" "$@" "$out/log" >"$out/stdout" 2>"$out/stderr")
  else
    # shellcheck disable=SC2086
    (cd "$work" && env $env "$bin" $options -o "$out/log" "$@" >"$out/stdout" 2>"$out/stderr")
  fi
  echo $? >"$out/status"
}
compare() {  # LABEL ENV OPTIONS FILES...
  local label=$1 env=$2 options=$3
  shift 3
  rm -rf "$work/a" "$work/b"
  run_one "$old" "$work/a" "$env" "$options" "$@"
  run_one "$new" "$work/b" "$env" "$options" "$@"
  # The log's own path appears in nothing but an error line; make it equal.
  sed -i "s#$work/a/log#LOG#g" "$work/a/stdout" "$work/a/stderr"
  sed -i "s#$work/b/log#LOG#g" "$work/b/stdout" "$work/b/stderr"
  runs=$((runs + 1))
  for part in stdout stderr status log; do
    if ! cmp -s "$work/a/$part" "$work/b/$part"; then
      differences=$((differences + 1))
      echo "DIFFERS ($part): [$options] [$env] $label"
      return
    fi
  done
}

for options in "${option_sets[@]}"; do
  for demo in "${demos[@]}" "${damaged[@]}"; do
    compare "$demo" "" "$options" "$demo"
  done
  # All of them in one run, on every core and on one.
  compare "all recordings" "" "$options" "${demos[@]}"
  compare "all damaged" "" "$options" "${damaged[@]}"
done
# The chunked walk in tiny chunks, against the same in the old build.
for options in "-j 4" "-j 4 -f jsonl -k" "-j 3 -f text"; do
  for demo in "${demos[@]}" "${damaged[@]}"; do
    compare "$demo" "SCRIVEL_CHUNK_BYTES=4096" "$options" "$demo"
  done
done
echo "$runs runs compared, $differences differ"
[ "$differences" -eq 0 ]
