#!/usr/bin/env python3
"""Makes the fuzzers' seed inputs with real tools, into <out>/<harness>/:

  fuzz_7z       Debian's 7zz: LZMA2 (one block and several), LZMA, stored,
                BCJ + LZMA2, plain and packed headers, empty files and folders
  fuzz_rar5     the services' RAR 5 writer: one volume, a volume set, folders
  fuzz_zip      Python's zipfile: stored and deflated, folders, UTF-8 names,
                a ZIP appended to another file (as the packs are)
  fuzz_pe       Wine's own PE32+ DLLs (the smallest few); fuzz_pe32 its PE32 ones
  fuzz_records  signature records signed with the harness's test key
                (PyNaCl), sidecars, manifests, config.json files
  fuzz_package  Python's tarfile (pax format) compressed with gzip
  fuzz_version  version strings
  fuzz_html, fuzz_css, fuzz_url  the engine's own test pages and style sheets
  fuzz_svg      the engine's SVG fixtures and a few of the machine's icon
                theme (Adwaita's, when installed), each after a 2-byte box size

usage: make_seeds.py <out>
"""
import base64
import glob
import gzip
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "services"))
from qvservices import rar5  # noqa: E402

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.expanduser("~/.cache/quorvane/fuzz/seeds")


def put(harness, name, data):
    d = os.path.join(OUT, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def tree(root):
    os.makedirs(os.path.join(root, "sub", "deeper"), exist_ok=True)
    os.makedirs(os.path.join(root, "empty"), exist_ok=True)
    with open(os.path.join(root, "a.txt"), "wb") as f:
        f.write(b"hello, box\n" * 20)
    open(os.path.join(root, "zero.txt"), "wb").close()
    with open(os.path.join(root, "sub", "b.bin"), "wb") as f:
        f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(3000)))
    with open(os.path.join(root, "sub", "deeper", "\u6e38\u620f.txt"), "wb") as f:
        f.write("\u5f00\u59cb\u6e38\u620f\n".encode("utf-8"))


def seven(work, src):
    if not shutil.which("7zz"):
        print("make_seeds: 7zz missing, no 7z seeds", file=sys.stderr)
        return
    cases = {
        "lzma2.7z": ["-m0=lzma2"], "lzma2-blocks.7z": ["-m0=lzma2:d=64k", "-mmt=2", "-ms=on"],
        "lzma.7z": ["-m0=lzma"], "stored.7z": ["-m0=copy"], "bcj.7z": ["-mf=BCJ", "-m0=lzma2"],
        "plain-header.7z": ["-m0=lzma2", "-mhc=off"], "nonsolid.7z": ["-m0=lzma2", "-ms=off"],
        "lzma-bcj.7z": ["-mf=BCJ", "-m0=lzma"],
    }
    for name, args in cases.items():
        out = os.path.join(work, name)
        subprocess.run(["7zz", "a", "-bd", "-y", out, "."] + args, cwd=src, check=True,
                       stdout=subprocess.DEVNULL)
        put("fuzz_7z", name, open(out, "rb").read())


def rar(work, src):
    paths = rar5.pack_tree(src, work, "one")
    put("fuzz_rar5", "one.rar", open(paths[0], "rb").read())
    paths = rar5.pack_tree(src, work, "set", volume_size=1500, style="part")
    for i, p in enumerate(paths[:3]):
        put("fuzz_rar5", "set.part%d.rar" % (i + 1), open(p, "rb").read())


def zips(src):
    for name, method in (("stored.zip", zipfile.ZIP_STORED), ("deflated.zip", zipfile.ZIP_DEFLATED)):
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w", method) as z:
            for dirpath, dirnames, filenames in os.walk(src):
                for d in sorted(dirnames):
                    z.write(os.path.join(dirpath, d), os.path.relpath(os.path.join(dirpath, d), src))
                for f in sorted(filenames):
                    z.write(os.path.join(dirpath, f), os.path.relpath(os.path.join(dirpath, f), src))
        put("fuzz_zip", name, b.getvalue())
    b = io.BytesIO()
    b.write(b"MZ" + b"\0" * 510)  # a program with the pack appended
    with zipfile.ZipFile(b, "a", zipfile.ZIP_DEFLATED) as z:
        z.writestr("pages/index.html", "<html><body>box</body></html>")
        z.writestr("js/Main.js", "var a = 1;\n" * 50)
    put("fuzz_zip", "appended.zip", b.getvalue())
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("../evil.txt", "x")
        z.writestr("ok.txt", "y")
    put("fuzz_zip", "slip.zip", b.getvalue())


