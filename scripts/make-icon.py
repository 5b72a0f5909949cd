#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico (16, 32 and 48 pixels).

    python3 scripts/make-icon.py packaging/corvelanter.ico

The picture: a blue board with two white cards, the newest on top with its
answer line. Pure standard library: each size is drawn at 4x4 samples per pixel
and written as a 32-bit BMP entry with its transparency mask.
"""

import struct
import sys

BLUE = (37, 99, 235)
WHITE = (255, 255, 255)
PALE = (191, 219, 254)


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(u, v):
    """The picture in unit coordinates (0..1, y down); None is transparent."""
    if not inside_rounded(u, v, 0.03, 0.03, 0.97, 0.97, 0.2):
        return None
    if inside_rounded(u, v, 0.18, 0.18, 0.82, 0.50, 0.06):
        if 0.26 <= u <= 0.66 and 0.29 <= v <= 0.36:
            return BLUE
        return WHITE
    if inside_rounded(u, v, 0.18, 0.58, 0.82, 0.82, 0.06):
        return PALE
    return BLUE


def draw(size, samples=4):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = samples * samples
            row.append((b // a, g // a, r // a, 255 * a // n) if a else (0, 0, 0, 0))
        rows.append(row)
    return rows


def bmp_entry(size):
    pixels = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(p) for row in reversed(pixels) for p in row)
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for x, p in enumerate(row):
            if p[3] == 0:
                bits |= 1 << (mask_row_bytes * 8 - 1 - x)
        mask += bits.to_bytes(mask_row_bytes, "big")
    return header + colour + mask


def main(out):
    sizes = [16, 32, 48]
    entries = [bmp_entry(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, entry in zip(sizes, entries):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(entry), offset)
        offset += len(entry)
    with open(out, "wb") as f:
        f.write(data + b"".join(entries))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "packaging/corvelanter.ico")
