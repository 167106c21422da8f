#!/usr/bin/env python3
"""Draws the application mark and writes every icon file the build uses.

The mark: a dark rounded tile holding three stacked day bars, the top one blue.
Run from anywhere: python3 icons/make_icons.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

TILE = (0x1F, 0x24, 0x30)
BARS = [  # (left, top, right, bottom) on a 0..1 square, colour
    ((0.22, 0.24, 0.78, 0.38), (0x39, 0x6C, 0xD8)),
    ((0.22, 0.44, 0.70, 0.56), (0xF2, 0xF2, 0xF2)),
    ((0.22, 0.62, 0.60, 0.74), (0xC7, 0xCC, 0xD6)),
]


def inside_rounded(x, y, box, radius):
    left, top, right, bottom = box
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def paint(size, samples=4):
    rows = []
    step = 1.0 / (size * samples)
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px * samples + sx + 0.5) * step
                    y = (py * samples + sy + 0.5) * step
                    if not inside_rounded(x, y, (0.04, 0.04, 0.96, 0.96), 0.2):
                        continue
                    colour = TILE
                    for box, bar_colour in BARS:
                        if inside_rounded(x, y, box, 0.06):
                            colour = bar_colour
                            break
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    a += 1
            n = samples * samples
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\x00" + row for row in paint(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # Windows icon file holding PNG images (allowed since Windows Vista).
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    images = {size: png(size) for size in (32, 128, 256)}
    files = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "256x256.png": images[256],
        "icon.ico": ico([(32, images[32]), (128, images[128]), (256, images[256])]),
        "icon.icns": icns([(b"icp5", images[32]), (b"ic07", images[128]), (b"ic08", images[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
