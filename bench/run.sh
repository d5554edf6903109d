#!/usr/bin/env bash
# The benchmark suite in one command: builds the program and the benchmark
# tools, makes the workloads from the real recordings and the demo builder,
# warms the page cache, measures, and prints the report.
#
#   bash bench/run.sh            the full suite (a few minutes)
#   bash bench/run.sh --smoke    a tiny workload, a few seconds: keeps the
#                                suite working in CI; its figures mean nothing
#
# Options: --corpus DIR (default $SCRIVEL_CORPUS, else ../shared/corpus),
# --runs N (whole-process runs per command), --build DIR (default
# build-bench). The workloads go under the build folder, never into the
# repository.
#
# Whole-process figures come from hyperfine (wall, user and system time;
# median wall, mean CPU) and GNU time (peak resident memory, page faults),
# in-process figures from Google Benchmark. tools/install-deps.sh installs
# what is missing; a tool that still is not there leaves its columns out.
# Nothing here fails on a figure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

smoke=0
runs=10
warmup=3
repetitions=5
minTime=0.5
build=build-bench
corpus=${SCRIVEL_CORPUS:-$root/../shared/corpus}
while (($#)); do
  case $1 in
    --smoke) smoke=1 ;;
    --runs) runs=$2; shift ;;
    --corpus) corpus=$2; shift ;;
    --build) build=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if ((smoke)); then
  runs=2 warmup=0 repetitions=1 minTime=0.01
  workloadArgs=(--large-mb 1 --batch 20 --synthetic-mb 1 --real 20)
  workloads=$root/$build/smoke-workloads
else
  workloadArgs=(--large-mb 256 --batch 5000 --synthetic-mb 64 --real 1500)
  workloads=$root/$build/workloads
fi

note() { echo "== $*" >&2; }

# --- Tools -----------------------------------------------------------------

have() { command -v "$1" >/dev/null 2>&1; }
# tools/install-deps.sh checks every package the suite needs (hyperfine, GNU
# time, Google Benchmark among them) and installs only what is missing.
bash tools/install-deps.sh >&2 || note "tools/install-deps.sh failed: missing tools leave their columns out"
hyperfine=0; have hyperfine && hyperfine=1
gnutime=0; [ -x /usr/bin/time ] && gnutime=1

note "building in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRIVEL_TESTS=OFF -DSCRIVEL_BENCH=ON \
  -DSCRIVEL_SANITIZE=OFF >/dev/null
targets=(scrivel scrivel_workloads scrivel_load scrivel_touch scrivel_empty)
grep -q '^build bench/scrivel_bench:' "$build/build.ninja" && targets+=(scrivel_bench)
cmake --build "$build" --target "${targets[@]}" >/dev/null
bin=$root/$build
inprocess=0; [ -x "$bin/bench/scrivel_bench" ] && inprocess=1

# --- Workloads ---------------------------------------------------------------

stamp="${workloadArgs[*]} corpus=$corpus"
if [ "$(cat "$workloads/.made" 2>/dev/null)" != "$stamp" ] ||
   [ "$bin/bench/scrivel_workloads" -nt "$workloads/.made" ]; then
  note "making workloads in $workloads"
  rm -rf "$workloads"
  mkdir -p "$workloads"
  "$bin/bench/scrivel_workloads" "$workloads" --corpus "$corpus" "${workloadArgs[@]}" >&2
  echo "$stamp" >"$workloads/.made"
fi
logs=$workloads/logs
mkdir -p "$logs"

# Each workload: a name, the folder to run in, and its files there.
names=() dirs=() fileLists=()
add_workload() {
  names+=("$1") dirs+=("$2") fileLists+=("$3")
}
for kind in dem qwd dm2 mvd dm_71; do
  [ -f "$workloads/large/large.$kind" ] && add_workload "large/$kind" large "large.$kind"
done
[ -f "$workloads/large/large666.dem" ] && add_workload "large/dem666" large "large666.dem"
[ -f "$workloads/large/largefte.dem" ] && add_workload "large/demfte" large "largefte.dem"
for kind in dem qwd dm2 mvd; do
  [ -d "$workloads/batch/$kind" ] &&
    add_workload "batch/$kind" "batch/$kind" "$(cd "$workloads/batch/$kind" && echo *."$kind")"
