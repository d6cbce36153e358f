#!/usr/bin/env bash
# End-to-end run of pelicore.dll under Wine against real peers on loopback:
# a native aria2c seeder, a Range-capable HTTP web seed, a second session,
# a restart in the middle of a download, and bad input.
#   bt_e2e.sh <wine-test.sh> <loader> <bt_e2e.exe> <pelicore.dll> [bt_script_test.exe]
# QV_BT_CORE=1 runs only the core stages (native peer, web seed, a process
# ending mid-download, restart and resume): the 32-bit run under emulation
# (QV_BT_CORE_EMULATED=1 outside tools/ns32, i.e. where 32-bit code runs
# through QEMU).
set -u
runner=$1 loader=$2 exe=$3 plugin=$4 script_test=${5:-}
core=${QV_BT_CORE:-0}
[ "${QV_BT_CORE_EMULATED:-0}" = 1 ] && [ -z "${QV_NS32:-}" ] && core=1
here=$(cd "$(dirname "$0")" && pwd)
fx() { python3 "$here/bt_fixture.py" "$@"; }
W=$(mktemp -d /tmp/qvbt.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait "${pids[@]}" 2>/dev/null
  rm -rf "$W"
}
trap cleanup EXIT
win() { local p=$1; echo "Z:${p//\//\\}"; }
fail=0
bad() { echo "bt_e2e: FAILED: $*"; fail=1; }
run() { echo "== $1"; "$runner" "$loader" "$exe" "$1" "$(win "$plugin")" "${@:2}"; }
wait_port() {  # host port seconds
  python3 - "$@" <<'PY'
import socket, sys, time
end = time.time() + float(sys.argv[3])
while time.time() < end:
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), 0.5).close(); sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
}

# One multi-file v1 torrent (over 16 MiB, so web seeds need real ranges).
fx data "$W/src" game 9000000,7000001,1
fx torrent "$W/src" game "$W/game.torrent" 256
total=16000002
head -c 700 "$W/game.torrent" > "$W/damaged.torrent"
head -c 5000 /dev/urandom > "$W/garbage.torrent"
: > "$W/empty.torrent"

# Started directly (not through fx) so that the pid killed at the end is the
# server's own: a surviving server keeps the output pipe open and the caller
# waits on it for ever.
python3 "$here/bt_fixture.py" serve "$W/src" "$W/http.port" & pids+=($!)
for _ in $(seq 100); do [ -f "$W/http.port" ] && break; sleep 0.1; done
http=$(cat "$W/http.port")
served() { curl -s "http://127.0.0.1:$http/__served"; }

seeder=$(fx port)
timeout 900 aria2c -V --seed-ratio=0.0 --enable-dht=false --enable-dht6=false \
  --bt-enable-lpd=false --enable-peer-exchange=false --listen-port="$seeder" \
  --file-allocation=none --console-log-level=warn --summary-interval=0 \
  -d "$W/src" "$W/game.torrent" > "$W/aria2.log" 2>&1 & pids+=($!)
wait_port 127.0.0.1 "$seeder" 60 || { cat "$W/aria2.log"; bad "aria2c does not listen"; exit 1; }

[ "$core" = 1 ] || run errors "$(win "$W")" "$(win "$W/errors")" || bad errors

run peer "$(win "$W/game.torrent")" "$(win "$W/peer")" "$seeder" || bad peer
diff -r "$W/src/game" "$W/peer/game" >/dev/null || bad "files from aria2c differ"

run webseed "$(win "$W/game.torrent")" "$(win "$W/web")" "http://127.0.0.1:$http/" || bad webseed
diff -r "$W/src/game" "$W/web/game" >/dev/null || bad "files from the web seed differ"

# A process that ends mid-download with its session alive exits cleanly.
run alive "$(win "$W/game.torrent")" "$(win "$W/alive")" "http://127.0.0.1:$http/" ||
  bad "the process does not exit cleanly with a session alive"

if [ "$core" != 1 ]; then
  mkdir -p "$W/full" && cp -r "$W/src/game" "$W/full/"
  run pair "$(win "$W/game.torrent")" "$(win "$W/full")" "$(win "$W/pair")" 'game\part0.bin' || bad pair
fi

# Restart: the second run fetches only what the first did not have.
curl -s "http://127.0.0.1:$http/__reset" >/dev/null
out=$(run restart1 "$(win "$W/game.torrent")" "$(win "$W/restart")" "http://127.0.0.1:$http/") || bad restart1
echo "$out"
have=$(echo "$out" | tr -d '\r' | sed -n 's/^HAVE //p')
curl -s "http://127.0.0.1:$http/__reset" >/dev/null
out=$(run restart2 "$(win "$W/game.torrent")" "$(win "$W/restart")" "http://127.0.0.1:$http/") || bad restart2
echo "$out"
again=$(served)
echo "restart: had $have of $total bytes; the second run fetched $again"
if [ -z "$have" ] || [ "$again" -gt $(( total - have + 2 * 1024 * 1024 )) ]; then
  bad "the restarted run fetched finished pieces again"
fi
diff -r "$W/src/game" "$W/restart/game" >/dev/null || bad "files after the restart differ"

# The pages' flow from script, in the host, on the same fixtures.
if [ -n "$script_test" ] && [ "$core" != 1 ]; then
  echo "== script"
  QV_BT_DIR=$(win "$W") "$runner" "$loader" "$script_test" || bad "script-level flow"
fi

[ $fail = 0 ] && echo "QV-TEST-PASSED"
exit $fail
