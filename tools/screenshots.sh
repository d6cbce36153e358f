#!/usr/bin/env bash
# make screenshots: pictures of the main window for the README, taken from
# the X server (a virtual display of 1280x800) while the box runs against
# the local services: the catalogue, a running download, the settings dialog
# and the tray menu, into docs/screenshots/. While the engine paints only a
# background, it says so and writes nothing.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
b=$top/build/x86_64
export QV_WINEPREFIX64=${QV_WINEPREFIX64:-$HOME/.cache/quorvane/wine64-shots}
unset DISPLAY
. "$top/tools/wine-env.sh"
trap qv_wine_down EXIT
qv_wine_up x86_64
/usr/bin/python3 "$top/tests/app/app_e2e.py" --loader wine64 --box "$b/tests/app/v1/quorvanebox.exe" \
  --box-v2 "$b/tests/app/v2/quorvanebox.exe" --plugins "$b/plugins" --qvs "$top/services/qvs" \
  --screenshots "$top/docs/screenshots"
