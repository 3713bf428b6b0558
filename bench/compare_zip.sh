#!/usr/bin/env bash
# The zip packer against `zip -r -6` on the same generated tree (1 GiB by
# default; ZIP_BENCH_BYTES overrides), both timed in this one run.
set -euo pipefail
build_dir=${1:-build-bench}
bytes=${ZIP_BENCH_BYTES:-1073741824}
driver="$build_dir/bench/zip_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/compare_zip.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$driver" generate "$work/tree" "$bytes" 7
echo "tree: $(du -sb "$work/tree" | cut -f1) bytes in $(find "$work/tree" -type f | wc -l) files, $(nproc) cores"

now() { date +%s.%N; }
start=$(now)
(cd "$work" && zip -r -6 -q -y ref.zip tree)
zip_seconds=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
zip_bytes=$(stat -c %s "$work/ref.zip")
rm -f "$work/ref.zip"

start=$(now)
packed=$("$driver" pack "$work/tree" "$work/out" 0)
ours_seconds=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
ours_bytes=$(stat -c %s "$work"/out/*.zip)
unzip -tqq "$work"/out/*.zip

printf 'zip -r -6:        %6.2f s  %d bytes\n' "$zip_seconds" "$zip_bytes"
printf 'zip packer:       %6.2f s  %d bytes  (%s)\n' "$ours_seconds" "$ours_bytes" "$packed"
printf 'speed-up:         %6.2fx\n' "$(awk -v a="$zip_seconds" -v b="$ours_seconds" 'BEGIN { print a / b }')"
