#!/usr/bin/env bash
# The house rules a machine can check, fast (a few seconds), first in the
# test command: every tracked C++ file formatted by clang-format, every Python
# file by black and clean under pyflakes, and the checks of the code's shape
# in scripts/checks/. Prints each offending file and fails; `--fix` formats
# instead of checking. The naming rules (.clang-tidy) are slower: scripts/lint.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[[ "${1:-}" == "--fix" ]] && fix=1
status=0

mapfile -t cxx < <(git ls-files -co --exclude-standard '*.cpp' '*.h' '*.c' '*.cc' | grep -v '^build')
mapfile -t py < <(git ls-files -co --exclude-standard '*.py' | grep -v '^build')

if [[ $fix -eq 1 ]]; then
  clang-format -i "${cxx[@]}"
  black -q "${py[@]}"
  exit 0
fi

unformatted=()
for file in "${cxx[@]}"; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [[ ${#unformatted[@]} -gt 0 ]]; then
  echo "not formatted by clang-format (scripts/check-style.sh --fix formats them):"
  printf '  %s\n' "${unformatted[@]}"
  status=1
fi
if ! black --check -q "${py[@]}" 2>/dev/null; then
  echo "not formatted by black (scripts/check-style.sh --fix formats them):"
  black --check "${py[@]}" 2>&1 | sed -n 's/^would reformat /  /p'
  status=1
fi
if ! pyflakes3 "${py[@]}"; then
  echo "pyflakes found the above"
  status=1
fi
for check in scripts/checks/*.sh; do
  [[ -e "$check" ]] || continue
  bash "$check" || status=1
done
[[ $status -eq 0 ]] && echo "style: ${#cxx[@]} C++ and ${#py[@]} Python files, and the shape checks, clean"
exit $status
