#!/usr/bin/env bash
# Transfer benchmarks for `make bench`: the box's unzip, un7z and HTTP
# download under Wine (wine64, or wine for an i686 build) against peers on the same files, in one run:
#   ZIP   Info-ZIP unzip (native), 7za.exe (7-Zip's Windows console build,
#         under the same wine64)
#   7z    7zz (native), 7za.exe under wine64
#   RAR   unar (native), 7zz (native)
#   HTTP  curl -o (native), the floor: one request on the box's libcurl with
#         a 1 MiB receive buffer, under wine64
# Each case runs twice in the box: the worker alone with a stand-in window
# (bench_transfer), and "(page)": the script function called from a page's
# script in the host, timed by the page to its last report
# (bench_page_transfer).
# Each ratio is peer time / box time (1.0 = as fast as the peer). 7za.exe's
# time is its wall time less that of starting it under Wine (the box's own
# programs time themselves from the inside).
# Usage: bench_transfer.sh <build dir> [<build dir before>]  (Wine prefix up)
# With a second build dir, its box programs run on the same files too, for
# before/after figures side by side.
# BENCH_MB (default 200) and BENCH_FILES (2000) set the ZIP content,
# BENCH_BIG_MB (256) the single-file 7z and RAR, BENCH_HTTP_MB (100) the
# download. Each archive case runs BENCH_RUNS times (default 3), every
# program once per round, and shows the medians: single runs of a second or
# less swing by a tenth or more on this kind of machine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
B=$1
BEFORE=${2:-}
QV_WINE=${QV_WINE:-wine64}
MB=${BENCH_MB:-200}; FILES=${BENCH_FILES:-2000}; BIG=${BENCH_BIG_MB:-256}; HTTP_MB=${BENCH_HTTP_MB:-100}
RUNS=${BENCH_RUNS:-3}
# 7za.exe of the box's own arch: x64 under wine64, ia32 under wine.
sza_arch=x64; [ "$QV_WINE" = wine64 ] || sza_arch=ia32
SZA=${QUORVANE_CACHE:-$HOME/.cache/quorvane}/npm/7zip-bin-5.2.0/package/win/$sza_arch/7za.exe
work=$(mktemp -d /tmp/qvbench.XXXXXX)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT
win() { echo "Z:${1//\//\\}"; }
now() { date +%s.%N; }
since() { python3 -c "import sys,time; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$(now)"; }
ratio() { python3 -c "import sys; n,b=float(sys.argv[1] or 0),float(sys.argv[2] or 0); print('%.2f' % (n/b) if b else '-')" "$1" "$2"; }
box_time() { # <build dir> <mode> <args...>: seconds, empty when it failed
  local b=$1; shift
  (cd "$b" && "$QV_WINE" "$b/tests/transfer/bench_transfer.exe" "$@" 2>/dev/null) | tr -d '\r' | awk '$1=="ok"{print $2}'
}
# The same through a page: the script functions called from a page's script
# in the host, timed by the page to the last report (bench_page_transfer).
page_time() { # <build dir> <mode> <args...>: seconds, empty when it failed
  local b=$1; shift
  [ -f "$b/tests/transfer/bench_page_transfer.exe" ] || return
  (cd "$b" && "$QV_WINE" "$b/tests/transfer/bench_page_transfer.exe" "$@" 2>/dev/null) | tr -d '\r' | awk '$1=="ok"{print $2}'
}
sza_start=
if [ -f "$SZA" ]; then
  "$QV_WINE" "$SZA" i >/dev/null 2>&1
  t0=$(now); "$QV_WINE" "$SZA" i >/dev/null 2>&1; sza_start=$(since "$t0")
fi
sza_time() { # <archive> <out dir>
  [ -n "$sza_start" ] || return
  local t0; t0=$(now)
  "$QV_WINE" "$SZA" x -y -bd -bso0 "-o$(win "$2")" "$(win "$1")" >/dev/null 2>&1 || { echo; return; }
  python3 -c "import sys; print('%.3f' % max(0.001, float(sys.argv[1]) - float(sys.argv[2])))" "$(since "$t0")" "$sza_start"
}
native_time() { local t0; t0=$(now); "$@" >/dev/null 2>&1 || { echo; return; }; since "$t0"; }
same() { diff -rq "$1" "$2" >/dev/null 2>&1 && echo ok || echo DIFFERS; }
# median <s>...: empty when any run failed (gave no time)
median() { python3 -c "import sys,statistics; v=sys.argv[1:]; print('%.3f' % statistics.median(map(float, v)) if v and all(v) else '')" "$@"; }

