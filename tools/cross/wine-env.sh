# Sourced by the Windows scripts: a wine prefix of the caller's (WINEPREFIX, by default the
# cross build's own), quiet, booted once.
#   kv3_wine_boot       start a persistent wineserver for the prefix and boot it
#   kv3_wine_stop       stop that prefix's wineserver (and so every program in the prefix)
# Qt reads only the variables that reach the Windows side: wine passes WINEQT_X as QT_X.
export WINEPREFIX=${WINEPREFIX:-$PWD/build-mingw/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers; no desktop menu entries in $HOME for the Start-menu shortcuts
# the installer makes (winemenubuilder).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEQT_FORCE_STDERR_LOGGING=1
export WINEQT_QPA_FONTDIR="Z:/usr/share/fonts/truetype/dejavu"

kv3_wine_boot() {
  mkdir -p "$WINEPREFIX"
  # Kept alive (-p) between programs, otherwise every start waits on wine's set-up.
  wineserver -p </dev/null >/dev/null 2>&1 || true  # already running is fine
  wine wineboot -i </dev/null >/dev/null 2>&1 || true
}

kv3_wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}

# Wine's own fonts (Tahoma, the font Windows dialogs use, and the others Windows programs
# expect), into this prefix only: the package stays uninstalled, so no other program's fonts
# change. Best effort: without them wine falls back to the system's fonts.
kv3_wine_fonts() {
  local fonts="$WINEPREFIX/drive_c/windows/Fonts" tmp
  [ -f "$fonts/tahoma.ttf" ] && return 0
  tmp=$(mktemp -d)
  if (cd "$tmp" && apt-get download -q fonts-wine && dpkg -x fonts-wine_*.deb files) >/dev/null 2>&1; then
    mkdir -p "$fonts"
    cp "$tmp"/files/usr/share/wine/fonts/*.ttf "$fonts/"
  fi
  rm -rf "$tmp"
}
