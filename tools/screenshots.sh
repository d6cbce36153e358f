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
qv_wine_down

# The main window at 150 % display scaling (LogPixels 144): a page written
# for 960 x 640 CSS pixels fills 1440 x 960 device pixels.
export QV_WINEPREFIX64=${QV_WINEPREFIX150:-$HOME/.cache/quorvane/wine64-shots150} QV_XVFB_SCREEN=1920x1200x24
qv_wine_up x86_64
wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
/usr/bin/python3 "$top/tests/app/app_e2e.py" --loader wine64 --box "$b/tests/app/v1/quorvanebox.exe" \
  --box-v2 "$b/tests/app/v2/quorvanebox.exe" --plugins "$b/plugins" --qvs "$top/services/qvs" \
  --screenshots "$top/docs/screenshots" --only-main catalogue@150.png
