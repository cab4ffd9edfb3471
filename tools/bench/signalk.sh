#!/usr/bin/env bash
# Signal K's figures beside the issue's anchor for a Node.js Signal K server (measured on
# 2 cores with its sample data), in one run on loopback: kv3_bridged fed at race load by
# bench/bench_signalk (20 sentences a second of 50 pairs), then
#   - REST leaf /signalk/v1/api/vessels/self/navigation/speedThroughWater: wrk -t4 -c64
#     (requests/s, p99), the feed running;
#   - sentence -> WebSocket delta p50/p99 with 50 clients subscribed to everything (and
#     with 10), two ways: when the client's read returned (what an app sees, including its
#     own thread's wake-up: one thread per client, all on the load cores) and when the
#     delta's bytes reached the client's socket (the kernel's receive time stamp: on
#     loopback, when the bridge's write delivered them, the bridge's own latency);
#   - the bridge's CPU (share of one core) and RSS with 10 and with 50 clients;
#   - the watch API's own figures: /watch with wrk -t4 -c64 and CPU at race load without
#     Signal K clients;
# for this build and, when KV3_BENCH_BEFORE names a kv3_bridged built from an earlier
# commit, every figure for that one too, round after round (each round this build, then it).
# CPU is the bridge's threads' time to the nanosecond (schedstat) where the kernel keeps it.
# The bridge is pinned to its own cores and the load tools to others (the machine may be
# shared: the load average is printed). Usage:
#   [KV3_BENCH_BEFORE=path/to/kv3_bridged] tools/bench/signalk.sh [seconds=10] [rounds=3]
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh wrk

seconds=${1:-10}
rounds=${2:-3}
bin=$PWD/build/bin
server_cores=${KV3_BENCH_SERVER_CORES:-0,1}
load_cores=${KV3_BENCH_LOAD_CORES:-4-11}
before=${KV3_BENCH_BEFORE:-}

cmake --preset default >/dev/null
cmake --build --preset default -j 3 --target kv3_bridged bench_signalk >/dev/null

work=$(mktemp -d /tmp/kv3-signalk-bench.XXXXXX)
bridge_pid=""
feed_pid=""
stop() {
  for pid in $feed_pid $bridge_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  feed_pid="" bridge_pid=""
}
trap 'stop; rm -rf "$work"' EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_bridge PROGRAM: kv3_bridged with a fresh folder, pinned to the server cores.
start_bridge() {
  exp_port=$(free_port)
  api_port=$(free_port)
  rm -rf "$work/config" && mkdir -p "$work/config"
  printf '{"expedition_port": "%s", "api_ip": "127.0.0.1", "api_port": "%s"}\n' \
    "$exp_port" "$api_port" > "$work/config/config.json"
  taskset -c "$server_cores" "$1" --config-dir "$work/config" > "$work/bridged.log" 2>&1 &
  bridge_pid=$!
}

# feed CLIENTS SECONDS [OUT]: bench_signalk on the load cores.
feed() {
  taskset -c "$load_cores" "$bin/bench_signalk" "$exp_port" "$api_port" "$bridge_pid" "$1" "$2" 20 50 > "${3:-/dev/null}"
}

# wrk_on PATH: "requests/s p99_ms" of wrk -t4 -c64 with the feed running.
wrk_on() {
  feed 0 $((seconds + 4)) &
  feed_pid=$!
  sleep 2
  local out
  out=$(taskset -c "$load_cores" wrk -t4 -c64 -d"${seconds}s" --latency "http://127.0.0.1:$api_port$1")
  wait "$feed_pid" || true
  feed_pid=""
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; print v}' <<<"$out")
  echo "$rps $p99"
}

value() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
# measure PROGRAM TAG: one round of every figure for PROGRAM, kept in arrays named TAG_*.
measure() {
  local tag=$2 r p
  start_bridge "$1"
  feed 0 3 "$work/settle.txt"
  eval "${tag}_settled+=(\"$(value rss_kb "$work/settle.txt")\")"
  read -r r p < <(wrk_on /signalk/v1/api/vessels/self/navigation/speedThroughWater)
  eval "${tag}_leaf_rps+=($r); ${tag}_leaf_p99+=($p)"
  feed 50 "$seconds" "$work/c50.txt"
  eval "${tag}_lat50+=($(value latency_p50_us "$work/c50.txt")); ${tag}_lat99+=($(value latency_p99_us "$work/c50.txt"))"
  eval "${tag}_arr50+=($(value latency_arrival_p50_us "$work/c50.txt")); ${tag}_arr99+=($(value latency_arrival_p99_us "$work/c50.txt"))"
  eval "${tag}_cpu50+=($(value cpu_percent "$work/c50.txt")); ${tag}_rss50+=($(value hwm_kb "$work/c50.txt"))"
  eval "${tag}_wait50+=($(value bridge_runqueue_wait_us_per_run "$work/c50.txt")); ${tag}_loadwait50+=($(value load_runqueue_wait_us_per_run "$work/c50.txt"))"
  feed 10 "$seconds" "$work/c10.txt"
  eval "${tag}_cpu10+=($(value cpu_percent "$work/c10.txt")); ${tag}_rss10+=($(value rss_kb "$work/c10.txt"))"
  eval "${tag}_lat50_10+=($(value latency_p50_us "$work/c10.txt")); ${tag}_lat99_10+=($(value latency_p99_us "$work/c10.txt"))"
  eval "${tag}_arr50_10+=($(value latency_arrival_p50_us "$work/c10.txt")); ${tag}_arr99_10+=($(value latency_arrival_p99_us "$work/c10.txt"))"
  read -r r p < <(wrk_on /watch)
  eval "${tag}_watch_rps+=($r); ${tag}_watch_p99+=($p)"
  feed 0 "$seconds" "$work/c0.txt"
  eval "${tag}_watch_cpu+=($(value cpu_percent "$work/c0.txt"))"
  stop
}
for round in $(seq "$rounds"); do
  measure "$bin/kv3_bridged" a
  [ -n "$before" ] && measure "$before" b
  echo "round $round done (load $(cut -d' ' -f1 /proc/loadavg))"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bridge on cores $server_cores; load on cores $load_cores: bench_signalk's Expedition thread" \
  "and one blocking thread per Signal K client (50 or 10), beside wrk -t4 for the REST figures"

range() {  # min-max of the arguments
  printf '%s\n' "$@" | sort -g | awk 'NR==1 {lo=$1} {hi=$1} END {if (lo == hi) print lo; else print lo "-" hi}'
}
kb_mb() { for v in "$@"; do awk -v k="$v" 'BEGIN {printf "%.1f\n", k/1024}'; done; }
us_ms() { for v in "$@"; do awk -v u="$v" 'BEGIN {printf "%.2f\n", u/1000}'; done; }
# row LABEL ANCHOR CONVERT NAME: this build's range, the earlier build's (when measured), the anchor.
row() {
  local label=$1 anchor=$2 convert=$3 name=$4 after earlier="-"
  eval "after=\$(range \$($convert \"\${a_${name}[@]}\"))"
  [ -n "$before" ] && eval "earlier=\$(range \$($convert \"\${b_${name}[@]}\"))"
  printf '| %-44s | %-22s | %-22s | %-30s |\n' "$label" "$after" "$earlier" "$anchor"
}
same() { printf '%s\n' "$@"; }

echo
printf '| %-44s | %-22s | %-22s | %-30s |\n' "Figure ($rounds rounds, ranges)" "Kestrova3 Bridge" "before (KV3_BENCH_BEFORE)" "signalk-server 2.23 (issue's anchor)"
printf '|%s|%s|%s|%s|\n' "----------------------------------------------" "------------------------" "------------------------" "--------------------------------"
row "REST leaf requests/s, 64 connections" "2.5-2.7k" same leaf_rps
row "REST leaf p99 (ms), 64 connections" "80-230" same leaf_p99
row "sentence -> delta p50 (ms), 50 clients" "~1 (10 clients)" us_ms lat50
row "sentence -> delta p99 (ms), 50 clients" "4-6 (10 clients)" us_ms lat99
row "sentence -> delta arrival p50 (ms), 50 cl." "-" us_ms arr50
row "sentence -> delta arrival p99 (ms), 50 cl." "-" us_ms arr99
row "sentence -> delta p50 (ms), 10 clients" "~1" us_ms lat50_10
row "sentence -> delta p99 (ms), 10 clients" "4-6" us_ms lat99_10
row "sentence -> delta arrival p50 (ms), 10 cl." "-" us_ms arr50_10
row "sentence -> delta arrival p99 (ms), 10 cl." "-" us_ms arr99_10
row "bridge's wait for a CPU (us/run), 50 cl." "-" same wait50
row "load's wait for a CPU (us/run), 50 cl." "-" same loadwait50
row "CPU (% of a core), 10 clients, race load" "5.8-6.9" same cpu10
row "CPU (% of a core), 50 clients, race load" "-" same cpu50
row "RSS settled (MB)" "170" kb_mb settled
row "RSS peak (MB), after wrk and 50 clients" "450 (under the REST load)" kb_mb rss50
row "/watch requests/s, 64 connections" "-" same watch_rps
row "/watch p99 (ms), 64 connections" "-" same watch_p99
row "CPU (% of a core), race load, no clients" "-" same watch_cpu
