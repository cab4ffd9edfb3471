#!/usr/bin/env bash
# Cross-builds the whole program for 64-bit Windows with mingw-w64 (the window, the
# simulator and every test, against the Qt that tools/cross/build-qt-mingw.sh caches), runs
# every test under wine (the window's tests on Qt's offscreen platform), then runs
# KV3_Bridge.exe itself under wine for a minute (tools/cross/run-windows-program.sh).
# Installs what is missing first; builds the Qt cache when it is not there yet.
# Usage: tools/cross/run-windows-tests.sh      (KV3_JOBS: parallel jobs, default all cores)
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 dpkg-dev \
  xvfb imagemagick curl
jobs=${KV3_JOBS:-$(nproc 2>/dev/null || echo 2)}

KV3_QT_JOBS=${KV3_QT_JOBS:-$jobs} tools/cross/build-qt-mingw.sh
tools/cross/fetch-sources.sh build-mingw/_deps-src

# The test preset uses this prefix too (CMakePresets.json).
export WINEPREFIX="$PWD/build-mingw/wineprefix"
. tools/cross/wine-env.sh
export WINEQT_QPA_PLATFORM=offscreen
kv3_wine_boot

cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
# Asio must make one choice of thread kind in every file (cmake/CrossDependencies.cmake):
# a program holding Asio's Windows threads beside its POSIX ones had files that disagreed.
mixed=""
for exe in build-mingw/bin/*.exe; do
  if x86_64-w64-mingw32-nm -C "$exe" 2>/dev/null | grep -q 'asio::detail::win_thread'; then
    mixed="$mixed $(basename "$exe")"
  fi
done
if [ -n "$mixed" ]; then
  echo "FAILED: Asio's Windows threads beside its POSIX threads in:$mixed"
  exit 1
fi
status=0
# Under wine on a loaded machine a test now and then ends early (a program that exits before
# writing anything, a heap report from wine's allocator): each failure gets one more run, and
# the log keeps the first failure for a look.
ctest --preset mingw -j "$jobs" --timeout 300 --repeat until-pass:2 || status=$?
kv3_wine_stop

failed_log=build-mingw/Testing/Temporary/LastTestsFailed.log
tests_status=$status
tools/cross/run-windows-program.sh || status=1
if [ "$tests_status" -ne 0 ]; then
  echo "FAILED under wine: $( [ -f "$failed_log" ] && cut -d: -f2- "$failed_log" | tr '\n' ' ')"
elif [ "$status" -ne 0 ]; then
  echo "FAILED: KV3_Bridge.exe under wine (tools/cross/run-windows-program.sh)"
fi
exit $status
