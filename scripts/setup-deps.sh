#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# and, given a folder, the npm packages of the tests into it.
# Only what is missing is installed; running it again does nothing.
#   scripts/setup-deps.sh [TOOLS_DIR]
set -euo pipefail
tools_dir=${1:-}

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang lld llvm libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libyaml-dev libre2-dev
  libzstd-dev zlib1g-dev libxxhash-dev libpng-dev libarchive-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-yaml python3-botocore bash-completion
  zstd xxhash zip unzip osslsigncode libxml2-utils openssl curl
  # The real Inno Setup compiler and its installers run under Wine in the
  # tests (64-bit prefix; the compiler itself is a 32-bit program), the
  # installers on a virtual X display.
  wine wine64 wine32:i386 xvfb xauth
)
if ! command -v npm >/dev/null; then
  packages+=(npm)
fi

bash "$(dirname "$0")/install-missing-packages.sh" "${packages[@]}"

# The Inno Setup compiler, from npm, into the given folder (never globally).
innosetup_version=6.3.1
if [ -n "$tools_dir" ]; then
  manifest="$tools_dir/node_modules/innosetup-compiler/package.json"
  if ! grep -q "\"version\": \"$innosetup_version\"" "$manifest" 2>/dev/null; then
    echo "installing: innosetup-compiler@$innosetup_version into $tools_dir"
    mkdir -p "$tools_dir"
    npm install --prefix "$tools_dir" --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
      "innosetup-compiler@$innosetup_version"
  fi
fi

# The S3 upload tests run against moto where python3 has it (Debian has no
# moto package); elsewhere against s3rver from npm, in a folder of its own
# (an install beside the compiler's would prune it).
s3rver_version=3.7.1
if [ -n "$tools_dir" ] && ! python3 -c "import moto" 2>/dev/null; then
  manifest="$tools_dir/s3rver/node_modules/s3rver/package.json"
  if ! grep -q "\"version\": \"$s3rver_version\"" "$manifest" 2>/dev/null; then
    echo "installing: s3rver@$s3rver_version into $tools_dir/s3rver"
    mkdir -p "$tools_dir/s3rver"
    npm install --prefix "$tools_dir/s3rver" --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
      "s3rver@$s3rver_version"
  fi
fi
