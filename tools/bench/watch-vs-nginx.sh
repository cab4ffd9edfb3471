#!/usr/bin/env bash
# The watch API's figures side by side with nginx serving the same /watch body as a static
# file, in one run on loopback: wrk -t4 -c64 against both (2 I/O threads against 2 workers,
# then 4 against 4; rounds interleaved, medians), one connection's answer times, the
# sentence-to-/watch time, CPU and wake-ups at rest and at a typical race load, and the
# abuse run (bench/api_abuse) with peak memory. nginx runs from a private configuration in
# a temporary prefix on a free loopback port; nothing of the system's nginx is touched.
# Servers are pinned to their own cores and the load tools to others (the machine may be
# shared: the load average is printed at the start and the end).
# The same is then run against the two programs users run, the window (KV3_Bridge, offscreen,
# its consoles closed) and the headless service (kv3_bridged), each started by
# bench/race_load on a configuration of its own and fed Expedition's race load, pinned alike
# (beside nginx on the same cores), with their CPU and wake-ups at rest and at race load.
# KV3_BENCH_BIN names another folder of the same programs (a build of an earlier commit, to
# compare before and after in the same conditions); KV3_BENCH_ONLY=programs runs only the
# programs' part.
# Usage: tools/bench/watch-vs-nginx.sh [wrk_seconds=10] [rounds=3] [abuse_seconds=30]
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh nginx-light wrk

seconds=${1:-10}
rounds=${2:-3}
abuse_seconds=${3:-30}
bin=${KV3_BENCH_BIN:-$PWD/build/bin}
only=${KV3_BENCH_ONLY:-all}
cores_2=${KV3_BENCH_SERVER_CORES_2:-0,1}
cores_4=${KV3_BENCH_SERVER_CORES_4:-0-3}
load_cores=${KV3_BENCH_LOAD_CORES:-4-11}

cmake --preset default >/dev/null
if [ -z "${KV3_BENCH_BIN:-}" ]; then
  cmake --build --preset default -j "$(nproc)" --target serve_watch race_load api_abuse bench_link \
    KV3_Bridge kv3_bridged >/dev/null
fi

work=$(mktemp -d /tmp/kv3-bench.XXXXXX)
chmod 755 "$work"
bridge_pid=""
nginx_pid=""
stop_bridge() {
  if [ -n "$bridge_pid" ]; then
    exec 3>&- || true
    wait "$bridge_pid" 2>/dev/null || true
    bridge_pid=""
  fi
}
stop_nginx() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}
cleanup() {
  stop_bridge
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_bridge THREADS CORES: serve_watch pinned to CORES; sets bridge_port.
start_bridge() {
  rm -f "$work/in"
  mkfifo "$work/in"
  taskset -c "$2" "$bin/serve_watch" "$work/watch.json" "$1" <"$work/in" >"$work/serve.out" 2>"$work/serve.err" &
  bridge_pid=$!
  server_pid=$bridge_pid
  exec 3>"$work/in"
  for _ in $(seq 100); do
    bridge_port=$(sed -n 's/^port //p' "$work/serve.out")
    [ -n "$bridge_port" ] && break
    sleep 0.1
  done
  [ -n "$bridge_port" ] || { echo "serve_watch did not start" >&2; exit 1; }
}

# start_program NAME CORES: the program (KV3_Bridge or kv3_bridged) pinned to CORES, fed the
# race load over 200 channels by race_load on the load cores; sets bridge_pid (race_load's)
# and bridge_port.
start_program() {
  rm -rf "$work/in" "$work/programdata"
  mkfifo "$work/in"
  local config_root=$work/programdata
  local -a command
  case "$1" in
    KV3_Bridge) command=("$config_root/Norrow Marine/Kestrova3 Bridge" env QT_QPA_PLATFORM=offscreen
                         PROGRAMDATA="$config_root" taskset -c "$2" "$bin/KV3_Bridge") ;;
    kv3_bridged) command=("$config_root/service" taskset -c "$2" "$bin/kv3_bridged"
                          --config-dir "$config_root/service") ;;
  esac
  : >"$work/serve.out"
  taskset -c "$load_cores" "$bin/race_load" --serve 200 --program "${command[@]}" <"$work/in" \
    >"$work/serve.out" 2>"$work/serve.err" &
  bridge_pid=$!
  exec 3>"$work/in"
  bridge_port=""
  server_pid=""
  for _ in $(seq 300); do
    bridge_port=$(sed -n 's/^port //p' "$work/serve.out")
    [ -n "$bridge_port" ] && break
    sleep 0.1
  done
  [ -n "$bridge_port" ] || { echo "$1 did not start: $(cat "$work/serve.err")" >&2; exit 1; }
  server_pid=$(pgrep -P "$bridge_pid" | head -1)
}

