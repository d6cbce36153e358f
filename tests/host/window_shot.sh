#!/usr/bin/env bash
# The host's layered window as the X server shows it: window_shot.exe puts
# a transparent page in a borderless layered window at (40, 40), this script
# takes the screen's pixels there (ImageMagick's import) and compares them
# with the reviewed reference window_shot.png (QV_SHOT_UPDATE=1 writes it).
# Without a compositor the screen shows the window's premultiplied colours
# over black and nothing where the page has alpha 0.
#   window_shot.sh <loader> <window_shot.exe> <reference.png>
set -u
loader=$1; exe=$2; reference=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "${DISPLAY:-}" ]; then
  echo "window_shot: no X display" >&2; exit 1
fi
export WINEDEBUG=${WINEDEBUG:--all}
"$loader" "$exe" "Z:$work/done" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q QV-SHOT-READY "$work/out" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if ! grep -q QV-SHOT-READY "$work/out"; then
  cat "$work/out"; kill $pid 2>/dev/null; echo "window_shot: the window never came up" >&2; exit 1
fi
import -window root -crop 220x90+40+40 +repage "$work/shot.png"
touch "$work/done"
wait $pid
cat "$work/out"
if [ "${QV_SHOT_UPDATE:-}" = 1 ]; then
  cp "$work/shot.png" "$reference"; echo "window_shot: wrote $reference"; echo QV-TEST-PASSED; exit 0
fi
# Every pixel within a small tolerance (anti-aliased text may differ by a
# few levels); a missing corner, a wrong colour or a shift fails.
bad=$(compare -metric AE -fuzz 8% "$reference" "$work/shot.png" null: 2>&1)
echo "window_shot: $bad pixels differ from the reference"
if [ "$bad" != 0 ]; then
  cp "$work/shot.png" "${QV_SHOT_OUT:-/tmp}/window_shot.actual.png" 2>/dev/null
  exit 1
fi
echo QV-TEST-PASSED
