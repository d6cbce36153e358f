"""A RAR 5.0 writer for the "store" method (no compression), with volumes.

It writes what store archives need: the signature, the main, file and
end-of-archive headers with their CRC-32s, and file data split over
volumes. Names are stored as UTF-8 with "/" separators; directories are
entries of their own. File data is streamed from disk, so archives of any
size are written with little memory.

Volume names: ``volume_names(base, count, style)`` gives either the
"name.partN.rar" form or the older "name.rar", "name.r00", "name.r01", ...
form, in which only the first volume ends in ".rar".
"""
import io
import os
import zlib

SIGNATURE = b"Rar!\x1a\x07\x01\x00"
COPY_BLOCK = 1 << 20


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


def file_header_only(name, part_size, size, crc, directory=False, from_prev=False, to_next=False):
    # Every file header carries the data area, even for directories and empty
    # files: some readers expect the field.
    hflags = 0x2 | (0x8 if from_prev else 0) | (0x10 if to_next else 0)
    fflags = (0x1 if directory else 0) | (0x4 if not directory else 0)
    body = vint(2) + vint(hflags) + vint(part_size)
    body += vint(fflags) + vint(size) + vint(0x10 if directory else 0x20)
    if not directory:
        body += crc.to_bytes(4, "little")
    name_bytes = name.encode("utf-8")
    body += vint(0) + vint(0) + vint(len(name_bytes)) + name_bytes
    return block(body)


def file_header(name, data_part, size, crc, directory=False, from_prev=False, to_next=False):
    return file_header_only(name, len(data_part), size, crc, directory, from_prev,
                            to_next) + data_part


def end_header(more):
    return block(vint(5) + vint(0) + vint(1 if more else 0))


class _Source:
    """One entry's data: bytes in memory or a file on disk."""

    def __init__(self, data):
        self.data = data
        if isinstance(data, (bytes, bytearray)):
            self.size = len(data)
        else:
            self.size = os.path.getsize(data)

    def open(self):
        if isinstance(self.data, (bytes, bytearray)):
            return io.BytesIO(self.data)
        return open(self.data, "rb")

    def crc(self, start=0, count=None):
        count = self.size - start if count is None else count
        crc = 0
        with self.open() as f:
            f.seek(start)
            while count > 0:
                b = f.read(min(COPY_BLOCK, count))
                if not b:
                    raise IOError("rar5: %s shrank while being archived" % self.data)
                crc = zlib.crc32(b, crc)
                count -= len(b)
        return crc


def _layout(entries, volume_size, multi):
    """Volumes as lists of parts (index, start, count, from_prev, to_next);
    count None marks a directory."""
    volumes = [[]]
    used = len(SIGNATURE + main_header(0, multi))
    for i, (name, src) in enumerate(entries):
        if src is None:
            volumes[-1].append((i, 0, None, False, False))
            used += len(file_header_only(name, 0, 0, 0, directory=True))
            continue
        pos, first = 0, True
        while True:
            room = src.size - pos
            if volume_size is not None:
                room = max(1, min(room, volume_size - used))
            count = min(room, src.size - pos)
            pos += count
            last = pos >= src.size
            volumes[-1].append((i, pos - count, count, not first, not last))
            used += len(file_header_only(name, count, src.size, 0, from_prev=not first,
                                         to_next=not last)) + count
            first = False
            if last:
                break
            volumes.append([])
            used = len(SIGNATURE + main_header(len(volumes) - 1, multi))
    return volumes


def _write(paths_for, entries, volume_size, multi=None):
    entries = [(name, None if data is None else _Source(data)) for name, data in entries]
    if multi is None:
        multi = True
        volumes = _layout(entries, volume_size, True)
        if len(volumes) == 1:
            multi = False
            volumes = _layout(entries, volume_size, False)
    else:
        volumes = _layout(entries, volume_size, multi)
    paths = paths_for(len(volumes))
    if len(paths) != len(volumes):
        raise ValueError("rar5: %d volumes made, %d names given" % (len(volumes), len(paths)))
    whole = {}
    for vi, (path, parts) in enumerate(zip(paths, volumes)):
        with open(path, "wb") as out:
            out.write(SIGNATURE + main_header(vi, multi))
            for i, start, count, from_prev, to_next in parts:
                name, src = entries[i]
                if count is None:
                    out.write(file_header_only(name, 0, 0, 0, directory=True))
                    continue
                if to_next:
                    crc = src.crc(start, count)
                else:
                    if i not in whole:
                        whole[i] = src.crc()
                    crc = whole[i]
                out.write(file_header_only(name, count, src.size, crc, from_prev=from_prev,
                                           to_next=to_next))
                with src.open() as f:
                    f.seek(start)
                    left = count
                    while left > 0:
                        b = f.read(min(COPY_BLOCK, left))
                        if not b:
                            raise IOError("rar5: %s shrank while being archived" % name)
                        out.write(b)
                        left -= len(b)
            out.write(end_header(vi + 1 < len(volumes)))
    return paths


def write_rar5(paths, entries, volume_size=None):
    """entries: (name, bytes, a file path, or None for a directory). With
    volume_size the file data is split so that each volume holds about that
    many bytes; the number of paths must match the number of volumes."""
    return _write(lambda n: list(paths), entries, volume_size, multi=len(paths) > 1)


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
    """(name, path or None) for every file and folder under root, names
    relative to root with "/" separators."""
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
            entries.append((prefix + name, p))
    return entries


def pack_tree(root, out_dir, base, volume_size=None, style="old"):
    """Packs the folder `root` into out_dir/base.rar (or a volume set when
    volume_size is given and the data needs more than one). Returns the
    paths written, first volume first."""
    return _write(lambda n: volume_names(os.path.join(out_dir, base), n, style),
                  tree_entries(root), volume_size)
