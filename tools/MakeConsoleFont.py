#!/usr/bin/python3
"""Builds the platform's console font from a unifont .hex file.

Usage: MakeConsoleFont.py UNIFONT_HEX OUTPUT

Unifont glyphs are 8x16 (narrow) or 16x16 (wide); the console cell is 19 rows high, so every glyph
gets one row above and two below. Box-drawing and block characters repeat their edge rows instead,
so that lines and blocks still join from one cell to the next. Control characters have no glyph.

Output (little-endian): "FWCFONT1", u32 glyph count, u32 rows (19); per glyph, in code order,
u16 code, u8 width, u8 0; then the bitmaps in the same order, rows top down, width / 8 bytes per
row, the most significant bit leftmost.
"""

import os
import struct
import sys

ROWS = 19
PAD_TOP = 1
PAD_BOTTOM = ROWS - 16 - PAD_TOP


def joins_edges(code):
    # Box drawing and block elements.
    return 0x2500 <= code <= 0x259F


def is_control(code):
    return code < 0x20 or 0x7F <= code <= 0x9F


def pad(code, rows, row_bytes):
    if joins_edges(code):
        top = [rows[0]] * PAD_TOP
        bottom = [rows[-1]] * PAD_BOTTOM
    else:
        blank = bytes(row_bytes)
        top = [blank] * PAD_TOP
        bottom = [blank] * PAD_BOTTOM
    return b"".join(top + rows + bottom)


def read_hex(path):
    glyphs = {}
    with open(path, encoding="ascii") as source:
        for number, line in enumerate(source, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            code_text, _, bits_text = line.partition(":")
            code = int(code_text, 16)
            if code > 0xFFFF or is_control(code):
                continue
            if len(bits_text) == 32:
                width = 8
            elif len(bits_text) == 64:
                width = 16
            else:
                raise SystemExit(f"{path}:{number}: glyph of {len(bits_text)} hex digits")
            data = bytes.fromhex(bits_text)
            row_bytes = width // 8
            rows = [data[i * row_bytes:(i + 1) * row_bytes] for i in range(16)]
            glyphs[code] = (width, pad(code, rows, row_bytes))
    return glyphs


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    glyphs = read_hex(argv[1])
    codes = sorted(glyphs)
    out = bytearray(b"FWCFONT1")
    out += struct.pack("<II", len(codes), ROWS)
    for code in codes:
        out += struct.pack("<HBB", code, glyphs[code][0], 0)
    for code in codes:
        out += glyphs[code][1]
    temporary = argv[2] + ".tmp"
    with open(temporary, "wb") as target:
        target.write(out)
    os.replace(temporary, argv[2])


if __name__ == "__main__":
    main(sys.argv)
