#!/usr/bin/env python3
"""Records headless Chromium's answers to the XML cases (cases.js, run by
runner.js) in expected.json, which tests/engine/xml_test.cpp compares the
engine's answers with. The jQuery cases run once per jQuery 1.x from npm
(tools/setup.sh puts them in the machine's cache).

usage: make_expected.py   (needs `chromium` on PATH)
"""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.environ.get("QUORVANE_CACHE", os.path.expanduser("~/.cache/quorvane"))
JQUERY = {
    "1.9.1": os.path.join(CACHE, "npm/jquery-1.9.1/package/jquery.js"),
    "1.12.4": os.path.join(CACHE, "npm/jquery-1.12.4/package/dist/jquery.js"),
}

# Runs after load, once the requests have ended, and writes every answer.
COLLECT = """<script>
function collect() {
    if (!XHR_DONE) { setTimeout(collect, 10); return; }
    var out = {cases: {}, jquery: {}};
    CASES.forEach(function(s) { out.cases[s] = RUN(s); });
    if (window.jQuery) JQ_CASES.forEach(function(s) { out.jquery[s] = RUN(s); });
    document.getElementById('out').textContent = JSON.stringify(out);
}
window.onload = function() { setTimeout(collect, 0); };
</script>"""


def run(work, jquery):
    page = os.path.join(work, "page.html")
    with open(page, "w") as f:
        f.write("<!DOCTYPE html><html><head>")
        if jquery:
            f.write("<script src='jquery.js'></script>")
            shutil.copy(jquery, os.path.join(work, "jquery.js"))
        f.write("<script src='cases.js'></script><script src='runner.js'></script>%s</head>"
                "<body><pre id='out'></pre></body></html>" % COLLECT)
    for name in ("cases.js", "runner.js"):
        shutil.copy(os.path.join(HERE, name), os.path.join(work, name))
    dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--virtual-time-budget=10000",
                          "--dump-dom", "file://" + page], capture_output=True, text=True, timeout=120).stdout
    m = re.search(r"<pre id=\"out\">(.*?)</pre>", dom, re.S)
    if not m or not m.group(1):
        sys.exit("make_expected: Chromium gave no answers:\n" + dom[:2000])
    return json.loads(html.unescape(m.group(1)))


def main():
    work = tempfile.mkdtemp(prefix="qv-xml-")
    try:
        plain = run(work, None)
        out = {"cases": plain["cases"], "jquery": {}}
        for version, path in JQUERY.items():
            if not os.path.exists(path):
                sys.exit("make_expected: %s is missing: run tools/setup.sh" % path)
            out["jquery"][version] = run(work, path)["jquery"]
    finally:
        shutil.rmtree(work)
    version = subprocess.run(["chromium", "--version"], capture_output=True, text=True).stdout.strip()
    out["chromium"] = version
    with open(os.path.join(HERE, "expected.json"), "w") as f:
        json.dump(out, f, indent=1, ensure_ascii=False, sort_keys=True)
        f.write("\n")
    print("make_expected: %d cases, %d jQuery cases per version (%s)" %
          (len(out["cases"]), len(next(iter(out["jquery"].values()))), version))


main()
