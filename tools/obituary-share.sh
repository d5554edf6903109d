#!/usr/bin/env bash
# The share of obituary-like prints the message tables recognise, per demo
# kind, over the recordings of a corpus: by the tables alone, and as the
# program reads them with each demo's player table (its summaries' counts,
# and the deaths that name someone no player of the table bears).
#   bash tools/obituary-share.sh [BUILD [CORPUS [PATTERN-FILE]]]
# BUILD defaults to build, CORPUS to ../shared/corpus; a pattern file is read
# before the games' tables (by the program too). Add --list after the
# arguments to see what was left unmatched.
set -euo pipefail
build=${1:-build}
corpus=${2:-../shared/corpus}
patterns=()
obituaries=()
if [[ -n ${3:-} && ${3:-} != --list ]]; then
  patterns=(--patterns "$3")
  obituaries=(--obituaries "$3")
fi
list=()
for argument in "$@"; do [[ $argument == --list ]] && list=(--list); done
shopt -s nullglob
# Quake's recordings by the engines that made them: the classic ones, then
# DarkPlaces', FTE's, today's (666 and 999) and the 2021 release's.
for folder in dem dem-dp dem-fte dem-modern dem-rr qwd mvd dm2; do
  kind=${folder%%-*}
  files=("$corpus/$folder"/*."$kind")
  (( ${#files[@]} )) || continue
  "$build/scrivel" -f jsonl "${obituaries[@]}" -o - "${files[@]}" 2>/dev/null |
    "$build/tests/obituary_census" "$kind" "${list[@]}" "${patterns[@]}" |
    sed "s#^$kind:#$folder:#"
done
