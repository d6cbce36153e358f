#!/usr/bin/env bash
# The Wine test runner must reject a crashing program and a failing one.
here=$(cd "$(dirname "$0")" && pwd)
loader=$1; shift
for exe in "$@"; do
  if "$here/../../tools/wine-test.sh" "$loader" "$exe" >/dev/null 2>&1; then
    echo "runner accepted $exe"; exit 1
  fi
done
echo "runner rejected all bad programs"
