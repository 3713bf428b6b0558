#!/usr/bin/env bash
# Runs every benchmark built in the given build folder, then the whole-command comparisons.
set -euo pipefail
build_dir=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ran=0
for b in "$build_dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
  ran=1
done
for s in "$here"/compare_*.sh; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  bash "$s" "$build_dir"
  ran=1
done
[ "$ran" = 1 ] || echo "no benchmarks yet"
