#!/usr/bin/env python3
"""Writes a WildCat *.BBS listing of a given number of entries, the same bytes
for the same arguments (fixed seed), for the benchmark and the fault matrix.

Shape: a path line every 200 to 400 entries, names in 12 columns with a blank
in column 13, descriptions of 20 to 200 bytes, about one line in twenty with
code page 437 bytes (0x80 to 0xFF), about one in ten a continuation line of 13
blanks and more description, CR LF line ends, no Ctrl-Z.

Usage: gen_listing.py ENTRIES OUTPUT [--seed N]
"""

import argparse
import random

WORDS = (
    "game shareware utility archive update patch demo driver source text "
    "graphics sound viewer editor compiler library adventure arcade puzzle "
    "board modem terminal door fossil offline reader mail echo network "
    "version release fixed bugs new features registered copy BBS sysop "
    "upload download protocol zmodem ymodem xmodem kermit batch menu "
    "colour ANSI ASCII printer font disk cache memory manager virus scan"
).split()
EXTENSIONS = ("ZIP", "ARJ", "LZH", "ARC", "EXE", "TXT", "DOC", "GIF", "PAK", "ZOO")
NAME_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"
# Bytes of code page 437 beyond ASCII: accented letters, box drawing, symbols.
HIGH_BYTES = bytes(range(0x80, 0x100))


def name_field(rng):
    stem = "".join(rng.choices(NAME_LETTERS, k=rng.randint(1, 8)))
    name = f"{stem}.{rng.choice(EXTENSIONS)}"
    return name.ljust(13).encode("ascii")  # 12 columns and the blank in column 13


def description(rng, length):
    words = []
    size = -1
    while size < length:
        word = rng.choice(WORDS)
        words.append(word)
        size += len(word) + 1
    text = " ".join(words)[:length].rstrip(" ").ljust(length, ".").encode("ascii")
    if rng.random() < 0.05:
        text = bytearray(text)
        for _ in range(rng.randint(1, 4)):
            text[rng.randrange(len(text))] = rng.choice(HIGH_BYTES)
        text = bytes(text)
    return text


def path_line(rng, area):
    drive = rng.choice("CDEF")
    ending = "\\" if rng.random() < 0.3 else ""
    return f"@{drive}:\\BBS\\FILES\\AREA{area:04d}{ending}".encode("ascii")


def generate(entries, seed):
    """Yields the listing's lines without their line ends."""
    rng = random.Random(seed)
    area = 0
    until_path = 0
    written = 0
    while written < entries:
        if until_path == 0:
            area += 1
            until_path = rng.randint(200, 400)
            yield path_line(rng, area)
        if written > 0 and rng.random() < 0.1:
            yield b" " * 13 + description(rng, rng.randint(20, 120))
        else:
            yield name_field(rng) + description(rng, rng.randint(20, 200))
        written += 1
        until_path -= 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("entries", type=int)
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1989)
    args = parser.parse_args()
    with open(args.output, "wb") as out:
        chunk = []
        for line in generate(args.entries, args.seed):
            chunk.append(line)
            if len(chunk) == 4096:
                out.write(b"\r\n".join(chunk) + b"\r\n")
                chunk = []
        if chunk:
            out.write(b"\r\n".join(chunk) + b"\r\n")


if __name__ == "__main__":
    main()
