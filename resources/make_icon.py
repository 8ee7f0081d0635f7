#!/usr/bin/env python3
"""Draws icon 102 of the Windows program, a zipped parcel, at 16x16 and 32x32
and writes it as resources/ombrex.ico: PNG-compressed images of 32 bits with
their alpha, which Windows takes from Vista on and which keep the program a
few kilobytes smaller than the same images as bitmaps with masks.

The build uses the committed .ico; run this only after changing the drawing:
    python3 resources/make_icon.py
"""
import os
import struct
import zlib

SAMPLES = 4  # per pixel and axis, for smooth edges

BODY = (200, 134, 42)
BODY_EDGE = (120, 74, 18)
LID = (230, 172, 80)
BAND = (58, 58, 62)
TOOTH = (190, 190, 196)
PULL = (214, 40, 40)


def colour_at(u, v, size):
    """The colour and coverage of one sample; u, v run from 0 to 1."""
    edge = 1.2 / size
    # The zipper pull: a small red tab hanging below the lid.
    if 0.40 <= u <= 0.60 and 0.30 <= v <= 0.46:
        return PULL
    # The zipper band with its teeth, down the middle of the parcel.
    if 0.43 <= u <= 0.57 and 0.22 <= v <= 0.90:
        tooth = int((v - 0.22) * size / 1.5) % 2 == 0
        if tooth and (u < 0.47 or u > 0.53):
            return TOOTH
        return BAND
    # The lid: a lighter slab above the body, a little wider.
    if 0.08 <= u <= 0.92 and 0.14 <= v <= 0.30:
        if u < 0.08 + edge or u > 0.92 - edge or v < 0.14 + edge:
            return BODY_EDGE
        return LID
    # The body.
    if 0.14 <= u <= 0.86 and 0.30 <= v <= 0.90:
        if u < 0.14 + edge or u > 0.86 - edge or v > 0.90 - edge:
            return BODY_EDGE
        return BODY
    return None


def render(size, colour_at=colour_at):
    """Rows of (b, g, r, a) from the top row down, for a drawing colour_at(u, v, size)."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    u = (x + (sx + 0.5) / SAMPLES) / size
                    v = (y + (sy + 0.5) / SAMPLES) / size
                    c = colour_at(u, v, size)
                    if c:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        hits += 1
            if hits:
                row.append((b // hits, g // hits, r // hits, 255 * hits // (SAMPLES * SAMPLES)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def icon_image(size, colour_at=colour_at):
    """One image of the .ico: header, colour pixels and the mask, bottom row first."""
    rows = render(size, colour_at)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def png_image(size, colour_at=colour_at):
    """One image of the .ico as a PNG file: 8-bit RGBA, top row first, each
    row with the filter that leaves the fewest distinct bytes."""
    rows = render(size, colour_at)
    raw = bytearray()
    previous = bytes(4 * size)
    for row in rows:
        line = bytes(c for b, g, r, a in row for c in (r, g, b, a))
        left = bytes(4) + line[:-4]
        candidates = (
            bytes([0]) + line,
            bytes([1]) + bytes((x - y) & 0xFF for x, y in zip(line, left)),
            bytes([2]) + bytes((x - y) & 0xFF for x, y in zip(line, previous)),
        )
        raw += min(candidates, key=lambda c: len(zlib.compress(c, 9)))
        previous = line

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def ico_file(sizes, colour_at=colour_at, png=False):
    """The bytes of a .ico with one image per size of the drawing colour_at,
    as bitmaps with masks or, with png, as PNG files."""
    images = [(png_image if png else icon_image)(s, colour_at) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    out = ico_file((16, 32), png=True)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ombrex.ico")
    with open(path, "wb") as f:
        f.write(out)
    print(f"{path}: {len(out)} bytes")


if __name__ == "__main__":
    main()
