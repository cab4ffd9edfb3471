#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (mingw-w64, posix threads) from Debian's own qt6-base source,
# the same version as the host Qt (whose moc, rcc and uic the cross build uses), and installs
# it into a cache folder outside the tree. Does nothing when that cache is already complete:
# the stamp file in it names the source version and the configure line it was built with.
#
# Only what the program needs: Core, Gui, Widgets, Network, Test; png and ico images; the
# windows and offscreen platform plugins. No OpenGL, SQL, examples or tests.
#
# Usage: tools/cross/build-qt-mingw.sh [--check]
#   --check        only tell (exit status 0 or 1) whether the cache is complete
#   KV3_QT_MINGW   install folder (default ~/.cache/kv3/qt-6.4.2-mingw)
#   KV3_QT_JOBS    parallel compile jobs (default: the number of cores, at most 6)
#   KV3_QT_KEEP_BUILD=1 keeps the source and build folders (next to the install folder)
set -euo pipefail
cd "$(dirname "$0")/../.."

prefix=${KV3_QT_MINGW:-$HOME/.cache/kv3/qt-6.4.2-mingw}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${KV3_QT_JOBS:-$(( cores < 6 ? cores : 6 ))}
stamp="$prefix/kv3-qt-stamp.txt"

check_only=0
[ "${1:-}" = --check ] && check_only=1
if [ "$check_only" = 0 ]; then
  tools/install-deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev qt6-base-dev-tools ninja-build dpkg-dev
fi

# The cross-built Qt must be the host Qt's version: the host's code generators are used.
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
configure_args=(
  -prefix "$prefix"
  -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -qt-host-path /usr
  -release -shared -nomake tests -nomake examples
  -no-opengl -no-dbus -no-icu -no-zstd -no-glib -no-openssl
  -no-feature-sql -no-feature-concurrent -no-feature-xml -no-feature-printsupport
  # Debian's +dfsg source has no wintab; its cross patch would turn androiddeployqt on.
  -no-feature-tabletevent -no-feature-androiddeployqt
  -qt-zlib -qt-libpng -no-libjpeg -no-gif -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion
  -- -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64-posix.cmake"
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
)
expected_stamp=$(printf 'qt6-base %s\nconfigure %s\n' "$version" "${configure_args[*]}")

if [ -n "$version" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$expected_stamp" ]; then
  echo "Qt for Windows ($version) is ready in $prefix"
  exit 0
fi
if [ "$check_only" = 1 ]; then
  echo "Qt for Windows is not built yet in $prefix"
  exit 1
fi

echo "Building Qt $version for Windows into $prefix with $jobs jobs"
work="$prefix.work"
rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work"

# The compilers Qt is built with; Qt's own toolchain file (qt.toolchain.cmake) loads this
# one again when a program is built against it, so it lives in the install folder.
cat > "$prefix/mingw-w64-posix.cmake" <<'EOF'
# mingw-w64 for 64-bit Windows, posix threads flavour (Debian's g++-mingw-w64-x86-64-posix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# The source, through a private apt configuration holding only a deb-src entry.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.list.d"
cat > "$apt_dir/sources.list.d/debian-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
: > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -q update
(cd "$work" && apt-get "${apt_opts[@]}" -q source "qt6-base=$version")
src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$src" ] || { echo "qt6-base source not unpacked" >&2; exit 1; }

build="$work/build"
mkdir -p "$build"
t0=$(date +%s)
(cd "$build" && "$src/configure" "${configure_args[@]}")
t1=$(date +%s)
(cd "$build" && nice -n 10 cmake --build . --parallel "$jobs")
t2=$(date +%s)
(cd "$build" && cmake --install .)
# Qt's licence texts (and Debian's record of every bundled library's licence) go with it,
# for the programs that ship its DLLs.
mkdir -p "$prefix/licenses"
cp "$src"/LICENSES/*.txt "$src/debian/copyright" "$prefix/licenses/"

build_mb=$(du -sm "$build" | cut -f1)
install_mb=$(du -sm "$prefix" | cut -f1)
summary="configure $((t1 - t0)) s, build $((t2 - t1)) s with $jobs jobs on $cores cores; build tree ${build_mb} MB, installed ${install_mb} MB"
echo "$summary" > "$prefix/kv3-qt-build.txt"
if [ "${KV3_QT_KEEP_BUILD:-0}" != 1 ]; then
  rm -rf "$work"
fi
printf '%s\n' "$expected_stamp" > "$stamp"
echo "Qt for Windows ready in $prefix: $summary"
