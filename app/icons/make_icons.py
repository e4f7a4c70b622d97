#!/usr/bin/env python3
"""Draws the program's icon: termaveg.svg and the PNG sizes beside it.

The icon is a few flat shapes (a navy rounded square, an open book, a red
bookmark), described once below and written both as SVG and as PNG images
rendered here with 4 x 4 samples per pixel, so that the PNG files need no
SVG renderer.  Python 3, standard library only.  Run it after changing a
shape and commit what it writes:

    python3 app/icons/make_icons.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = [16, 22, 24, 32, 48, 64, 128, 256]

# Shapes in a 256 x 256 box, painted in order.  ("rrect", x0, y0, x1, y1, radius, colour)
# or ("poly", [(x, y), ...] convex and clockwise on screen, colour); min_size: not drawn below it.
SHAPES = [
    (("rrect", 10, 10, 246, 246, 46), "#1f3f8f", 0),
    (("poly", [(34, 78), (123, 94), (123, 206), (34, 190)]), "#ffffff", 0),
    (("poly", [(133, 94), (222, 78), (222, 190), (133, 206)]), "#e8eef9", 0),
    (("poly", [(52, 106), (108, 116), (108, 124), (52, 114)]), "#9fb1d6", 32),
    (("poly", [(52, 130), (108, 140), (108, 148), (52, 138)]), "#9fb1d6", 32),
    (("poly", [(52, 154), (108, 164), (108, 172), (52, 162)]), "#9fb1d6", 32),
    (("poly", [(148, 116), (204, 106), (204, 114), (148, 124)]), "#9fb1d6", 32),
    (("poly", [(148, 140), (204, 130), (204, 138), (148, 148)]), "#9fb1d6", 32),
    (("poly", [(158, 72), (180, 68), (180, 150), (169, 138), (158, 152)]), "#d32f2f", 0),
]


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def inside(shape, x, y):
    if shape[0] == "rrect":
        _, x0, y0, x1, y1, r = shape
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    points = shape[1]
    for i, (ax, ay) in enumerate(points):
        bx, by = points[(i + 1) % len(points)]
        if (bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0:
            return False
    return True


def bounds(shape):
    if shape[0] == "rrect":
        return shape[1], shape[2], shape[3], shape[4]
    xs = [p[0] for p in shape[1]]
    ys = [p[1] for p in shape[1]]
    return min(xs), min(ys), max(xs), max(ys)


def render(size):
    samples = 4
    scale = 256.0 / size
    pixels = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]
    for shape, colour, min_size in SHAPES:
        if size < min_size:
            continue
        r, g, b = rgb(colour)
        x0, y0, x1, y1 = bounds(shape)
        for py in range(max(0, int(y0 / scale) - 1), min(size, int(y1 / scale) + 2)):
            for px in range(max(0, int(x0 / scale) - 1), min(size, int(x1 / scale) + 2)):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if inside(shape, (px + (sx + 0.5) / samples) * scale, (py + (sy + 0.5) / samples) * scale):
                            hits += 1
                if not hits:
                    continue
                a = hits / (samples * samples)
                pr, pg, pb, pa = pixels[py][px]
                out = a + pa * (1 - a)
                mix = lambda c, p: (c * a + p * pa * (1 - a)) / out
                pixels[py][px] = (mix(r, pr), mix(g, pg), mix(b, pb), out)
    return pixels


def write_png(path, pixels):
    size = len(pixels)
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((round(r), round(g), round(b), round(a * 255)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def write_svg(path):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
             '  <title>Termaveg</title>']
    for shape, colour, _ in SHAPES:
        if shape[0] == "rrect":
            _, x0, y0, x1, y1, r = shape
            lines.append(f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="{r}" fill="{colour}"/>')
        else:
            points = " ".join(f"{x},{y}" for x, y in shape[1])
            lines.append(f'  <polygon points="{points}" fill="{colour}"/>')
    lines.append("</svg>")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    write_svg(os.path.join(HERE, "termaveg.svg"))
    for size in SIZES:
        write_png(os.path.join(HERE, f"termaveg-{size}.png"), render(size))


if __name__ == "__main__":
    main()
