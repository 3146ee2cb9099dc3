#!/usr/bin/env bash
# config/'s files include each other in one direction only (a leaf of shared
# predicates, the rules on it): scripts/include_cycles.py names any circle.
# The test config_include_cycles also shows that it finds planted circles.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! report=$(python3 scripts/include_cycles.py . config); then
  echo "$report"
  exit 1
fi
