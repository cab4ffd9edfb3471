#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: the normal build,
# AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer, and a short run of every
# fuzzer. Usage: tools/run-tests.sh
# Narrow it while working: KV3_TEST_BUILDS="default" KV3_FUZZ_SECONDS=0 tools/run-tests.sh
# (builds are CMake presets: default asan tsan mingw). The normal build also makes and
# checks the Debian package (tools/check-package.sh); KV3_PACKAGE_CHECK=0 skips that.
set -euo pipefail
cd "$(dirname "$0")/.."
builds=${KV3_TEST_BUILDS:-default asan tsan}
fuzz_seconds=${KV3_FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)

# Extra packages of the tests: clang for the fuzzers, chromium for the watch preview page
# and the Signal K web app, Avahi's daemon and browser with D-Bus and ip for the network
# announcement (in a namespace of the test's own; the install starts no daemon), zbarimg to
# read the address window's QR code, Node.js and npm for the Signal K clients
# (tests/signalk). A Node.js that is there already (one that brings its own npm, say) is kept.
node_packages=()
command -v node >/dev/null || node_packages+=(nodejs)
command -v npm >/dev/null || node_packages+=(npm)
tools/install-deps.sh clang libclang-rt-14-dev chromium \
  avahi-daemon avahi-utils dbus-daemon iproute2 zbar-tools "${node_packages[@]}"
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp"

# CI shows only the end of the output: every stage's outcome is repeated there.
status=0
summary=()
record() {  # record STAGE RC [failed tests]
  if [ "$2" -eq 0 ]; then
    summary+=("passed  $1")
  else
    summary+=("FAILED  $1${3:+: $3}")
    status=1
  fi
}
build_dir() {  # the build folder of preset $1 (CMakePresets.json)
  if [ "$1" = default ]; then echo build; else echo "build-$1"; fi
}
failed_tests() {  # the tests ctest's last run in build folder $1 recorded as failed
  local log="$1/Testing/Temporary/LastTestsFailed.log"
  [ -f "$log" ] && cut -d: -f2- "$log" | tr '\n' ' '
}
for preset in $builds; do
  echo "== $preset build"
  if [ "$preset" = mingw ]; then
    rc=0; tools/cross/run-windows-tests.sh || rc=$?
    record "mingw build and tests under wine" $rc
    continue
  fi
  rc=0
  { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; } || rc=$?
  if [ $rc -ne 0 ]; then
    record "$preset build" $rc
    continue
  fi
  ctest --preset "$preset" -j "$jobs" --timeout 300 || rc=$?
  record "$preset tests" $rc "$( [ $rc -eq 0 ] || failed_tests "$(build_dir "$preset")")"
  # The Debian package, made from the normal build and checked as a user installs it.
  if [ "$preset" = default ] && [ "${KV3_PACKAGE_CHECK:-1}" != 0 ]; then
    echo "== Debian package"
    rc=0; tools/check-package.sh "$PWD/build" 2>&1 | tee build/package-check.log || rc=$?
    record "Debian package check" "$rc" "$(grep -m1 'PACKAGE CHECK FAILED' build/package-check.log)"
  fi
done

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzers, ${fuzz_seconds}s each"
  rc=0; tools/fuzz/run-fuzzers.sh "$fuzz_seconds" || rc=$?
  record "fuzzers (${fuzz_seconds}s each)" $rc
fi
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
