#!/usr/bin/env bash
# The Wine test runner must reject a crashing, a failing and a hanging program.
here=$(cd "$(dirname "$0")" && pwd)
loader=$1; shift
for exe in "$@"; do
  if QV_TEST_TIMEOUT=5 "$here/../../tools/wine-test.sh" "$loader" "$exe" >/dev/null 2>&1; then
    echo "runner accepted $exe"; exit 1
  fi
done
echo "runner rejected all bad programs"
