#!/usr/bin/env bash
# Kills and full disks for every transfer path: HTTP download, ZIP, 7z (the
# archive plugin) and BitTorrent.
#
# Kills: each path is started, killed (the Wine process, SIGKILL) at a random
# point of its progress (fixed seed), and started again, until QV_KILLS kills
# (default 20) have landed mid-transfer; then it runs to its end. Each path
# reports how many kills landed and where. Whenever a run reports success, and at the end, every
# file must be identical (SHA-256) to its source; nothing beside the target
# may appear or change.
# Full disk: each path writes into a tiny tmpfs; it must end with a failure
# report (not success), every file it left must be complete and identical,
# and the program must reach its own end. Needs root for the mount; without
# it this part is skipped with a note.
#
#   unbreakable.sh <wine loader> <build dir>
set -u
loader=$1 B=$2
here=$(cd "$(dirname "$0")" && pwd)
bt=$here/../bittorrent
KILLS=${QV_KILLS:-20}
RANDOM=20261215
W=$(mktemp -d /tmp/qvunbreak.XXXXXX)
pids=()
failures=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  mountpoint -q "$W/tiny" 2>/dev/null && umount "$W/tiny"
  rm -rf "$W"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
win() { local p=$1; echo "Z:${p//\//\\}"; }
box() { (cd "$B" && "$loader" "$B/tests/transfer/bench_transfer.exe" "$@" 2>/dev/null) | tr -d '\r'; }
tree_sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
# Files under $1 that are not identical to the same name under $2.
not_from() { (cd "$1" && find . -type f) | while read -r f; do cmp -s "$1/$f" "$2/$f" || echo "$f"; done; }
listing() { (cd "$1" && find . -mindepth 1 -not -path "./$2" -not -path "./$2/*" -printf '%p %s %T@\n' | sort); }

# kill_loop <name> <area> <target in area> <check> -- <exe> <args...>
# Runs the program under Wine (in the build folder) again and again and kills
# it at a point of its transfer's progress, not of the clock: the program
# prints "progress <done> <total>" for every report (QV_TRANSFER_PROGRESS=1),
# and each run is killed once it has done a random 10..90 % (fixed seed) of
# what was left when it reported first. So a kill lands mid-transfer however
# fast the machine or the arch runs it. This goes on until KILLS kills have
# landed mid-transfer; check <output> runs after every run that reported
# success. A run that resumes so little that it ends before its kill point
# completes a chain of kills and resumes: its result is checked, the target
# is removed and the next chain starts from nothing.
kill_loop() {
  local name=$1 area=$2 target=$3 check=$4; shift 5
  local before kills=0 landed=0 runs=0 ok=0 chains=0 lo=100 hi=0
  before=$(listing "$area" "$target")
  while [ $landed -lt "$KILLS" ] && [ $runs -lt $((KILLS * 4)) ]; do
    runs=$((runs + 1))
    local share=$((10 + RANDOM % 81)) first= at= last= line since=$SECONDS
    (cd "$B" && QV_TRANSFER_PROGRESS=1 exec "$loader" "$@") > "$W/run.out" 2>/dev/null &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      line=$(grep -a '^progress ' "$W/run.out" | tail -n 1 | tr -d '\r')
      if [ -n "$line" ] && [ "$line" != "$last" ]; then
        last=$line since=$SECONDS
        local d tot
        read -r _ d tot <<< "$line"
        if [ "$tot" -gt 0 ] 2>/dev/null && [ "$d" -lt "$tot" ]; then
          [ -n "$first" ] || first=$d
          if [ $((d - first)) -ge $(((tot - first) * share / 100)) ] && [ "$d" -gt "$first" ]; then
            kill -KILL "$pid" 2>/dev/null && at=$((d * 100 / tot))
            break
          fi
        fi
      fi
      if [ $((SECONDS - since)) -gt 120 ]; then
        kill -KILL "$pid" 2>/dev/null
        fail "$name: no progress for two minutes ($(tail -c 200 "$W/run.out" | tr -d '\r' | tr '\n' ' '))"
        break
      fi
      sleep 0.01
    done
    wait "$pid" 2>/dev/null
    if [ -n "$at" ]; then
      kills=$((kills + 1))
      # Landed: the process was running and its transfer not done.
      landed=$((landed + 1))
      [ "$at" -lt $lo ] && lo=$at
      [ "$at" -gt $hi ] && hi=$at
    fi
    if grep -q '^ok\|QV-TEST-PASSED' "$W/run.out"; then
      ok=$((ok + 1))
      $check || fail "$name: a run reported success with an incomplete result"
      if [ -z "$at" ]; then
        chains=$((chains + 1))
        rm -rf "${area:?}/${target:?}"
      fi
    fi
  done
  (cd "$B" && exec "$loader" "$@") > "$W/run.out" 2>/dev/null
  grep -q '^ok\|QV-TEST-PASSED' "$W/run.out" || fail "$name: the last run did not complete: $(tail -3 "$W/run.out")"
  $check || fail "$name: the result differs from the source after the kills"
  [ "$(listing "$area" "$target")" = "$before" ] || fail "$name: something beside the target changed"
  [ $landed -ge $(((KILLS + 1) / 2)) ] || fail "$name: only $landed kills landed mid-transfer in $runs runs"
  [ $landed -gt 0 ] || lo=0
  echo "$name: $landed kills landed mid-transfer (at $lo..$hi % of the transfer) in $runs runs;" \
    "$ok runs ended in success before their kill point ($chains chains of resumes completed); result identical"
}

