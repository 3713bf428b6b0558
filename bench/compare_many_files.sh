#!/usr/bin/env bash
# `package --debug` of an application of many small files against the
# peers on the same tree, all timed in each round (QH_BENCH_ROUNDS, 3):
# `7z a -tzip -mx=5 -mmt=N` (N = cores), `zip -r -6`, `tar cf - | zstd -T0 -1`
# and `cp -r`. The tree is the demo's app/ with QH_BENCH_MANY_FILES (100000)
# text-like files of 300 B to 9 KB in a tenth as many folders below it. The
# package run is timed stage by stage from its output; one more run under
# `strace -f -c` gives its system calls per file, and one under
# /usr/bin/time its peak memory. QH_BENCH_PROVIDER=generic packages for a
# self-hosted feed (the release id and the update feed are written too);
# either way each round also packages the tree the other way, back to back,
# for the cost of the provider. QH_BENCH_SYSCALLS=0 skips the strace run.
# Everything lives below the build folder and is removed at the end.
set -euo pipefail
build_dir=${1:-build-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/bench"
bin="$root/$build_dir/quillhaven"
[ -x "$bin" ] || bin="$root/build/quillhaven"
[ -x "$bin" ] || { echo "quillhaven is not built, skipped"; exit 0; }
count=${QH_BENCH_MANY_FILES:-100000}
rounds=${QH_BENCH_ROUNDS:-3}
provider=${QH_BENCH_PROVIDER:-}
cores=$(nproc)
mkdir -p "$root/$build_dir"
work=$(mktemp -d "$root/$build_dir/many-files-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=demo_project.sh
. "$here/demo_project.sh"
demoProject "$work"
python3 "$here/many_files_tree.py" "$project/app/lib" "$count"
tree="$project/app"
cp "$project/quillhaven.yaml" "$work/none.yaml"
cp "$project/quillhaven.yaml" "$work/generic.yaml"
genericProvider "$work/generic.yaml"
other=generic
[ "$provider" != generic ] || other=none
files=$(find "$tree" -type f | wc -l)
echo "tree: $(du -sb "$tree" | cut -f1) bytes in $files files and $(find "$tree" -type d | wc -l) folders, $cores cores, provider ${provider:-none}, load $(cut -d' ' -f1-3 /proc/loadavg)"

# The outputs of a package run and its cache record, so every run is fresh.
clean_outputs() { rm -rf "$tree"/QuillDemo-* "$tree"/.quillhaven-* "$tree"/latest.yml; }
# useProvider none|generic: the project file the next package run reads.
useProvider() { cp "$work/$1.yaml" "$project/quillhaven.yaml"; }
# timedPackage none|generic STAGES: one fresh package run, its stages timed
# into STAGES; its outputs are removed after, so the next round's peers do
# not archive them.
timedPackage() {
  useProvider "$1"
  clean_outputs
  sync
  (cd "$project" && python3 "$here/stage_clock.py" "Building update package" "Packaged" -- \
    "$bin" package -v 1.0.0 --debug > "$2")
  unzip -tqq "$tree/QuillDemo-Setup-1.0.0.zip"
  clean_outputs
  [ -z "${QH_BENCH_SHOW_STAGES:-}" ] || cat "$2"
}
total() { awk '$2 == "end" { print $1 }' "$1"; }

for round in $(seq "$rounds"); do
  start=$(begin)
  (cd "$work" && 7z a -tzip -mx=5 "-mmt=$cores" -bd -bso0 -bsp0 ref7.zip project/app)
  seven=$(since "$start")
  rm -f "$work/ref7.zip"
  start=$(begin)
  (cd "$work" && zip -r -6 -q -y ref.zip project/app)
  zipped=$(since "$start")
  rm -f "$work/ref.zip"
  start=$(begin)
  (cd "$work" && tar cf - project/app | zstd -T0 -1 -q -o ref.tar.zst)
  zstd_seconds=$(since "$start")
  rm -f "$work/ref.tar.zst"
  start=$(begin)
  cp -r "$tree" "$work/copy"
  copied=$(since "$start")
  rm -rf "$work/copy"

  # The two package runs take turns going first, so the order favours
  # neither.
  if [ $((round % 2)) = 1 ]; then
    timedPackage "${provider:-none}" "$work/stages"
    timedPackage "$other" "$work/stages-other"
  else
    timedPackage "$other" "$work/stages-other"
    timedPackage "${provider:-none}" "$work/stages"
  fi
  awk -v s="$seven" -v z="$zipped" -v t="$zstd_seconds" -v c="$copied" -v n="$cores" '
    NR == 1 { inputs = $1 } NR == 2 { packers = $1 - inputs; packed = $1 } $2 == "end" { total = $1; after = $1 - packed }
    END {
      printf "  package --debug %6.2f s (before the packers %5.2f s, update and setup package side by side %5.2f s, after them %5.2f s): %.2fx the time of tar | zstd -T0 -1 (target <= 1.0), %.2fx that of 7z\n",
             total, inputs, packers, after, total / t, total / s
      printf "  7z a -tzip -mx=5 -mmt=%d %6.2f s; zip -r -6 %6.2f s; tar | zstd -T0 -1 %5.2f s; cp -r %5.2f s\n", n, s, z, t, c
    }' "$work/stages"
  if [ "$other" = generic ]; then
    with=$(total "$work/stages-other") without=$(total "$work/stages")
  else
    with=$(total "$work/stages") without=$(total "$work/stages-other")
  fi
  awk -v w="$with" -v o="$without" 'BEGIN {
    printf "  with the generic provider %6.2f s, without a provider %6.2f s: %.2fx (target <= 1.15)\n", w, o, w / o }'
done

useProvider "${provider:-none}"
clean_outputs
/usr/bin/time -v -o "$work/time.txt" bash -c "cd '$project' && '$bin' package -v 1.0.0 --debug" > /dev/null
rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
echo "peak RSS of package --debug, provider ${provider:-none}: $((rss / 1024)) MiB, $((rss * 1024 / files)) bytes per file (target <= 350 MiB at 300,000 files with a generic provider)"

if [ "${QH_BENCH_SYSCALLS:-1}" = 0 ]; then
  :
elif command -v strace >/dev/null; then
  clean_outputs
  (cd "$project" && strace -f -c -o "$work/strace.txt" "$bin" package -v 1.0.0 --debug > /dev/null)
  python3 - "$work/strace.txt" "$files" <<'PY'
import sys
rows, total = [], 0
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
        calls = int(parts[3])
        rows.append((calls, parts[-1]))
    elif parts and parts[-1] == "total":
        total = int(parts[3])
files = int(sys.argv[2])
rows.sort(reverse=True)
top = ", ".join("%s %.1f" % (name, calls / files) for calls, name in rows[:10])
print("system calls of package --debug: %d, %.1f per file (target <= 8): %s" % (total, total / files, top))
PY
else
  echo "strace is not installed: system calls not counted"
fi
