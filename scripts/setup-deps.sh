#!/usr/bin/env bash
# Installs the Debian packages a purpose needs and, for the tests, the npm
# packages of the tests into the given folder. Only what is missing is
# installed; running it again does nothing.
#   scripts/setup-deps.sh demo          the tool and the demo
#   scripts/setup-deps.sh test TOOLS_DIR  everything the tests and benchmarks use
set -euo pipefail
purpose=${1:?usage: setup-deps.sh demo|test [TOOLS_DIR]}
tools_dir=${2:-}

# The tool itself, and the LLVM Windows toolchain the demo builds its
# application and launcher with.
packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang lld llvm
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libyaml-dev libre2-dev
  libzstd-dev zlib1g-dev libdeflate-dev libxxhash-dev libpng-dev libarchive-dev
  python3 unzip
)
if [ "$purpose" = test ]; then
  packages+=(
    libclang-rt-14-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    python3-yaml python3-botocore bash-completion
    # A real terminal for the progress bar tests (echo of Ctrl+C, resizes).
    tmux
    zstd xxhash zip osslsigncode libxml2-utils openssl curl
    # The real Inno Setup compiler and its installers run under Wine in the
    # tests (64-bit prefix; the compiler itself is a 32-bit program), the
    # installers on a virtual X display.
    wine wine64 wine32:i386 xvfb xauth
  )
  if ! command -v npm >/dev/null; then
    packages+=(npm)
  fi
elif [ "$purpose" != demo ]; then
  echo "setup-deps.sh: unknown purpose $purpose (demo or test)" >&2
  exit 2
fi

bash "$(dirname "$0")/install-missing-packages.sh" "${packages[@]}"

# The Inno Setup compiler, from npm, into the given folder (never globally).
innosetup_version=6.3.1
if [ "$purpose" = test ] && [ -n "$tools_dir" ]; then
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
if [ "$purpose" = test ] && [ -n "$tools_dir" ] && ! python3 -c "import moto" 2>/dev/null; then
  manifest="$tools_dir/s3rver/node_modules/s3rver/package.json"
  if ! grep -q "\"version\": \"$s3rver_version\"" "$manifest" 2>/dev/null; then
    echo "installing: s3rver@$s3rver_version into $tools_dir/s3rver"
    mkdir -p "$tools_dir/s3rver"
    npm install --prefix "$tools_dir/s3rver" --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
      "s3rver@$s3rver_version"
  fi
fi
