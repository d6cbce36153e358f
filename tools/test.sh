#!/usr/bin/env bash
# Runs the test suites: the services' pytest suite, the 32-bit smoke subset
# under QEMU + Wine, then the full 64-bit suite under wine64 (its ctest
# summary is printed last).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/wine-env.sh"
rc=0
trap qv_wine_down EXIT

# The services (catalogue, torrents and seeding, update files): native, on
# loopback, with Debian's Python.
if [ "${QV_SKIP_SERVICES:-0}" != 1 ]; then
  echo "== services (pytest, SQLite and PostgreSQL) =="
  bash "$top/services/tests/run.sh" || rc=1
fi

if [ "${QV_SKIP_SMOKE32:-0}" != 1 ] && [ -d "$top/build/i686" ]; then
  echo "== 32-bit smoke (i686, QEMU + wine) =="
  qv_wine_up i686
  (cd "$top/build/i686" && ctest -L smoke --output-on-failure --timeout 600) || rc=1
  qv_wine_down
fi

echo "== 64-bit suite (x86_64, wine64) =="
qv_wine_up x86_64
(cd "$top/build/x86_64" && ctest --output-on-failure -j "${QV_TEST_JOBS:-2}" ${QV_CTEST_ARGS:-}) || rc=1
exit $rc
