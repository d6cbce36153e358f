#!/usr/bin/env bash
# End-to-end run of rivenpatch.dll (with pelicore.dll) under Wine against
# the services on loopback: two releases of a folder published with
# `qvs publish-patch`, each fetched from the services' web seed and a native
# aria2c peer and applied; the second apply killed midway (every file must
# then be either old or new) and run again to the end; a named plain
# download completed and removed with its data.
#   rp_e2e.sh <loader> <rp_e2e.exe> <rivenpatch.dll> <pelicore.dll>
set -u
loader=$1 exe=$2 plugin=$3 kernel=$4
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
qvs() { /usr/bin/python3 "$top/services/qvs" "$@"; }
W=$(mktemp -d /tmp/qvrp.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait "${pids[@]}" 2>/dev/null
  qvs stop --state "$W/svc" >/dev/null 2>&1
  rm -rf "$W"
}
trap cleanup EXIT
win() { local p=$1; echo "Z:${p//\//\\}"; }
fail=0
bad() { echo "rp_e2e: FAILED: $*"; fail=1; }
# The services' logs, once, after the first failure (what the box was told).
logs() { [ $fail = 1 ] && [ -z "${shown:-}" ] && shown=1 && tail -n 15 "$W"/svc/logs/*.log 2>/dev/null; }
run() { echo "== $1"; timeout -k 5 300 "$loader" "$exe" "$1" "$(win "$W/box/plugins/rivenpatch.dll")" "${@:2}"; }

# The box: both plugins and the installation's public key.
mkdir -p "$W/box/plugins" "$W/box/game"
cp "$plugin" "$kernel" "$W/box/plugins/"
pub=$(qvs keygen "$W/update.key") || { bad "keygen"; exit 1; }
echo "$pub" > "$W/box/plugins/rivenpatch.pub"

# Two releases: every file changes between them (random, so the package is
# as large as the data and applying it takes a moment).
python3 - "$W" <<'PY'
import os, random, sys
w = sys.argv[1]
for v in (1, 2):
    rnd = random.Random(v)
    for i in range(48):
        p = os.path.join(w, "r%d" % v, "data" if i % 2 else "", "file%02d.bin" % i)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(rnd.randbytes(1 << 20))
    with open(os.path.join(w, "r%d" % v, "版本.txt" ), "w", encoding="utf-8") as f:
        f.write("release %d\n" % v)
PY

qvs start --state "$W/svc" --key "$W/update.key" > "$W/start.log" 2>&1 || { cat "$W/start.log"; bad "qvs start"; exit 1; }
base=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["catalogue"])' "$W/svc/services.json")
url="$base/update/p2p/game1"

# The native peer: aria2c seeding each release as it is published; the
# version files name it as the extra peer.
peer=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 - "$W/svc/services.conf.json" "$peer" <<'PY'
import json, sys
p = sys.argv[1]
s = json.load(open(p))
s["peers"] = ["127.0.0.1:%s" % sys.argv[2]]
json.dump(s, open(p, "w"), indent=2)
PY
publish() {  # version folder
  qvs publish-patch --state "$W/svc" --key "$W/update.key" --channel game1 "$1" "$2" || return 1
  local d="$W/svc/files/update/p2p/game1/v/$1"
  timeout 600 aria2c -V --seed-ratio=0.0 --enable-dht=false --enable-dht6=false \
    --bt-enable-lpd=false --enable-peer-exchange=false --listen-port="$peer" \
    --file-allocation=none --console-log-level=warn --summary-interval=0 \
    -d "$d" "$d/update.torrent" > "$W/aria2-$1.log" 2>&1 & pids+=($!)
  for _ in $(seq 100); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.5)' "$peer" \
      2>/dev/null && return 0
    sleep 0.2
  done
  cat "$W/aria2-$1.log"; return 1
}
answers() {  # the release's signed version file is served
  for _ in $(seq 60); do
    curl -sf -o /dev/null --max-time 5 "$url/rivenpatch.json" && return 0
    sleep 0.5
  done
  return 1
}
same_tree() { diff -r -x .rivenpatch "$1" "$2" >/dev/null; }

publish 1 "$W/r1" || bad "publish 1"
answers || bad "the services do not serve release 1"
# Another installation, whose key did not sign these releases.
mkdir -p "$W/other/plugins" "$W/other/game"
cp "$plugin" "$kernel" "$W/other/plugins/"
qvs keygen "$W/other.key" > "$W/other/plugins/rivenpatch.pub"
timeout -k 5 120 "$loader" "$exe" refused "$(win "$W/other/plugins/rivenpatch.dll")" "$url" "$(win "$W/other/game")" \
  || bad "an update signed with another key was taken"
[ -z "$(ls -A "$W/other/game")" ] || bad "the refused update wrote into the folder"
run update "$url" "$(win "$W/box/game")" 1 || bad "update to 1"
same_tree "$W/r1" "$W/box/game" || bad "release 1 not applied exactly"

# Release 2: download, then kill the apply midway.
kill "${pids[-1]}" 2>/dev/null; wait "${pids[-1]}" 2>/dev/null
publish 2 "$W/r2" || bad "publish 2"
answers || bad "the services do not serve release 2"
run download "$url" "$(win "$W/box/game")" || bad "download 2"
: > "$W/apply.log"
"$loader" "$exe" apply "$(win "$W/box/plugins/rivenpatch.dll")" "$url" "$(win "$W/box/game")" > "$W/apply.log" 2>&1 &
app=$!
killed=no
for _ in $(seq 600); do
  if tr -d '\r' < "$W/apply.log" | awk '/^APPLY/ && $2 > 0.25 { f=1 } END { exit !f }'; then
    kill -9 "$app"; killed=yes; break
  fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.02
done
wait "$app" 2>/dev/null
echo "apply killed: $killed ($(tr -d '\r' < "$W/apply.log" | grep -c '^APPLY') progress reports)"
[ $killed = yes ] || bad "the apply ended before it could be killed"
python3 - "$W/r1" "$W/r2" "$W/box/game" <<'PY' || bad "a file is neither old nor new after the kill"
import filecmp, os, sys
r1, r2, game = sys.argv[1:]
old = new = 0
for dirpath, _, files in os.walk(r2):
    for n in files:
        rel = os.path.relpath(os.path.join(dirpath, n), r2)
        g = os.path.join(game, rel)
        if filecmp.cmp(g, os.path.join(r2, rel), shallow=False):
            new += 1
        elif filecmp.cmp(g, os.path.join(r1, rel), shallow=False):
            old += 1
        else:
            print("half-written:", rel); sys.exit(1)
print("after the kill: %d files new, %d old" % (new, old))
with open(os.path.join(game, ".rivenpatch", "version")) as f:
    assert f.read().strip() == "1", "the version moved before the apply ended"
PY
run apply "$url" "$(win "$W/box/game")" | grep -v '^APPLY' || bad "rerun of the apply"
same_tree "$W/r2" "$W/box/game" || bad "release 2 not applied exactly after the rerun"
[ "$(cat "$W/box/game/.rivenpatch/version")" = 2 ] || bad "version after the rerun"
[ -z "$(find "$W/box/game" -name '*.rpnew')" ] || bad "temporary files left"

# A plain named download of release 2's torrent, removed with its data.
run plain "$url/v/2/update.torrent" "$(win "$W/plain")" update.tar.gz || bad "plain download"
[ -z "$(find "$W/plain" -type f 2>/dev/null)" ] || bad "the plain download left files: $(find "$W/plain" -type f)"

logs
[ $fail = 0 ] && echo "QV-TEST-PASSED"
exit $fail
