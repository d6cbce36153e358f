#!/bin/bash
# Writes the browser references of the cr_*.html paint pages: Debian's
# headless Chromium (same fonts as the tests) at device scale 1, 1.5 and 2.
# engine_paint compares the engine's paint of each page at each scale with
# these (both reduced to 25 %, RMSE <= 0.06). Sizes are CSS pixels and must
# match kBrowserShots in paint_test.cpp. Names given (cr_svg ...) write only
# those pages' references.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
pages="$here/../pages"
out="$here/references"
mkdir -p "$out"
shots="cr_gradients:420:190 cr_effects:560:300 cr_layers:700:360 cr_app:960:640 cr_webp:420:200 cr_transforms:640:200 cr_svg:640:420"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for shot in $shots; do
  IFS=: read -r name w h <<< "$shot"
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  for scale in 1 1.5 2; do
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$profile" \
      --force-device-scale-factor="$scale" --window-size="$w,$h" \
      --screenshot="$out/$name@$scale.png" "file://$pages/$name.html" >/dev/null 2>&1
    echo "$out/$name@$scale.png"
  done
done
