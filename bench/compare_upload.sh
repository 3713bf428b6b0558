#!/usr/bin/env bash
# The multipart uploader against `curl -T` of the same file to the same part
# sink of the fake hosted service, in this one run (512 MiB by default;
# UPLOAD_BENCH_BYTES overrides), best of two each; then the uploader's peak
# RSS for an 8 MiB and the large file. The sink hashes part bodies and
# keeps nothing.
set -euo pipefail
build_dir=${1:-build-bench}
bytes=${UPLOAD_BENCH_BYTES:-536870912}
here=$(cd "$(dirname "$0")" && pwd)
driver="$build_dir/bench/upload_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/compare_upload.XXXXXX")
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/../tests/fakes/service.py" > "$work/fake.out" 2>"$work/fake.err" &
fake_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/fake.out" 2>/dev/null && break; sleep 0.1; done
base="http://127.0.0.1:$(awk '/^PORT /{print $2}' "$work/fake.out")"

control() { curl -sS -X POST -H 'Content-Type: application/json' -d "$2" "$base/__control/$1"; }
field() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

# A fresh user, app, version and target; prints "token target_id".
seed() {
  control reset '{}' > /dev/null
  control config "{\"keep_parts\": false, \"part_size\": ${1:-5242880}}" > /dev/null
  local user token owner appid version target
  user=$(control users '{"username": "bench"}')
  token=$(field '["access_token"]' <<< "$user")
  owner=$(field '["id"]' <<< "$user")
  appid=$(control apps "{\"owner\": \"$owner\", \"name\": \"Bench\"}" | field '["appid"]')
  version=$(control versions "{\"appid\": \"$appid\", \"name\": \"1.0.0\"}" | field '["id"]')
  target=$(control targets "{\"version_id\": \"$version\", \"os\": \"windows\", \"arch\": \"amd64\"}" | field '["id"]')
  echo "$token $target"
}

ours() {  # file -> "seconds=S peak_rss_kib=N"
  read -r token target <<< "$(seed)"
  "$driver" upload "$base" "$token" "$target" "$1"
}

with_curl() {  # file -> seconds; one part as large as the file
  local size token target url start
  size=$(stat -c %s "$1")
  read -r token target <<< "$(seed "$size")"
  url=$(curl -sS -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "{\"etag\": \"bench\", \"filename\": \"f\", \"kind\": \"full\", \"size\": $size}" \
    "$base/api/version-targets/$target/uploads" | field '["data"]["parts"][0]["presigned_url"]')
  start=$(date +%s.%N)
  curl -sS --fail -T "$1" -o /dev/null "$url"
  awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f\n", a - b }'
}

head -c "$bytes" /dev/urandom > "$work/large.bin"
head -c $((8 << 20)) /dev/urandom > "$work/small.bin"
echo "file: $bytes bytes, $(nproc) cores"

best() { sort -g | head -1; }
curl_s=$( { with_curl "$work/large.bin"; with_curl "$work/large.bin"; } | best)
large_runs=$( { ours "$work/large.bin"; ours "$work/large.bin"; } )
ours_s=$(sed 's/seconds=\([0-9.]*\).*/\1/' <<< "$large_runs" | best)
large_rss=$(sed 's/.*peak_rss_kib=//' <<< "$large_runs" | sort -g | tail -1)
small_rss=$(ours "$work/small.bin" | sed 's/.*peak_rss_kib=//')

mib() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / 1048576 / s }'; }
printf 'curl -T:          %6.2f s  %s MiB/s\n' "$curl_s" "$(mib "$curl_s")"
printf 'uploader:         %6.2f s  %s MiB/s  (%.2f of curl'"'"'s rate)\n' "$ours_s" "$(mib "$ours_s")" \
  "$(awk -v c="$curl_s" -v o="$ours_s" 'BEGIN { print c / o }')"
printf 'peak RSS:         %d KiB for 8 MiB, %d KiB for %d MiB (difference %d KiB)\n' \
  "$small_rss" "$large_rss" $((bytes >> 20)) $((large_rss - small_rss))
