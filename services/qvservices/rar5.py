"""A RAR 5.0 writer for the "store" method (no compression), with volumes.

It writes what store archives need: the signature, the main, file and
end-of-archive headers with their CRC-32s, and file data split over
volumes. Names are stored as UTF-8 with "/" separators; directories are
entries of their own.

Volume names: ``volume_names(base, count, style)`` gives either the
"name.partN.rar" form or the older "name.rar", "name.r00", "name.r01", ...
form, in which only the first volume ends in ".rar".
"""
import os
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
    # Every file header carries the data area, even for directories and empty
    # files: some readers expect the field.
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


def _build(entries, volume_size, multi):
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
    return volumes


def write_rar5(paths, entries, volume_size=None):
    """entries: (name, bytes or None for a directory). With volume_size the
    file data is split so that each volume holds about that many bytes; the
    number of paths must match the number of volumes this gives."""
    volumes = _build(entries, volume_size, len(paths) > 1)
    if len(volumes) != len(paths):
        raise ValueError("rar5: %d volumes made, %d names given" % (len(volumes), len(paths)))
    for path, data in zip(paths, volumes):
        with open(path, "wb") as f:
            f.write(data)


def volume_names(base, count, style="old"):
    """Names of a set of `count` volumes for "base" (without ".rar")."""
    if count == 1:
        return [base + ".rar"]
    if style == "part":
        width = max(1, len(str(count)))
        return ["%s.part%0*d.rar" % (base, width, i + 1) for i in range(count)]
    if count > 101:
        raise ValueError("rar5: the .rNN naming allows at most 101 volumes")
    return [base + ".rar"] + ["%s.r%02d" % (base, i) for i in range(count - 1)]


def tree_entries(root):
    """(name, data) entries for every file and folder under root, folders
    first in each level, names relative to root with "/" separators."""
    entries = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        rel = os.path.relpath(dirpath, root)
        prefix = "" if rel == "." else rel.replace(os.sep, "/") + "/"
        for d in dirnames:
            if os.path.islink(os.path.join(dirpath, d)):
                raise ValueError("rar5: links are not archived: %s" % os.path.join(dirpath, d))
            entries.append((prefix + d, None))
        for name in sorted(filenames):
            p = os.path.join(dirpath, name)
            if os.path.islink(p) or not os.path.isfile(p):
                raise ValueError("rar5: only regular files are archived: %s" % p)
            with open(p, "rb") as f:
                entries.append((prefix + name, f.read()))
    return entries


def pack_tree(root, out_dir, base, volume_size=None, style="old"):
    """Packs the folder `root` into out_dir/base.rar (or a volume set when
    volume_size is given and the data needs more than one). Returns the
    paths written, first volume first."""
    entries = tree_entries(root)
    volumes = _build(entries, volume_size, multi=True)
    if len(volumes) == 1:
        volumes = _build(entries, volume_size, multi=False)
    names = volume_names(os.path.join(out_dir, base), len(volumes), style)
    for path, data in zip(names, volumes):
        with open(path, "wb") as f:
            f.write(data)
    return names
