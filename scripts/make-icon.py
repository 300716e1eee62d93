#!/usr/bin/env python3
"""Draws Tarnwick's icon and writes it in the forms the build uses:
app/Application.ico (16, 32, 48 and 64 pixels; the window icon), app/tarnwick.ico (one image of
48 by 38 pixels, 32 bits per pixel; the Windows executable's icon) and app/tarnwick.svg, the same
drawing as a scalable picture, from which the build renders the icon theme's sizes for Linux
desktops. Standard library only; run it again after changing the
drawing."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app")


# The drawing, in units of the icon's height: the corner radius, the picture card between the two
# arrows (left, right, top, bottom), the sun and the mountain in units of the card, the arrows' tips.
CORNER = 0.18
CARD = (0.30, 0.70, 0.22, 0.78)
SUN = (0.72, 0.28, 0.018)  # centre and squared radius
ARROW_GAP, ARROW_HEAD, ARROW_LENGTH, ARROW_SLOPE, SHAFT = 0.03, 0.16, 0.26, 0.9, 0.05
TEAL_TOP, TEAL_BOTTOM = (50, 160, 170), (20, 110, 130)
CARD_COLOUR, SUN_COLOUR, MOUNTAIN_COLOUR = (250, 248, 240), (245, 190, 40), (60, 150, 80)


def inside_rounded(x, y, w, h, r):
    cx = min(max(x, r), w - r)
    cy = min(max(y, r), h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(u, v, aspect):
    """Colour (r, g, b, a) at unit coordinates u, v in [0, 1) of an icon of width/height aspect."""
    w, h = aspect, 1.0
    x, y = u * w, v * h
    if not inside_rounded(x, y, w, h, CORNER):
        return (0, 0, 0, 0)
    # Background: teal, lighter at the top.
    r, g, b = (bottom + (top - bottom) * (1 - v) for top, bottom in zip(TEAL_TOP, TEAL_BOTTOM))
    # A picture card in the middle, squeezed between two arrows.
    left, right, top, bottom = w * CARD[0], w * CARD[1], CARD[2], CARD[3]
    if left <= x <= right and top <= y <= bottom:
        r, g, b = CARD_COLOUR
        iu = (x - left) / (right - left)
        iv = (y - top) / (bottom - top)
        if (iu - SUN[0]) ** 2 + (iv - SUN[1]) ** 2 < SUN[2]:
            r, g, b = SUN_COLOUR
        elif iv > 0.95 - 0.9 * (0.5 - abs(iu - 0.42)) and iv > 0.45:  # mountain
            r, g, b = MOUNTAIN_COLOUR
    else:
        # Arrows pointing at the card from both sides.
        for tip, direction in ((left - ARROW_GAP, 1), (right + ARROW_GAP, -1)):
            dx = (tip - x) * direction
            if 0 <= dx <= ARROW_HEAD and abs(y - 0.5) <= dx * ARROW_SLOPE:
                r, g, b = 255, 255, 255
            elif ARROW_HEAD < dx <= ARROW_LENGTH and abs(y - 0.5) <= SHAFT:
                r, g, b = 255, 255, 255
    return (r, g, b, 255)


def svg(size=256):
    """The square icon as SVG, shape for shape the drawing of sample()."""
    def n(value):
        return ("%.2f" % (value * size)).rstrip("0").rstrip(".")

    def colour(rgb):
        return "#%02x%02x%02x" % rgb

    left, right, top, bottom = CARD
    width, height = right - left, bottom - top

    def in_card(iu, iv):
        return n(left + iu * width) + "," + n(top + iv * height)

    # The mountain's ridge, y = 0.95 - 0.9 * (0.5 - |u - 0.42|), cut by the card's edges.
    foot = 0.42 + 0.5 + 0.05 / 0.9
    mountain = " ".join(in_card(u, v) for u, v in (
        (0, 0.95 - 0.9 * 0.08), (0.42, 0.5), (foot, 1), (0, 1)))
    arrows = []
    for tip, direction in ((left - ARROW_GAP, 1), (right + ARROW_GAP, -1)):
        head, end = tip - direction * ARROW_HEAD, tip - direction * ARROW_LENGTH
        spread = ARROW_HEAD * ARROW_SLOPE
        points = [(tip, 0.5), (head, 0.5 - spread), (head, 0.5 - SHAFT), (end, 0.5 - SHAFT),
                  (end, 0.5 + SHAFT), (head, 0.5 + SHAFT), (head, 0.5 + spread)]
        arrows.append('  <polygon fill="#ffffff" points="%s"/>\n'
                      % " ".join(n(x) + "," + n(y) for x, y in points))
    radius = SUN[2] ** 0.5
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
        % (size, size, size, size)
        + '  <title>Tarnwick</title>\n'
        + '  <defs>\n'
        + '    <linearGradient id="teal" x1="0" y1="0" x2="0" y2="1">\n'
        + '      <stop offset="0" stop-color="%s"/>\n' % colour(TEAL_TOP)
        + '      <stop offset="1" stop-color="%s"/>\n' % colour(TEAL_BOTTOM)
        + '    </linearGradient>\n'
        + '  </defs>\n'
        + '  <rect width="%d" height="%d" rx="%s" fill="url(#teal)"/>\n' % (size, size, n(CORNER))
        + '  <rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>\n'
        % (n(left), n(top), n(width), n(height), colour(CARD_COLOUR))
        + '  <polygon fill="%s" points="%s"/>\n' % (colour(MOUNTAIN_COLOUR), mountain)
        + '  <ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s"/>\n'
        % (n(left + SUN[0] * width), n(top + SUN[1] * height), n(radius * width), n(radius * height),
           colour(SUN_COLOUR))
        + "".join(arrows)
        + '</svg>\n')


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


def main():
    with open(os.path.join(HERE, "Application.ico"), "wb") as f:
        f.write(ico([render(s, s) for s in (16, 32, 48, 64)]))
    with open(os.path.join(HERE, "tarnwick.ico"), "wb") as f:
        f.write(ico([render(48, 38)]))
    with open(os.path.join(HERE, "tarnwick.svg"), "w") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
