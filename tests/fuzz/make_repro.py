#!/usr/bin/env python3
"""Writes the reproducers of the parser faults found so far into
tests/fuzz/repro/<harness>/ (each file is a harness input; the harness runs
it once, and the test step expects a clean run: no sanitizer report, no
crash, no hang). The files are kept in the repository; this script shows
how each was made and writes them again.

  fuzz_rar5     rar5-name-length-wraps    name length 2^64-1: p + n wrapped
                rar5-data-size-loops      data size that brings the walk back
                                          to the same header
                rar5-data-size-grows      ... a file header: an entry a pass
                rar5-extra-record-wraps   extra record size near 2^64
  fuzz_7z       7z-header-dictionary-4g   packed header, LZMA2 dictionary
                                          4 GiB, allocated before any data
                7z-header-lzma-dict-4g    the same with LZMA (5-byte props)
                7z-header-claims-256m     packed header claiming 256 MiB: the
                                          output was allocated before decoding
                7z-stored-no-props        stored coder: memcpy from null, 0
  fuzz_pe       pe-section-unaligned      section at a non-page-aligned
                                          address, no access: the headers'
                                          page protected away
                pe-section-discardable    ... a discardable one: decommitted
                pe-odd-lfanew             NT headers at an odd offset
  fuzz_records  sig-nested-1001, sidecar-nested-1001, manifest-nested-1001,
                config-nested-1001        1,001 levels of arrays
                manifest-version-array, sidecar-huge-size, sidecar-double-huge
                                          values of another type or range
  fuzz_package  pax-length-negative       pax record length "-6"
                pax-length-wraps-32       "4294967290" (wraps on 32 bits)

Inputs the fuzzers found are kept beside these as they were found (this
script does not write them):

  fuzz_pe       pe-export-names-slow      an export table of a 144 MiB image:
                                          every look-up walked the image
                pe-image-base-overflows   an image base that made the
                                          relocation delta overflow
  fuzz_records  jsoncpp-error-message-overread  a lone "\r": jsoncpp read past
                                          the text while wording its error
  fuzz_css      nesting-ampersands-explode  nested rules full of "&": the
                                          expanded selectors asked for GiBs
"""
import gzip
import io
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "repro")


