#!/usr/bin/env bash
# The Windows packaging scripts on a machine without wine: each installs what it uses
# before it first uses it (wine for the installer check, wine64's DLL folder for the import
# check), and every wine they start runs with winemenubuilder off, so that no Start-menu
# shortcut becomes an entry in the user's desktop menus.
# Usage: tests/tools/test_windows_scripts.sh SOURCE_DIR
set -euo pipefail
cd "$1"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The first line of $2 outside comments that matches the regular expression $1 (none: "").
first_line() { grep -nE "$1" "$2" | grep -vE '^[0-9]+:\s*#' | head -n 1 | cut -d: -f1 || true; }
# The first line of $1 that runs wine or a script that needs it (installing it is no use).
first_use() {
  grep -nE '(^|[^-])\bwine\b [^-]|kv3_wine_boot|check-windows-imports\.sh|run-windows-program\.sh' "$1" |
    grep -vE '^[0-9]+:\s*(#|tools/install-deps\.sh)' | head -n 1 | cut -d: -f1 || true
}

for script in tools/package-windows.sh tools/cross/check-windows-installer.sh; do
  uses=$(first_use "$script")
  [ -n "$uses" ] || { fail "$script uses no wine (the check is out of date)"; continue; }
  installs=$(first_line '^\s*tools/install-deps\.sh .*\bwine\b.*\bwine64\b' "$script")
  if [ -z "$installs" ] || [ "$installs" -gt "$uses" ]; then
    fail "$script uses wine on line $uses without installing wine and wine64 first"
  fi
  sources=$(first_line '^\s*\. tools/cross/wine-env\.sh' "$script")
  if [ -z "$sources" ] || [ "$sources" -gt "$uses" ]; then
    fail "$script uses wine on line $uses before sourcing tools/cross/wine-env.sh"
  fi
done

overrides=$(env -i HOME="$HOME" PATH="$PATH" bash -c '. tools/cross/wine-env.sh; echo "$WINEDLLOVERRIDES"')
case ";$overrides;" in
  *";winemenubuilder.exe=d;"*) ;;
  *) fail "tools/cross/wine-env.sh does not turn winemenubuilder off: WINEDLLOVERRIDES=$overrides" ;;
esac
grep -q 'applications/wine/Programs/Kestrova3 Bridge' tools/cross/check-windows-installer.sh ||
  fail "the installer check does not look for a leaked desktop menu entry"
[ "$failed" = 0 ] && echo "ok: the Windows scripts install wine first and keep the desktop menus clean"
exit "$failed"
