#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need.
# Only missing packages are installed; running it again does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang lld llvm
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libyaml-dev libre2-dev
  libzstd-dev zlib1g-dev libxxhash-dev libpng-dev libarchive-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-yaml bash-completion
  zstd xxhash zip unzip osslsigncode libxml2-utils openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
