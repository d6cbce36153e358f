#!/usr/bin/env bash
# Runs one Windows test program under Wine: tools/wine-test.sh <loader> <exe> [args]
# Passes only when the program exits 0 and its output ends with the pass
# marker line, so a crash that Wine reports as exit code 0 still fails.
set -u
loader=$1; exe=$2; shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
export WINEDEBUG=${WINEDEBUG:--all}
# The program's own time limit (ctest's TIMEOUT less a margin): a hanging
# program is killed here, with its Wine process, and fails.
limit=${QV_TEST_TIMEOUT:-300}
# Into a file, not a pipe: a process the program starts (a Wine daemon)
# may keep its output open long after the program ends.
timeout -k 5 "$limit" "$loader" "$exe" "$@" >"$out" 2>&1
rc=$?
cat "$out"
if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
  echo "wine-test: timed out after $limit s" >&2; exit 1
fi
last=$(tr -d '\r' < "$out" | grep -v '^[[:space:]]*$' | tail -n 1)
if [ "$rc" != 0 ]; then
  echo "wine-test: exit code $rc" >&2; exit 1
fi
if [ "$last" != "QV-TEST-PASSED" ]; then
  echo "wine-test: no pass marker at the end of the output (crash or early exit)" >&2; exit 1
fi
exit 0
