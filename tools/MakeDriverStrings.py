#!/usr/bin/python3
"""Builds the driver's own HII package list from its string catalogue.

Usage: MakeDriverStrings.py CATALOGUE.tsv OUTPUT.hpk

The catalogue has a header line (id, one column per language code, comment) and one line per
string id: the id in hex, the text in every language (\\t \\n \\r \\\\ escapes), a free comment.
The output is a package list with one STRINGS package per language, in column order, and the
END package. Each STRINGS package names string id 1 as its language name and holds one
STRING_UCS2 block per id; the ids that the catalogue leaves out are stepped over with SKIP1 or
SKIP2 blocks, so every language has exactly the catalogue's ids.
"""

import struct
import sys
import uuid

PACKAGE_LIST_GUID = uuid.UUID("5D9A3F4E-7C21-4E88-B0A6-19F3C7D24E61")

EFI_HII_PACKAGE_STRINGS = 0x04
EFI_HII_PACKAGE_END = 0xDF
EFI_HII_SIBT_END = 0x00
EFI_HII_SIBT_STRING_UCS2 = 0x14
EFI_HII_SIBT_SKIP2 = 0x21
EFI_HII_SIBT_SKIP1 = 0x22

LANGUAGE_NAME_ID = 1
# Package header, HdrSize, StringInfoOffset, LanguageWindow[16], LanguageName.
STRING_HEADER_FIXED = 4 + 4 + 4 + 32 + 2


class CatalogueError(Exception):
    pass


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(text):
            raise CatalogueError(f"{where}: lone backslash at the end")
        n = text[i + 1]
        mapped = {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}.get(n)
        if mapped is None:
            raise CatalogueError(f"{where}: unknown escape \\{n}")
        out.append(mapped)
        i += 2
    return "".join(out)


def read_catalogue(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines:
        raise CatalogueError(f"{path}: empty")
    header = lines[0].split("\t")
    if len(header) < 3 or header[0] != "id" or header[-1] != "comment":
        raise CatalogueError(f"{path}:1: header must be id, languages..., comment")
    languages = header[1:-1]
    if len(set(languages)) != len(languages):
        raise CatalogueError(f"{path}:1: a language appears twice")
    strings = {}
    last = 0
    for number, line in enumerate(lines[1:], start=2):
        where = f"{path}:{number}"
        cells = line.split("\t")
        if len(cells) != len(header):
            raise CatalogueError(f"{where}: {len(cells)} columns, expected {len(header)}")
        try:
            string_id = int(cells[0], 16)
        except ValueError:
            raise CatalogueError(f"{where}: bad id {cells[0]!r}") from None
        if not 1 <= string_id <= 0xFFFF:
            raise CatalogueError(f"{where}: id {cells[0]} out of range")
        if string_id <= last:
            raise CatalogueError(f"{where}: ids must rise (0x{string_id:X} after 0x{last:X})")
        last = string_id
        texts = [unescape(cell, where) for cell in cells[1:-1]]
        for text in texts:
            if "\0" in text or any(ord(c) > 0xFFFF or 0xD800 <= ord(c) <= 0xDFFF for c in text):
                raise CatalogueError(f"{where}: text outside UCS-2 or with a NUL")
        strings[string_id] = texts
    if LANGUAGE_NAME_ID not in strings:
        raise CatalogueError(f"{path}: string id {LANGUAGE_NAME_ID} (the language name) is missing")
    return languages, strings


def skip_blocks(count):
    out = bytearray()
    while count > 0:
        step = min(count, 0xFFFF)
        if step <= 0xFF:
            out += struct.pack("<BB", EFI_HII_SIBT_SKIP1, step)
        else:
            out += struct.pack("<BH", EFI_HII_SIBT_SKIP2, step)
        count -= step
    return bytes(out)


def string_package(language, column, strings):
    code = language.encode("ascii") + b"\0"
    header_size = STRING_HEADER_FIXED + len(code)
    blocks = bytearray()
    next_id = 1
    for string_id in sorted(strings):
        blocks += skip_blocks(string_id - next_id)
        blocks += bytes([EFI_HII_SIBT_STRING_UCS2])
        blocks += strings[string_id][column].encode("utf-16-le") + b"\0\0"
        next_id = string_id + 1
    blocks += bytes([EFI_HII_SIBT_END])
    length = header_size + len(blocks)
    if length >= 1 << 24:
        raise CatalogueError(f"{language}: string package too large")
    header = struct.pack("<I", length | EFI_HII_PACKAGE_STRINGS << 24)
    header += struct.pack("<II", header_size, header_size)
    header += b"\0" * 32
    header += struct.pack("<H", LANGUAGE_NAME_ID)
    return header + code + bytes(blocks)


def package_list(languages, strings):
    body = b"".join(string_package(lang, i, strings) for i, lang in enumerate(languages))
    body += struct.pack("<I", 4 | EFI_HII_PACKAGE_END << 24)
    return PACKAGE_LIST_GUID.bytes_le + struct.pack("<I", 20 + len(body)) + body


def main(argv):
    if len(argv) != 3:
        print("usage: MakeDriverStrings.py CATALOGUE.tsv OUTPUT.hpk", file=sys.stderr)
        return 2
    try:
        languages, strings = read_catalogue(argv[1])
        data = package_list(languages, strings)
    except (CatalogueError, UnicodeError) as error:
        print(f"MakeDriverStrings: {error}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
