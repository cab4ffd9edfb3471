#!/usr/bin/env bash
# A short real run of the Windows program: KV3_Bridge.exe under wine with Qt's windows
# platform on a private X server (Xvfb), Auto Start on, the Linux simulator playing Expedition
# over TCP; the watch API is asked for /watch from the Linux side with curl, a screenshot of
# the screen is taken, and the window is closed the way Windows closes it (WM_CLOSE), which
# saves config.json. Fails when /watch does not answer with live channels.
# Usage: tools/cross/run-windows-program.sh [program.exe] [output folder]
#   default: build-mingw/bin/KV3_Bridge.exe, pictures and answers into build-mingw/screenshots
#   WINEPREFIX: the wine prefix to run in (default: the cross build's)
set -euo pipefail
cd "$(dirname "$0")/../.."
exe=$(realpath "${1:-build-mingw/bin/KV3_Bridge.exe}")
out=${2:-build-mingw/screenshots}
mkdir -p "$out"
out=$(realpath "$out")
seconds=${KV3_RUN_SECONDS:-20}

tools/install-deps.sh wine wine64 xvfb imagemagick curl python3
. tools/cross/wine-env.sh

# The simulator, built for Linux.
cmake --preset default >/dev/null
cmake --build --preset default --target kv3_expedition_sim -j "${KV3_JOBS:-2}" >/dev/null
sim=build/bin/kv3_expedition_sim

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
sim_port=$(free_port)
api_port=$(free_port)

pids=()
cleanup() {
  kv3_wine_stop
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the descriptor.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x900x24 -nolisten tcp 2>/dev/null & echo "pid $!")
display=""
for _ in 1 2; do
  read -r line <&3
  case "$line" in
    pid\ *) pids+=("${line#pid }") ;;
    *) display=$line ;;
  esac
done
export DISPLAY=":$display"
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=("$!")
fi

"$sim" --tcp --port "$sim_port" --loop --quiet >/dev/null 2>&1 &
pids+=("$!")

# A wineserver that knows the display (one started without it keeps the program from ending).
kv3_wine_stop
unset WINEQT_QPA_PLATFORM
kv3_wine_boot
kv3_wine_fonts
config_dir="$WINEPREFIX/drive_c/ProgramData/Norrow Marine/Kestrova3 Bridge"
mkdir -p "$config_dir"
cat > "$config_dir/config.json" <<EOF
{"expedition_ip": "127.0.0.1", "expedition_port": "$sim_port", "expedition_protocol": "TCP",
 "api_ip": "0.0.0.0", "api_port": "$api_port", "auto_start": true}
EOF

wine "$exe" >"$out/KV3_Bridge-wine.log" 2>&1 &
program=$!
pids+=("$program")

answered=0
for _ in $(seq 1 120); do
  if curl -fsS -m 2 "http://127.0.0.1:$api_port/watch" -o "$out/watch.json" 2>/dev/null &&
     grep -q '"display_name"' "$out/watch.json"; then
    answered=1
    break
  fi
  sleep 0.5
done
if [ "$answered" != 1 ]; then
  echo "KV3_Bridge.exe under wine: /watch did not answer with channels" >&2
  cat "$out/KV3_Bridge-wine.log" >&2
  exit 1
fi
# Some watch polls, so that the statistics move; then the picture.
end=$(( $(date +%s) + seconds ))
while [ "$(date +%s)" -lt "$end" ]; do
  curl -fsS -m 2 "http://127.0.0.1:$api_port/watch" -o "$out/watch.json" || true
  curl -fsS -m 2 "http://127.0.0.1:$api_port/status" -o "$out/status.json" || true
  sleep 1
done
import -display "$DISPLAY" -window root "$out/KV3_Bridge-wine.png"

# Close it as Windows does; closing saves config.json (with Windows line ends).
wine taskkill /IM KV3_Bridge.exe >/dev/null 2>&1 || true
for _ in $(seq 1 40); do
  grep -q $'\r' "$config_dir/config.json" 2>/dev/null && break
  sleep 0.5
done
cp "$config_dir/config.json" "$out/config-after-close.json"
ended=0
for _ in $(seq 1 40); do
  kill -0 "$program" 2>/dev/null || { ended=1; break; }
  sleep 0.5
done
echo "KV3_Bridge.exe under wine: /watch answered $(grep -o '"display_name"' "$out/watch.json" | wc -l) channels;" \
  "screenshot $out/KV3_Bridge-wine.png"
if ! grep -q $'\r' "$out/config-after-close.json"; then
  echo "KV3_Bridge.exe under wine: config.json was not saved on close" >&2
  exit 1
fi
if [ "$ended" != 1 ]; then
  echo "KV3_Bridge.exe under wine: the program did not end after its window closed" >&2
  exit 1
fi