# ---- Fixtures ----
python3 - "$W/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
for i in range(240):
    d = os.path.join(root, "tree", "d%d" % (i % 12))
    os.makedirs(d, exist_ok=True)
    size = rnd.randint(0, 150000)
    with open(os.path.join(d, "f%03d.bin" % i), "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(size // 64)) * 64 + bytes(size % 64))
with open(os.path.join(root, "tree", "large.bin"), "wb") as f:
    f.write(rnd.randbytes(12 << 20))
PY
(cd "$W/src/tree" && zip -q -1 -r "$W/src/tree.zip" .)
(cd "$W/src/tree" && 7zz a -bd -bso0 -t7z -m0=lzma2 -mx=1 -ms=4m "$W/src/tree.7z" .)
mkdir -p "$W/area"; echo "keep" > "$W/area/beside.txt"

# ---- Kills ----
python3 "$here/http_server.py" "$W/port" & pids+=($!)
for _ in $(seq 100); do [ -s "$W/port" ] && break; sleep 0.1; done
size=$((24 << 20))
url="http://127.0.0.1:$(cat "$W/port")/data/$size?rate=12000000"
curl -s -o "$W/src/http.bin" "http://127.0.0.1:$(cat "$W/port")/data/$size"
http_done() { cmp -s "$W/src/http.bin" "$W/area/dl/file.bin"; }
drive=$B/tests/transfer/bench_transfer.exe
kill_loop "download" "$W/area" dl http_done -- \
  "$drive" download "$url" "$(win "$W/area/dl/file.bin")" 30
http_done || fail "download: the file differs from the source"

tree_same() { [ -z "$(not_from "$W/area/out" "$W/src/tree")" ] && diff -rq "$W/src/tree" "$W/area/out" >/dev/null; }
kill_loop "unzip" "$W/area" out tree_same -- \
  "$drive" unzip "$(win "$W/src/tree.zip")" "$(win "$W/area/out")\\" 30
rm -rf "$W/area/out"
kill_loop "un7z" "$W/area" out tree_same -- \
  "$drive" un7z "$(win "$W/src/tree.7z")" "$(win "$W/area/out")" 30
rm -rf "$W/area/out"

fx() { python3 "$bt/bt_fixture.py" "$@"; }
if [ -f "$B/plugins/pelicore.dll" ]; then
  fx data "$W/src" bt.bin $((32 << 20))
  fx torrent "$W/src" bt.bin "$W/src/bt.torrent" 256
  seeder=$(fx port)
  aria2c -V --seed-ratio=0.0 --enable-dht=false --enable-dht6=false --bt-enable-lpd=false \
    --enable-peer-exchange=false --file-allocation=none --console-log-level=warn --summary-interval=0 \
    --listen-port="$seeder" -d "$W/src" "$W/src/bt.torrent" > "$W/seeder.log" 2>&1 & pids+=($!)
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$seeder) 2>/dev/null && break; sleep 0.2; done
  bt_same() { cmp -s "$W/src/bt.bin" "$W/area/bt/bt.bin"; }
  kill_loop "bittorrent" "$W/area" bt bt_same -- \
    "$B/tests/bittorrent/bt_e2e.exe" bench "$(win "$B/plugins/pelicore.dll")" \
    "$(win "$W/src/bt.torrent")" "$(win "$W/area/bt")" "$seeder"
else
  echo "bittorrent: no plugin in this build, skipped"
fi

# ---- Full disk ----
mkdir -p "$W/tiny"
if ! mount -t tmpfs -o size=6m tmpfs "$W/tiny" 2>/dev/null; then
  echo "full disk: cannot mount a tmpfs here (not root?): skipped"
