#!/usr/bin/env bash
# The update package of a generated many-file tree against its floors, all
# measured in the same round: for the fast setting, `zstd -T0 -1` of the same
# bytes (the tree's files concatenated in the packer's order) and `md5sum` of
# the chunk file the build wrote (the build takes that file's MD5, a serial
# pass), with the ratio of the build's time to the larger of the two; for
# the best setting, `zstd -T0 -19`. Then the fast build's peak memory for a
# small and a large input. The trees live below the build folder and are
# removed at the end.
#   QH_BENCH_FAST_BYTES (1 GiB), QH_BENCH_BEST_BYTES (256 MiB),
#   QH_BENCH_LARGE_BYTES (2 GiB), QH_BENCH_ROUNDS (3)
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
rounds=${QH_BENCH_ROUNDS:-3}

mkdir -p "$build_dir"
work=$(mktemp -d "$build_dir/deltapack-bench-XXXXXX")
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
  # Earlier steps' writes are flushed first, so their write-back is not
  # charged to this command.
  sync
  start=$(date +%s.%N)
  "$@" > "$work/last.out"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
warm() { find "$1" -type f -exec cat {} + > /dev/null; }  # a tree or a file, into the page cache
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
rss_mib() { sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$work/last.out" | awk '{ printf "%.0f", $1 / 1024 }'; }

fast_round() {  # tree raw
  local ours theirs digest rss bin_bytes zst_bytes
  rm -rf "$work/out"
  warm "$1"
  ours=$(seconds "$bin" pack "$1" "$work/out" fast)
  rss=$(rss_mib)
  bin_bytes=$(stat -c %s "$work"/out/*.bin)
  digest=$(seconds md5sum "$work"/out/*.bin)
  warm "$2"
  theirs=$(seconds zstd -T0 -1 -q -f "$2" -o "$2.zst")
  zst_bytes=$(stat -c %s "$2.zst")
  rm -f "$2.zst"
  awk -v o="$ours" -v z="$theirs" -v d="$digest" -v r="$rss" -v ob="$(mib "$bin_bytes")" -v zb="$(mib "$zst_bytes")" 'BEGIN {
    floor = z > d ? z : d
    printf "  update package %5.2f s (%s MiB, peak RSS %d MiB), zstd -T0 -1 %5.2f s (%s MiB), md5sum of the chunk file %5.2f s, ratio %.2f (target <= 1.2)\n",
           o, ob, r, z, zb, d, o / floor }'
}

best_round() {  # tree raw
  local ours theirs
  rm -rf "$work/out"
  warm "$1"
  ours=$(seconds "$bin" pack "$1" "$work/out" best)
  warm "$2"
  theirs=$(seconds zstd -T0 -19 -q -f "$2" -o "$2.zst")
  awk -v o="$ours" -v t="$theirs" -v ob="$(mib "$(stat -c %s "$work"/out/*.bin)")" -v tb="$(mib "$(stat -c %s "$2.zst")")" 'BEGIN {
    printf "  update package %6.2f s (%s MiB), zstd -T0 -19 %6.2f s (%s MiB), ratio %.2f\n", o, ob, t, tb, o / t }'
  rm -f "$2.zst"
}

describe() {  # tree -> "N MiB in M files"
  echo "$(( $(du -sb "$1" | cut -f1) / MiB )) MiB in $(find "$1" -type f | wc -l) files"
}

echo "workers: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
tree=$(tree_for "$fast_bytes")
raw=$(concatenated "$tree")
echo "fast (level 1), $(describe "$tree"):"
for _ in $(seq "$rounds"); do fast_round "$tree" "$raw"; done
rm -rf "$tree" "$raw" "$work/out"

tree=$(tree_for "$best_bytes")
raw=$(concatenated "$tree")
echo "best (level 19), $(describe "$tree"):"
best_round "$tree" "$raw"
rm -rf "$raw" "$work/out"

small_tree=$(tree_for "$small_bytes")
"$bin" pack "$small_tree" "$work/out" fast > "$work/last.out"
small_rss=$(rss_mib)
rm -rf "$work/out" "$small_tree"
large_tree=$(tree_for "$large_bytes")
"$bin" pack "$large_tree" "$work/out" fast > "$work/last.out"
large_rss=$(rss_mib)
rm -rf "$work/out" "$large_tree"
awk -v s="$small_rss" -v l="$large_rss" -v sm="$(mib "$small_bytes")" -v lm="$(mib "$large_bytes")" 'BEGIN {
  printf "peak RSS (fast): %d MiB input %d MiB, %d MiB input %d MiB, difference %.1f%% (target within 10%%, under 512 MiB)\n",
         sm, s, lm, l, (l - s) * 100 / s }'
