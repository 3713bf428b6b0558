#!/usr/bin/env bash
# A cache-hit `package` against a fresh one of the same project: the second
# run must take a small fraction of the first. Both keep the manifest: the
# cache reuses all three artifacts, and package deletes the manifest otherwise.
set -euo pipefail
build_dir=${1:-build-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build_dir/quillhaven"
[ -x "$bin" ] || bin="$root/build/quillhaven"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size_mb=${QH_BENCH_CACHE_MB:-512}

mkdir -p "$work/obj" "$work/project/app"
printf 'int mainCRTStartup(void){return 0;}' > "$work/obj/stub.c"
clang --target=x86_64-pc-windows-msvc -O1 -c "$work/obj/stub.c" -o "$work/obj/stub.obj"
printf 'LANGUAGE 9, 1\n1 RCDATA { "bench" }\n' > "$work/obj/stub.rc"
llvm-rc -no-preprocess /fo "$work/obj/stub.res" "$work/obj/stub.rc"
link() { lld-link /nodefaultlib /entry:mainCRTStartup /subsystem:console "$@" >/dev/null; }
export HOME="$work/home"
bundle="$HOME/.quillhaven-cli/cache/launcher-bundle/windows/x64/dev"
mkdir -p "$bundle"
link "$work/obj/stub.obj" "$work/obj/stub.res" "/out:$bundle/Launcher.exe"
link "$work/obj/stub.obj" "/out:$bundle/updater.exe"
link "$work/obj/stub.obj" "/out:$work/project/app/Bench.exe"

# Half compressible text, half random data, in files of 8 MiB.
python3 - "$work/project/app" "$size_mb" <<'PY'
import os, random, sys
folder, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
line = b"".join(b"line %d of some compressible application text\n" % i for i in range(200))
for i in range(total // 8):
    with open(os.path.join(folder, "data%03d.bin" % i), "wb") as f:
        if i % 2:
            f.write(rng.randbytes(8 << 20))
        else:
            f.write((line * ((8 << 20) // len(line) + 1))[: 8 << 20])
PY
cat > "$work/project/quillhaven.yaml" <<'YAML'
productName: Bench
package:
  name: Bench
  packerVersion: dev
  targets: [zip]
source:
  root: app
  executable: app/Bench.exe
YAML

cd "$work/project"
now() { date +%s.%N; }
t0=$(now); "$bin" package -v 1.0.0 --debug --keep-manifest >/dev/null; t1=$(now)
"$bin" package -v 1.0.0 --debug --keep-manifest > "$work/second.txt"; t2=$(now)
grep -q "Cache hit" "$work/second.txt" || { echo "second run was not a cache hit"; exit 1; }
python3 - "$t0" "$t1" "$t2" "$size_mb" <<'PY'
import sys
t0, t1, t2, mb = map(float, sys.argv[1:])
fresh, hit = t1 - t0, t2 - t1
print("pack cache on a %d MiB project: fresh build %.2f s, cache hit %.3f s, hit/fresh %.1f%% (target < 5%%)"
      % (mb, fresh, hit, 100 * hit / fresh))
PY