rows=()
# row <path> <peer> <peer s> <box after s> [<box before s>]
row() {
  local line
  line=$(printf '%-34s %-22s %8s  after %7s  ratio %5s' "$1" "$2" "${3:--}" "${4:--}" "$(ratio "$3" "$4")")
  [ -n "$BEFORE" ] && line+=$(printf '   before %7s  ratio %5s' "${5:--}" "$(ratio "$3" "${5:-}")")
  rows+=("$line"); echo "$line"
}

echo "== transfer benchmarks (ZIP: $MB MiB in $FILES files and one $MB MiB file; 7z/RAR: $BIG MiB; download $HTTP_MB MiB) =="
python3 - "$work" "$MB" "$FILES" "$BIG" <<'PY'
import os, random, sys
work, mb, files, big = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(1)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
def mixed(size):
    # Half text-like (compresses), half noise (does not).
    text = b" ".join(rnd.choice(words) for _ in range(size // 12 + 1))[: size // 2]
    return text + os.urandom(size - len(text))
size = mb * 1024 * 1024 // files
for i in range(files):
    d = os.path.join(work, "content", "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
        f.write(mixed(size))
for name, mib in (("one", mb), ("big", big)):
    os.makedirs(os.path.join(work, name))
    chunk = mixed(8 << 20)
    with open(os.path.join(work, name, name + ".bin"), "wb") as f:
        for _ in range(mib // 8):
            f.write(chunk[:4 << 20] + os.urandom(4 << 20))
PY
(cd "$work/content" && zip -q -1 -r "$work/content.zip" .)
(cd "$work/one" && zip -q -1 "$work/one.zip" one.bin)
(cd "$work/big" && 7zz a -bd -bso0 -t7z -m0=lzma2 -mx=3 "$work/big.7z" .)
(cd "$work/content" && 7zz a -bd -bso0 -t7z -m0=lzma2 -mx=3 "$work/content.7z" .)
python3 - "$work/big.rar" "$work/big/big.bin" "$here/../../services" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from qvservices.rar5 import write_rar5
write_rar5([sys.argv[1]], [("big.bin", sys.argv[2])])
PY

# zip_case <label> <archive> <content dir>
zip_case() {
  local label=$1 archive=$2 content=$3 t native=() sza=() after=() before=() page=() _
  for _ in $(seq "$RUNS"); do
    native+=("$(native_time unzip -q -o "$archive" -d "$work/n")"); rm -rf "$work/n"
    t=$(sza_time "$archive" "$work/s"); [ -n "$t" ] && [ "$(same "$content" "$work/s")" = ok ] || t=; sza+=("$t"); rm -rf "$work/s"
    t=$(box_time "$B" unzip "$(win "$archive")" "$(win "$work/b")\\")
    [ "$(same "$content" "$work/b")" = ok ] || { echo "unzip $label: extracted tree differs!"; t=; }; after+=("$t"); rm -rf "$work/b"
    if [ -n "$BEFORE" ]; then before+=("$(box_time "$BEFORE" unzip "$(win "$archive")" "$(win "$work/b")\\")"); rm -rf "$work/b"; fi
    t=$(page_time "$B" unzip "$(win "$archive")" "$(win "$work/p")\\")
    [ -z "$t" ] || [ "$(same "$content" "$work/p")" = ok ] || { echo "unzip $label (page): extracted tree differs!"; t=; }; page+=("$t"); rm -rf "$work/p"
  done
  t=$(median "${after[@]}")
  row "unzip $label (page)" "7za.exe ($QV_WINE)" "$(median "${sza[@]}")" "$(median "${page[@]}")"
  row "unzip $label" "7za.exe ($QV_WINE)" "$(median "${sza[@]}")" "$t" "$(median "${before[@]}")"
  row "unzip $label" "unzip (native)" "$(median "${native[@]}")" "$t" "$(median "${before[@]}")"
}
# arc_case <label> <archive> <content dir> <native peer name> <native command...>
arc_case() {
  local label=$1 archive=$2 content=$3 peer=$4 t native=() sza=() after=() before=() page=() _; shift 4
  for _ in $(seq "$RUNS"); do
    native+=("$(native_time "$@")"); rm -rf "$work/n"
    t=$(box_time "$B" un7z "$(win "$archive")" "$(win "$work/b")")
    [ "$(same "$content" "$work/b")" = ok ] || { echo "un7z $label: extracted tree differs!"; t=; }; after+=("$t"); rm -rf "$work/b"
    if [ -n "$BEFORE" ]; then before+=("$(box_time "$BEFORE" un7z "$(win "$archive")" "$(win "$work/b")")"); rm -rf "$work/b"; fi
    t=$(page_time "$B" un7z "$(win "$archive")" "$(win "$work/p")")
    [ -z "$t" ] || [ "$(same "$content" "$work/p")" = ok ] || { echo "un7z $label (page): extracted tree differs!"; t=; }; page+=("$t"); rm -rf "$work/p"
    if [[ $archive == *.7z ]]; then
      t=$(sza_time "$archive" "$work/s"); [ -n "$t" ] && [ "$(same "$content" "$work/s")" = ok ] || t=; sza+=("$t"); rm -rf "$work/s"
    fi
  done
  t=$(median "${after[@]}")
  [[ $archive == *.7z ]] && row "un7z $label (page)" "7za.exe ($QV_WINE)" "$(median "${sza[@]}")" "$(median "${page[@]}")"
  [[ $archive == *.7z ]] || row "un7z $label (page)" "$peer" "$(median "${native[@]}")" "$(median "${page[@]}")"
  [[ $archive == *.7z ]] && row "un7z $label" "7za.exe ($QV_WINE)" "$(median "${sza[@]}")" "$t" "$(median "${before[@]}")"
  row "un7z $label" "$peer" "$(median "${native[@]}")" "$t" "$(median "${before[@]}")"
}

zip_case "$FILES files" "$work/content.zip" "$work/content"
zip_case "one $MB MiB file" "$work/one.zip" "$work/one"
arc_case "7z LZMA2 $BIG MiB" "$work/big.7z" "$work/big" "7zz (native)" 7zz x -bd -bso0 -y "$work/big.7z" -o"$work/n"
arc_case "7z $FILES files" "$work/content.7z" "$work/content" "7zz (native)" 7zz x -bd -bso0 -y "$work/content.7z" -o"$work/n"
arc_case "RAR5 store $BIG MiB" "$work/big.rar" "$work/big" "unar (native)" unar -q -f -o "$work/n" "$work/big.rar"
arc_case "RAR5 store $BIG MiB" "$work/big.rar" "$work/big" "7zz (native)" 7zz x -bd -bso0 -y "$work/big.rar" -o"$work/n"
rm -rf "$work/content" "$work/one" "$work/big" "$work"/*.zip "$work"/*.7z "$work"/*.rar

# HTTP: curl -o (native), the floor and curl_http_download (box), loopback test server.
python3 "$here/http_server.py" "$work/port" & server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/data/$((HTTP_MB * 1048576))"
native=$(native_time curl -s -o "$work/n.bin" "$url")
floor=$("$QV_WINE" "$B/tests/transfer/bench_curl_floor.exe" "$url" "$(win "$work/f.bin")" 2>/dev/null | tr -d '\r' | awk '$1=="ok"{print $2}')
cmp -s "$work/n.bin" "$work/f.bin" || floor=
after=$(box_time "$B" download "$url" "$(win "$work/b.bin")")
cmp -s "$work/n.bin" "$work/b.bin" || { echo "download: files differ!"; after=; }
before=
if [ -n "$BEFORE" ]; then rm -f "$work"/b.bin*; before=$(box_time "$BEFORE" download "$url" "$(win "$work/b.bin")"); fi
row "download $HTTP_MB MiB" "libcurl floor ($QV_WINE)" "$floor" "$after" "$before"
row "download $HTTP_MB MiB" "curl -o (native)" "$native" "$after" "$before"
