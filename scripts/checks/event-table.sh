#!/usr/bin/env bash
# docs/ARCHITECTURE.md's table of who publishes and who handles each event is
# what the code says (scripts/event_table.py --write rewrites it). The test
# event_table also shows that planted changes and unreadable uses are found.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! report=$(python3 scripts/event_table.py); then
  echo "$report"
  exit 1
fi
