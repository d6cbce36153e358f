#!/usr/bin/env bash
# make test: every stage below, one after the other; a failing stage fails
# the run but the next ones still run. Each stage prints its wall time and,
# where the machine lets us count it (a cpuacct or cgroup2 group per stage),
# the CPU time of everything it started; a table of both comes last.
#
# The Windows suites: x86_64 under wine64, always whole. i686 under wine
# (WoW64): natively, in a user namespace with its own binfmt_misc, when the
# kernel runs 32-bit code (tools/ns32 --check), else under QEMU user
# emulation. Native and at least QV_FULL32_MIN_CORES cores (default 2): the
# whole i686 suite; with 4 cores or more side by side with the x86_64 one,
# each arch with its own Wine prefix, wineserver and X display, else before
# it. Otherwise (QEMU, or a single core) the smoke subset (label "smoke"),
# before the x86_64 suite. The script says which it chose.
#   QV_I686_SUITE=full|smoke|off   choose the i686 scope yourself
#                                  (QV_SKIP_SMOKE32=1 still means off)
#   QV_NATIVE32=0                  use QEMU even where native 32-bit works
#   QV_TEST_JOBS=n                 ctest jobs per arch (default 2)
#   QV_CTEST_ARGS="..."            more ctest arguments (both arches)
#   QV_SKIP_SERVICES=1             leave out the services' pytest stage
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/wine-env.sh"
logs=$top/build/test-logs
cores=$(nproc)

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }

