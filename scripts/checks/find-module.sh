#!/usr/bin/env bash
# Modules are reached through their facades, never by a name look-up: the
# root's FindModule appears only in the registry itself, the facades, the
# look-ups the modules make of each other at start (the configuration module
# of the database and report modules, the download and report modules of the
# configuration module), the registry's own test, the configuration module's
# and the download pipeline's test fixtures and the storage bench, which drive the module directly.
set -euo pipefail
cd "$(dirname "$0")/../.."
allowed='^(core/ZELCRoot\.h|config/ConfigFacade\.cpp|login/SignInFacade\.cpp|config/ZELConfigModule\.cpp|download/DownloadModule\.cpp|net/ZELReportModule\.cpp|tests/core/ZELCRootTest\.cpp|tests/storage/ConfigModuleTestSupport\.h|tests/download/PipelineFixture\.cpp|bench/storage/StorageBench\.cpp):'
found=$(git grep --untracked -n -E '\bFindModule\b' -- '*.cpp' '*.h' | grep -v -E "$allowed" || true)
if [[ -n "$found" ]]; then
  echo "a module reached by a name look-up instead of its facade (config/ConfigFacade.h, login/SignInFacade.h):"
  echo "$found" | sed 's/^/  /'
  exit 1
fi
