#!/usr/bin/env bash
# Runs a Windows program under wine: the cross build's emulator, for ctest and for listing the
# tests of each test program. Now and then, when the machine is busy, wine ends a program
# before it ran at all (status 1, not one byte written); such a start is made again, up to
# three times. A program that wrote anything keeps its own result. Standard output passes
# through as it comes; standard error follows at the end.
# Usage: wine-run.sh <program.exe> [arguments...]
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
for attempt in 1 2 3; do
  wine "$@" 2>"$err" | tee "$out"
  status=${PIPESTATUS[0]}
  if [ "$status" = 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  fi
done
cat "$err" >&2
exit "$status"
