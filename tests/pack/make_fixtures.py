#!/usr/bin/env python3
"""Writes the archives of the pack tests into OUTDIR: make_fixtures.py OUTDIR"""
import io
import os
import sys
import zipfile


def write_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    """entries: list of (name, bytes or None for a directory entry)."""
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data)


def seek_data():
    # 100,000 bytes whose value at i is predictable from i
    return bytes((i * 7 + i // 256) & 0xFF for i in range(100000))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    long259 = "long/" + "n" * 250 + ".txt"    # 259 bytes
    long260 = "long/" + "m" * 251 + ".txt"    # 260 bytes
    assert len(long259) == 259 and len(long260) == 260
    write_zip(os.path.join(out, "front.zip"), [
        ("css/", None), ("images/", None), ("js/", None),
        ("js/down.js", b"front down"),
        ("shared.txt", b"front"),
        ("seek.bin", seek_data()),
        (long259, b"259"),
        (long260, b"260"),
        ("bom.txt", b"\xef\xbb\xbfwith bom"),
        ("short.txt", b"\xc3\xa9"),
        ("utf8/\xc3\xa9t\xc3\xa9.txt".encode("latin-1").decode("utf-8"), b"summer"),
    ])
    write_zip(os.path.join(out, "back.zip"), [
        ("shared.txt", b"back"),
        ("back_only.txt", b"only in back"),
        ("damaged.txt", b"good copy"),
        ("in_both_dir.html", b"from the archive"),
    ])
    write_zip(os.path.join(out, "newfront.zip"), [("shared.txt", b"new front")])

    # An archive whose entry "damaged.txt" has a broken local header: the
    # entry cannot be opened, so the name is served by a later pack.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr("damaged.txt", b"broken copy")
    data = bytearray(buf.getvalue())
    assert data[0:4] == b"PK\x03\x04"
    data[0:4] = b"XX\x03\x04"
    with open(os.path.join(out, "damaged.zip"), "wb") as f:
        f.write(data)

    # A program-like prefix followed by an archive copied as is (its offsets
    # count from the archive's own start).
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("prefixed.txt", b"after the prefix")
    with open(os.path.join(out, "prefixed.bin"), "wb") as f:
        f.write(b"MZ" + bytes(range(256)) * 40)
        f.write(buf.getvalue())

    # Two generations of one archive, for the index refresh.
    write_zip(os.path.join(out, "live1.zip"), [("live.txt", b"one")])
    write_zip(os.path.join(out, "live2.zip"), [("live.txt", b"second"), ("added.txt", b"added")])
    # The benchmark's pack: 2,000 files in 20 folders (with their directory entries).
    entries = []
    for d in range(20):
        entries.append((f"dir{d:02}/", None))
        for f in range(100):
            entries.append((f"dir{d:02}/file{f:03}.js", f"// {d}/{f}\n".encode() * 20))
    write_zip(os.path.join(out, "bench2000.zip"), entries)
    return 0


if __name__ == "__main__":
    sys.exit(main())
