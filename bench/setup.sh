#!/usr/bin/env bash
# Installs what the whole-command comparisons run beside our own packers and
# the test build does not need: 7-Zip for the zip comparisons, strace and
# GNU time for the system calls and peak memory of the many-files run. Only what is
# missing is installed; running it again does nothing.
set -euo pipefail
bash "$(dirname "$0")/../scripts/install-missing-packages.sh" p7zip-full strace time
