#!/usr/bin/env python3
"""Draws the application icon (a light "K" on a rounded indigo-to-teal tile) at every size the
program and the interface use. Run it again only when the design changes; its output is committed."""
import math
import struct
import sys
import zlib
from pathlib import Path

STROKES = [((0.355, 0.26), (0.355, 0.74)), ((0.40, 0.53), (0.66, 0.27)), ((0.47, 0.47), (0.675, 0.735))]
HALF_WIDTH = 0.058
CORNER = 0.2
TOP = (0x4b, 0x3f, 0xd8)
BOTTOM = (0x12, 0xb3, 0xa8)


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def inside_tile(x, y):
    m = 0.04
    r = CORNER
    cx = min(max(x, m + r), 1 - m - r)
    cy = min(max(y, m + r), 1 - m - r)
    return math.hypot(x - cx, y - cy) <= r and m <= x <= 1 - m and m <= y <= 1 - m


def pixel(size, i, j, samples):
    tile = glyph = 0
    for si in range(samples):
        for sj in range(samples):
            x = (i + (si + 0.5) / samples) / size
            y = (j + (sj + 0.5) / samples) / size
            if inside_tile(x, y):
                tile += 1
                if min(segment_distance(x, y, a, b) for a, b in STROKES) <= HALF_WIDTH:
                    glyph += 1
    n = samples * samples
    if tile == 0:
        return (0, 0, 0, 0)
    t = (i + j) / (2 * size)
    base = [TOP[k] + (BOTTOM[k] - TOP[k]) * t for k in range(3)]
    g = glyph / tile
    rgb = [round(base[k] * (1 - g) + 0xf4 * g) for k in range(3)]
    return (*rgb, round(255 * tile / n))


def png(size, samples):
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            row.extend(pixel(size, i, j, samples))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)]:
        (out / name).write_bytes(png(size, 4 if size <= 256 else 3))


if __name__ == "__main__":
    main()
