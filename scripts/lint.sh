#!/usr/bin/env bash
# The naming rules of .clang-tidy on the given files, or on the files changed
# since main when none are given (`--all`: every source file; about 25
# minutes on two cores). Needs a configured build tree for the compile
# commands (default build/).
#   scripts/lint.sh [--build DIR] [--all | FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [[ "${1:-}" == "--build" ]]; then build=$2; shift 2; fi
[[ -f "$build/compile_commands.json" ]] || { echo "no $build/compile_commands.json: run scripts/build.sh $build first"; exit 2; }
if [[ "${1:-}" == "--all" ]]; then
  mapfile -t files < <(git ls-files '*.cpp' | grep -v -E '^(bench/wan|tests/fuzz)/')
elif [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -t files < <(git diff --name-only --diff-filter=AM main -- '*.cpp'; git ls-files -o --exclude-standard '*.cpp')
fi
[[ ${#files[@]} -gt 0 ]] || { echo "lint: nothing to check"; exit 0; }
status=0
for file in "${files[@]}"; do
  clang-tidy -p "$build" --quiet "$file" 2>/dev/null || status=1
done
[[ $status -eq 0 ]] && echo "lint: ${#files[@]} files follow the naming rules"
exit $status
