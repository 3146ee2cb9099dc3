#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DFERROVANE_WERROR=ON "$@" >/dev/null
cmake --build "$dir"
