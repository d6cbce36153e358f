#!/usr/bin/env python3
"""Builds the archive fixtures of the plugin tests into a folder:

  tree/           the content: a.txt, empty.txt, sub/b.bin (300 kB), sub/c.txt
  single.rar      RAR 5.0, store method, one volume
  multi.partN.rar RAR 5.0, store method, three volumes (b.bin spans them)
  corrupt.rar     single.rar with one byte of b.bin's data changed
  slip.rar        RAR 5.0 with "../evil.txt" and "/abs.txt" beside ok.txt
  tree.7z         7-Zip, LZMA2 (Debian's 7zz)
  slip.zip        ZIP with "../evil.txt" beside ok.txt
  tree-bcj.7z     tree/, BCJ (x86) + LZMA2
  tree-bcj2.7z, tree-ppmd.7z  tree/ with methods the plugin's own 7z reader
                  leaves to libarchive (BCJ2 + LZMA2 + LZMA; PPMd)

  many/           20 MiB in one file beside 300 small ones (some empty), an
                  empty folder, non-ASCII names
  blocks.7z       many/, solid LZMA2 in 1 MiB blocks (dictionary resets)
  bcj.7z          the same under the x86 filter (BCJ)
  lzma.7z         many/, LZMA (one stream, no blocks), a folder per file
  oneblock.7z     many/, LZMA2 in one block
  stored.7z       many/, stored
  damaged.7z, damaged-lzma.7z  blocks.7z, lzma.7z with a byte of packed data
                  changed
  broken.7z       blocks.7z with an LZMA2 chunk header past the first blocks
                  made invalid
  badcrc.7z       stored.7z with a byte of the big file changed
  zeros.7z        zeros.bin, 136 MiB of zeros in 66 MiB blocks (more than a
                  decoding worker may hold at once)
  slip.7z         7z with "../evil.txt" beside ok.txt

The RAR 5.0 writer lives in services/qvservices/rar5.py.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "services"))
from qvservices.rar5 import write_rar5  # noqa: E402

def pattern(n):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(n))


def sevenzip(cwd, archive, *switches, files=(".",)):
    subprocess.run(["7zz", "a", "-bd", "-bso0", "-t7z", *switches, os.path.abspath(archive), *files],
                   cwd=cwd, check=True)


def changed(source, target, at):
    data = bytearray(open(source, "rb").read())
    data[at] ^= 0x55
    open(target, "wb").write(data)


def many(out):
    rnd = random.Random(7)
    root = os.path.join(out, "many")
    words = [bytes(rnd.choice(b"abcdefghijklmnop") for _ in range(rnd.randint(2, 9))) for _ in range(4000)]

    def mixed(n):
        text = b" ".join(rnd.choice(words) for _ in range(n // 12 + 1))[: n // 2]
        return text + rnd.randbytes(n - len(text))

    files = {"big.bin": mixed(20 << 20), "empty.txt": b"", "\u00e9t\u00e9 \u65e5\u672c.txt": "\u00e9".encode(),
             "\u03a9/\u00df.txt": b"sz"}
    for i in range(300):
        files["s%d/f%03d.txt" % (i % 3, i)] = mixed(rnd.choice([0, 1, 100, 5000, 30000]))
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty dir"))
    sevenzip(root, os.path.join(out, "blocks.7z"), "-m0=lzma2:d=256k:c=1m", "-mmt=2", "-mx=3")
    sevenzip(root, os.path.join(out, "bcj.7z"), "-mf=BCJ", "-m0=lzma2:d=256k:c=1m", "-mmt=2", "-mx=3")
    sevenzip(root, os.path.join(out, "oneblock.7z"), "-m0=lzma2", "-mmt=1", "-mx=1")
    sevenzip(root, os.path.join(out, "lzma.7z"), "-m0=lzma", "-ms=off", "-mx=1")
    sevenzip(root, os.path.join(out, "stored.7z"), "-m0=copy")
    blocks = os.path.join(out, "blocks.7z")
    changed(blocks, os.path.join(out, "damaged.7z"), os.path.getsize(blocks) * 3 // 5)
    data = bytearray(open(blocks, "rb").read())
    at = 32  # the packed stream: the chunks of the one folder
    for _ in range(200):
        c = data[at]
        if c in (1, 2):
            at += 3 + (data[at + 1] << 8 | data[at + 2]) + 1
        else:
            at += (6 if c >= 0xC0 else 5) + (data[at + 3] << 8 | data[at + 4]) + 1
    data[at] = 0x05
    open(os.path.join(out, "broken.7z"), "wb").write(data)
    lzma = os.path.join(out, "lzma.7z")
    changed(lzma, os.path.join(out, "damaged-lzma.7z"), 32 + (1 << 20))
    stored = os.path.join(out, "stored.7z")
    at = open(stored, "rb").read().find(files["big.bin"][:64])
    changed(stored, os.path.join(out, "badcrc.7z"), at + (15 << 20))


def zeros(out):
    archive = os.path.abspath(os.path.join(out, "zeros.7z"))
    with subprocess.Popen(["7zz", "a", "-bd", "-bso0", "-t7z", "-m0=lzma2:c=66m", "-mmt=2", "-mx=1",
                           "-sizeros.bin", archive], stdin=subprocess.PIPE) as p:
        block = bytes(1 << 20)
        for _ in range(136):
            p.stdin.write(block)
        p.stdin.close()
    assert p.returncode == 0


def slip7z(out):
    """7zz stores no ".." segment: a stored name of the same length is
    changed in the plain header and the header checksums are made anew."""
    work = os.path.join(out, "slip7z")
    os.makedirs(os.path.join(work, "zz"))
    with open(os.path.join(work, "zz", "evil.txt"), "wb") as f:
        f.write(b"evil")
    with open(os.path.join(work, "ok.txt"), "wb") as f:
        f.write(b"ok")
    archive = os.path.join(out, "slip.7z")
    sevenzip(work, archive, "-mhc=off", "-m0=copy", files=("zz/evil.txt", "ok.txt"))
    data = bytearray(open(archive, "rb").read())
    name = "zz/evil.txt".encode("utf-16-le")
    at = data.find(name)
    data[at:at + len(name)] = "../evil.txt".encode("utf-16-le")
    offset, size = struct.unpack_from("<QQ", data, 12)
    struct.pack_into("<I", data, 28, zlib.crc32(data[32 + offset:32 + offset + size]))
    struct.pack_into("<I", data, 8, zlib.crc32(data[12:32]))
    open(archive, "wb").write(data)
    shutil.rmtree(work)


def main():
    out = sys.argv[1]
    tree = os.path.join(out, "tree")
    os.makedirs(os.path.join(tree, "sub"), exist_ok=True)
    content = {
        "a.txt": b"alpha\n",
        "empty.txt": b"",
        "sub/b.bin": pattern(300000),
        "sub/c.txt": "ce\u00e7\n".encode(),
    }
    for name, data in content.items():
        with open(os.path.join(tree, name), "wb") as f:
            f.write(data)
    entries = [("sub", None)] + [(n, d) for n, d in content.items()]

    write_rar5([os.path.join(out, "single.rar")], entries)
    write_rar5([os.path.join(out, "multi.part%d.rar" % i) for i in (1, 2, 3)], entries,
               volume_size=120000)

    data = bytearray(open(os.path.join(out, "single.rar"), "rb").read())
    at = data.find(pattern(300000)[:64])
    data[at + 1000] ^= 0x55
    open(os.path.join(out, "corrupt.rar"), "wb").write(data)

    write_rar5([os.path.join(out, "slip.rar")],
               [("../evil.txt", b"evil"), ("/abs.txt", b"abs"), ("ok.txt", b"ok")])

    subprocess.run(["7zz", "a", "-bd", "-bso0", "-t7z", "-m0=lzma2", "-mx=5",
                    os.path.abspath(os.path.join(out, "tree.7z")), "."],
                   cwd=tree, check=True)

    sevenzip(tree, os.path.join(out, "tree-bcj.7z"), "-mf=BCJ", "-m0=lzma2")
    sevenzip(tree, os.path.join(out, "tree-bcj2.7z"), "-mf=BCJ2", "-m0=lzma2")
    sevenzip(tree, os.path.join(out, "tree-ppmd.7z"), "-m0=PPMd")
    many(out)
    zeros(out)
    slip7z(out)

    with zipfile.ZipFile(os.path.join(out, "slip.zip"), "w") as z:
        z.writestr("../evil.txt", "evil")
        z.writestr("ok.txt", "ok")


if __name__ == "__main__":
    main()
