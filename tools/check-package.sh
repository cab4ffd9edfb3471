#!/usr/bin/env bash
# Checks the Debian package as a user meets it:
#  1. builds it (tools/package.sh, reusing the build folder) and looks at what it holds;
#  2. lintian (no errors; its other findings are printed), AppStream and desktop entry checks;
#  3. unpacks it into a throwaway root (dpkg -x) and starts the installed KV3_Bridge there,
#     offscreen, with LD_LIBRARY_PATH unset and a configuration with Auto Start on, against
#     the installed Expedition simulator, and reads /watch from it; closes it (SIGTERM, as a
#     logout does) and checks the settings were saved;
#  4. removes the package's files and checks that nothing is left but the configuration folder.
# Steps 3 and 4 run again on a `cmake --install --prefix` tree.
# Usage: tools/check-package.sh [build folder]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
build="${1:-$top/build}"

tools/install-deps.sh lintian appstream desktop-file-utils curl

work=$(mktemp -d "${TMPDIR:-/tmp}/kv3-package-check.XXXXXX")
bridge_pid=""
sim_pid=""
stop_started() {
  for pid in $bridge_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $bridge_pid $sim_pid; do
    wait "$pid" 2>/dev/null || true
  done
  bridge_pid=""
  sim_pid=""
}
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "PACKAGE CHECK FAILED: $*" >&2
  exit 1
}

echo "== package: build"
tools/package.sh "$build" >"$work/package.log" 2>&1 || { cat "$work/package.log" >&2; fail "tools/package.sh"; }
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || { cat "$work/package.log" >&2; fail "no package made"; }
echo "$deb"
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Version: $version"
echo "Depends: $depends"
[ "$(dpkg-deb -f "$deb" Package)" = kestrova3-bridge ] || fail "package name"
[ "$(basename "$deb")" = "kestrova3-bridge_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
case "$depends" in *libqt6widgets6*) ;; *) fail "Depends lacks the Qt libraries (dpkg-shlibdeps)";; esac
grep -q "project(Kestrova3Bridge VERSION $version " CMakeLists.txt || fail "version $version is not the project's"
# project() is the one place the number is written: the programs, the manual pages, the
# changelog, the AppStream data and the Windows installer take it from CMake.
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  copies=$(git -C "$top" grep -lF "$version" -- ':!CMakeLists.txt' || true)
  [ -z "$copies" ] || fail "the version $version is written again, in: $copies"
fi

echo "== package: contents"
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
for path in /usr/bin/KV3_Bridge /usr/bin/kv3_expedition_sim \
    /usr/share/kestrova3-bridge/channels.xml \
    /usr/share/kestrova3-bridge/assets/icon-192.ico /usr/share/kestrova3-bridge/assets/icon-512.png \
    /usr/share/kestrova3-bridge/Help.txt /usr/share/kestrova3-bridge/EULA.txt \
    /usr/share/applications/com.norrowmarine.Kestrova3Bridge.desktop \
    /usr/share/metainfo/com.norrowmarine.Kestrova3Bridge.metainfo.xml \
    /usr/share/icons/hicolor/48x48/apps/kestrova3-bridge.png \
    /usr/share/icons/hicolor/128x128/apps/kestrova3-bridge.png \
    /usr/share/icons/hicolor/256x256/apps/kestrova3-bridge.png \
    /usr/share/icons/hicolor/512x512/apps/kestrova3-bridge.png \
    /usr/share/doc/kestrova3-bridge/copyright /usr/share/doc/kestrova3-bridge/changelog.gz \
    /usr/share/man/man1/KV3_Bridge.1.gz; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
# The whole list of installed files is pinned: a move in the source tree (or a new install
# rule) cannot change what lands on a user's disk without this list changing with it.
pinned="$top/packaging/linux/package-files.txt"
grep -v '/$' "$work/contents" | LC_ALL=C sort >"$work/files"
if ! diff -u "$pinned" "$work/files" >"$work/files.diff"; then
  cat "$work/files.diff" >&2
  fail "the package's files differ from $pinned (- pinned, + packaged); update the list if the change is meant"
