#!/usr/bin/env bash
# Checks the installer that tools/package-windows.sh made, in a fresh wine prefix: a silent
# install (/S) puts the program under Program Files with its Start-menu entry and
# uninstaller; the installed KV3_Bridge.exe starts and serves the watch
# (tools/cross/run-windows-program.sh); a silent uninstall removes the program and the entry
# and leaves the configuration folder with the settings the program saved.
# The prefix (build-package/wineprefix) is removed again when the check passes.
# Usage: tools/cross/check-windows-installer.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
installer=$(ls build-package/Kestrova3-Bridge-*-win64.exe 2>/dev/null | head -n 1)
[ -n "$installer" ] || { echo "No installer in build-package/: run tools/package-windows.sh" >&2; exit 1; }

tools/install-deps.sh wine wine64
export WINEPREFIX="$PWD/build-package/wineprefix"
# The installer's Start-menu shortcuts must not become entries in the user's desktop menus:
# wine-env.sh turns winemenubuilder off (WINEDLLOVERRIDES), and the check below makes sure,
# since such an entry would outlive the prefix.
. tools/cross/wine-env.sh
desktop_menu="${XDG_DATA_HOME:-$HOME/.local/share}/applications/wine/Programs/Kestrova3 Bridge"
kv3_wine_stop
rm -rf "$WINEPREFIX"
kv3_wine_boot

drive_c="$WINEPREFIX/drive_c"
program_dir="$drive_c/Program Files/Kestrova3 Bridge"
menu_entry="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrova3 Bridge/Kestrova3 Bridge.lnk"
config_dir="$drive_c/ProgramData/Norrow Marine/Kestrova3 Bridge"
fail() { echo "installer check: $*" >&2; exit 1; }

wine "$installer" /S  # wine returns when the installer has ended
[ -f "$program_dir/KV3_Bridge.exe" ] || fail "KV3_Bridge.exe is not under Program Files"
[ -f "$program_dir/Uninstall.exe" ] || fail "no uninstaller"
[ -f "$program_dir/kv3_bridge/channels.xml" ] || fail "no default channel table"
[ -f "$menu_entry" ] || fail "no Start-menu entry"
[ ! -e "$desktop_menu" ] || fail "wine put the Start-menu entry into the desktop's menus: $desktop_menu"
echo "installer check: installed into C:\\Program Files\\Kestrova3 Bridge, Start-menu entry made"

# The installed program, started from Program Files (it leaves its config.json behind).
tools/cross/run-windows-program.sh "$program_dir/KV3_Bridge.exe" build-package/run
[ -f "$config_dir/config.json" ] || fail "the program saved no config.json"

# The NSIS uninstaller copies itself away and runs from there: wait for the folder to go.
kv3_wine_boot
wine "$program_dir/Uninstall.exe" /S
for _ in $(seq 1 60); do
  [ -e "$program_dir" ] || break
  sleep 1
done
[ ! -e "$program_dir" ] || fail "the program folder is still there: $(ls "$program_dir")"
[ ! -e "$menu_entry" ] || fail "the Start-menu entry is still there"
[ -f "$config_dir/config.json" ] || fail "uninstalling removed the configuration"
[ -f "$config_dir/channels.xml" ] || fail "uninstalling removed the operator's channels.xml"
echo "installer check: uninstalled; the configuration folder stayed"
kv3_wine_stop
rm -rf "$WINEPREFIX"  # 700 MB, made afresh by every check
