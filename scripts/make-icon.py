#!/usr/bin/env python3
"""Draws the application icon into res/icons/ZOVAZiviConvert-<size>.png.

A blue tile with a large picture frame (the source image), an orange arrow and
a smaller frame (the converted, possibly halved image). Drawn with distance
functions and 4x4 supersampling; only the standard library is needed, so the
PNG files can be made again anywhere:

    scripts/make-icon.py
"""

import math
import os
import struct
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
SAMPLES = 4


def rounded_box(px, py, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def triangle(px, py, a, b, c):
    """True when the point lies inside the triangle a, b, c."""

    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])

    d1, d2, d3 = side((px, py), a, b), side((px, py), b, c), side((px, py), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def blend(dst, src, alpha):
    return tuple(d + (s - d) * alpha for d, s in zip(dst, src))


def shade(x, y):
    """Colour (r, g, b, a in 0..1) of one sample; coordinates in 0..1."""
    colour = (0.0, 0.0, 0.0)
    alpha = 0.0
    # Tile: vertical blue gradient.
    if rounded_box(x, y, 0.03, 0.03, 0.97, 0.97, 0.18) <= 0:
        t = y
        colour = (0.10 + 0.08 * t, 0.32 + 0.12 * t, 0.62 + 0.18 * t)
        alpha = 1.0
        if rounded_box(x, y, 0.03, 0.03, 0.97, 0.97, 0.18) > -0.035:
            colour = blend(colour, (0.05, 0.16, 0.36), 0.8)
    else:
        return (0.0, 0.0, 0.0, 0.0)
    # Source picture: white frame with a landscape inside.
    if rounded_box(x, y, 0.09, 0.27, 0.51, 0.69, 0.04) <= 0:
        colour = (0.97, 0.97, 0.95)
        if rounded_box(x, y, 0.14, 0.32, 0.46, 0.64, 0.01) <= 0:
            colour = (0.55, 0.78, 0.93)
            if triangle(x, y, (0.14, 0.64), (0.27, 0.44), (0.40, 0.64)):
                colour = (0.20, 0.45, 0.28)
            if triangle(x, y, (0.28, 0.64), (0.37, 0.51), (0.46, 0.64)):
                colour = (0.28, 0.56, 0.33)
            if math.hypot(x - 0.38, y - 0.41) < 0.04:
                colour = (1.0, 0.85, 0.30)
    # Arrow from the source to the output.
    if (0.53 <= x <= 0.62 and 0.44 <= y <= 0.54) or triangle(x, y, (0.61, 0.37), (0.61, 0.61),
                                                           (0.72, 0.49)):
        colour = (0.98, 0.58, 0.12)
    # Output picture: a smaller gray frame.
    if rounded_box(x, y, 0.74, 0.38, 0.93, 0.60, 0.03) <= 0:
        colour = (0.97, 0.97, 0.95)
        if rounded_box(x, y, 0.77, 0.41, 0.90, 0.57, 0.005) <= 0:
            colour = (0.62, 0.62, 0.62)
            if triangle(x, y, (0.77, 0.57), (0.83, 0.47), (0.89, 0.57)):
                colour = (0.35, 0.35, 0.35)
    return colour + (alpha,)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = shade(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a > 0:
                rgb = [c / acc[3] for c in acc[:3]]
            else:
                rgb = [0.0, 0.0, 0.0]
            row += bytes(max(0, min(255, round(v * 255))) for v in rgb + [a])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res", "icons")
    os.makedirs(out, exist_ok=True)
    for size in SIZES:
        path = os.path.join(out, "ZOVAZiviConvert-%d.png" % size)
        with open(path, "wb") as f:
            f.write(png(size, render(size)))
        print(path)


if __name__ == "__main__":
    main()
