#!/usr/bin/env bash
# `package --debug` of the demo application with one large file in it
# (QH_BENCH_LARGE_FILE_BYTES, 1 GiB) against `md5sum` of that file, both
# timed in each round (QH_BENCH_ROUNDS, 3), with the peak memory of one more
# run. Everything lives below the build folder and is removed at the end.
set -euo pipefail
build_dir=${1:-build-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/bench"
bin="$root/$build_dir/quillhaven"
[ -x "$bin" ] || bin="$root/build/quillhaven"
[ -x "$bin" ] || { echo "quillhaven is not built, skipped"; exit 0; }
bytes=${QH_BENCH_LARGE_FILE_BYTES:-1073741824}
rounds=${QH_BENCH_ROUNDS:-3}
mkdir -p "$root/$build_dir"
work=$(mktemp -d "$root/$build_dir/large-file-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=demo_project.sh
. "$here/demo_project.sh"
demoProject "$work"
tree="$project/app"
python3 "$here/large_file.py" "$tree/big.bin" "$bytes"
echo "tree: one file of $bytes bytes beside the demo's, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
clean_outputs() { rm -rf "$tree"/QuillDemo-* "$tree"/.quillhaven-* "$tree"/latest.yml; }

for _ in $(seq "$rounds"); do
  start=$(begin)
  md5sum "$tree/big.bin" > /dev/null
  md5=$(since "$start")
  clean_outputs
  start=$(begin)
  (cd "$project" && "$bin" package -v 1.0.0 --debug > /dev/null)
  ours=$(since "$start")
  awk -v o="$ours" -v m="$md5" 'BEGIN {
    printf "  package --debug %6.2f s; md5sum %6.2f s: %.2fx the time of md5sum (target <= 1.5)\n", o, m, o / m }'
done

clean_outputs
/usr/bin/time -v -o "$work/time.txt" bash -c "cd '$project' && '$bin' package -v 1.0.0 --debug" > /dev/null
echo "peak RSS of package --debug: $(($(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt") / 1024)) MiB"
