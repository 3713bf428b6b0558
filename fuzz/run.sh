#!/usr/bin/env bash
# Runs every libFuzzer target of a build folder for SECONDS each, at most
# JOBS at a time, starting from the seed corpus and the kept regressions.
# New inputs go to BUILD/fuzz-corpus/<target>/ (the committed corpus is
# left alone); crashes, timeouts and out-of-memory inputs go to
# BUILD/fuzz-findings/<target>/, to be kept in fuzz/regressions/<target>/
# once fixed. Prints each target's executions and coverage; fails when any
# target found something.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [SECONDS] [JOBS]}
seconds=${2:-60}
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
# Targets that work on files write them (and sync them) on every run: in
# memory when possible, in one folder removed at the end (libFuzzer's exit
# leaves the targets' own scratch folders behind).
scratch_root=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_root=/dev/shm; fi
TMPDIR=$(mktemp -d "$scratch_root/qh-fuzz-run-XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

run_target() {
  local binary=$1 target=${1##*/fuzz_}
  local work="$build/fuzz-corpus/$target" findings="$build/fuzz-findings/$target" log="$build/fuzz-$target.log"
  mkdir -p "$work" "$findings"
  local seeds=()
  for kind in corpus regressions; do
    if [ -d "$here/$kind/$target" ]; then seeds+=("$here/$kind/$target"); fi
  done
  local status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${runs:-?} executions, ${cov:-cov: ?}, nothing found"
  else
    echo "$target: FOUND A FAILURE after ${runs:-?} executions (${cov:-cov: ?}): see $findings and $log"
  fi
  return "$status"
}

failed=0
for binary in "$build"/fuzz/fuzz_*; do
  [ -x "$binary" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || failed=1; done
  run_target "$binary" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
exit "$failed"
