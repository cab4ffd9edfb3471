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

# Extra packages of the tests: clang for the fuzzers, chromium for the watch preview page.
tools/install-deps.sh clang libclang-rt-14-dev chromium
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp"

status=0
for preset in $builds; do
  echo "== $preset build"
  if [ "$preset" = mingw ]; then
    tools/cross/run-windows-tests.sh || status=1
    continue
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 300 || status=1
  # The Debian package, made from the normal build and checked as a user installs it.
  if [ "$preset" = default ] && [ "${KV3_PACKAGE_CHECK:-1}" != 0 ]; then
    echo "== Debian package"
    tools/check-package.sh "$PWD/build" || status=1
  fi
done

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzers, ${fuzz_seconds}s each"
  tools/fuzz/run-fuzzers.sh "$fuzz_seconds" || status=1
fi
exit $status