fi
headless=0
if [ -f "$top/packaging/kestrova3-bridge.service" ] && grep -q '^/usr/bin/kv3_bridged$' "$work/contents"; then
  headless=1
  grep -qxF /usr/lib/systemd/system/kestrova3-bridge.service "$work/contents" ||
    fail "the package lacks the headless service's systemd unit"
  grep -qxF /usr/share/man/man1/kv3_bridged.1.gz "$work/contents" ||
    fail "the package lacks the headless service's manual page"
fi

echo "== package: lintian"
lintian_status=0
lintian --fail-on error --tag-display-limit 0 --display-info "$deb" >"$work/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian found errors"

pkgroot="$work/pkgroot"
mkdir -p "$pkgroot"
dpkg -x "$deb" "$pkgroot"
if [ "$headless" = 1 ]; then
  grep -qx 'ExecStart=/usr/bin/kv3_bridged' "$pkgroot/usr/lib/systemd/system/kestrova3-bridge.service" ||
    fail "the systemd unit does not start /usr/bin/kv3_bridged"
  "$pkgroot/usr/bin/kv3_bridged" --version | grep -qF "$version" || fail "kv3_bridged --version"
fi
# The window's own version (its About window), compiled in from the generated header.
grep -qaF "$version" "$pkgroot/usr/bin/KV3_Bridge" || fail "KV3_Bridge does not hold the version $version"

echo "== package: desktop entry, AppStream data, icons, versions"
desktop-file-validate "$pkgroot"/usr/share/applications/*.desktop || fail "desktop entry"
grep -qx 'Name=Kestrova3 Bridge' "$pkgroot"/usr/share/applications/*.desktop || fail "desktop entry Name"
grep -qx 'Categories=Network;Utility;' "$pkgroot"/usr/share/applications/*.desktop || fail "desktop entry Categories"
grep -qx 'Icon=kestrova3-bridge' "$pkgroot"/usr/share/applications/*.desktop || fail "desktop entry Icon"
appstreamcli validate --no-net "$pkgroot"/usr/share/metainfo/*.metainfo.xml || fail "AppStream data"
for size in 48 128 256 512; do
  file "$pkgroot/usr/share/icons/hicolor/${size}x${size}/apps/kestrova3-bridge.png" |
    grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not $size px"
done
zcat "$pkgroot/usr/share/doc/kestrova3-bridge/changelog.gz" | head -n 1 |
  grep -qF "kestrova3-bridge ($version)" || fail "the changelog's newest entry is not $version"
grep -q "<release version=\"$version\"" "$pkgroot"/usr/share/metainfo/*.metainfo.xml ||
  fail "the AppStream data's newest release is not $version"

# A port that nothing listens on, outside the range the system hands out for ephemeral
# ports (other tests may be running).
pick_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# Runs the installed programs of one tree once. Returns 2 when the ports were taken
# meanwhile (try again), fails the check on anything else.
run_installed_once() {
  local root=$1 bindir=$2 home=$3 config=$4 log=$5
  local sim_port api_port body="" i
  sim_port=$(pick_port)
  api_port=$(pick_port)
  [ "$sim_port" != "$api_port" ] || return 2
  mkdir -p "$config"
  cat >"$config/config.json" <<EOF
{
  "expedition_ip": "127.0.0.1",
  "expedition_port": "$sim_port",
  "expedition_protocol": "TCP",
  "api_ip": "127.0.0.1",
  "api_port": "$api_port",
  "auto_start": true
}
EOF
  local env_run=(env -i "HOME=$home" "PATH=/usr/bin:/bin" "LANG=C.UTF-8" "TMPDIR=$root/tmp"
    "XDG_RUNTIME_DIR=$root/run/user" "QT_QPA_PLATFORM=offscreen")
  (cd / && exec "${env_run[@]}" "$bindir/kv3_expedition_sim" --port "$sim_port" --quiet) \
    >"$log.sim" 2>&1 &
  sim_pid=$!
  sleep 0.5
  kill -0 "$sim_pid" 2>/dev/null || { cat "$log.sim"; sim_pid=""; return 2; }
  (cd / && exec "${env_run[@]}" "$bindir/KV3_Bridge") >"$log" 2>&1 &
  bridge_pid=$!
  for i in $(seq 1 60); do
    body=$(curl -s --max-time 2 "http://127.0.0.1:$api_port/watch" || true)
    case "$body" in *'"connected":true'*'"BSP":{"value":"'[0-9-]*) break;; esac
    kill -0 "$bridge_pid" 2>/dev/null || break
    sleep 0.5
  done
  case "$body" in
    *'"connected":true'*'"BSP":{"value":"'[0-9-]*) ;;
    *) echo "no live /watch from port $api_port: ${body:0:200}"; cat "$log" "$log.sim"
       stop_started; return 2;;
  esac
  echo "/watch: ${body:0:160}..."
  # The first run placed the default channel table: the resources were found.
  cmp -s "$config/channels.xml" "$(find "$root" -path '*/share/kestrova3-bridge/channels.xml')" ||
    fail "the configuration folder did not get the installed default channel table"
  local started
  started=$(date +%s%N)
  kill -TERM "$bridge_pid"
  local rc=0
  wait "$bridge_pid" || rc=$?
  bridge_pid=""
  echo "closed by SIGTERM in $(( ($(date +%s%N) - started) / 1000000 )) ms, exit status $rc"
  [ "$rc" -eq 0 ] || { cat "$log"; fail "KV3_Bridge exited with $rc"; }
  [ "$(wc -l <"$config/config.json")" -eq 15 ] && grep -q '"auto_start": true' "$config/config.json" ||
    { cat "$config/config.json"; fail "the settings were not saved at close"; }
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

