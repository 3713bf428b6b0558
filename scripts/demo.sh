#!/usr/bin/env bash
# Packages the bundled example project with the freshly built tool.
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build_dir/quillhaven"
if ! "$bin" package --help >/dev/null 2>&1; then
  echo "nothing to package yet: the package command is not built"
  exit 0
fi
exec bash "$root/examples/demo/run.sh" "$bin"
