#!/usr/bin/env bash
# make run: starts the built quorvanebox.exe (x86_64) under wine64, on the
# display in $DISPLAY or on a headless Xvfb display, and reports how it ended.
#
# For now the program boots its own pack: the boot page adds the data packs
# and hands over to the process page; while the application pages and the
# local demo service (catalogue, torrents, updates) are not there yet, the
# boot page finds no process page and ends the program (exit code 1, a normal
# run). QV_RUN_TIMEOUT (seconds, default 120) bounds the run.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exe=$top/build/x86_64/quorvanebox.exe
if [ ! -f "$exe" ]; then
  echo "run: $exe is missing; build it with: make build-x86_64" >&2
  exit 1
fi
. "$top/tools/wine-env.sh"
trap qv_wine_down EXIT
qv_wine_up x86_64
echo "run: starting $exe (display $DISPLAY)"
start=$(date +%s)
timeout "${QV_RUN_TIMEOUT:-120}" "$QV_WINE" "$exe" "$@"
rc=$?
case $rc in
  1)   echo "run: quorvanebox ended normally after $(( $(date +%s) - start )) s (exit code 1)";;
  0)   echo "run: quorvanebox found no usable web engine in its pack (exit code 0)";;
  124) echo "run: stopped after ${QV_RUN_TIMEOUT:-120} s (QV_RUN_TIMEOUT)";;
  *)   echo "run: quorvanebox ended with exit code $rc";;
esac
echo "run: the application pages and the demo service arrive with later issues."
exit 0
