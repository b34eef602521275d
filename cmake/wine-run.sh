#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests. When many start at once, Wine now and then
# fails to start one: it prints nothing and ends with an error. Such a start is tried again, up
# to three times; a program that ran (and printed anything) is reported as it ended.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>&1
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ]; then
    cat "$out"
    exit "$status"
  fi
  echo "wine-run: $1 did not start (status $status), starting it again" >&2
  sleep 1
done
