#!/usr/bin/env bash
# The native sanitizer build of the parsers of outside input and their
# libFuzzer harnesses (tests/fuzz). Corpora live in the machine's cache
# (~/.cache/quorvane/fuzz, or $QUORVANE_CACHE/fuzz), findings beside them.
#
#   tools/fuzz.sh build         configure and build build/fuzz (clang 14, ASan + UBSan)
#   tools/fuzz.sh repro         every reproducer in tests/fuzz/repro/<harness>/ once: must run clean
#   tools/fuzz.sh short [s]     each harness over its seeds and corpus, then s seconds (30) of fresh
#                               fuzzing; fails on any finding
#   tools/fuzz.sh long [s]      each harness for s seconds (3600), QV_FUZZ_JOBS at a time, from a
#                               copy of the binaries (the tree may be rebuilt meanwhile)
#   tools/fuzz.sh ci            build, repro, short (the test command's step; `make fuzz`)
#   tools/fuzz.sh stats         executions and coverage of the last short and long runs
#
# QV_FUZZ_JOBS: harnesses run side by side (default: half the cores, 2 to 4).
# QV_FUZZ_ONLY: the harnesses to run (names, space-separated), default all.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/fuzz
cache=${QUORVANE_CACHE:-$HOME/.cache/quorvane}/fuzz
cores=$(nproc 2>/dev/null || echo 2)
jobs=${QV_FUZZ_JOBS:-$(( cores / 2 < 2 ? 2 : (cores / 2 > 4 ? 4 : cores / 2) ))}
harnesses() {
  if [ -n "${QV_FUZZ_ONLY:-}" ]; then printf '%s\n' $QV_FUZZ_ONLY; return; fi
  (cd "$top/tests/fuzz/harness" && ls fuzz_*.cpp | sed 's/\.cpp$//')
}

# The dictionary a harness fuzzes with, if any.
dict_of() {
  case $1 in
    fuzz_records) echo "$top/tests/fuzz/dict/json.dict" ;;
    fuzz_html) echo "$top/tests/fuzz/dict/html.dict" ;;
    fuzz_css) echo "$top/tests/fuzz/dict/css.dict" ;;
    fuzz_url) echo "$top/tests/fuzz/dict/url.dict" ;;
    fuzz_xml) echo "$top/tests/fuzz/dict/xml.dict" ;;
  esac
}

do_build() {
  # The engine's DOM needs QuickJS's header: the cross-built library's.
  # Sources of the libraries compiled in with the sanitizers come from the same
  # cache (quick when it has them; minizip and jsoncpp fall back to Debian's
  # libraries).
  local libs=(quickjs minizip jsoncpp) lib
  [ -f "$top/deps/recipes/gumbo.sh" ] && libs+=(gumbo)
  [ -f "$top/deps/recipes/nanosvg.sh" ] && libs+=(nanosvg)
  [ -f "$top/deps/recipes/expat.sh" ] && libs+=(expat)
  for lib in "${libs[@]}"; do
    bash "$top/deps/build.sh" x86_64 "$lib" >/dev/null || echo "fuzz: deps/build.sh x86_64 $lib failed"
  done
  local l=
  command -v ccache >/dev/null && l="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  (cd "$top" && cmake --preset fuzz $l >/dev/null) || return 1
  cmake --build "$build" || return 1
}

# libFuzzer's options for every run: sanitizer reports end the run, a hang
# or a large allocation is a finding too.
opts() {
  local h=$1 d
  d=$(dict_of "$h")
  mkdir -p "$cache/findings/$h"
  # A hang is an input that takes 10 s (25 s in the short runs, which the
  # test command runs on machines busy with other work).
  local t=10
  [ "${mode:-}" = short ] && t=25
  echo "-timeout=$t -rss_limit_mb=2048 -malloc_limit_mb=2048 -artifact_prefix=$cache/findings/$h/ -print_final_stats=1${d:+ -dict=$d}"
}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

