#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a sample game on the
# local stand-in of the publisher's servers, a program folder built around it
# with the packaging tool, and ferrovane-cli downloading every file and
# starting the installer; then a second run that finds everything complete.
# Everything it makes lives in demo/ (the sample game, the program folder, the
# downloads), and the server it starts stops with it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -- ferrovane-cli ferrovane-cli-standin ferrovane-confpack NimbraDL VantorSSO ferrovane
exec python3 tools/sample-game/demo.py build/bin demo
