#!/bin/bash
# Runs cases.html in headless Chromium, served over HTTP from this folder
# (missing names answer 404), and prints each case whose answer differs
# from the one cases.html records. Exit status 0 when Chromium agrees with
# every case.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
port=${PORT:-18731}
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$here" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$port/cases.html" >/dev/null 2>&1 && break
    sleep 0.1
done
profile=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$profile"' EXIT
dom=$(timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
    --virtual-time-budget=60000 --dump-dom "http://127.0.0.1:$port/cases.html" 2>/dev/null)
python3 - "$dom" <<'EOF'
import html, json, re, sys
m = re.search(r'<pre id="out">(.*?)</pre>', sys.argv[1], re.S)
if not m:
    print('no results from Chromium')
    sys.exit(1)
results = json.loads(html.unescape(m.group(1)))
bad = [r for r in results if r[1] != r[2]]
for name, got, want in bad:
    print('%s: Chromium says %r, the table %r' % (name, got, want))
print('%d cases, Chromium agrees with %d' % (len(results), len(results) - len(bad)))
sys.exit(1 if bad else 0)
EOF
