#!/usr/bin/env bash
# Runs the benchmarks and prints their figures: one section per arch given
# (default: x86_64 and i686, as `make bench`; `make bench ARCH=i686` runs
# one), each that build's programs under its Wine (wine64; wine for i686,
# natively in tools/ns32 where the kernel runs 32-bit code, else under QEMU,
# which the section's heading says), then the services' figures (native,
# once).
#   tools/bench.sh [x86_64] [i686]
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/wine-env.sh"

# section <arch>: the figures of one build.
section() {
  local arch=$1
  local B=$top/build/$arch
  # QV_BENCH_BEFORE=<x86_64 build dir>, QV_BENCH_BEFORE32=<i686 build dir>:
  # the transfer and BitTorrent benchmarks also run that build's programs on
  # the same files, for before/after figures.
  local BEFORE=${QV_BENCH_BEFORE:-}
  [ "$arch" = i686 ] && BEFORE=${QV_BENCH_BEFORE32:-}
  trap qv_wine_down EXIT
  qv_wine_up "$arch"
  export QV_WINE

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

  # Web engine: animation frames of a page with 10 running transitions
  # (geometry, then paint-only values) against the 16 ms budget, and the idle
  # page after they end.
  "$QV_WINE" "$B/engine/bench/animation_bench.exe"

  # Transfers: unzip, un7z and HTTP download against 7za.exe (of the same
  # arch) under the same Wine, native unzip, 7zz, unar, curl -o and a
  # one-request libcurl floor.
  bash "$top/tests/transfer/bench_transfer.sh" "$B" $BEFORE

  # Resource packs: opening the last entry of a 2,000-entry pack, the archive
  # walked entry by entry on every open against the archive's index.
  "$QV_WINE" "$B/tests/pack/bench_pack_lookup.exe"

  # Game process link: a page's command to the demo game and its result back
  # in the page's callback.
  "$QV_WINE" "$B/tests/gamelink/bench_game_link.exe"

  # The box: start to the main window and idle working set with one seeding
  # game, against a program that only shows one page (tests/app/app_bench.py);
  # QV_BENCH_SMAPS=1 adds where the resident set of each is.
  if [ -f "$B/tests/app/v1/quorvanebox.exe" ]; then
    /usr/bin/python3 "$top/tests/app/app_bench.py" "$QV_WINE" "$B/tests/app/v1/quorvanebox.exe" \
      "$B/tests/app/floor/floor.exe" "$B/plugins" "$top/services/qvs" ${QV_BENCH_SMAPS:+--smaps}
  fi
}

if [ "${1:-}" = --section ]; then
  section "$2"
  exit
fi

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x86_64 i686)
for arch in "${arches[@]}"; do
  if [ ! -d "$top/build/$arch" ]; then
    echo "bench: build/$arch is missing; build it with: make build-$arch" >&2
    continue
  fi
  if [ "$arch" = i686 ]; then
    qv_mode32 2>/dev/null
    echo "==== i686 (wine, 32-bit $QV_MODE32) ===="
    qv_run32 bash "$0" --section i686
  else
    echo "==== x86_64 (wine64) ===="
    bash "$0" --section "$arch"
  fi
done

# Services: /gameinfo.php against a static file (ApacheBench), and a 256 MiB
# web-seed download by libtorrent and aria2c against curl.
echo "==== services (native) ===="
/usr/bin/python3 "$top/services/bench.py"
/usr/bin/python3 "$top/services/bench_load.py"   # wrk: API, web seed vs bare nginx, slow clients
