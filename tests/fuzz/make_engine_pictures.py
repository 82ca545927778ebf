"""Makes the PNG pictures that the formula engine's tests and fuzz target start from (run once; the
pictures are committed), with the standard library only, so that every colour type and bit depth is
written exactly as asked:

    /usr/bin/python3 tests/fuzz/make_engine_pictures.py

- tests/recognizer/testdata/png-*.png: cm-fraction.png again as grey with alpha, palette, 16-bit grey
  and 16-bit colour, which the engine must read as it reads the 8-bit grey original;
- tests/fuzz/engine/seeds/: hostile pictures for the fuzz target to start from (one pixel wide or
  high, all ink, one pixel of ink in a corner, every colour type, tiny files declaring huge pictures);
- tests/fuzz/engine/large/: a picture at the service's pixel bound in a small file, too slow to fuzz
  from under the sanitizers, replayed by the project's build only.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "recognizer", "testdata")
SEEDS = os.path.join(HERE, "engine", "seeds")
LARGE = os.path.join(HERE, "engine", "large")

GREY, RGB, PALETTE, GREY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GREY: 1, RGB: 3, PALETTE: 1, GREY_ALPHA: 2, RGBA: 4}
# The service refuses pictures of more pixels than this (Recognizer::maxPixels).
MAX_PIXELS = 16_000_000


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, colour, depth, rows, palette=None, level=9):
    """rows: one sequence of samples per row (palette indices, or channel values of the depth)."""
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        if depth == 16:
            raw += struct.pack(">%dH" % len(row), *row)
        elif depth == 8:
            raw += bytes(row)
        else:  # 1, 2 or 4 bits a sample, packed from the high bit
            bits = "".join(format(v, "0%db" % depth) for v in row)
            bits += "0" * (-len(bits) % 8)
            raw += int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    return out + chunk(b"IDAT", zlib.compress(bytes(raw), level)) + chunk(b"IEND", b"")


def read_grey(path):
    """The samples of an 8-bit grey, non-interlaced PNG, row by row."""
    data = open(path, "rb").read()
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, GREY, 0), path
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    rows, previous = [], [0] * width
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        kind, row = line[0], list(line[1:])
        for x in range(width):
            left = row[x - 1] if x else 0
            up, corner = previous[x], previous[x - 1] if x else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(row)
        previous = row
    return width, height, rows


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def png_kinds():
    width, height, rows = read_grey(os.path.join(FIXTURES, "cm-fraction.png"))
    # Black ink whose coverage is the alpha, on nothing: laid over white it is the original.
    write(FIXTURES, "png-grey-alpha.png",
          png(width, height, GREY_ALPHA, 8, [[v for g in row for v in (0, 255 - g)] for row in rows]))
    levels = sorted({g for row in rows for g in row})
    index = {g: i for i, g in enumerate(levels)}
    write(FIXTURES, "png-palette.png",
          png(width, height, PALETTE, 8, [[index[g] for g in row] for row in rows], [(g, g, g) for g in levels]))
    write(FIXTURES, "png-grey16.png", png(width, height, GREY, 16, [[g * 257 for g in row] for row in rows]))
    # Dark blue ink on pale yellow paper, 16 bits a channel.
    ink, paper = (20, 30, 110), (250, 245, 200)
    colour = [[(p * g + i * (255 - g)) // 255 * 257 for g in row for i, p in zip(ink, paper)] for row in rows]
    write(FIXTURES, "png-rgb16.png", png(width, height, RGB, 16, colour))


def hostile_seeds():
    os.makedirs(SEEDS, exist_ok=True)
    os.makedirs(LARGE, exist_ok=True)
    white, black = 255, 0

    def grey(width, height, ink_at=lambda x, y: False):
        return png(width, height, GREY, 8, [[black if ink_at(x, y) else white for x in range(width)]
                                            for y in range(height)])

    write(SEEDS, "one-pixel.png", grey(1, 1))
    write(SEEDS, "one-pixel-ink.png", grey(1, 1, lambda x, y: True))
    write(SEEDS, "column-1x300.png", grey(1, 300, lambda x, y: 100 <= y < 200))
    write(SEEDS, "row-300x1.png", grey(300, 1, lambda x, y: 100 <= x < 200))
    write(SEEDS, "column-3x300-bar.png", grey(3, 300, lambda x, y: x == 1))
    write(SEEDS, "all-ink.png", grey(60, 40, lambda x, y: True))
    write(SEEDS, "all-ink-tall.png", grey(4, 900, lambda x, y: True))
    corners = {"top-left": (0, 0), "top-right": (39, 0), "bottom-left": (0, 29), "bottom-right": (39, 29)}
    for name, (cx, cy) in corners.items():
        write(SEEDS, "corner-%s.png" % name, grey(40, 30, lambda x, y, cx=cx, cy=cy: (x, y) == (cx, cy)))
        # Three pixels: the least that counts as a component.
        write(SEEDS, "corner-%s-3px.png" % name,
              grey(40, 30, lambda x, y, cx=cx, cy=cy: abs(x - cx) + abs(y - cy) <= 1))
    # A bar along each edge: a fraction bar or a root with nothing beside it.
    write(SEEDS, "edge-bars.png", grey(80, 40, lambda x, y: y in (0, 39) or x in (0, 79)))
    # Stripes: hundreds of thin components.
    write(SEEDS, "stripes.png", grey(200, 40, lambda x, y: x % 2 == 0 and 5 <= y < 35))
    write(SEEDS, "checkerboard.png", grey(64, 64, lambda x, y: (x + y) % 2 == 0))

    # Colour types and depths the engine must convert before reading.
    ring = lambda x, y: 12 <= (x - 20) ** 2 / 4 + (y - 15) ** 2 / 1.5 <= 40
    write(SEEDS, "grey-alpha.png",
          png(40, 30, GREY_ALPHA, 8, [[v for x in range(40) for v in (0, 255 if ring(x, y) else 0)]
                                      for y in range(30)]))
    write(SEEDS, "grey-alpha16.png",
          png(40, 30, GREY_ALPHA, 16, [[v for x in range(40) for v in (0, 65535 if ring(x, y) else 0)]
                                       for y in range(30)]))
    write(SEEDS, "palette.png",
          png(40, 30, PALETTE, 8, [[1 if ring(x, y) else 0 for x in range(40)] for y in range(30)],
              [(255, 255, 255), (0, 0, 0)]))
    write(SEEDS, "palette-2bit.png",
          png(40, 30, PALETTE, 2, [[(x // 10) % 4 if ring(x, y) else 0 for x in range(40)] for y in range(30)],
              [(255, 255, 255), (0, 0, 0), (200, 0, 0), (0, 0, 200)]))
    write(SEEDS, "grey16.png", png(40, 30, GREY, 16, [[0 if ring(x, y) else 65535 for x in range(40)]
                                                      for y in range(30)]))
    write(SEEDS, "rgba16.png",
          png(40, 30, RGBA, 16, [[v for x in range(40) for v in ((0, 0, 0, 65535) if ring(x, y) else (0,) * 4)]
                                 for y in range(30)]))
    write(SEEDS, "grey1.png", png(40, 30, GREY, 1, [[0 if ring(x, y) else 1 for x in range(40)]
                                                    for y in range(30)]))
    write(SEEDS, "rgb.png", png(40, 30, RGB, 8, [[v for x in range(40) for v in ((90, 0, 0) if ring(x, y)
                                                                                   else (255, 255, 240))]
                                                 for y in range(30)]))

    # Huge pictures in small files: one pixel past the bound (refused from the header), at the bound
    # with a mark in a corner, a header with no pixels, and one row of the bound's width cut short.
    def mostly_white(width, height, mark=False):
        raw = bytearray()
        for y in range(height):
            raw.append(0)
            line = bytearray(b"\xff" * width)
            if mark and 10 <= y < 40:
                line[10:40] = b"\x00" * 30
            raw += line
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, GREY, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))

    write(SEEDS, "huge-past-bound.png", mostly_white(MAX_PIXELS + 1, 1)[:60])
    write(LARGE, "huge-at-bound.png", mostly_white(4000, MAX_PIXELS // 4000, mark=True))
    header = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 0x7FFFFFFF, 1, 8, GREY, 0, 0, 0))
    write(SEEDS, "huge-header-only.png", header)
    write(SEEDS, "huge-row-cut-short.png", mostly_white(MAX_PIXELS, 1)[:4000])


def main():
    png_kinds()
    hostile_seeds()


if __name__ == "__main__":
    main()
