#!/usr/bin/env bash
# Update-package builds against `zstd -T0` at the same level over the same
# bytes (the tree's files concatenated), and the build's peak memory for a
# small and a large input. Sizes can be changed through QH_BENCH_FAST_BYTES,
# QH_BENCH_BEST_BYTES and QH_BENCH_LARGE_BYTES.
set -euo pipefail
build_dir=${1:-build-bench}
bin=$build_dir/bench/deltapack_bench
if [ ! -x "$bin" ]; then echo "deltapack_bench is not built, skipped"; exit 0; fi
if ! command -v zstd >/dev/null; then echo "zstd is not installed, skipped"; exit 0; fi

MiB=1048576
fast_bytes=${QH_BENCH_FAST_BYTES:-$((1024 * MiB))}
best_bytes=${QH_BENCH_BEST_BYTES:-$((256 * MiB))}
small_bytes=$((256 * MiB))
large_bytes=${QH_BENCH_LARGE_BYTES:-$((2048 * MiB))}

work=$(mktemp -d "${TMPDIR:-/tmp}/qh-deltapack-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

tree_for() {  # bytes -> tree folder, generated once
  local dir="$work/tree-$1"
  [ -d "$dir" ] || "$bin" generate "$dir" "$1" 7
  echo "$dir"
}
concatenated() {  # tree -> one file with the same bytes, in the packer's order
  find "$1" -type f | LC_ALL=C sort | xargs cat > "$1.raw"
  echo "$1.raw"
}
seconds() {  # command... -> wall seconds, output of the command in $work/last.out
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/last.out"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
warm() { find "$1" -type f -exec cat {} + > /dev/null; }
mib() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
rss_mib() { sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$work/last.out" | awk '{ printf "%.0f", $1 / 1024 }'; }

compare() {  # setting level bytes
  local setting=$1 level=$2 tree raw ours theirs
  tree=$(tree_for "$3")
  raw=$(concatenated "$tree")
  warm "$tree"
  ours=$(seconds "$bin" pack "$tree" "$work/out-$setting" "$setting")
  local ours_rss
  ours_rss=$(rss_mib)
  warm "$tree"
  theirs=$(seconds zstd -T0 "-$level" -q -f "$raw" -o "$raw.zst")
  awk -v s="$setting" -v l="$level" -v m="$(mib "$3")" -v o="$ours" -v t="$theirs" -v r="$ours_rss" \
    -v ob="$(stat -c %s "$work/out-$setting"/*.bin)" -v tb="$(stat -c %s "$raw.zst")" 'BEGIN {
      printf "%-4s (level %2d), %5d MiB: update package %7.2f s (%.1f MiB, peak RSS %d MiB), zstd -T0 -%d %7.2f s (%.1f MiB), ratio %.2f (target <= 1)\n",
             s, l, m, o, ob / 1048576, r, l, t, tb / 1048576, o / t }'
  rm -rf "$work/out-$setting" "$raw" "$raw.zst"
}

echo "workers: $(nproc) cores"
compare fast 1 "$fast_bytes"
compare best 19 "$best_bytes"

small_tree=$(tree_for "$small_bytes")
"$bin" pack "$small_tree" "$work/out-small" fast > "$work/last.out"
small_rss=$(rss_mib)
rm -rf "$work/out-small" "$small_tree"
large_tree=$(tree_for "$large_bytes")
"$bin" pack "$large_tree" "$work/out-large" fast > "$work/last.out"
large_rss=$(rss_mib)
awk -v s="$small_rss" -v l="$large_rss" -v sm="$(mib "$small_bytes")" -v lm="$(mib "$large_bytes")" 'BEGIN {
  printf "peak RSS (fast): %d MiB input %d MiB, %d MiB input %d MiB, difference %.1f%% (target within 10%%, under 512 MiB)\n",
         sm, s, lm, l, (l - s) * 100 / s }'
