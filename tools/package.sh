#!/usr/bin/env bash
# Builds the Debian package: build-package/kestrova3-bridge_<version>_amd64.deb.
# Reuses the normal build folder (build/, the "default" preset), building what changed;
# the programs are stripped into the package and its dependencies come from dpkg-shlibdeps.
# Usage: tools/package.sh [build folder]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-$top/build}"
out="$top/build-package"
jobs="${KV3_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# dpkg-shlibdeps comes with dpkg-dev (build-essential); CPack finds the programs with file.
tools/install-deps.sh file dpkg-dev

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
  cmake -S . -B "$build" >/dev/null
fi
cmake --build "$build" -j "$jobs"

mkdir -p "$out"
rm -f "$out"/kestrova3-bridge_*.deb
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/kestrova3-bridge_*.deb)
echo "$deb"
