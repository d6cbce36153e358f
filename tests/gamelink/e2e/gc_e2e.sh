#!/usr/bin/env bash
# Two hosts with the real game client plugin against the presence service on
# loopback: log in, presence, chat in Chinese and Latin text, find, pings,
# and the demo game started from the service's launch data.
#   gc_e2e.sh <wine-test.sh> <loader> <gc_e2e_client.exe> <services dir>
set -u
runner=$1 loader=$2 exe=$3 services=$4
dir=$(dirname "$exe")
W=$(mktemp -d /tmp/qvgc.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait "${pids[@]}" 2>/dev/null
  rm -rf "$W"
}
trap cleanup EXIT
export LC_ALL=C.UTF-8
presence() { PYTHONPATH=$services /usr/bin/python3 -m qvservices.presence "$@"; }

echo '小龙 secret one' | presence adduser --users "$W/users.json" 小龙 || exit 1
echo 'pass two' | presence adduser --users "$W/users.json" Kate || exit 1
# The demo game marks its start in a folder with a space, through an
# argument that needs quoting.
mkdir -p "$W/game mark"
mark_win="Z:$(echo "$W/game mark/started.txt" | tr / '\\')"
/usr/bin/python3 - "$W/games.json" "$mark_win" <<'PY'
import json, sys
json.dump({"demo": {"exe": "demo\\quix_demo_game.exe", "args": ["--idle-exit", "3", "--mark", sys.argv[2]]},
           "escape": {"exe": "..\\..\\windows\\system32\\cmd.exe", "args": ["/c", "echo", "owned"]}},
          open(sys.argv[1], "w"))
PY
# Started directly (not through the function) so that $! is the service.
PYTHONPATH=$services /usr/bin/python3 -m qvservices.presence serve --users "$W/users.json" --games "$W/games.json" --port-file "$W/port" > "$W/presence.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$W/port" ] && break; sleep 0.1; done
port=$(cat "$W/port") || { echo "gc_e2e: the service did not start"; cat "$W/presence.log"; exit 1; }

# The plugin's games folder holds the demo game.
mkdir -p "$dir/games/demo"
cp "$dir/quix_demo_game.exe" "$dir/games/demo/"
win_games="Z:$(echo "$dir/games" | sed 's|/|\\\\|g')"
printf '{"games_dir": "%s"}\n' "$win_games" > "$dir/plugins/orbisgate.json"

# Player two runs from a folder of its own (a host writes its start page
# beside its program).
mkdir -p "$W/two/plugins"
cp "$exe" "$dir/wke.dll" "$W/two/"
cp "$dir/plugins/orbisgate.dll" "$dir/plugins/orbisgate.json" "$W/two/plugins/"
exe_two="$W/two/$(basename "$exe")"

common="QV_GC_SERVER=127.0.0.1:$port"
env $common QV_GC_NAME=小龙 QV_GC_PASSWORD='小龙 secret one' QV_GC_PEER=Kate QV_GC_RUN_GAME=1 QV_GC_LEAVE_LAST=1 \
  QV_GC_SAY='你好 Kate, 一起玩吧!' QV_GC_HEAR='Hello 小龙, gern! ¿Qué tal?' \
  "$runner" "$loader" "$exe" > "$W/one.log" 2>&1 &
one=$!
env $common QV_GC_NAME=Kate QV_GC_PASSWORD='pass two' QV_GC_PEER=小龙 \
  QV_GC_SAY='Hello 小龙, gern! ¿Qué tal?' QV_GC_HEAR='你好 Kate, 一起玩吧!' \
  "$runner" "$loader" "$exe_two" > "$W/two.log" 2>&1 &
two=$!
wait $one; rc1=$?
wait $two; rc2=$?
echo "== player one (小龙)"; cat "$W/one.log"
echo "== player two (Kate)"; cat "$W/two.log"
echo "== service log"; cat "$W/presence.log"
fail=0
[ $rc1 = 0 ] || { echo "gc_e2e: player one failed"; fail=1; }
[ $rc2 = 0 ] || { echo "gc_e2e: player two failed"; fail=1; }
# The game started from the launch data, with its arguments intact.
for _ in $(seq 50); do [ -s "$W/game mark/started.txt" ] && break; sleep 0.2; done
if [ "$(tr -d '\r' < "$W/game mark/started.txt" 2>/dev/null | tail -n 1)" != "$mark_win" ]; then
  echo "gc_e2e: the demo game did not start with its arguments"; fail=1
fi
# Passwords never reach the service's log.
if grep -q -e 'secret one' -e 'pass two' -e 'not it' "$W/presence.log"; then
  echo "gc_e2e: a password reached the log"; fail=1
fi
[ $fail = 0 ] && echo QV-TEST-PASSED
exit $fail
