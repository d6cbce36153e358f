#!/usr/bin/env bash
# BitTorrent throughput over loopback: a native aria2c seeder feeding the
# box's plugin (under Wine) against the same seeder feeding a native aria2c.
#   bt_bench.sh <loader> <build dir> [<build dir before>]
# (QV_BT_BENCH_MIB, default 256). With a second build dir its plugin runs
# against the same seeder too, for before/after figures side by side.
set -u
loader=$1 B=$2 BEFORE=${3:-}
mib=${QV_BT_BENCH_MIB:-256}
here=$(cd "$(dirname "$0")" && pwd)
fx() { python3 "$here/bt_fixture.py" "$@"; }
W=$(mktemp -d /tmp/qvbt-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait "${pids[@]}" 2>/dev/null; rm -rf "$W"; }
trap cleanup EXIT
win() { local p=$1; echo "Z:${p//\//\\}"; }
aria_common=(--enable-dht=false --enable-dht6=false --bt-enable-lpd=false
             --enable-peer-exchange=false --file-allocation=none
             --console-log-level=warn --summary-interval=0)

fx data "$W/src" bench.bin $(( mib * 1024 * 1024 ))
fx torrent "$W/src" bench.bin "$W/bench.torrent" 1024
seeder=$(fx port)
timeout 1800 aria2c -V --seed-ratio=0.0 "${aria_common[@]}" --listen-port="$seeder" \
  -d "$W/src" "$W/bench.torrent" > "$W/seeder.log" 2>&1 & pids+=($!)
python3 - "$seeder" <<'PY' || { echo "bench: the seeder does not listen"; exit 1; }
import socket, sys, time
end = time.time() + 120
while time.time() < end:
    try: socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.5).close(); sys.exit(0)
    except OSError: time.sleep(0.2)
sys.exit(1)
PY
python3 "$here/bt_fixture.py" tracker "$W/tracker.port" "$seeder" & pids+=($!)
for _ in $(seq 100); do [ -f "$W/tracker.port" ] && break; sleep 0.1; done

# Native: aria2c -> aria2c (it learns the seeder from the tracker).
start=$(date +%s%N)
timeout 600 aria2c --seed-time=0 "${aria_common[@]}" --listen-port="$(fx port)" \
  --bt-tracker="http://127.0.0.1:$(cat "$W/tracker.port")/announce" \
  -d "$W/native" "$W/bench.torrent" > "$W/native.log" 2>&1
native=$(awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.3f", ns / 1e9 }')
cmp -s "$W/src/bench.bin" "$W/native/bench.bin" || { echo "bench: native copy differs"; tail "$W/native.log"; exit 1; }
rm -rf "$W/native"

# The box: the plugin under Wine, connected to the seeder directly.
box_run() { # <build dir>: seconds, empty when it did not finish with an identical copy
  local out t
  rm -rf "$W/box"
  out=$(WINEDEBUG=-all "$loader" "$1/tests/bittorrent/bt_e2e.exe" bench "$(win "$1/plugins/pelicore.dll")" \
        "$(win "$W/bench.torrent")" "$(win "$W/box")" "$seeder" | tr -d '\r')
  t=$(echo "$out" | sed -n 's/^SECONDS //p')
  [ -n "$t" ] || { echo "bench: the box did not finish: $out" >&2; return; }
  cmp -s "$W/src/bench.bin" "$W/box/bench.bin" || { echo "bench: the box's copy differs" >&2; return; }
  echo "$t"
}
box=$(box_run "$B")
before=
[ -n "$BEFORE" ] && before=$(box_run "$BEFORE")

awk -v m="$mib" -v n="$native" -v b="$box" -v p="$before" 'BEGIN {
  printf "bittorrent %d MiB over loopback: aria2c->aria2c %.2f s (%.1f MiB/s), aria2c->box %s s, ratio %s",
         m, n, m / n, b == "" ? "-" : b, b == "" ? "-" : sprintf("%.2f", n / b)
  if (p != "") printf "   before %s s, ratio %.2f", p, n / p
  printf " (goal >= 0.9)\n" }'
