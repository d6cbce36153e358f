#!/usr/bin/env python3
"""Builds the archive fixtures of the plugin tests into a folder:

  tree/           the content: a.txt, empty.txt, sub/b.bin (300 kB), sub/c.txt
  single.rar      RAR 5.0, store method, one volume
  multi.partN.rar RAR 5.0, store method, three volumes (b.bin spans them)
  corrupt.rar     single.rar with one byte of b.bin's data changed
  slip.rar        RAR 5.0 with "../evil.txt" and "/abs.txt" beside ok.txt
  tree.7z         7-Zip, LZMA2 (Debian's 7zz)
  slip.zip        ZIP with "../evil.txt" beside ok.txt

The RAR 5.0 writer lives in services/qvservices/rar5.py.
"""
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "services"))
from qvservices.rar5 import write_rar5  # noqa: E402

def pattern(n):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(n))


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

    with zipfile.ZipFile(os.path.join(out, "slip.zip"), "w") as z:
        z.writestr("../evil.txt", "evil")
        z.writestr("ok.txt", "ok")


if __name__ == "__main__":
    main()
