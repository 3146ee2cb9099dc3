#!/usr/bin/env bash
# The quick loop, for the time between two full runs: the style checks, an
# incremental build of build/, the unit tests (every suite but the slow, the
# emulated-link, the window and the packaging ones) and the fast end-to-end
# cases of ferrovane-cli. About 2 minutes on two cores after a build; the
# full test command (scripts/test.sh) takes about 22 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/check-style.sh
scripts/build.sh build
status=0
ctest --test-dir build -j "$jobs" --output-on-failure \
  -L 'core|platform|storage|download|net|login|ui|engine' \
  -LE 'slow|wan|fileserver|desktop|gui|packaging|apps' || status=1
# A player's run, its stops and its damage, end to end.
ctest --test-dir build -j "$jobs" --output-on-failure \
  -R '^(cli\.(DownloadEverything|QuitSignals|BadInput)|verify\.VerifyAndRepair|integrity\.HostileServer)$' || status=1
exit $status
