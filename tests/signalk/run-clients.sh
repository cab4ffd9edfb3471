#!/usr/bin/env bash
# The Signal K tests with the field's own client code: the built kv3_bridged fed by the
# simulator replaying data/race-sample.csv, read by @signalk/signalk-schema's validators,
# @signalk/client and a plain WebSocket. Everything on 127.0.0.1, on free ports.
# Usage: run-clients.sh KV3_BRIDGED KV3_EXPEDITION_SIM PRINT_MAPPING_TABLE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bridged=$1 sim=$2 table=$3
"$here/npm-ci.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

read -r exp_port api_port < <(node "$here/lib/free-ports.mjs" 2)
cat > "$work/config.json" <<JSON
{"expedition_ip": "127.0.0.1", "expedition_port": "$exp_port", "api_ip": "127.0.0.1",
 "api_port": "$api_port"}
JSON
"$table" > "$work/mapping-table.json"
"$sim" --port "$exp_port" --replay "$here/data/race-sample.csv" --loop --rate 20 \
  --name 172=TgtBsp > "$work/sim.log" 2>&1 &
pids+=($!)
"$bridged" --config-dir "$work" > "$work/bridged.log" 2>&1 &
pids+=($!)

export KV3_SIGNALK_HOST="127.0.0.1:$api_port"
export KV3_MAPPING_TABLE="$work/mapping-table.json"
export KV3_CONFIG_DIR="$work"
rc=0
node --test --test-concurrency=1 "$here"/tests/*.test.mjs || rc=$?
if [ $rc -ne 0 ]; then
  echo "---- kv3_bridged"; tail -n 30 "$work/bridged.log"
  echo "---- simulator"; tail -n 10 "$work/sim.log"
fi
exit $rc
