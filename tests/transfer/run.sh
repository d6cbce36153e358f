#!/usr/bin/env bash
# Runs one transfer test program with what it needs on the Linux side:
#   run.sh [--server] [--fixtures] -- <runner> <loader> <exe> [args]
# --server    starts the loopback HTTP server (QV_HTTP_PORT) for the run
# --fixtures  builds the archive fixtures into a scratch folder (QV_FIXTURES,
#             as a Windows path)
# --corpus    builds the archive corpus and judges it with the reference
#             extractors (make_corpus.py; QV_CORPUS, as a Windows path), and
#             runs the program under a Chinese system locale (code page 936)
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
    --server)
      python3 "$here/http_server.py" "$scratch/port" &
      server=$!
      for _ in $(seq 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done
      export QV_HTTP_PORT=$(cat "$scratch/port")
      ;;
    --fixtures)
      mkdir -p "$scratch/fixtures"
      python3 "$here/make_fixtures.py" "$scratch/fixtures" || exit 1
      export QV_FIXTURES="Z:${scratch//\//\\}\\fixtures\\"
      ;;
    --corpus)
      mkdir -p "$scratch/corpus"
      python3 "$here/make_corpus.py" "$scratch/corpus" || exit 1
      export QV_CORPUS="Z:${scratch//\//\\}\\corpus\\" LC_ALL=zh_CN.UTF-8
      ;;
  esac
  shift
done
shift
"$@"
