#!/usr/bin/env bash
# Writes answers.json: every case of cases.js as headless Chromium (Debian's
# chromium) answers it on lists.html.
#   bash tests/engine/dom/make_answers.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/lists.html" "$here/cases.js" "$work/"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --virtual-time-budget=2000 --dump-dom "file://$work/lists.html" \
  > "$work/dom.html" 2>/dev/null
python3 - "$work/dom.html" "$here/answers.json" <<'PY'
import html, json, re, sys
dom = open(sys.argv[1], encoding='utf-8').read()
m = re.search(r'<pre id="__answers">(.*?)</pre>', dom, re.S)
if not m:
    sys.exit('no answers from Chromium')
answers = json.loads(html.unescape(m.group(1)))
with open(sys.argv[2], 'w') as f:
    json.dump(answers, f, indent=1, ensure_ascii=False)
    f.write('\n')
print(len(answers), 'answers', file=sys.stderr)
PY