# Checks one installed tree: runs it, then removes what was installed and looks at what is
# left.
check_installed_tree() {
  local name=$1 root=$2 bindir=$3
  echo "== $name: run $bindir/KV3_Bridge"
  (cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | LC_ALL=C sort) >"$work/$name.installed"
  # The same files as the package's, under the tree's prefix (/usr for the package).
  local usr=./usr/
  [ -d "$root/usr" ] || usr=./
  sed "s|^/usr/|$usr|" "$pinned" | LC_ALL=C sort | diff -u - "$work/$name.installed" >&2 ||
    fail "$name: the installed files differ from $pinned"
  local home="$root/home/sailor"
  local config="$home/.config/Norrow Marine/Kestrova3 Bridge"
  mkdir -p "$home" "$root/tmp" "$root/run/user"
  chmod 700 "$root/run/user"
  local attempt status
  for attempt in 1 2 3; do
    status=0
    run_installed_once "$root" "$bindir" "$home" "$config" "$work/$name.log" || status=$?
    [ "$status" -eq 0 ] && break
    [ "$attempt" -lt 3 ] || fail "$name: the installed program did not serve /watch"
    echo "trying again with other ports"
  done
  echo "== $name: remove"
  while IFS= read -r f; do
    rm -f "$root/$f"
  done <"$work/$name.installed"
  find "$root" -mindepth 1 -depth -type d -empty -delete
  local left
  left=$(cd "$root" && find . -mindepth 1 | sort | grep -vxF -e ./home -e ./home/sailor \
    -e ./home/sailor/.config -e "./home/sailor/.config/Norrow Marine" \
    -e "./home/sailor/.config/Norrow Marine/Kestrova3 Bridge" |
    grep -v '^\./home/sailor/\.config/Norrow Marine/Kestrova3 Bridge/' || true)
  if [ -n "$left" ]; then
    echo "$left"
    fail "$name: left outside the configuration folder"
  fi
  echo "left: only the configuration folder ($(ls "$config" | tr '\n' ' '))"
}

check_installed_tree dpkg-x "$pkgroot" "$pkgroot/usr/bin"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check_installed_tree cmake-install "$prefix" "$prefix/bin"

echo "package check passed: $deb"
