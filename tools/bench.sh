#!/usr/bin/env bash
# Runs the benchmarks (x86_64 build, under wine64) and prints their figures.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/wine-env.sh"
trap qv_wine_down EXIT
qv_wine_up x86_64
B=$top/build/x86_64
# QV_BENCH_BEFORE=<build dir>: the transfer and BitTorrent benchmarks also run
# that build's programs on the same files, for before/after figures.
BEFORE=${QV_BENCH_BEFORE:-}

# File CRC-32 (GetFileCRC32) against zlib's crc32 on a 256 MiB file.
"$QV_WINE" "$B/tests/system/bench_crc32.exe"

# BitTorrent over loopback: aria2c -> the box's plugin against aria2c -> aria2c.
if [ -f "$B/plugins/pelicore.dll" ]; then
  bash "$top/tests/bittorrent/bt_bench.sh" "$QV_WINE" "$B" $BEFORE
fi

# Web engine: page load to the load event and an allocation-heavy script,
# with the engine's own allocator and with the C runtime's.
"$QV_WINE" "$B/engine/bench/engine_bench.exe"
WKE_ALLOCATOR=system "$QV_WINE" "$B/engine/bench/engine_bench.exe"

# Web engine: style and layout of a 960x640 application-like page, first and
# after 20 progress rows changed; the working set with the page laid out.
"$QV_WINE" "$B/engine/bench/layout_bench.exe"

# Transfers: unzip, un7z and HTTP download against 7za.exe under the same
# Wine, native unzip, 7zz, unar, curl -o and a one-request libcurl floor.
bash "$top/tests/transfer/bench_transfer.sh" "$B" $BEFORE

# Resource packs: opening the last entry of a 2,000-entry pack, the archive
# walked entry by entry on every open against the archive's index.
"$QV_WINE" "$B/tests/pack/bench_pack_lookup.exe"

# Game process link: a page's command to the demo game and its result back
# in the page's callback.
"$QV_WINE" "$B/tests/gamelink/bench_game_link.exe"

# Services: /gameinfo.php against a static file (ApacheBench), and a 256 MiB
# web-seed download by libtorrent and aria2c against curl.
/usr/bin/python3 "$top/services/bench.py"
# Services under load (wrk): API and web seed at 1-256 connections against a
# bare nginx, and the catalogue beside slow web-seed clients.
/usr/bin/python3 "$top/services/bench_load.py"

# The box: start to the main window and idle working set with one seeding
# game, against a program that only shows one page (tests/app/app_bench.py);
# QV_BENCH_SMAPS=1 adds where the resident set of each is.
if [ -f "$B/tests/app/v1/quorvanebox.exe" ]; then
  /usr/bin/python3 "$top/tests/app/app_bench.py" "$QV_WINE" "$B/tests/app/v1/quorvanebox.exe" \
    "$B/tests/app/floor/floor.exe" "$B/plugins" "$top/services/qvs" ${QV_BENCH_SMAPS:+--smaps}
fi
