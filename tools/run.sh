#!/usr/bin/env bash
# make run: the box against the local services.
#
# Starts the services (demo catalogue, seeder, web seed, tracker, signed
# self-updates) on loopback, publishes the box just built as the newest
# self-update release, and starts it under wine64 from build/run/ with a
# config.json that points it at those services. A first run (ver 0) updates
# itself from that release, restarts, and shows the catalogue; download,
# install and start a demo game from there.
#
# Without a display the box runs on a virtual one (Xvfb) and a screenshot of
# the whole screen is written every QV_RUN_SHOT_EVERY seconds (default 5) to
# build/run/screen.png. Ctrl+C stops the box, the services and the display.
#
# tools/run.sh i686 (make run ARCH=i686) runs the x86 box the same way from
# build/run-i686/ under wine: natively where the kernel runs 32-bit code
# (the whole script then runs in a namespace of its own, tools/ns32), else
# under QEMU; it says which.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-x86_64}
case $arch in
  x86_64) run=$top/build/run ;;
  i686) run=$top/build/run-i686 ;;
  *) echo "run: no such arch: $arch (x86_64 or i686)" >&2; exit 2 ;;
esac
if [ "$arch" = i686 ] && [ -z "${QV_NS32:-}" ]; then
  . "$top/tools/wine-env.sh"
  qv_mode32
  [ "$QV_MODE32" = native ] && exec "$top/tools/ns32" bash "$0" "$@"
fi
build=$top/build/$arch
exe=$build/quorvanebox.exe
state=${QV_SERVICES_STATE:-$top/build/services}
key=${QV_UPDATE_KEY:-$HOME/.cache/quorvane/services/update.key}
qvs=$top/services/qvs
if [ ! -f "$exe" ]; then
  echo "run: $exe is missing; build it with: make build-$arch" >&2
  exit 1
fi

headless=0
[ -z "${DISPLAY:-}" ] && headless=1
export QV_WINEPREFIX64=${QV_WINEPREFIX64:-$HOME/.cache/quorvane/wine64-run}
. "$top/tools/wine-env.sh"
qv_mode32 2>/dev/null
if [ "$QV_MODE32" = native ]; then
  export QV_WINEPREFIX32=${QV_WINEPREFIX32:-$HOME/.cache/quorvane/wine32-run}
else
  export QV_WINEPREFIX32=${QV_WINEPREFIX32:-$HOME/.cache/quorvane/wine32-run-qemu}
fi

started_services=0
shot_pid=
cleanup() {
  trap - INT TERM EXIT
  echo
  echo "run: stopping"
  [ -n "$shot_pid" ] && kill "$shot_pid" 2>/dev/null
  qv_wine_down
  [ $started_services = 1 ] && "$qvs" stop --state "$state" >/dev/null 2>&1
  echo "run: stopped"
}
trap cleanup INT TERM EXIT

# The release: the program and its plugins as a user installs them.
rel=$run-release
rm -rf "$rel" && mkdir -p "$rel/plugins"
cp "$exe" "$rel/quorvanebox.exe"
cp "$build"/plugins/{pelicore.dll,arcx.dll,7z.dll} "$rel/plugins/"

if ! "$qvs" status --state "$state" 2>/dev/null | grep -q '^web *running'; then
  "$qvs" demo --state "$state" --key "$key" --box-dir "$rel" || exit 1
  "$qvs" start --state "$state" || exit 1
  started_services=1
else
  "$qvs" demo --state "$state" --key "$key" --box-dir "$rel" || exit 1
fi
services=$state/services.json
json() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))[sys.argv[2]]; print(json.dumps(v) if not isinstance(v,str) else v)' "$services" "$1"; }

# The box's folder: program, plugins, a data pack with the services' update
# key, and a config.json pointed at the services (kept between runs).
mkdir -p "$run/plugins"
cp "$exe" "$run/quorvanebox.exe"
cp "$build"/plugins/{pelicore.dll,arcx.dll,7z.dll} "$run/plugins/"
python3 - "$run" "$(json update_public_key)" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + "/quorvanebox.data", "w") as z:
    z.writestr("update_key.pub", sys.argv[2])
PY
python3 - "$run" "$services" <<'PY'
import json, os, sys
run, services = sys.argv[1], json.load(open(sys.argv[2]))
path = os.path.join(run, "config.json")
try:
    cfg = json.load(open(path, encoding="utf-8-sig"))
except (OSError, ValueError):
    cfg = {"ver": 0}
win = lambda p: "Z:" + p.replace("/", "\\") + "\\"
cfg["catalogue_host"] = services["catalogue"]
cfg["catalogue_page"] = services["catalogue_page"]
cfg["update_urls"] = services["update_scripts"]
cfg.setdefault("download_dir", win(os.path.join(run, "download")))
cfg.setdefault("games_dir", win(os.path.join(run, "games")))
json.dump(cfg, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=1)
PY

qv_wine_up "$arch"
if [ $headless = 1 ]; then
  shot=$run/screen.png
  every=${QV_RUN_SHOT_EVERY:-5}
  echo "run: no display; the box runs on $DISPLAY and a screenshot goes to $shot every $every s"
  ( while sleep "$every"; do import -window root "$shot.tmp.png" 2>/dev/null && mv -f "$shot.tmp.png" "$shot"; done ) &
  shot_pid=$!
fi
echo "run: catalogue $(json catalogue_page)"
echo "run: starting the box from $run (Ctrl+C stops everything)"
(cd "$run" && "$QV_WINE" ./quorvanebox.exe)
# The box restarts itself after a self-update: wait while a box runs in this
# Wine prefix (ours alone).
box_alive() {
  local f
  for f in /proc/[0-9]*; do
    { tr '\0' '\n' < "$f/cmdline"; } 2>/dev/null | grep -qi 'quorvanebox\.\(exe\|dll\)' || continue
    { tr '\0' '\n' < "$f/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
while box_alive; do sleep 2; done
echo "run: the box has ended"
