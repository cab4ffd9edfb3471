#!/usr/bin/env bash
# Makes the Windows packages into build-package/: the installer
# (Kestrova3-Bridge-<version>-win64.exe, NSIS) and a zip of the same tree, from the mingw-w64
# cross build (the `mingw` preset, against the Qt that tools/cross/build-qt-mingw.sh caches;
# built first when missing). Then checks that every DLL the program loads is in the tree.
# Usage: tools/package-windows.sh      (KV3_JOBS: parallel jobs, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
# wine64 brings the DLLs of Windows' own that the import check below compares against.
tools/install-deps.sh g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev dpkg-dev nsis wine wine64
# Whatever runs under wine from here on leaves no entries in the user's desktop menus.
. tools/cross/wine-env.sh
jobs=${KV3_JOBS:-$(nproc 2>/dev/null || echo 2)}

KV3_QT_JOBS=${KV3_QT_JOBS:-$jobs} tools/cross/build-qt-mingw.sh
tools/cross/fetch-sources.sh build-mingw/_deps-src

# Only the program and what it ships are built for the packages (not every test first).
cmake --preset mingw -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build --preset mingw --target KV3_Bridge -j "$jobs"
# build-package/ also holds the Debian package (tools/package.sh): only ours are replaced.
mkdir -p build-package
rm -f build-package/Kestrova3-Bridge-*-win64.exe build-package/Kestrova3-Bridge-*-win64.zip
cpack --config build-mingw/CPackConfig.cmake -B "$PWD/build-package"
rm -rf build-package/_CPack_Packages/win64

# Every DLL the .exe and its DLLs import is either in the tree or one of Windows' own.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
(cd "$tree" && cmake -E tar xf "$OLDPWD"/build-package/Kestrova3-Bridge-*-win64.zip)
tools/cross/check-windows-imports.sh "$tree"/*/
ls -l build-package/Kestrova3-Bridge-*-win64.*
