#!/bin/bash
# jQuery 1.9.1's own test suite (its npm package's test folder, QUnit 1.11
# from npm) in headless Chromium, one module at a time, served over HTTP
# from the same tree engine_jquery_suite serves: the package with
# dist/jquery.min.js, test/qunit/qunit/ from qunitjs and no .php files (no
# server side). Only each module's own tests count. Writes chromium.txt beside this script: one line per module,
# "module passed total", then the names of the tests Chromium fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${QUORVANE_CACHE:-$HOME/.cache/quorvane}
jq=$cache/npm/jquery-1.9.1/package
qunit=$cache/npm/qunitjs-1.11.0/package
port=${PORT:-18732}
tree=$(mktemp -d)
profile=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$tree" "$profile"' EXIT
(cd "$jq" && find . -type f ! -name '*.php') | while read -r f; do
    mkdir -p "$tree/$(dirname "$f")"
    ln -s "$jq/$f" "$tree/$f"
done
mkdir -p "$tree/dist" "$tree/test/qunit/qunit"
ln -s "$jq/jquery.min.js" "$tree/dist/jquery.min.js"
ln -s "$jq/jquery.js" "$tree/dist/jquery.js"
ln -s "$qunit/qunit/qunit.js" "$tree/test/qunit/qunit/qunit.js"
ln -s "$qunit/qunit/qunit.css" "$tree/test/qunit/qunit/qunit.css"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$tree" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$port/test/index.html" >/dev/null 2>&1 && break
    sleep 0.1
done
out=$here/chromium.txt
: >"$out"
for m in $(cat "$here/modules.txt"); do
    dom=$(timeout 300 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
        --virtual-time-budget=600000 --dump-dom "http://127.0.0.1:$port/test/index.html?module=$m" 2>/dev/null || true)
    python3 - "$m" "$dom" >>"$out" <<'EOF'
import re, sys
module, dom = sys.argv[1], sys.argv[2]
# The module's own tests (the page also reports a sub-project the package
# does not ship, under its own name).
tests = [(c, n) for c, m, n in re.findall(r'<li class="(pass|fail)" id="qunit-test-output\d+"><strong><span class="module-name">([^<]*)</span>: <span class="test-name">([^<]*)</span>', dom) if m == module]
passed = sum(1 for c, _ in tests if c == 'pass')
print(module, passed, len(tests))
for c, name in tests:
    if c == 'fail':
        print('  fail', name)
EOF
done
awk '!/^ /{p += $2; t += $3} END {print "Chromium: " p " of " t " tests pass"}' "$out"
