#!/usr/bin/env python3
"""Draws the program icon (a ring on a rounded square) as a .ico file with
16, 32 and 48 pixel images: make_icon.py <output.ico>"""
import struct
import sys


def pixel(size, x, y):
    """BGRA of one pixel of the icon at the given size."""
    c = (size - 1) / 2.0
    dx, dy = x - c, y - c
    r = (dx * dx + dy * dy) ** 0.5
    corner = size * 0.22
    # rounded square background
    qx = max(abs(dx) - (c - corner), 0.0)
    qy = max(abs(dy) - (c - corner), 0.0)
    if (qx * qx + qy * qy) ** 0.5 > corner:
        return (0, 0, 0, 0)
    ring_outer, ring_inner = size * 0.36, size * 0.22
    if ring_inner <= r <= ring_outer:
        return (0xF0, 0xF0, 0xF0, 0xFF)  # light ring
    # the tail of the Q
    if dx > 0 and dy > 0 and abs(dx - dy) < size * 0.07 and r < size * 0.48:
        return (0xF0, 0xF0, 0xF0, 0xFF)
    return (0x9A, 0x5A, 0x1E, 0xFF)  # blue-ish background (BGR)


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        rows.append(b"".join(bytes(pixel(size, x, y)) for x in range(size)))
    mask_row = ((size + 31) // 32) * 4
    return header + b"".join(rows) + b"\0" * (mask_row * size)


def main():
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
