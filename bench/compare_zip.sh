#!/usr/bin/env bash
# The zip packer against `7z a -tzip -mx=5 -mmt=N` (N = cores) and
# `zip -r -6` on the same generated tree (1 GiB by default; ZIP_BENCH_BYTES
# overrides), all three timed in each round (QH_BENCH_ROUNDS, 3). The tree
# lives below the build folder and is removed at the end.
set -euo pipefail
build_dir=${1:-build-bench}
bytes=${ZIP_BENCH_BYTES:-1073741824}
rounds=${QH_BENCH_ROUNDS:-3}
driver="$build_dir/bench/zip_bench"
if [ ! -x "$driver" ]; then echo "zip_bench is not built, skipped"; exit 0; fi
cores=$(nproc)
mkdir -p "$build_dir"
work=$(mktemp -d "$build_dir/zip-bench-XXXXXX")
work=$(cd "$work" && pwd)
trap 'rm -rf "$work"' EXIT

"$driver" generate "$work/tree" "$bytes" 7
echo "tree: $(du -sb "$work/tree" | cut -f1) bytes in $(find "$work/tree" -type f | wc -l) files, $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
# The clock of a measured command; earlier steps' writes are flushed first,
# so their write-back is not charged to it.
begin() { sync; now; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.2f", a - b }'; }

for _ in $(seq "$rounds"); do
  start=$(begin)
  (cd "$work" && zip -r -6 -q -y ref.zip tree)
  zip_seconds=$(since "$start")
  zip_bytes=$(stat -c %s "$work/ref.zip")
  rm -f "$work/ref.zip"

  if command -v 7z >/dev/null; then
    start=$(begin)
    (cd "$work" && 7z a -tzip -mx=5 "-mmt=$cores" -bd -bso0 -bsp0 ref7.zip tree)
    seven_seconds=$(since "$start")
    seven_bytes=$(stat -c %s "$work/ref7.zip")
    rm -f "$work/ref7.zip"
  else
    seven_seconds=0
    seven_bytes=0
  fi

  rm -rf "$work/out"
  start=$(begin)
  "$driver" pack "$work/tree" "$work/out" 0 > /dev/null
  ours_seconds=$(since "$start")
  ours_bytes=$(stat -c %s "$work"/out/*.zip)
  unzip -tqq "$work"/out/*.zip

  awk -v zs="$zip_seconds" -v zb="$zip_bytes" -v ss="$seven_seconds" -v sb="$seven_bytes" -v os="$ours_seconds" \
    -v ob="$ours_bytes" -v n="$cores" 'BEGIN {
      if (sb > 0) {
        printf "  zip packer %6.2f s %d bytes; 7z a -tzip -mx=5 -mmt=%d %6.2f s %d bytes; zip -r -6 %6.2f s %d bytes; %.1fx faster than 7z at %+.1f%% bytes\n",
               os, ob, n, ss, sb, zs, zb, ss / os, (ob - sb) * 100 / sb
      } else {
        printf "  zip packer %6.2f s %d bytes; zip -r -6 %6.2f s %d bytes (7z is not installed)\n", os, ob, zs, zb
      }
    }'
done
