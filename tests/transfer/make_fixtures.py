#!/usr/bin/env python3
"""Builds the archive fixtures of the plugin tests into a folder:

  tree/           the content: a.txt, empty.txt, sub/b.bin (300 kB), sub/c.txt
  single.rar      RAR 5.0, store method, one volume
  multi.partN.rar RAR 5.0, store method, three volumes (b.bin spans them)
  corrupt.rar     single.rar with one byte of b.bin's data changed
  slip.rar        RAR 5.0 with "../evil.txt" and "/abs.txt" beside ok.txt
  tree.7z         7-Zip, LZMA2 (Debian's 7zz)
  slip.zip        ZIP with "../evil.txt" beside ok.txt

The RAR 5.0 writer below knows only what store archives need: the
signature, main, file and end-of-archive headers with their CRC32s, and
data split over volumes.
"""
import os
import shutil
import subprocess
import sys
import zipfile
import zlib

SIGNATURE = b"Rar!\x1a\x07\x01\x00"


def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def block(body):
    head = vint(len(body)) + body
    return zlib.crc32(head).to_bytes(4, "little") + head


def main_header(volume_index, multi):
    flags = 0
    extra = b""
    if multi:
        flags |= 0x1
        if volume_index > 0:
            flags |= 0x2
            extra = vint(volume_index)
    return block(vint(1) + vint(0) + vint(flags) + extra)


def file_header(name, data_part, size, crc, directory=False, from_prev=False, to_next=False):
    hflags = 0x2 | (0x8 if from_prev else 0) | (0x10 if to_next else 0)
    fflags = (0x1 if directory else 0) | (0x4 if not directory else 0)
    body = vint(2) + vint(hflags) + vint(len(data_part))
    body += vint(fflags) + vint(size) + vint(0x10 if directory else 0x20)
    if not directory:
        body += crc.to_bytes(4, "little")
    name_bytes = name.encode("utf-8")
    body += vint(0) + vint(0) + vint(len(name_bytes)) + name_bytes
    return block(body) + data_part


def end_header(more):
    return block(vint(5) + vint(0) + vint(1 if more else 0))


def write_rar5(paths, entries, volume_size=None):
    """entries: (name, bytes or None for a directory). With volume_size the
    file data is split so that each volume holds about that many bytes."""
    multi = len(paths) > 1
    volumes = [bytearray(SIGNATURE + main_header(0, multi))]
    for name, data in entries:
        if data is None:
            volumes[-1] += file_header(name, b"", 0, 0, directory=True)
            continue
        whole_crc = zlib.crc32(data)
        pos = 0
        first = True
        while True:
            room = len(data) - pos
            if volume_size is not None:
                room = max(1, min(room, volume_size - len(volumes[-1])))
            part = data[pos:pos + room]
            pos += len(part)
            last = pos >= len(data)
            crc = whole_crc if last else zlib.crc32(part)
            volumes[-1] += file_header(name, part, len(data), crc,
                                       from_prev=not first, to_next=not last)
            first = False
            if last:
                break
            volumes[-1] += end_header(True)
            volumes.append(bytearray(SIGNATURE + main_header(len(volumes), multi)))
    volumes[-1] += end_header(False)
    if len(volumes) != len(paths):
        raise SystemExit("rar5: %d volumes made, %d names given" % (len(volumes), len(paths)))
    for path, data in zip(paths, volumes):
        with open(path, "wb") as f:
            f.write(data)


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
