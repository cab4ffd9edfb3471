#!/usr/bin/env python3
"""Draws the program's sailboat mark and writes assets/icon-512.png and assets/icon-192.ico
(the window icons), and assets/icon-48.png, icon-128.png and icon-256.png (with the 512 px
picture, the desktop menu's icon in the sizes of the hicolor theme).

Standard library only. Run from anywhere: python3 tools/draw_icons.py
"""
import math
import os
import struct
import zlib

NAVY = (11, 61, 145, 255)
WHITE = (255, 255, 255, 255)
JIB = (159, 227, 255, 255)
HULL = (255, 140, 26, 255)
WATER = (90, 170, 235, 255)

# Shapes in unit coordinates (0..1, y down), painted in order.
POLYGONS = [
    (WHITE, [(0.49, 0.17), (0.49, 0.66), (0.23, 0.66)]),              # mainsail
    (JIB, [(0.54, 0.24), (0.54, 0.66), (0.75, 0.66)]),                # jib
    (WHITE, [(0.495, 0.15), (0.525, 0.15), (0.525, 0.70), (0.495, 0.70)]),  # mast
    (HULL, [(0.20, 0.70), (0.82, 0.70), (0.72, 0.79), (0.30, 0.79)]),  # hull
]


def inside_convex(x, y, polygon):
    sign = 0
    n = len(polygon)
    for i in range(n):
        x1, y1 = polygon[i]
        x2, y2 = polygon[(i + 1) % n]
        cross = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)
        if cross != 0:
            s = 1 if cross > 0 else -1
            if sign == 0:
                sign = s
            elif s != sign:
                return False
    return True


def colour_at(x, y):
    dx, dy = x - 0.5, y - 0.5
    if dx * dx + dy * dy > 0.48 * 0.48:
        return None
    colour = NAVY
    wave = 0.835 + 0.012 * math.sin(x * 2 * math.pi * 4)
    if wave - 0.025 < y < wave:
        colour = WATER
    for fill, polygon in POLYGONS:
        if inside_convex(x, y, polygon):
            colour = fill
    return colour


def render(size, samples=4):
    """Rows of RGBA tuples, antialiased by samples x samples points per pixel."""
    rows = []
    step = 1.0 / (size * samples)
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px * samples + sx + 0.5) * step, (py * samples + sy + 0.5) * step)
                    if c:
                        r += c[0]; g += c[1]; b += c[2]; a += 255
            n = samples * samples
            if a:
                row.append((r * 255 // a, g * 255 // a, b * 255 // a, a // n))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows):
    """A 32-bit BGRA icon image (bottom-up) with its AND mask, as an ICO entry holds it."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def ico_bytes(images):
    """images: list of (size, entry bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + entries + b"".join(data for _, data in images)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    assets = os.path.join(top, "assets")
    os.makedirs(assets, exist_ok=True)
    with open(os.path.join(assets, "icon-512.png"), "wb") as f:
        f.write(png_bytes(render(512, 3)))
    # Each size drawn at its own resolution, so the small ones stay sharp.
    for size in (48, 128, 256):
        with open(os.path.join(assets, "icon-%d.png" % size), "wb") as f:
            f.write(png_bytes(render(size)))
    images = [(s, dib_bytes(render(s))) for s in (16, 32, 48, 192)]
    with open(os.path.join(assets, "icon-192.ico"), "wb") as f:
        f.write(ico_bytes(images))


if __name__ == "__main__":
    main()