else
  T=$W/tiny
  expect_failed() { # <name>: the last run's output reported a failure
    grep -q '^failed' "$W/run.out" || fail "$1 on a full disk: $(tail -2 "$W/run.out")"
  }
  box download "${url%%\?*}" "$(win "$T/file.bin")" 30 > "$W/run.out"
  expect_failed download
  stored=$(stat -c %s "$T/file.bin" 2>/dev/null || echo 0)
  cmp -s -n "$stored" "$W/src/http.bin" "$T/file.bin" || fail "download on a full disk: stored bytes differ"
  grep -q "\"size_downloaded\":$stored}" "$T/file.bin.json" 2>/dev/null ||
    fail "download on a full disk: the sidecar does not match the file ($stored bytes)"
  echo "download on a full disk: $(cat "$W/run.out")"
  rm -rf "${T:?}"/*

  box unzip "$(win "$W/src/tree.zip")" "$(win "$T/out")\\" 20 > "$W/run.out"
  expect_failed unzip
  bad=$(not_from "$T/out" "$W/src/tree"); [ -z "$bad" ] || fail "unzip on a full disk left partial files: $bad"
  echo "unzip on a full disk: $(cat "$W/run.out")"
  rm -rf "${T:?}"/*

  box un7z "$(win "$W/src/tree.7z")" "$(win "$T/out")" 20 > "$W/run.out"
  expect_failed un7z
  bad=$(not_from "$T/out" "$W/src/tree"); [ -z "$bad" ] || fail "un7z on a full disk left partial files: $bad"
  echo "un7z on a full disk: $(cat "$W/run.out")"
  rm -rf "${T:?}"/*

  if [ -f "$B/plugins/pelicore.dll" ]; then
    timeout -k 5 240 "$loader" "$B/tests/bittorrent/bt_e2e.exe" diskfull "$(win "$B/plugins/pelicore.dll")" \
      "$(win "$W/src/bt.torrent")" "$(win "$T/bt")" "$seeder" 2>/dev/null | tr -d '\r' > "$W/run.out"
    if grep -q QV-TEST-PASSED "$W/run.out"; then
      echo "bittorrent on a full disk: $(grep ERROR "$W/run.out")"
    else
      fail "bittorrent on a full disk: $(tr '\n' ' ' < "$W/run.out")"
    fi

    # The disk fills while a download runs (a slow seeder; another program
    # takes the space): the torrent stops with an error either way, whether
    # the plugin sees the space go (all but 8 MiB taken) or a write of its
    # own is the one that finds the disk full (every byte taken). This runs
    # on a small ext4 volume where a loop mount works: on tmpfs even reading
    # a part of a file never written takes space, so a read through
    # libtorrent's file mapping faults on a full tmpfs, which no real disk
    # does; without a loop mount only the 8 MiB case runs.
    slow=$(fx port)
    aria2c -V --seed-ratio=0.0 --enable-dht=false --enable-dht6=false --bt-enable-lpd=false \
      --enable-peer-exchange=false --file-allocation=none --console-log-level=warn --summary-interval=0 \
      --max-overall-upload-limit=3M --listen-port="$slow" -d "$W/src" "$W/src/bt.torrent" \
      > "$W/slow.log" 2>&1 & pids+=($!)
    for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$slow) 2>/dev/null && break; sleep 0.2; done
    umount "$T"
    truncate -s 48M "$W/disk.img"
    fills="8 0"
    if ! { mkfs.ext4 -q -m 0 "$W/disk.img" && mount -o loop "$W/disk.img" "$T"; } 2>/dev/null; then
      echo "the disk fills during the download: no loop mount here, tmpfs and only the 8 MiB case"
      mount -t tmpfs -o size=40m tmpfs "$T"
      fills=8
    fi
    # Never fill a disk that is not this test's own.
    mountpoint -q "$T" || { fail "the disk fills during the download: no small volume could be mounted"; fills=; }
    for left in $fills; do
      rm -rf "${T:?}"/bt "${T:?}"/filler
      timeout -k 5 240 "$loader" "$B/tests/bittorrent/bt_e2e.exe" diskfull "$(win "$B/plugins/pelicore.dll")" \
        "$(win "$W/src/bt.torrent")" "$(win "$T/bt")" "$slow" 2>/dev/null | tr -d '\r' > "$W/run.out" &
      runner=$!
      for _ in $(seq 150); do [ -f "$T/bt/bt.bin" ] && break; sleep 0.2; done
      sleep 1
      if [ "$left" -gt 0 ]; then
        avail=$(df --output=avail -B1 "$T" | tail -1)
        dd if=/dev/zero of="$T/filler" bs=1M count=$((avail / 1048576 - left)) status=none 2>/dev/null
      else
        dd if=/dev/zero of="$T/filler" bs=64k status=none 2>/dev/null  # until the disk is full
      fi
      wait $runner
      if grep -q QV-TEST-PASSED "$W/run.out"; then
        echo "bittorrent when the disk fills during the download ($left MiB left): $(grep ERROR "$W/run.out")"
      else
        fail "bittorrent when the disk fills during the download ($left MiB left): $(tr '\n' ' ' < "$W/run.out")"
      fi
    done
  fi
fi

[ $failures -eq 0 ] && echo "QV-TEST-PASSED" || { echo "$failures failure(s)"; exit 1; }
