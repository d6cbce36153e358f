#!/usr/bin/env bash
# The services' suite on both databases: first on SQLite, then on a
# throw-away PostgreSQL cluster (Debian's server binaries) started on a free
# loopback port in a temporary folder and removed afterwards.
# Arguments are passed to pytest (e.g. -k ranges). QVS_TEST_ONLY=sqlite or
# postgresql runs one of the two.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
PY=/usr/bin/python3
only=${QVS_TEST_ONLY:-}
rc=0

if [ "$only" != postgresql ]; then
  echo "-- services on SQLite"
  (cd "$here" && env -u QVS_TEST_DATABASE -u QVS_DATABASE \
     $PY -m pytest -q -p no:cacheprovider tests "$@") || rc=1
fi
[ "$only" = sqlite ] && exit $rc

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$pgbin" ] || [ ! -x "$pgbin/initdb" ]; then
  echo "services: no PostgreSQL server installed (tools/setup.sh installs it)" >&2
  exit 1
fi
dir=$(mktemp -d /tmp/qvs-pg.XXXXXX)
as=()
if [ "$(id -u)" = 0 ]; then     # the server refuses to run as root
  chown postgres: "$dir"
  as=(runuser -u postgres --)
fi
port=$($PY -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
pg_ctl=("${as[@]}" "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w)
cleanup() {
  "${pg_ctl[@]}" -m immediate stop >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT
if ! "${as[@]}" "$pgbin/initdb" -D "$dir/data" -U qvs -A trust -E UTF8 --no-sync \
       >"$dir/initdb.log" 2>&1; then
  cat "$dir/initdb.log" >&2; exit 1
fi
# Loopback only, no unix socket outside the folder; durability is not
# needed for a cluster that lives for one run.
opts="-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c synchronous_commit=off \
-c full_page_writes=off -c max_connections=300"
if ! "${pg_ctl[@]}" -o "$opts" start >/dev/null; then
  cat "$dir/server.log" >&2; exit 1
fi
echo "-- services on PostgreSQL $("$pgbin/postgres" --version | awk '{print $3}') (127.0.0.1:$port)"
export QVS_TEST_DATABASE="postgresql://qvs@127.0.0.1:$port/postgres"
# How a test stops, starts or restarts the server.
ctl="${as[*]} $pgbin/pg_ctl -D $dir/data -l $dir/server.log -w"
export QVS_TEST_PG_STOP="$ctl -m fast stop"
export QVS_TEST_PG_START="$ctl -o '$opts' start"
export QVS_TEST_PG_RESTART="$ctl -m fast restart"   # keeps the start's options
(cd "$here" && $PY -m pytest -q -p no:cacheprovider tests "$@") || rc=1
exit $rc