# start_nginx WORKERS CORES: nginx serving $work/watch.json as /watch; sets nginx_port.
start_nginx() {
  nginx_port=$(free_port)
  mkdir -p "$work/nginx/tmp"
  cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types { }
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /watch { alias $work/watch.json; }
  }
}
EOF
  # Not holding the bridge's standard input (fd 3) open.
  taskset -c "$2" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 3>&- &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/watch" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  exit 1
}

# wrk_run PORT THREADS CONNECTIONS SECONDS: prints "requests_per_second p99".
wrk_run() {
  taskset -c "$load_cores" wrk -t"$2" -c"$3" -d"$4"s --latency "http://127.0.0.1:$1/watch" >"$work/wrk.out" 2>&1
  if grep -qE 'Non-2xx|Socket errors' "$work/wrk.out"; then grep -E 'Non-2xx|Socket errors' "$work/wrk.out" >&2; fi
  awk '/Requests\/sec:/ {rps=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {print rps, p50, p99}' "$work/wrk.out"
}

# wrk_cpu_run PORT PIDS...: wrk -t4 -c64 as wrk_run, and the servers' CPU time for it;
# prints "requests_per_second p50 p99 cpu_microseconds_per_request".
wrk_cpu_run() {
  local port=$1 ns0 sw0 ns1 sw1 rps p50 p99
  shift
  read -r ns0 sw0 < <(proc_figures "$@")
  read -r rps p50 p99 < <(wrk_run "$port" 4 64 "$seconds")
  read -r ns1 sw1 < <(proc_figures "$@")
  echo "$rps $p50 $p99 $(awk -v d=$((ns1 - ns0)) -v r="$rps" -v s="$seconds" 'BEGIN {printf "%.2f", d / 1e3 / (r * s)}')"
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Every thread of every process given: CPU nanoseconds and context switches.
proc_figures() {
  local ns=0 sw=0 pid task
  for pid in "$@"; do
    for task in /proc/"$pid"/task/*; do
      ns=$((ns + $(cut -d' ' -f1 "$task/schedstat")))
      sw=$((sw + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$task/status")))
    done
  done
  echo "$ns $sw"
}

nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true); }

echo "== machine: $(nproc) cores; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   servers on cores $cores_2 (2) / $cores_4 (4), load tools on $load_cores"

side_by_side() {  # THREADS CORES [PROGRAM]
  if [ -n "${3:-}" ]; then
    start_program "$3" "$2"
    curl -s "http://127.0.0.1:$bridge_port/watch" >"$work/watch.json"
  else
    start_bridge "$1" "$2"
  fi
  start_nginx "$1" "$2"
  local body_bridge body_nginx
  body_bridge=$(curl -s "http://127.0.0.1:$bridge_port/watch" | wc -c)
  body_nginx=$(curl -s "http://127.0.0.1:$nginx_port/watch" | wc -c)
  echo "== wrk -t4 -c64 -d${seconds}s /watch, ${3:-bridge} $1 I/O threads vs nginx $1 workers (bodies $body_bridge / $body_nginx bytes)"
  : >"$work/b.rps"; : >"$work/n.rps"; : >"$work/b.p99"; : >"$work/n.p99"; : >"$work/b.cpu"; : >"$work/n.cpu"
  local rps p50 p99 cpu
  for round in $(seq "$rounds"); do
    read -r rps p50 p99 cpu < <(wrk_cpu_run "$bridge_port" "$server_pid")
    echo "   round $round bridge: $rps req/s, p50 $p50, p99 $p99, $cpu us CPU a request"
    echo "$rps" >>"$work/b.rps"; echo "$p99" | sed 's/ms$//;s/us$/e-3/' >>"$work/b.p99"; echo "$cpu" >>"$work/b.cpu"
    read -r rps p50 p99 cpu < <(wrk_cpu_run "$nginx_port" $(nginx_pids))
    echo "   round $round nginx:  $rps req/s, p50 $p50, p99 $p99, $cpu us CPU a request"
    echo "$rps" >>"$work/n.rps"; echo "$p99" | sed 's/ms$//;s/us$/e-3/' >>"$work/n.p99"; echo "$cpu" >>"$work/n.cpu"
  done
  local b n
  b=$(median <"$work/b.rps"); n=$(median <"$work/n.rps")
  echo "   median: ${3:-bridge} $b req/s (p99 $(median <"$work/b.p99") ms, $(median <"$work/b.cpu") us CPU a request), nginx $n req/s (p99 $(median <"$work/n.p99") ms, $(median <"$work/n.cpu") us CPU a request), ratio $(awk -v b="$b" -v n="$n" 'BEGIN {printf "%.2f", b / n}')"
  if [ -n "${3:-}" ]; then
    echo "$b" >"$work/$3.rps"
    median <"$work/b.cpu" >"$work/$3.cpu"
  elif [ "$1" = 2 ]; then
    echo "== one kept-alive connection (wrk -t1 -c1 -d5s), answer times"
    read -r rps p50 p99 < <(wrk_run "$bridge_port" 1 1 5)
    echo "   bridge: $rps req/s, p50 $p50, p99 $p99"
    read -r rps p50 p99 < <(wrk_run "$nginx_port" 1 1 5)
    echo "   nginx:  $rps req/s, p50 $p50, p99 $p99"
  fi
  stop_bridge
  stop_nginx
}

programs() {
  local name
  for name in kv3_bridged KV3_Bridge; do side_by_side 2 "$cores_2" "$name"; done
  echo "   KV3_Bridge / kv3_bridged: requests/s $(awk -v w="$(cat "$work/KV3_Bridge.rps")" -v s="$(cat "$work/kv3_bridged.rps")" 'BEGIN {printf "%.2f", w / s}'), CPU a request $(awk -v w="$(cat "$work/KV3_Bridge.cpu")" -v s="$(cat "$work/kv3_bridged.cpu")" 'BEGIN {printf "%.2f", w / s}')"
  echo "== the programs at rest and at race load (bench/race_load; pinned to $cores_2)"
  local config_root=$work/programdata
  rm -rf "$config_root"
  # race_load plays Expedition and the watches from the load cores: on the program's own
  # cores it would bill its wake-ups' cache misses to the program.
  taskset -c "$load_cores" "$bin/race_load" 10 30 tcp --program "$config_root/service" taskset -c "$cores_2" \
    "$bin/kv3_bridged" --config-dir "$config_root/service" 2>"$work/program.err" | sed 's/^/   kv3_bridged: /'
  taskset -c "$load_cores" "$bin/race_load" 10 30 tcp --program "$config_root/Norrow Marine/Kestrova3 Bridge" \
    env QT_QPA_PLATFORM=offscreen PROGRAMDATA="$config_root" taskset -c "$cores_2" \
    "$bin/KV3_Bridge" 2>"$work/program.err" | sed 's/^/   KV3_Bridge:  /'
}

if [ "$only" = programs ]; then
  echo "== load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  programs
  echo "== load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

side_by_side 2 "$cores_2"
side_by_side 4 "$cores_4"
programs

echo "== sentence written on Expedition's socket until visible on /watch (bench_link; the"
echo "   store alone and a bare loopback round trip for the floor of this machine right now)"
taskset -c "$cores_4" "$bin/bench_link" --benchmark_filter='SentenceToWatch|WatchRequestAlone|SentenceToStore|LoopbackFloor' 2>/dev/null |
  awk '/^BM_/ {print "   " $1, $(NF-1), $NF, $(NF-2)}'

echo "== at rest and at a typical race load (20 sentences/s of 50 pairs, 5 watches at 1/s)"
"$bin/race_load" 10 30 tcp | sed 's/^/   bridge (TCP link): /'
"$bin/race_load" 10 10 udp | grep idle | sed 's/^/   bridge (UDP link): /'
start_nginx 2 "$cores_2"
sleep 1
read -r ns0 sw0 < <(proc_figures $(nginx_pids))
sleep 10
read -r ns1 sw1 < <(proc_figures $(nginx_pids))
echo "   nginx (2 workers): idle 10 s: $((sw1 - sw0)) wake-ups, $(awk -v d=$((ns1 - ns0)) 'BEGIN {printf "%.3f", d / 1e6}') ms CPU"
"$bin/race_load" --poll "$nginx_port" 32 >"$work/poll.out" &
poll_pid=$!
sleep 2
read -r ns0 sw0 < <(proc_figures $(nginx_pids))
sleep 30
read -r ns1 sw1 < <(proc_figures $(nginx_pids))
wait "$poll_pid" || true
echo "   nginx (2 workers): 5 watches 30 s: $(awk -v d=$((ns1 - ns0)) 'BEGIN {printf "%.3f%% of one core (%.1f ms CPU)", d / 300e6, d / 1e6}'), $((sw1 - sw0)) wake-ups; $(cat "$work/poll.out")"
stop_nginx

echo "== abuse, ${abuse_seconds} s (400 idle, 100 slow senders, oversized requests, wrk flood of 128; a watch at 1/s)"
"$bin/api_abuse" "$abuse_seconds" | sed 's/^/   bridge: /' || true
start_nginx 2 "$cores_2"
"$bin/api_abuse" --target "$nginx_port" "$abuse_seconds" | sed 's/^/   nginx:  /' || true
peak=0
for pid in $(nginx_pids); do
  peak=$((peak + $(awk '/VmHWM/ {print $2}' /proc/"$pid"/status)))
done
echo "   nginx:  memory: peak $peak KiB (master and workers together)"
stop_nginx

echo "== load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