def pe():
    dlls = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll"), key=os.path.getsize)
    for p in dlls[:12]:
        put("fuzz_pe", os.path.basename(p), open(p, "rb").read())
    if not dlls:
        print("make_seeds: no Wine DLLs, no PE seeds", file=sys.stderr)
    dlls = sorted(glob.glob("/usr/lib/i386-linux-gnu/wine/i386-windows/*.dll"), key=os.path.getsize)
    for p in dlls[:12]:
        put("fuzz_pe32", os.path.basename(p), open(p, "rb").read())


def records():
    try:
        import nacl.signing
    except ImportError:
        nacl = None
    body = b"// update script\nvar v = 3;\n"
    if nacl:
        key = nacl.signing.SigningKey(bytes(range(1, 33)))
        for version in ("3", "12"):
            message = b"qvsig1\nbox/update.js\n" + version.encode() + b"\n" + body
            sig = key.sign(message).signature
            rec = {"alg": "ed25519", "key": "test", "path": "box/update.js", "version": version,
                   "sig": base64.b64encode(sig).decode()}
            put("fuzz_records", "sig-%s" % version, b"\x00" + json.dumps(rec).encode() + b"\n" + body)
    put("fuzz_records", "sidecar", b"\x01" + b'{"size_all":1048576,"size_downloaded":524288}\n')
    put("fuzz_records", "sidecar-double", b"\x01" + b'{"size_all":1.5e6,"size_downloaded":0}')
    put("fuzz_records", "manifest", b"\x02" + json.dumps(
        {"version": "7", "torrent": "rivenpatch/7.torrent", "package": "rivenpatch/7.tar.gz",
         "size": 123456, "peers": ["127.0.0.1:6881"]}).encode())
    put("fuzz_records", "config", b"\x03" + json.dumps(
        {"games_dir": "D:\\Games", "download_dir": "C:\\Users\\u\\\u4e0b\u8f7d", "tasks": [{"id": "b5"}],
         "update_urls": ["http://127.0.0.1/"]}, ensure_ascii=False).encode())
    put("fuzz_records", "helper", b"\x04" + b'{"a":[1,2.5,"x",true,null],"size":-1,"version":{"x":{}}}')


def packages(src):
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode="w", format=tarfile.PAX_FORMAT) as t:
        t.add(src, arcname=".", recursive=True)
        info = tarfile.TarInfo("long/" + "n" * 120 + "/\u6587\u4ef6.txt")
        data = b"pax path\n"
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    put("fuzz_package", "pax.tar.gz", gzip.compress(b.getvalue(), mtime=0))
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode="w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo("box/update.js")
        info.size = 5
        t.addfile(info, io.BytesIO(b"hello"))
    put("fuzz_package", "ustar.tar.gz", gzip.compress(b.getvalue(), mtime=0))


def version():
    put("fuzz_version", "plain", "1.2.3.4\x002.0\x00Quorvane\x00box.exe".encode("utf-8"))
    put("fuzz_version", "odd", " +7.-1.65536.99999999999\x00\u4e2d\u6587\x00".encode("utf-8"))


