#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh <build-dir> [cmake args...] [-- targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake_args=()
targets=()
while [[ $# -gt 0 ]]; do
  if [[ "$1" == "--" ]]; then shift; targets=("$@"); break; fi
  cmake_args+=("$1"); shift
done
# ccache keeps compiled objects between builds, also across fresh clones of
# the repository (paths are hashed relative to the clone), which makes the
# three build trees of the test command cheap after the first run.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  cmake_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${cmake_args[@]}")
fi
cmake -S . -B "$dir" -G Ninja -DFERROVANE_WERROR=ON "${cmake_args[@]}" >/dev/null
if [[ ${#targets[@]} -gt 0 ]]; then
  cmake --build "$dir" --target "${targets[@]}"
else
  cmake --build "$dir"
fi
