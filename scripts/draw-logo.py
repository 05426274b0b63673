#!/usr/bin/env python3
"""Draws the panel's logo (100x32) and window icon (33x32) into art/.

The mark is a laser diode: the diode's triangle and bar with a red beam
leaving it. The logo adds the name in a blocky 5x7 letter face, drawn at
twice its size.

    python3 scripts/draw-logo.py && python3 scripts/embed-images.py src/app/logo \\
        art/kalvix_logo.png art/logo_icon.png
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngtool import write_rgba_png  # noqa: E402

CLEAR = (0, 0, 0, 0)
INK = (40, 48, 60, 255)
BEAM = (225, 30, 25, 255)
GLOW = (255, 140, 120, 255)

# 5x7 letters, one row per text, '#' inked.
LETTERS = {
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
}


def canvas(width, height):
    return [[CLEAR] * width for _ in range(height)]


def put(pixels, x, y, colour):
    if 0 <= y < len(pixels) and 0 <= x < len(pixels[0]):
        pixels[y][x] = colour


def diode(pixels, left, top, size, colour):
    """A diode symbol pointing right: a filled triangle, then a bar."""
    half = size // 2
    for column in range(size - 3):
        reach = half - (column * half) // (size - 3)
        for row in range(top + half - reach, top + half + reach + 1):
            put(pixels, left + column, row, colour)
    for row in range(top, top + size + 1):
        for column in (size - 3, size - 2):
            put(pixels, left + column, row, colour)


def beam(pixels, left, right, y):
    for x in range(left, right):
        put(pixels, x, y - 1, GLOW)
        put(pixels, x, y, BEAM)
        put(pixels, x, y + 1, BEAM)
        put(pixels, x, y + 2, GLOW)


def text(pixels, left, top, word, scale, colour):
    x = left
    for letter in word:
        for row, line in enumerate(LETTERS[letter]):
            for column, mark in enumerate(line):
                if mark == "#":
                    for dy in range(scale):
                        for dx in range(scale):
                            put(pixels, x + column * scale + dx, top + row * scale + dy, colour)
        x += 6 * scale


def logo():
    pixels = canvas(100, 32)
    diode(pixels, 1, 4, 16, INK)
    beam(pixels, 16, 27, 11)
    text(pixels, 29, 5, "KALVIX", 2, INK)
    beam(pixels, 29, 99, 26)
    return pixels


def icon():
    pixels = canvas(33, 32)
    # A dark rounded tile, so the mark shows on light and dark panels alike.
    for y in range(32):
        for x in range(33):
            corner = min(x, 32 - x) + min(y, 31 - y)
            if corner >= 3:
                pixels[y][x] = INK
    diode(pixels, 4, 6, 16, (235, 235, 235, 255))
    beam(pixels, 19, 31, 13)
    beam(pixels, 4, 29, 26)
    return pixels


def main():
    art = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "art")
    os.makedirs(art, exist_ok=True)
    for name, pixels in (("kalvix_logo", logo()), ("logo_icon", icon())):
        write_rgba_png(os.path.join(art, name + ".png"), len(pixels[0]), len(pixels), pixels)


if __name__ == "__main__":
    main()