# ---- CPU time per stage ----
# A process group in the cgroup hierarchy for the stage's subshell: Wine's
# server and daemons leave the process tree but not the group, so their CPU
# time is counted too.
cg_enter() {
  local name=$1 base=
  QV_CG=
  if [ -n "${QV_CG_OUTER:-}" ]; then
    base=$QV_CG_OUTER
  elif [ -w /sys/fs/cgroup/cpuacct/cgroup.procs ]; then
    base=/sys/fs/cgroup/cpuacct
  elif [ "$(stat -fc %T /sys/fs/cgroup 2>/dev/null)" = cgroup2fs ] && [ -w /sys/fs/cgroup/cgroup.procs ]; then
    base=/sys/fs/cgroup
  fi
  [ -n "$base" ] || return 0
  QV_CG=$base/qvtest-$name-$$
  mkdir -p "$QV_CG" 2>/dev/null && echo "$BASHPID" > "$QV_CG/cgroup.procs" 2>/dev/null || QV_CG=
  QV_CG_OUTER=$QV_CG
}
cg_cpu_seconds() {  # CPU seconds used in the stage's group so far
  [ -n "${QV_CG:-}" ] || { echo -; return; }
  if [ -f "$QV_CG/cpuacct.usage" ]; then
    awk '{ printf "%.0f", $1 / 1e9 }' "$QV_CG/cpuacct.usage"
  else
    awk '$1 == "usage_usec" { printf "%.0f", $2 / 1e6 }' "$QV_CG/cpu.stat"
  fi
}
cg_leave() {
  [ -n "${QV_CG:-}" ] || return 0
  local top_group=${QV_CG%/*}
  echo "$BASHPID" > "$top_group/cgroup.procs" 2>/dev/null
  for _ in $(seq 50); do rmdir "$QV_CG" 2>/dev/null && break; sleep 0.1; done
}

# run_stage <name> <command>...: runs one stage in a subshell of its own and
# notes its wall and CPU time in $logs/times.
run_stage() {
  local name=$1; shift
  (
    cg_enter "${name//[^A-Za-z0-9_]/_}"
    t0=$(now)
    "$@"; r=$?
    wall=$(secs "$t0" "$(now)")
    cpu=$(cg_cpu_seconds)
    cg_leave
    status=passed; [ $r = 0 ] || status=FAILED
    printf '%-28s %6s s wall %7s s CPU  %s\n' "$name" "$wall" "$cpu" "$status" >> "$logs/times"
    echo "== $name: $status, $wall s wall, $cpu s CPU =="
    exit $r
  )
}

# ---- Stages ----

# The services (catalogue, torrents and seeding, update files): native, on
# loopback, with Debian's Python.
stage_services() {
  echo "== services (pytest, SQLite and PostgreSQL) =="
  bash "$top/services/tests/run.sh"
}

# suite <arch> <full|smoke>: one arch's ctest run in its own prefix and
# display; i686 inside tools/ns32 when 32-bit runs natively.
suite() {
  local arch=$1 scope=$2
  if [ "$arch" = i686 ]; then
    qv_run32 bash "$top/tools/test.sh" --suite "$arch" "$scope"
  else
    bash "$top/tools/test.sh" --suite "$arch" "$scope"
  fi
}
suite_inner() {
  local arch=$1 scope=$2 args=()
  [ "$scope" = smoke ] && args+=(-L smoke --timeout 600)
  trap qv_wine_down EXIT
  qv_wine_up "$arch"
  echo "$arch: Wine prefix $WINEPREFIX, display $DISPLAY${QV_NS32:+, in a namespace of its own}"
  cd "$top/build/$arch" && ctest --output-on-failure -j "${QV_TEST_JOBS:-2}" "${args[@]}" ${QV_CTEST_ARGS:-}
}

# What the i686 suite covers here.
i686_scope() {
  if [ -n "${QV_I686_SUITE:-}" ]; then
    echo "$QV_I686_SUITE"
  elif [ ! -d "$top/build/i686" ]; then
    echo off
  elif [ "$QV_MODE32" = native ] && [ "$cores" -ge "${QV_FULL32_MIN_CORES:-2}" ]; then
    echo full
  else
    echo smoke
  fi
}

# A suite's ctest summary, printed again after suites that ran side by side.
summary() { sed -n '/tests passed, /,$p' "$logs/$1.log"; }

stage_suites() {
  qv_mode32
  local s32 r32=0 r64=0
  s32=$(i686_scope)
  if [ "$s32" = off ]; then
    echo "i686: not tested (no build/i686 or QV_I686_SUITE=off)"
  elif [ "$s32" = full ] && [ "$cores" -ge 4 ]; then
    echo "i686: the whole suite ($QV_MODE32), side by side with x86_64 ($cores cores)"
    run_stage "i686 suite ($QV_MODE32)" suite i686 full 2>&1 | tee "$logs/i686.log" | sed -u 's/^/[i686] /' &
    local p32=$!
    run_stage "x86_64 suite" suite x86_64 full 2>&1 | tee "$logs/x86_64.log" | sed -u 's/^/[x86_64] /'
    r64=${PIPESTATUS[0]}
    wait $p32; r32=$?
    grep -q '^== i686 suite.*: passed' "$logs/i686.log" || r32=1
    echo "== i686 =="; summary i686
    echo "== x86_64 =="; summary x86_64
    [ $r32 = 0 ] && [ $r64 = 0 ]
    return
  else
    if [ "$s32" = full ]; then
      echo "i686: the whole suite ($QV_MODE32), then x86_64 ($cores cores: one after the other)"
    elif [ "$QV_MODE32" = native ]; then
      echo "i686: the smoke subset (native; the whole suite needs >= ${QV_FULL32_MIN_CORES:-2} cores, $cores here)"
    else
      echo "i686: the smoke subset (QEMU; the whole suite needs native 32-bit)"
    fi
    run_stage "i686 $s32 ($QV_MODE32)" suite i686 "$s32" 2>&1 | tee "$logs/i686.log"
    r32=${PIPESTATUS[0]}
  fi
  echo "== x86_64 suite (wine64) =="
  run_stage "x86_64 suite" suite x86_64 full 2>&1 | tee "$logs/x86_64.log"
  r64=${PIPESTATUS[0]}
  [ $r32 = 0 ] && [ $r64 = 0 ]
}

if [ "${1:-}" = --suite ]; then
  suite_inner "$2" "$3"
  exit
fi

# ---- The run: one line per stage ----
# A check of its own is one more line of the same form:
#   run_stage "<name>" <command or stage function> || rc=1
[ "${QV_SKIP_SMOKE32:-0}" = 1 ] && : "${QV_I686_SUITE:=off}"  # the old switch
mkdir -p "$logs" && : > "$logs/times"
rc=0
t_all=$(now)
run_stage "format (clang-format)" bash "$top/tools/check_format.sh" || rc=1
[ "${QV_SKIP_SERVICES:-0}" = 1 ] || run_stage "services (pytest)" stage_services || rc=1
run_stage "Windows suites" stage_suites || rc=1

echo "== times (wall, CPU of everything the stage started) =="
cat "$logs/times"
echo "total: $(secs "$t_all" "$(now)") s wall on $cores cores"
exit $rc