def put(harness, name, data):
    d = os.path.join(OUT, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- RAR 5 ----

# The service's writer knows the header encoding; the cases below bend it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "services"))
from qvservices.rar5 import SIGNATURE, block, vint  # noqa: E402

RAR = SIGNATURE + block(vint(1) + vint(0) + vint(0))
RAR_END = block(vint(5) + vint(0) + vint(0))


def rar_file(name_bytes, name_length=None, hflags=0x2, data_size=0, extra=b""):
    body = vint(2) + vint(hflags | (0x1 if extra else 0))
    if extra:
        body += vint(len(extra))
    if hflags & 0x2:
        body += vint(data_size)
    body += vint(0x4) + vint(len(name_bytes)) + vint(0x20) + b"\0\0\0\0"
    body += vint(0) + vint(0) + vint(len(name_bytes) if name_length is None else name_length) + name_bytes
    return block(body + extra)


def rar():
    put("fuzz_rar5", "rar5-name-length-wraps", RAR + rar_file(b"a.txt", name_length=2**64 - 1) + RAR_END)
    # A header whose data size, added to its offset, wraps to its own start.
    h = rar_file(b"a.txt", data_size=0)
    size_of = lambda ds: len(rar_file(b"a.txt", data_size=ds))
    ds = 2**64 - size_of(2**64 - 40)
    assert size_of(ds) == size_of(2**64 - 40)
    put("fuzz_rar5", "rar5-data-size-grows", RAR + rar_file(b"a.txt", data_size=ds) + RAR_END)
    other = block(vint(3) + vint(0x2) + vint(0))  # a service header with a data area
    sz = lambda ds: len(block(vint(3) + vint(0x2) + vint(ds)))
    ds = 2**64 - sz(2**64 - 40)
    put("fuzz_rar5", "rar5-data-size-loops", RAR + block(vint(3) + vint(0x2) + vint(ds)) + RAR_END)
    del h, other
    # Extra area: a record whose size is near 2^64.
    put("fuzz_rar5", "rar5-extra-record-wraps",
        RAR + rar_file(b"a.txt", extra=vint(2**64 - 2) + vint(5)) + RAR_END)


# ---- 7z ----

def num7(n):
    """7z's variable-length number (the small values used here)."""
    if n < 0x80:
        return bytes([n])
    if n < 0x4000:
        return bytes([0x80 | (n >> 8), n & 0xFF])
    return b"\xff" + n.to_bytes(8, "little")  # 8 bytes follow


def sevenzip(packed, header):
    start = struct.pack("<QQI", len(packed), len(header), zlib.crc32(header))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + header


def streams(pack_size, coder, unpack_size):
    return (b"\x06" + num7(0) + num7(1) + b"\x09" + num7(pack_size) + b"\x00" +
            b"\x07\x0b" + num7(1) + b"\x00" + b"\x01" + coder + b"\x0c" + num7(unpack_size) + b"\x00" +
            b"\x00")


def files_info(names):
    blob = b"\x00" + b"".join(n.encode("utf-16-le") + b"\0\0" for n in names)
    return b"\x05" + num7(len(names)) + b"\x11" + num7(len(blob)) + blob + b"\x00"


def sz():
    # The header packed with LZMA2 at dictionary property 40 (4 GiB - 1): a
    # few bytes of a stored LZMA2 chunk holding a 1-byte "header".
    packed = b"\x01\x00\x00\x01\x00"  # stored chunk, dictionary reset, 1 byte: kHeader... then end
    header = b"\x17" + streams(len(packed), b"\x21\x21\x01\x28", 2)
    put("fuzz_7z", "7z-header-dictionary-4g", sevenzip(packed, header))
    header = b"\x17" + streams(len(packed), b"\x23\x03\x01\x01\x05\x5d\xff\xff\xff\xff", 2)
    put("fuzz_7z", "7z-header-lzma-dict-4g", sevenzip(packed, header))
    # A packed header that claims 256 MiB: allocated whole before decoding.
    header = b"\x17" + streams(len(packed), b"\x21\x21\x01\x10", 256 << 20)
    put("fuzz_7z", "7z-header-claims-256m", sevenzip(packed, header))
    # A stored folder: the coder has no properties.
    data = b"hello"
    header = b"\x01\x04" + streams(len(data), b"\x01\x00", len(data)) + files_info(["a.txt"]) + b"\x00"
    put("fuzz_7z", "7z-stored-no-props", sevenzip(data, header))


# ---- PE32+ ----

def pe(sections, lfanew=0x40, size_of_image=0x3000, size_of_headers=0x200, section_alignment=0x1000):
    table_at = lfanew + 24 + 240
    head = bytearray(max(size_of_headers, table_at + 40 * len(sections)))
    struct.pack_into("<H", head, 0, 0x5A4D)
    struct.pack_into("<i", head, 0x3C, lfanew)
    struct.pack_into("<I", head, lfanew, 0x4550)
    struct.pack_into("<HHIIIHH", head, lfanew + 4, 0x8664, len(sections), 0, 0, 0, 240, 0x2022)
    o = lfanew + 24
    struct.pack_into("<HBBIIIII", head, o, 0x20B, 14, 0, 0, 0, 0, 0, 0x1000)
    struct.pack_into("<QII", head, o + 24, 0x180000000, section_alignment, 0x200)
    struct.pack_into("<HHHHHHIIII", head, o + 40, 6, 0, 0, 0, 6, 0, 0, size_of_image, size_of_headers, 0)
    struct.pack_into("<HH", head, o + 68, 2, 0x160)
    struct.pack_into("<QQQQII", head, o + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    raw = bytearray()
    file_at = len(head)
    for i, (name, va, vsize, characteristics) in enumerate(sections):
        struct.pack_into("<8sIIIIIIHHI", head, table_at + 40 * i, name, vsize, va, 0x200,
                         file_at + len(raw), 0, 0, 0, 0, characteristics)
        raw += b"\xcc" * 0x200
    return bytes(head) + bytes(raw)


def pe_files():
    put("fuzz_pe", "pe-section-unaligned", pe([(b".bad", 0x200, 0x100, 0)]))
    put("fuzz_pe", "pe-section-discardable", pe([(b".bad", 0x200, 0x100, 0x42000000)]))
    put("fuzz_pe", "pe-odd-lfanew", pe([(b".text", 0x1000, 0x100, 0x60000020)], lfanew=0x41))


# ---- JSON records ----

def records():
    deep = b"[" * 1001 + b"]" * 1001
    put("fuzz_records", "sig-nested-1001", b"\x00" + deep + b"\nbody")
    put("fuzz_records", "sidecar-nested-1001", b"\x01" + deep)
    put("fuzz_records", "manifest-nested-1001", b"\x02" + deep)
    put("fuzz_records", "config-nested-1001", b"\x03" + b'{"games_dir":' + deep + b"}")
    put("fuzz_records", "manifest-version-array",
        b'\x02{"version":[1],"torrent":"a.torrent","package":"a.tgz","size":-1}')
    put("fuzz_records", "sidecar-huge-size", b'\x01{"size_all":18446744073709551615,"size_downloaded":1}')
    put("fuzz_records", "sidecar-double-huge", b'\x01{"size_all":1e300,"size_downloaded":-1e300}')


# ---- Update packages ----

def tar_header(name, size, typeflag):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b"0000644\0"
    h[108:116] = b"0000000\0"
    h[116:124] = b"0000000\0"
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"%011o\0" % 0
    h[156:157] = typeflag
    h[257:263] = b"ustar\0"
    h[263:265] = b"00"
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


def tar_with_pax(records_bytes):
    out = tar_header(b"PaxHeader/a", len(records_bytes), b"x")
    out += records_bytes + b"\0" * (-len(records_bytes) % 512)
    out += tar_header(b"a.txt", 2, b"0") + b"hi" + b"\0" * 510
    out += b"\0" * 1024
    return gzip.compress(out, mtime=0)


def packages():
    put("fuzz_package", "pax-length-negative", tar_with_pax(b"6 a=b\n-6 path=x\n"))
    put("fuzz_package", "pax-length-wraps-32", tar_with_pax(b"6 a=b\n4294967290 path=x\n"))


if __name__ == "__main__":
    rar()
    sz()
    pe_files()
    records()
    packages()
    print("reproducers written to", OUT, file=sys.stderr)
