#!/usr/bin/env python3
"""Draws the demo's icon, a blue disc on white, as a 32-bit ICO: make_icon.py OUT."""
import struct
import sys

SIZE = 48


def pixel(x, y):
    dx, dy = x - SIZE / 2 + 0.5, y - SIZE / 2 + 0.5
    if dx * dx + dy * dy <= (SIZE / 2 - 2) ** 2:
        return bytes((200, 120, 40, 255))  # BGRA
    return bytes((255, 255, 255, 255))


def main():
    rows = [b"".join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE)]
    pixels = b"".join(reversed(rows))  # bitmaps store the bottom row first
    mask = bytes(((SIZE + 31) // 32) * 4 * SIZE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(sys.argv[1], "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + image)


if __name__ == "__main__":
    main()
