#!/usr/bin/env bash
# Transfer benchmarks for `make bench`: the box's unzip, un7z and HTTP
# download under wine64 against the native Linux tools on the same data:
#   Info-ZIP unzip, 7zz x, curl -o.
# Each figure is native time / box time (1.0 = as fast as native).
# Usage: bench_transfer.sh <build dir>   (Wine prefix already up)
# BENCH_MB (default 200) and BENCH_FILES (2000) set the archive content,
# BENCH_HTTP_MB (100) the download.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
B=$1
QV_WINE=${QV_WINE:-wine64}
exe=$B/tests/transfer/bench_transfer.exe
MB=${BENCH_MB:-200}; FILES=${BENCH_FILES:-2000}; HTTP_MB=${BENCH_HTTP_MB:-100}
work=$(mktemp -d /tmp/qvbench.XXXXXX)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null; rm -rf "$work"' EXIT
win() { echo "Z:${1//\//\\}"; }
now() { date +%s.%N; }
ratio() { python3 -c "import sys; n,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (n/b if b else 0))" "$1" "$2"; }
box_time() { "$QV_WINE" "$exe" "$@" 2>/dev/null | tr -d '\r' | awk '$1=="ok"{print $2}'; }

echo "== transfer benchmarks ($MB MiB in $FILES files; $HTTP_MB MiB download) =="
python3 - "$work/content" "$MB" "$FILES" <<'PY'
import os, random, sys
root, mb, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = mb * 1024 * 1024 // files
rnd = random.Random(1)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
for i in range(files):
    d = os.path.join(root, "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    # Half text-like (compresses), half noise (does not).
    text = b" ".join(rnd.choice(words) for _ in range(size // 12 + 1))[: size // 2]
    with open(os.path.join(d, "f%04d.bin" % i), "wb") as f:
        f.write(text + os.urandom(size - len(text)))
PY
(cd "$work/content" && zip -q -1 -r "$work/content.zip" .)
(cd "$work/content" && 7zz a -bd -bso0 -t7z -m0=lzma2 -mx=3 "$work/content.7z" .)

# ZIP: Info-ZIP unzip (native) vs unzip (box).
t0=$(now); unzip -q -o "$work/content.zip" -d "$work/n-zip"; t1=$(now)
native=$(python3 -c "print($t1-$t0)")
box=$(box_time unzip "$(win "$work/content.zip")" "$(win "$work/b-zip")\\")
echo "unzip:    native ${native%????}s  box ${box}s  ratio $(ratio "$native" "${box:-0}")  (goal >= 0.5)"
diff -rq "$work/content" "$work/b-zip" >/dev/null || echo "unzip: extracted tree differs!"
rm -rf "$work/n-zip" "$work/b-zip"

# 7z: 7zz x (native) vs un7z through arcx.dll (box).
t0=$(now); 7zz x -bd -bso0 -y "$work/content.7z" -o"$work/n-7z"; t1=$(now)
native=$(python3 -c "print($t1-$t0)")
box=$(cd "$B" && box_time un7z "$(win "$work/content.7z")" "$(win "$work/b-7z")")
echo "un7z:     native ${native%????}s  box ${box}s  ratio $(ratio "$native" "${box:-0}")  (goal >= 0.5)"
diff -rq "$work/content" "$work/b-7z" >/dev/null || echo "un7z: extracted tree differs!"
rm -rf "$work/n-7z" "$work/b-7z" "$work/content"

# HTTP: curl -o (native) vs curl_http_download (box), loopback test server.
python3 "$here/http_server.py" "$work/port" & server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/data/$((HTTP_MB * 1048576))"
t0=$(now); curl -s -o "$work/n.bin" "$url"; t1=$(now)
native=$(python3 -c "print($t1-$t0)")
box=$(box_time download "$url" "$(win "$work/b.bin")")
echo "download: native ${native%????}s  box ${box}s  ratio $(ratio "$native" "${box:-0}")  (1 MiB passes, a new connection each)"
cmp -s "$work/n.bin" "$work/b.bin" || echo "download: files differ!"
