#!/usr/bin/env python3
"""Draws Setup's application icon and writes it as setup/Setup.ico.

A rounded teal square with a white arrow pointing down into a tray, at 16 and 32
pixels, 32 bits per pixel with an AND mask. The build uses the committed file; run
this again only to change the picture.
"""
import struct
import sys
from pathlib import Path

TEAL = (0x1F, 0x7A, 0x8C)
DARK = (0x14, 0x55, 0x62)
WHITE = (0xFF, 0xFF, 0xFF)


def colour_at(x, y):
    """Colour and coverage of the point (x, y) in the unit square, or None."""
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    inside_margin = 0.06 < x < 0.94 and 0.06 < y < 0.94
    shaft = 0.42 < x < 0.58 and 0.16 < y < 0.52
    head = 0.50 <= y < 0.70 and abs(x - 0.5) < (0.70 - y) * 1.2
    tray = (0.76 < y < 0.84 and 0.22 < x < 0.78) or (0.62 < y < 0.84 and (0.22 < x < 0.30 or 0.70 < x < 0.78))
    if shaft or head or tray:
        return WHITE
    return TEAL if inside_margin else DARK


def image(size):
    samples = 4  # per axis, for smooth edges
    rows = []
    mask_rows = []
    for py in range(size - 1, -1, -1):  # bottom-up, as bitmaps are stored
        row = bytearray()
        mask_bits = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            alpha = round(255 * hits / samples ** 2)
            rgb = [round(a / hits) if hits else 0 for a in acc]
            row += bytes((rgb[2], rgb[1], rgb[0], alpha))
            mask_bits.append(1 if alpha == 0 else 0)
        rows.append(bytes(row))
        mask = bytearray((size + 31) // 32 * 4)
        for i, bit in enumerate(mask_bits):
            if bit:
                mask[i // 8] |= 0x80 >> (i % 8)
        mask_rows.append(bytes(mask))
    pixels = b"".join(rows)
    masks = b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(masks), 0, 0, 0, 0)
    return header + pixels + masks


def main():
    sizes = (16, 32)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "setup" / "Setup.ico"
    target.write_bytes(out)


if __name__ == "__main__":
    main()