done
# The real recordings at their real sizes (hard links, round robin).
for kind in dem qwd dm2 mvd; do
  [ -d "$workloads/real/$kind" ] &&
    add_workload "real/$kind" "real/$kind" "$(cd "$workloads/real/$kind" && echo *."$kind")"
done
for kind in dem qwd dm2; do
  for case in entities tiny prints; do
    add_workload "$case/$kind" synthetic "$case.$kind"
  done
done
[ -d "$workloads/large" ] && [ ! -f "$workloads/large/large.dem" ] &&
  note "no corpus at $corpus: large and batch workloads left out"

# Read every workload once, so that every figure is taken with the page
# cache warm.
note "warming the page cache"
for i in "${!names[@]}"; do
  (cd "$workloads/${dirs[$i]}" && cat ${fileLists[$i]} >/dev/null)
done

bytes_of() { (cd "$workloads/$1" && cat $2 | wc -c); }
largest_of() { (cd "$workloads/$1" && ls -l $2 | awk '$5 > m { m = $5 } END { print m }'); }

# --- In process --------------------------------------------------------------

gbCsv=$workloads/inprocess.csv
if ((inprocess)); then
  note "in-process figures (Google Benchmark)"
  "$bin/bench/scrivel_bench" --workloads "$workloads" \
    --benchmark_repetitions="$repetitions" --benchmark_min_time="$minTime" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$gbCsv" --benchmark_out_format=csv 2>/dev/null >/dev/null
fi
# Median time in milliseconds of "load" or "read" for a workload (its name
# and its files).
gb_median() {
  local prefix=$1 name=$2
  case $name in
    large/*) name="large/$3" ;;
    batch/* | real/*) ;;
    *) name="synthetic/${name%/*}.${name#*/}" ;;
  esac
  # One repetition gives the plain figure, several give their median.
  awk -F, -v median="\"$prefix/$name/real_time_median\"" \
    -v single="\"$prefix/$name/real_time\"" \
    '$1 == median { m = $3 } $1 == single { s = $3 } END { print (m != "" ? m : s) }' "$gbCsv"
}

# --- Whole process -------------------------------------------------------------

