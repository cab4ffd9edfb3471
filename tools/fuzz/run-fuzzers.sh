#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a while.
# Usage: tools/fuzz/run-fuzzers.sh [seconds-per-target] [workers] [target...]
#   seconds default 60, workers default 1; targets default: all.
# The working corpora grow in build-fuzz/corpus/<target> (seeded from fuzz/corpus/<target>);
# a crash leaves its input in build-fuzz/artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
workers=${2:-1}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(numbers protocol channels_xml config)

tools/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKV3_BUILD_FUZZ=ON -DKV3_BUILD_GUI=OFF \
  -DKV3_BUILD_TESTS=OFF -DKV3_BUILD_BENCH=OFF -DKV3_BUILD_TOOLS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# One input running this long is a hang. No real input takes a second; the margin is for
# shared machines, where a fuzzer can stall for tens of seconds (seen: 14 s and more).
unit_timeout=${KV3_FUZZ_UNIT_TIMEOUT:-60}

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/artifacts
status=0
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  cp -n fuzz/corpus/$t/* "$corpus"/ 2>/dev/null || true
  # Each fuzzer works in its own temporary PROGRAMDATA (the file-reading targets use it).
  work=$(mktemp -d)
  log=build-fuzz/fuzz_$t.log
  echo "fuzz_$t: ${seconds}s x $workers worker(s)"
  if [ "$workers" -gt 1 ]; then
    args=(-fork="$workers")
  else
    args=()
  fi
  if ! PROGRAMDATA="$work" build-fuzz/bin/fuzz_$t "${args[@]}" -max_total_time="$seconds" \
      -max_len=4096 -timeout="$unit_timeout" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix=build-fuzz/artifacts/"$t"- "$corpus" >"$log" 2>&1; then
    echo "fuzz_$t FAILED: see $log and build-fuzz/artifacts/"
    tail -n 40 "$log"
    status=1
  fi
  # One worker: libFuzzer's final statistics; several (-fork): the last progress line.
  grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs|^#[0-9]+: cov:' "$log" | tail -n 2 || true
  rm -rf "$work"
done
exit $status
