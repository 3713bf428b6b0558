#!/usr/bin/env bash
# Packages the bundled example project with the freshly built tool.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build_dir/quillhaven"
if ! "$bin" package --help >/dev/null; then
  echo "demo: $bin package --help failed; the build is broken" >&2
  exit 1
fi
exec bash "$root/examples/demo/run.sh" "$bin"