# hyperfine: one CSV per workload, rows cat, load alone, scrivel.
hf_run() {
  local i=$1 csv=$2 files=${fileLists[$1]}
  local log=$logs/${names[$1]//\//-}.log
  (cd "$workloads/${dirs[$i]}" &&
    hyperfine -N --warmup "$warmup" --runs "$runs" --export-csv "$csv" \
      "cat $files" "$bin/bench/scrivel_load $files" "$bin/scrivel $files $log" \
      >/dev/null 2>&1)
}
# Field of the CSV: row 1 cat, 2 load alone, 3 scrivel; column median or cpu.
hf_field() {
  awk -F, -v row="$2" -v what="$3" 'NR == row + 1 {
      if (what == "median") print $4; else print $5 + $6 }' "$1"
}
# GNU time: peak resident KiB and minor page faults of one run.
gt_run() {
  local dir=$1; shift
  (cd "$workloads/$dir" && /usr/bin/time -f '%M %R' "$@" 2>&1 >/dev/null | tail -1)
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mbps() { awk -v bytes="$1" -v ms="$2" 'BEGIN { if (ms > 0) printf "%.0f", bytes / 1e6 / (ms / 1e3); else print "-" }'; }

((hyperfine)) || note "hyperfine not available: whole-process times left out"
((gnutime)) || note "GNU time not available: peak memory and page faults left out"
note "whole-process figures (hyperfine, GNU time), $runs runs each"

rows=()
faultRows=()
for i in "${!names[@]}"; do
  name=${names[$i]} dir=${dirs[$i]} files=${fileLists[$i]}
  count=$(wc -w <<<"$files")
  bytes=$(bytes_of "$dir" "$files")
  largest=$(largest_of "$dir" "$files")
  walk=- process=- wallRatio=- cpuRatio=- loadRatio=- rss=- rssRatio=- rssOver=-
  if ((inprocess)); then
    load=$(gb_median load "$name" "$files") read=$(gb_median read "$name" "$files")
    [ -n "$load" ] && [ -n "$read" ] &&
      walk=$(mbps "$bytes" "$(awk -v r="$read" -v l="$load" 'BEGIN { print r - l }')")
  fi
  if ((hyperfine)); then
    csv=$workloads/whole-${name//\//-}.csv
    if hf_run "$i" "$csv"; then
      catWall=$(hf_field "$csv" 1 median) catCpu=$(hf_field "$csv" 1 cpu)
      loadWall=$(hf_field "$csv" 2 median)
      wall=$(hf_field "$csv" 3 median) cpu=$(hf_field "$csv" 3 cpu)
      process=$(mbps "$bytes" "$(awk -v s="$wall" 'BEGIN { print s * 1e3 }')")
      wallRatio=$(ratio "$wall" "$catWall") cpuRatio=$(ratio "$cpu" "$catCpu")
      loadRatio=$(ratio "$loadWall" "$catWall")
    fi
  fi
  if ((gnutime)); then
    read -r rssKib faults < <(gt_run "$dir" "$bin/scrivel" $files "$logs/rss.log")
    rss=$(awk -v k="$rssKib" 'BEGIN { printf "%.1f", k / 1024 }')
    rssRatio=$(ratio "$((rssKib * 1024))" "$largest")
    rssOver=$(awk -v k="$rssKib" -v l="$largest" 'BEGIN { printf "%.1f", (k * 1024 - l) / 1048576 }')
    if [[ $name == large/* ]]; then
      read -r _ plainFaults < <(gt_run "$dir" "$bin/bench/scrivel_load" --plain $files)
      read -r _ loadFaults < <(gt_run "$dir" "$bin/bench/scrivel_load" $files)
      faultRows+=("$(printf '%-14s %14s %14s %14s' "$name" "$plainFaults" "$loadFaults" "$faults")")
    fi
  fi
  rows+=("$(printf '%-14s %6s %9.1f %9s %9s %7s %7s %7s %9s %8s %9s' \
    "$name" "$count" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$walk" "$process" \
    "$wallRatio" "$cpuRatio" "$loadRatio" "$rss" "$rssRatio" "$rssOver")")
done

# --- Scaling over jobs ------------------------------------------------------------

# For the batches, the real recordings and the large files: cat, loading
# alone (mapping), loading
# and block framing, and scrivel with -j 1, 2, 4, 8 and every core, all in
# one hyperfine run, so the ratios to cat are taken side by side. Then peak
# memory (GNU time) for each job count.
cores=$(nproc)
jobCounts=(1 2 4 8 "$cores")
scaleRows=() splitRows=() memoryRows=()
budgetMib=256
for i in "${!names[@]}"; do
  name=${names[$i]} dir=${dirs[$i]} files=${fileLists[$i]}
  [[ $name == batch/* || $name == real/* || $name == large/* ]] || continue
  largest=$(largest_of "$dir" "$files")
  if ((hyperfine)); then
    csv=$workloads/jobs-${name//\//-}.csv
    commands=("cat $files" "$bin/bench/scrivel_load $files" "$bin/bench/scrivel_load --framing $files")
    for j in "${jobCounts[@]}"; do commands+=("$bin/scrivel -j $j $files $logs/jobs.log"); done
    if (cd "$workloads/$dir" && hyperfine -N --warmup "$warmup" --runs "$runs" --export-csv "$csv" \
          "${commands[@]}" >/dev/null 2>&1); then
      catWall=$(hf_field "$csv" 1 median)
      row=$(printf '%-14s %8.1f' "$name" "$(awk -v s="$catWall" 'BEGIN { print s * 1e3 }')")
      for r in $(seq 4 $((3 + ${#jobCounts[@]}))); do
        row+=$(printf ' %7s' "$(ratio "$(hf_field "$csv" "$r" median)" "$catWall")")
      done
      scaleRows+=("$row")
      load=$(hf_field "$csv" 2 median) frame=$(hf_field "$csv" 3 median) whole=$(hf_field "$csv" 4 median)
      splitRows+=("$(awk -v n="$name" -v l="$load" -v f="$frame" -v w="$whole" 'BEGIN {
          printf "%-14s %9.1f %9.1f %9.1f %9.1f", n, l * 1e3, (f - l) * 1e3, (w - f) * 1e3, w * 1e3 }')")
    fi
  fi
  if ((gnutime)); then
    row=$(printf '%-14s %9.1f' "$name" "$(awk -v l="$largest" 'BEGIN { print l / 1048576 }')")
    for j in "${jobCounts[@]}"; do
      read -r rssKib _ < <(gt_run "$dir" "$bin/scrivel" -j "$j" $files "$logs/rss.log")
      row+=$(printf ' %8.1f' "$(awk -v k="$rssKib" 'BEGIN { print k / 1024 }')")
    done
    memoryRows+=("$row")
  fi
done

# --- Yardsticks --------------------------------------------------------------------

# Each figure beside what the machine does at best, in one hyperfine run:
# a large file with every core against cat and against touching every page
# of its mapping on as many threads (scrivel_touch); a one-file run against
# /bin/true and an empty program linked as scrivel is (scrivel_empty); one
# process per file over the real recordings against one process over all
# of them, and against a loop that starts /bin/true per file.
yardRows=() startRows=() perFileRows=()
if ((hyperfine)); then
  note "yardsticks: cat, touching every page, /bin/true"
  for i in "${!names[@]}"; do
    name=${names[$i]} dir=${dirs[$i]} files=${fileLists[$i]}
    [[ $name == large/* ]] || continue
    csv=$workloads/yard-${name//\//-}.csv
    if (cd "$workloads/$dir" && hyperfine -N --warmup "$warmup" --runs "$runs" --export-csv "$csv" \
          "cat $files" "$bin/bench/scrivel_touch -j $cores $files" \
          "$bin/scrivel -j $cores $files $logs/yard.log" "$bin/scrivel -j 1 $files $logs/yard.log" \
          >/dev/null 2>&1); then
      catWall=$(hf_field "$csv" 1 median) touchWall=$(hf_field "$csv" 2 median)
      all=$(hf_field "$csv" 3 median) one=$(hf_field "$csv" 4 median)
      yardRows+=("$(printf '%-14s %8.1f %8.1f %7s %9.1f %7s %7s %9.1f %7s' "$name" \
        "$(awk -v s="$catWall" 'BEGIN { print s * 1e3 }')" "$(awk -v s="$touchWall" 'BEGIN { print s * 1e3 }')" \
        "$(ratio "$touchWall" "$catWall")" "$(awk -v s="$all" 'BEGIN { print s * 1e3 }')" \
        "$(ratio "$all" "$catWall")" "$(ratio "$all" "$touchWall")" \
        "$(awk -v s="$one" 'BEGIN { print s * 1e3 }')" "$(ratio "$one" "$catWall")")")
    fi
  done
  # The sample demo, and the real recording of the median size.
  realDem=
  [ -d "$workloads/real/dem" ] &&
    realDem=$workloads/real/dem/$(cd "$workloads/real/dem" && ls -S | awk '{ f[NR] = $0 } END { print f[int((NR + 1) / 2)] }')
  startRuns=$((runs * 30))
  for demo in "$root/samples/sample.dem" $realDem; do
    csv=$workloads/start-$(basename "$demo").csv
    (cd "$workloads" && hyperfine -N --warmup 20 --runs "$startRuns" --export-csv "$csv" \
        /bin/true "$bin/bench/scrivel_empty" "$bin/scrivel $demo $logs/start.log" \
        "$bin/scrivel $demo /dev/null" >/dev/null 2>&1) || continue
    t=$(hf_field "$csv" 1 median) e=$(hf_field "$csv" 2 median)
    s=$(hf_field "$csv" 3 median) n=$(hf_field "$csv" 4 median)
    startRows+=("$(printf '%-24s %9s %8.2f %8.2f %7s %8.2f %7s %7s %8.2f %7s' \
      "$(basename "$demo")" "$(stat -c %s "$demo")" "$(awk -v s="$t" 'BEGIN { print s * 1e3 }')" \
      "$(awk -v s="$e" 'BEGIN { print s * 1e3 }')" "$(ratio "$e" "$t")" \
      "$(awk -v s="$s" 'BEGIN { print s * 1e3 }')" "$(ratio "$s" "$t")" "$(ratio "$s" "$e")" \
      "$(awk -v s="$n" 'BEGIN { print s * 1e3 }')" "$(ratio "$n" "$t")")")
  done
  perFileRuns=3
  ((smoke)) && perFileRuns=1
  for kind in dem qwd dm2 mvd; do
    dir=$workloads/real/$kind
    [ -d "$dir" ] || continue
    files=$(cd "$dir" && echo *."$kind")
    count=$(wc -w <<<"$files")
    csv=$workloads/perfile-$kind.csv
    (cd "$dir" && hyperfine -N --warmup 1 --runs "$perFileRuns" --export-csv "$csv" \
        "sh -c 'for f in $files; do /bin/true; done'" \
        "sh -c 'for f in $files; do $bin/scrivel \$f $logs/perfile.log >/dev/null; done'" \
        "$bin/scrivel -j 1 $files $logs/perfile.log" "$bin/scrivel $files $logs/perfile.log" \
        >/dev/null 2>&1) || continue
    t=$(hf_field "$csv" 1 median) p=$(hf_field "$csv" 2 median)
    one=$(hf_field "$csv" 3 median) all=$(hf_field "$csv" 4 median)
    perFileRows+=("$(printf '%-14s %6s %9.0f %9.0f %9.0f %9.0f %8s %8s %9s' "real/$kind" "$count" \
      "$(awk -v s="$t" 'BEGIN { print s * 1e3 }')" "$(awk -v s="$p" 'BEGIN { print s * 1e3 }')" \
      "$(awk -v s="$one" 'BEGIN { print s * 1e3 }')" "$(awk -v s="$all" 'BEGIN { print s * 1e3 }')" \
      "$(ratio "$p" "$one")" "$(ratio "$p" "$all")" "$(ratio "$p" "$t")")")
  done
fi

# --- Compressed batches -----------------------------------------------------------

# Demos read out of archives against the unpackers alone over the same
# archives: gzip'd real demos (gunzip -c), the same demos in one zip
# (unzip -p), and copies of the real dzip archives, against gunzip -c of
# their demos gzip'd (the dzip unpacker is not used). Output goes to
# /dev/null in every case.
compressedRows=()
compressed=$workloads/compressed
if ((hyperfine)) && [ -d "$workloads/batch/dem" ] && have gzip && have zip && have unzip; then
  note "compressed batches (gzip, zip, dzip)"
  count=500 copies=20
  ((smoke)) && count=20 copies=1
  if [ ! -f "$compressed/.made" ] || [ "$(cat "$compressed/.made")" != "$count $copies" ]; then
    rm -rf "$compressed"
    mkdir -p "$compressed/gz" "$compressed/dz" "$compressed/dzdemos"
    for demo in $(cd "$workloads/batch/dem" && ls | sort | head -n "$count"); do
      gzip -c "$workloads/batch/dem/$demo" >"$compressed/gz/$demo.gz"
    done
    (cd "$workloads/batch/dem" && ls | sort | head -n "$count" |
      zip -q -@ "$compressed/batch.zip")
    if [ -d "$corpus/dz" ]; then
      for copy in $(seq "$copies"); do
        for dz in "$corpus"/dz/*.dz; do cp "$dz" "$compressed/dz/$copy-$(basename "$dz")"; done
      done
      # The demos the dzip archives hold, by the corpus's manifest.
      for demo in dem/qsw_demo1.dem dem/qba_iwbot16_iwbot.dem dem/3wctf_ctfdemo1.dem \
          dem/qsw_demo2.dem dem/qsw_demo3.dem dem/qba_btsk23_attack1.dem \
          dem/qba_mikebot5_mikebot9.dem dem-modern/q1_sp_666.dem \
          dem-modern/lq_swampy.dem dem/vektar_demo1.dem; do
        for copy in $(seq "$copies"); do
          gzip -c "$corpus/$demo" >"$compressed/dzdemos/$copy-$(basename "$demo").gz"
        done
      done
    fi
    echo "$count $copies" >"$compressed/.made"
  fi
  compressed_row() {
    local name=$1 dir=$2 unpack=$3 files=$4 csv=$compressed/${1//\//-}.csv
    (cd "$dir" && hyperfine -N --warmup "$warmup" --runs "$runs" --export-csv "$csv" \
        "$unpack" "$bin/scrivel -j 1 -o /dev/null $files" \
        "$bin/scrivel -j $cores -o /dev/null $files" >/dev/null 2>&1) || return 0
    local base=$(hf_field "$csv" 1 median) one=$(hf_field "$csv" 2 median) all=$(hf_field "$csv" 3 median)
    compressedRows+=("$(printf '%-14s %-16s %9.1f %9.1f %7s %9.1f %7s' "$name" "${unpack%% *}" \
      "$(awk -v s="$base" 'BEGIN { print s * 1e3 }')" "$(awk -v s="$one" 'BEGIN { print s * 1e3 }')" \
      "$(ratio "$one" "$base")" "$(awk -v s="$all" 'BEGIN { print s * 1e3 }')" "$(ratio "$all" "$base")")")
  }
  gzFiles=$(cd "$compressed/gz" && echo *.gz)
  compressed_row gzip/dem "$compressed/gz" "gunzip -c $gzFiles" "$gzFiles"
  compressed_row zip/dem "$compressed" "unzip -p batch.zip" "batch.zip"
  if [ -n "$(ls "$compressed/dz")" ]; then
    compressed_row dzip/dem "$compressed" "gunzip -c $(cd "$compressed" && echo dzdemos/*.gz)" \
      "$(cd "$compressed" && echo dz/*.dz)"
  fi
fi

# --- Tables -------------------------------------------------------------------------

# What --tables costs beside the JSON Lines log it is made with, over the real
# recordings: -j 1 and every core, without and with the tables (rows, the
# SHA-256 of every demo, the CSV files), in one hyperfine run; and the peak
# resident memory of each.
tableRows=()
if ((hyperfine)); then
  note "tables: -f jsonl with and without --tables"
  for kind in dem qwd dm2 mvd; do
    dir=$workloads/real/$kind
    [ -d "$dir" ] || continue
    files=$(cd "$dir" && echo *."$kind")
    csv=$workloads/tables-$kind.csv
    tables=$logs/tables-$kind
    (cd "$dir" && hyperfine -N --warmup "$warmup" --runs "$runs" --export-csv "$csv" \
        "$bin/scrivel -j 1 -f jsonl -o $logs/tables.log $files" \
        "$bin/scrivel -j 1 -f jsonl -o $logs/tables.log --tables $tables $files" \
        "$bin/scrivel -j $cores -f jsonl -o $logs/tables.log $files" \
        "$bin/scrivel -j $cores -f jsonl -o $logs/tables.log --tables $tables $files" \
        >/dev/null 2>&1) || continue
    row=$(printf '%-14s' "real/$kind")
    for pair in "1 2" "3 4"; do
      read -r without with <<<"$pair"
      a=$(hf_field "$csv" "$without" median) b=$(hf_field "$csv" "$with" median)
      row+=$(printf ' %9.1f %9.1f %7s' "$(awk -v s="$a" 'BEGIN { print s * 1e3 }')" \
        "$(awk -v s="$b" 'BEGIN { print s * 1e3 }')" "$(ratio "$b" "$a")")
    done
    if ((gnutime)); then
      read -r plainKib _ < <(gt_run "real/$kind" "$bin/scrivel" -j 1 -f jsonl -o "$logs/tables.log" $files)
      read -r tablesKib _ < <(gt_run "real/$kind" "$bin/scrivel" -j 1 -f jsonl -o "$logs/tables.log" --tables "$tables" $files)
      row+=$(printf ' %9.1f %9.1f' "$(awk -v k="$plainKib" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="$tablesKib" 'BEGIN { print k / 1024 }')")
    fi
    tableRows+=("$row")
  done
fi

# --- Report ----------------------------------------------------------------------

echo
echo "Scrivel benchmark ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, page cache warm$( ((smoke)) && echo ', SMOKE RUN: figures mean nothing'))"
echo "walk MB/s: in process, bytes / (median load-and-walk time - median load time)"
echo "process MB/s: bytes / median wall time of the whole program"
echo "x cat: wall (median) and CPU (user + system, mean) of scrivel (every core), and wall of loading alone, over cat on the same files"
echo "RSS: peak resident memory of scrivel; x/+ largest: as a ratio to, and in MiB above, the largest input file"
echo
printf '%-14s %6s %9s %9s %9s %7s %7s %7s %9s %8s %9s\n' workload files MB "walk MB/s" "proc MB/s" \
  "wall x" "CPU x" "load x" "RSS MiB" "x larg." "+ MiB"
printf '%s\n' "${rows[@]}"
if ((${#faultRows[@]})); then
  echo
  echo "Minor page faults of one run: malloc + fread (as before), LoadDemoFile (2 MiB aligned, madvise huge pages, one read), the whole program"
  printf '%-14s %14s %14s %14s\n' workload "malloc+fread" LoadDemoFile scrivel
  printf '%s\n' "${faultRows[@]}"
fi
# A table with a column per job count: the heading of the second column, its
# width and that of the job columns, then the rows.
job_table() {
  local second=$1 width=$2 jobWidth=$3; shift 3
  printf "%-14s %${width}s" workload "$second"
  for j in "${jobCounts[@]}"; do printf " %${jobWidth}s" "-j $j"; done
  echo
  printf '%s\n' "$@"
}
if ((${#scaleRows[@]})); then
  echo
  echo "Scaling: median wall of cat (ms), and of scrivel -j N over it, in one hyperfine run"
  job_table "cat ms" 8 7 "${scaleRows[@]}"
  echo
  echo "Where the time of -j 1 goes (median wall, ms): loading (mapping or reading), framing the blocks, walking the messages"
  printf '%-14s %9s %9s %9s %9s\n' workload load framing walk "-j 1"
  printf '%s\n' "${splitRows[@]}"
fi
if ((${#memoryRows[@]})); then
  echo
  echo "Peak resident memory (MiB) by job count; limits: -j 1 <= largest + 8, any -j <= budget ($budgetMib) + 16"
  job_table largest 9 8 "${memoryRows[@]}"
fi
if ((${#yardRows[@]})); then
  echo
  echo "Large files beside their yardsticks, in one hyperfine run (median wall, ms): cat, every page of the mapping touched on $cores threads, scrivel -j $cores and -j 1"
  printf '%-14s %8s %8s %7s %9s %7s %7s %9s %7s\n' workload "cat" "touch" "x cat" "-j $cores" "x cat" "x touch" "-j 1" "x cat"
  printf '%s\n' "${yardRows[@]}"
fi
if ((${#startRows[@]})); then
  echo
  echo "A one-file run beside /bin/true and an empty program linked as scrivel is, in one hyperfine run (median wall, ms; the log on disk, then to /dev/null)"
  printf '%-24s %9s %8s %8s %7s %8s %7s %7s %8s %7s\n' demo bytes true empty "x true" scrivel "x true" "x empty" "to null" "x true"
  printf '%s\n' "${startRows[@]}"
fi
if ((${#perFileRows[@]})); then
  echo
  echo "One process per file against one process over all, in one hyperfine run (median wall, ms): a loop of /bin/true per file, a loop of scrivel per file, scrivel -j 1 and -j $cores over all"
  printf '%-14s %6s %9s %9s %9s %9s %8s %8s %9s\n' workload files "true loop" "per file" "-j 1" "-j $cores" "x -j 1" "x -j $cores" "x true"
  printf '%s\n' "${perFileRows[@]}"
fi
if ((${#compressedRows[@]})); then
  echo
  echo "Compressed batches: median wall (ms) of the unpacker alone, of scrivel -j 1 and -j $cores, and their ratios to it"
  printf '%-14s %-16s %9s %9s %7s %9s %7s\n' workload unpacker "ms" "-j 1 ms" "x" "-j $cores ms" "x"
  printf '%s\n' "${compressedRows[@]}"
fi
if ((${#tableRows[@]})); then
  echo
  echo "Tables: median wall (ms) of -f jsonl without and with --tables, and their ratio, at -j 1 and -j $cores; peak RSS (MiB) of -j 1 without and with"
  printf '%-14s %9s %9s %7s %9s %9s %7s %9s %9s\n' workload "-j 1" "+tables" "x" "-j $cores" "+tables" "x" "RSS" "+tables"
  printf '%s\n' "${tableRows[@]}"
fi
echo
echo "Targets: walk >= 1000 MB/s (large); wall x <= 4 (large), <= 1.5 (batch); load x <= 1.5 (large); + MiB <= 8"
echo "Targets with every core: batch and real -j $cores <= 0.5 x cat, and no -j N slower than a smaller one beyond noise; large <= 2 x cat"
echo "Targets for archives: -j 1 <= 2 x the unpacker; -j $cores < 1 x the unpacker"
echo "Targets beside the yardsticks: large -j $cores <= 1.0 x cat (.dem, .qwd), <= 1.3 x cat (.dm2, .mvd); a one-file run <= 1.5 x /bin/true; one process per file <= 3 x one process"
echo "Raw figures: $workloads/inprocess.csv and $workloads/whole-*.csv"
