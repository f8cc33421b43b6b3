#!/usr/bin/python3
"""Writes an icon file of one 32-bit image from an RGBA picture.

The image is stored as a device-independent bitmap: blue, green, red and alpha for each pixel,
rows from the bottom up, followed by the 1-bit AND mask, which is left empty (all zero) so that
the alpha channel alone gives the transparency.

Usage: ico.py INPUT.png OUTPUT.ico
"""

import struct
import sys

from PIL import Image


def ico_bytes(img):
    img = img.convert("RGBA")
    w, h = img.size
    if not (1 <= w <= 256 and 1 <= h <= 256):
        raise ValueError("an icon image is 1 to 256 pixels on each side, not %dx%d" % (w, h))
    px = img.load()
    pixels = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            pixels += bytes((b, g, r, a))
    mask_row = ((w + 31) // 32) * 4  # each mask row is padded to 32 bits
    mask = bytes(mask_row * h)
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main(src, dst):
    with Image.open(src) as img:
        data = ico_bytes(img)
    with open(dst, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
