#!/usr/bin/env bash
# Cross-builds the core, the simulator and the core tests for 64-bit Windows with mingw-w64
# and runs the tests under wine. Installs what is missing first.
# Usage: tools/cross/run-windows-tests.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 dpkg-dev

tools/cross/fetch-sources.sh build-mingw/_deps-src

# A wine prefix of our own; wineserver kept alive (-p) and the prefix booted before ctest,
# otherwise every test start waits on wine's set-up.
export WINEPREFIX="$PWD/build-mingw/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true  # already running is fine
wine wineboot -i </dev/null >/dev/null 2>&1 || true

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
status=0
ctest --preset mingw -j "$jobs" --timeout 300 || status=$?
wineserver -k || true
exit $status