do_repro() {
  local h failed=0 n=0 f
  for h in $(harnesses); do
    [ -d "$top/tests/fuzz/repro/$h" ] || continue
    for f in "$top/tests/fuzz/repro/$h"/*; do
      n=$((n + 1))
      # A reproducer is small: no single allocation of more than 100 MiB.
      if ! "$build/$h" -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=100 "$f" >"$cache/repro.log" 2>&1; then
        echo "fuzz: reproducer $h/${f##*/} FAILS:"; tail -30 "$cache/repro.log"; failed=$((failed + 1))
      fi
    done
  done
  echo "fuzz: reproducers: $((n - failed)) clean, $failed failing"
  [ $failed = 0 ]
}

# Seeds from real tools, made once per machine (and again when the script changes).
seeds() {
  local stamp
  stamp=$(sha256sum "$top/tests/fuzz/make_seeds.py" | cut -c1-16)
  if [ ! -f "$cache/seeds/.$stamp" ]; then
    rm -rf "$cache/seeds"
    /usr/bin/python3 "$top/tests/fuzz/make_seeds.py" "$cache/seeds" >/dev/null && touch "$cache/seeds/.$stamp"
  fi
}

# One harness: its seeds and corpus, then `seconds` of fresh fuzzing. Writes
# the log to $cache/logs/<harness>.log.
run_one() {
  local h=$1 seconds=$2 log
  mkdir -p "$cache/corpus/$h" "$cache/seeds/$h" "$cache/logs/$mode"
  log=$cache/logs/$mode/$h.log
  [ -x "$build/$h" ] || { echo "fuzz: $h FINDING: not built"; return 1; }
  # shellcheck disable=SC2046
  "$build/$h" $(opts "$h") -max_total_time="$seconds" "$cache/corpus/$h" "$cache/seeds/$h" >"$log" 2>&1
  local rc=$?
  local last
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  if [ $rc = 0 ]; then
    echo "fuzz: $h ok: ${last:-no stats}"
  else
    echo "fuzz: $h FINDING (see $log, inputs in $cache/findings/$h):"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -8
  fi
  return $rc
}
export -f run_one opts dict_of
export top build cache mode

do_runs() {  # seconds
  local start end failed
  seeds
  start=$(date +%s)
  harnesses | xargs -P "$jobs" -I{} bash -c 'run_one {} '"$1" > "$cache/runs-$mode.txt"
  failed=$(grep -c FINDING "$cache/runs-$mode.txt")
  cat "$cache/runs-$mode.txt"
  end=$(date +%s)
  echo "fuzz: $(harnesses | wc -l) harnesses, ${1} s each, $jobs at a time: $((end - start)) s in all, $failed with findings"
  [ "$failed" = 0 ]
}

do_stats() {
  local h m
  for m in short long; do
    for h in $(harnesses); do
      [ -f "$cache/logs/$m/$h.log" ] || continue
      printf '%-5s %-13s %s | corpus %s files\n' "$m" "$h" \
        "$(grep -E '^#[0-9]+' "$cache/logs/$m/$h.log" | tail -1 | cut -c1-100)" "$(ls "$cache/corpus/$h" 2>/dev/null | wc -l)"
    done
  done
}

# All of it in one function, read whole before it runs: the script may be
# edited while a long run goes on.
main() {
  mkdir -p "$cache"
  case ${1:-ci} in
    build) do_build ;;
    repro) do_repro ;;
    short) mode=short do_runs "${2:-30}" ;;
    long)
      # From a copy of the binaries: the tree may be rebuilt meanwhile.
      local bin=$cache/bin-$$
      rm -rf "$bin" && mkdir -p "$bin" && cp "$build"/fuzz_* "$bin/" && build=$bin
      mode=long do_runs "${2:-3600}"
      local rc=$?
      rm -rf "$bin"
      return $rc
      ;;
    stats) do_stats ;;
    ci)
      echo "== fuzz (native ASan + UBSan: reproducers, then each harness briefly) =="
      local t0 rc=0
      t0=$(date +%s)
      do_build || { echo "fuzz: the native build failed"; return 1; }
      do_repro || rc=1
      mode=short do_runs "${QV_FUZZ_SECONDS:-30}" || rc=1
      echo "fuzz: step took $(( $(date +%s) - t0 )) s"
      return $rc
      ;;
    *) sed -n '2,16p' "$0"; return 2 ;;
  esac
}
main "$@"; exit $?
