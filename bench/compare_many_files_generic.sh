#!/usr/bin/env bash
# The many-files comparison at QH_BENCH_LARGE_FILES (300000) files with a
# generic provider, one round and no strace run: the time beside
# `tar | zstd -T0 -1` and the peak memory. QH_BENCH_LARGE_FILES=0 skips it.
set -euo pipefail
count=${QH_BENCH_LARGE_FILES:-300000}
[ "$count" != 0 ] || { echo "skipped (QH_BENCH_LARGE_FILES=0)"; exit 0; }
QH_BENCH_MANY_FILES=$count QH_BENCH_ROUNDS=${QH_BENCH_LARGE_ROUNDS:-1} QH_BENCH_PROVIDER=generic QH_BENCH_SYSCALLS=0 \
  bash "$(dirname "$0")/compare_many_files.sh" "$@"