def engine():
    n = 0
    files = []
    for dirpath, dirnames, filenames in os.walk(TOP):
        if dirpath == TOP:  # the build trees and history are not sources
            dirnames[:] = [d for d in dirnames if d not in ("build", "dist", ".git")]
        files += [os.path.join(dirpath, f) for f in filenames]
    for suffix, harness in ((".html", "fuzz_html"), (".htm", "fuzz_html"), (".css", "fuzz_css")):
        for p in sorted(f for f in files if f.endswith(suffix)):
            if os.path.getsize(p) > 64 * 1024:
                continue
            data = open(p, "rb").read()
            put(harness, "%03d-%s" % (n, os.path.basename(p)), data)
            if harness == "fuzz_html":  # style resolution reads whole pages too
                put("fuzz_style", "%03d-%s" % (n, os.path.basename(p)), data)
            n += 1
    # Style sheets inside the pages, and a few of every kind of rule.
    import re
    for p in sorted(glob.glob(os.path.join(TOP, "pages", "**", "*.html"), recursive=True)):
        for m in re.finditer(rb"<style[^>]*>(.*?)</style>", open(p, "rb").read(), re.S):
            if 0 < len(m.group(1)) < 32 * 1024:
                put("fuzz_css", "%03d-style" % n, m.group(1))
                n += 1
    for i, sheet in enumerate((
            b"@media (max-width: 600px) and (orientation: landscape) { a:hover > b + i ~ u { color: #abc } }",
            b"@import url(x.css) screen; @font-face { font-family: q; src: url(q.ttf) }",
            b"div.a#b[title~=x][lang|=en]:not(.c):nth-child(2n+1)::before { content: '\\201C'; margin: 1px 2em 3% auto !important }",
            b"p { background: rgba(1,2,3,.5) url('i.png') no-repeat 0 0 / cover; font: italic bold 12px/1.5 'A B', serif }",
            b"li:first-child, li:last-of-type { border: 1px solid hsl(120, 50%, 50%); transform: translate(1px, 2px) rotate(3deg) }",
            b"color: red; width: calc(100% - 2 * 3px); display: inline-block",
            b"@keyframes spin { from, 50% { transform: rotate(0deg) } to { transform: rotate(1turn) } }"
            b" @-webkit-keyframes 'q' { 0% { opacity: 0 !important; width: 1px } 100% { animation-name: x } }",
            b"@keyframes k { 10%, 20.5% { margin: 1px 2px; animation-timing-function: steps(3, jump-both) }"
            b" bogus { color: red } 101% { top: 0 } } a { animation: k 1s linear(0, .5 25% 75%, 1) -2s infinite"
            b" alternate-reverse both paused, none }",
            b"b { transition: width 1s cubic-bezier(.1, 2, .9, -1) 0.5s, all 2ms steps(2, start), none 1s;"
            b" transition-property: margin, -webkit-x; animation-iteration-count: infinite, 2.5, -1 }")):
        put("fuzz_css", "rules%d.css" % i, sheet)
    # Pages whose styles transition and animate as they are computed again.
    for i, page in enumerate((
            b"<style>@keyframes g { to { width: 50vw; box-shadow: 1px 2px 3px red, inset 0 0 1px blue;"
            b" transform: scale(2) skew(10deg) } } div { width: 10vw; transition: all 1s -0.5s;"
            b" animation: g 1s -0.25s paused both; color: rgba(1, 2, 3, .5) }</style><div>a<div>b</div></div>",
            b"<style>p { transition: width 10s steps(4), height 1s ease-in -5s; width: 50%; height: 10vh }"
            b" @media (max-width: 400px) { p { width: 10px; height: 5px; transform: rotate(1rad) } }"
            b" @keyframes m { 0% { margin-left: 10% } 100% { margin-left: 1em } }"
            b" span { animation: m 3s infinite alternate; display: block }</style><p><span>x</span></p>")):
        put("fuzz_style", "animations%d.html" % i, page)
    svgs = sorted(f for f in files if f.endswith(".svg"))
    svgs += sorted(glob.glob("/usr/share/icons/Adwaita/scalable/*/*.svg"))[:24]
    for i, p in enumerate(svgs):
        if os.path.getsize(p) <= 64 * 1024:
            put("fuzz_svg", "%03d-%s" % (i, os.path.basename(p)), bytes([63, 47]) + open(p, "rb").read())
    for i, doc in enumerate((
            b'<?xml version="1.0" encoding="UTF-8"?><r xmlns="urn:d" xmlns:p="urn:p"><p:a p:k="v">t&amp;</p:a><b/></r>',
            b'<!DOCTYPE r [<!ENTITY e "x&f;"><!ENTITY f "y">]><r a="&e;">&e;<![CDATA[<c>]]><?pi d?><!--c--></r>',
            b'<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "x.dtd"><html xmlns="http://www.w3.org/1999/xhtml"><br/></html>',
            b'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><use xlink:href="#a"/></svg>',
            b'<a><b></a>',
            b'<?xml version="1.0" encoding="ISO-8859-1"?><r>\xe9</r>')):
        put("fuzz_xml", "doc%d.xml" % i, doc)
    for i, u in enumerate(("http://127.0.0.1:8080/box/?id=b5#top", "file:///C:/Games/a%20b/index.html",
              "../img/../a.png?x=1", "//host/path", "javascript:void(0)", "data:text/plain,hi",
              "tarnlink://A12", "HTTP://User:Pw@EXAMPLE.com:80/a/./b/../c")):
        put("fuzz_url", "url%d" % i, u.encode())


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qv-seeds-")
    try:
        src = os.path.join(work, "tree")
        tree(src)
        seven(work, src)
        rar(work, src)
        zips(src)
        pe()
        records()
        packages(src)
        version()
        engine()
    finally:
        shutil.rmtree(work)
    for h in sorted(d for d in os.listdir(OUT) if not d.startswith(".")):
        print("make_seeds: %-14s %3d files" % (h, len(os.listdir(os.path.join(OUT, h)))))


if __name__ == "__main__":
    main()
