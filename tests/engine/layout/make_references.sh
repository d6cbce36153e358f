#!/usr/bin/env bash
# Regenerates references.json: every corpus page laid out by headless
# Chromium (Debian's chromium, with the fonts tools/setup.sh installs) at the
# window size below, the rect of each element with an id and the values a
# page computes (jQuery 2.1.0 from npm, fetched by tools/setup.sh).
#   bash tests/engine/layout/make_references.sh [page.html …]
# With page names, only those pages' entries are made again (the others
# stay as they are).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/profile" "$work/pages"
out="$work/references.json"
python3 - "$here" "$work" "$@" <<'PY'
import json, os, subprocess, sys, re, html
here, work, only = sys.argv[1], sys.argv[2], sys.argv[3:]
collect = open(os.path.join(here, 'collect.js')).read()
refs = json.load(open(os.path.join(here, 'references.json'))) if only else {}
for name in sorted(os.listdir(os.path.join(here, 'corpus'))):
    if not name.endswith('.html') or (only and name not in only):
        continue
    page = open(os.path.join(here, 'corpus', name), encoding='utf-8').read()
    # Once the page is ready (window.__ready, when it sets one), its rects
    # and the values it computed (window.__values) go into the DOM.
    probe = ('<script>window.addEventListener("load", function () {'
             '(function wait() { if (window.__ready === false) return setTimeout(wait, 20);'
             'var r = ' + collect.strip().rstrip(';') + ';'
             'var p = document.createElement("pre"); p.id = "__rects";'
             'p.textContent = JSON.stringify({viewport: [innerWidth, innerHeight], rects: r,'
             ' values: window.__values || {}});'
             'document.body.appendChild(p); })(); });</script>')
    copy = os.path.join(work, 'pages', name)
    jquery = os.path.expanduser('~/.cache/quorvane/npm/jquery-2.1.0/package/dist/jquery.js')
    if 'jquery.js' in page:
        if not os.path.exists(jquery):
            sys.exit('jQuery 2.1.0 is missing: run tools/setup.sh')
        open(os.path.join(work, 'pages', 'jquery.js'), 'w').write(open(jquery).read())
    open(copy, 'w', encoding='utf-8').write(page.replace('</body>', probe + '</body>'))
    dom = subprocess.run(['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
                          '--no-first-run', '--disable-background-networking', '--disable-component-update',
                          '--disable-sync', '--hide-scrollbars', '--user-data-dir=' + os.path.join(work, 'profile'),
                          '--window-size=800,600', '--virtual-time-budget=2000', '--dump-dom', 'file://' + copy],
                         capture_output=True, text=True, timeout=120).stdout
    m = re.search(r'<pre id="__rects">(.*?)</pre>', dom, re.S)
    if not m:
        sys.exit('no rects from ' + name)
    refs[name] = json.loads(html.unescape(m.group(1)))
    print(name, len(refs[name]['rects']), 'elements', file=sys.stderr)
with open(os.path.join(here, 'references.json'), 'w') as f:
    json.dump(refs, f, indent=1, sort_keys=True)
    f.write('\n')
PY
