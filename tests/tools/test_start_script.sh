#!/usr/bin/env bash
# The start script on a fresh clone: every program the README runs from build/bin/ must be
# there once ./KV3_Bridge has built (the README's next commands run the simulator and
# kv3_bridged). The script runs in a copy of the tree with a stand-in cmake that records
# what it is asked to build and makes a stub for each target, and a stand-in package
# installer, so the check takes a second and builds nothing.
# Usage: tests/tools/test_start_script.sh SOURCE_DIR
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/tools" "$work/stubs"
cp "$source_dir/KV3_Bridge" "$source_dir/README.md" "$work/tree/"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/tools/install-deps.sh"
cat >"$work/stubs/cmake" <<'STUB'
#!/usr/bin/env bash
# Records the call; for "--build DIR --target A B ..." makes DIR/bin/A, DIR/bin/B ...
echo "cmake $*" >>"$CMAKE_CALLS"
[ "${1:-}" = "--build" ] || exit 0
build="$2"; shift 2
mkdir -p "$build/bin"
taking=0
for arg in "$@"; do
  case "$arg" in
    --target) taking=1 ;;
    -*) taking=0 ;;
    *) if [ "$taking" = 1 ]; then printf '#!/bin/sh\necho "ran $0"\n' >"$build/bin/$arg"; chmod +x "$build/bin/$arg"; fi ;;
  esac
done
STUB
chmod +x "$work/tree/tools/install-deps.sh" "$work/stubs/cmake"

export CMAKE_CALLS="$work/calls.txt"
out="$(cd "$work/tree" && PATH="$work/stubs:$PATH" QT_QPA_PLATFORM=offscreen \
  KV3_BUILD_DIR="$work/tree/build" ./KV3_Bridge)"
case "$out" in
  *"ran $work/tree/build/bin/KV3_Bridge"*) ;;
  *) echo "FAIL: the script did not start build/bin/KV3_Bridge: $out"; exit 1 ;;
esac

failed=0
programs="$(grep -o 'build/bin/[A-Za-z0-9_]\+' "$source_dir/README.md" | sort -u)"
[ -n "$programs" ] || { echo "FAIL: the README names no program in build/bin/"; exit 1; }
for program in $programs; do
  if [ -x "$work/tree/$program" ]; then
    echo "ok: $program is built by ./KV3_Bridge"
  else
    echo "FAIL: the README runs $program, which ./KV3_Bridge does not build"
    failed=1
  fi
done
[ "$failed" = 0 ] || { echo "cmake calls:"; cat "$CMAKE_CALLS"; exit 1; }
