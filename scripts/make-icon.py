#!/usr/bin/env python3
"""Draws Tarnwick's icon and writes it in the forms the build uses:
app/Application.ico (16, 32, 48 and 64 pixels; the window icon), app/tarnwick.ico (one image of
48 by 38 pixels, 32 bits per pixel; the Windows executable's icon) and app/tarnwick.png (48 by 48,
for Linux desktops). Standard library only; run it again after changing the drawing."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app")


def inside_rounded(x, y, w, h, r):
    cx = min(max(x, r), w - r)
    cy = min(max(y, r), h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(u, v, aspect):
    """Colour (r, g, b, a) at unit coordinates u, v in [0, 1) of an icon of width/height aspect."""
    w, h = aspect, 1.0
    x, y = u * w, v * h
    if not inside_rounded(x, y, w, h, 0.18):
        return (0, 0, 0, 0)
    # Background: teal, lighter at the top.
    r, g, b = 20 + 30 * (1 - v), 110 + 50 * (1 - v), 130 + 40 * (1 - v)
    # A picture card in the middle, squeezed between two arrows.
    left, right, top, bottom = w * 0.30, w * 0.70, 0.22, 0.78
    if left <= x <= right and top <= y <= bottom:
        r, g, b = 250, 248, 240
        iu = (x - left) / (right - left)
        iv = (y - top) / (bottom - top)
        if (iu - 0.72) ** 2 + (iv - 0.28) ** 2 < 0.018:  # sun
            r, g, b = 245, 190, 40
        elif iv > 0.95 - 0.9 * (0.5 - abs(iu - 0.42)) and iv > 0.45:  # mountain
            r, g, b = 60, 150, 80
    else:
        # Arrows pointing at the card from both sides.
        for tip, direction in ((left - 0.03, 1), (right + 0.03, -1)):
            dx = (tip - x) * direction
            if 0 <= dx <= 0.16 and abs(y - 0.5) <= dx * 0.9:
                r, g, b = 255, 255, 255
            elif 0.16 < dx <= 0.26 and abs(y - 0.5) <= 0.05:
                r, g, b = 255, 255, 255
    return (r, g, b, 255)


def render(width, height, supersample=4):
    aspect = width / height
    pixels = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(supersample):
                for sx in range(supersample):
                    u = (px + (sx + 0.5) / supersample) / width
                    v = (py + (sy + 0.5) / supersample) / height
                    r, g, b, a = sample(u, v, aspect)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = supersample * supersample
            alpha = acc[3] / n
            if acc[3] > 0:
                row.append(tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(alpha)),))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def dib(pixels):
    """A 32-bit icon image: BITMAPINFOHEADER, BGRA rows bottom-up, then the 1-bit AND mask."""
    height, width = len(pixels), len(pixels[0])
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + bytes(mask)


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for pixels in images:
        blob = dib(pixels)
        h, w = len(pixels), len(pixels[0])
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs.append(blob)
    return out + b"".join(blobs)


def png(pixels):
    h, w = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    with open(os.path.join(HERE, "Application.ico"), "wb") as f:
        f.write(ico([render(s, s) for s in (16, 32, 48, 64)]))
    with open(os.path.join(HERE, "tarnwick.ico"), "wb") as f:
        f.write(ico([render(48, 38)]))
    with open(os.path.join(HERE, "tarnwick.png"), "wb") as f:
        f.write(png(render(48, 48)))


if __name__ == "__main__":
    main()
