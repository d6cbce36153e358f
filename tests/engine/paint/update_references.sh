#!/bin/bash
# Writes the painting tests' reference images from the current engine:
# review every changed PNG by eye before committing it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
cd "$root"
ninja -C build/x86_64 -j2 engine_paint >/dev/null
export QV_WINEPREFIX64=${QV_WINEPREFIX64:-$HOME/.cache/quorvane/wine64-paint}
. tools/wine-env.sh
trap qv_wine_down EXIT
qv_wine_up x86_64
cd build/x86_64/tests/engine
QV_PAINT_UPDATE=1 WINEDEBUG=-all wine64 ./engine_paint.exe --gtest_filter=Paint.PagesMatchTheirReferences
git -C "$root" status --short tests/engine/paint/references
