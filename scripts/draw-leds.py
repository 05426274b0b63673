#!/usr/bin/env python3
"""Draws the four status lamps (16x16 RGBA) into art/.

A lit lamp is a bright, nearly white-hot disc with a glow; an unlit one a
dark disc. They differ in brightness as much as in hue, so the state reads at
a glance also for people who cannot tell red from green.

    python3 scripts/draw-leds.py && python3 scripts/embed-images.py src/fields/led_images \\
        art/led_green_off.png art/led_green_on.png art/led_red_off.png art/led_red_on.png
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngtool import write_rgba_png  # noqa: E402

SIZE = 16
CENTRE = 7.5
RADIUS = 6.6

# (centre colour, rim colour) of the disc, per colour and state.
COLOURS = {
    ("green", True): ((200, 255, 190), (30, 200, 30)),
    ("green", False): ((55, 95, 55), (18, 45, 18)),
    ("red", True): ((255, 210, 190), (225, 30, 25)),
    ("red", False): ((105, 50, 45), (50, 15, 12)),
}
OUTLINE = (20, 20, 20)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def coverage(x, y, radius):
    """Share of pixel (x, y) inside the circle, by 4x4 supersampling."""
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            inside += math.hypot(px - CENTRE - 0.5, py - CENTRE - 0.5) <= radius
    return inside / 16


def lamp(colour, lit):
    centre, rim = COLOURS[(colour, lit)]
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            disc = coverage(x, y, RADIUS)
            ring = coverage(x, y, RADIUS + 1.0)
            # Light falls from the upper left: the brightest point sits off centre.
            d = math.hypot(x - CENTRE + 1.5, y - CENTRE + 1.5) / (RADIUS + 1.5)
            rgb = mix(centre, rim, min(1.0, d))
            if disc > 0:
                # Blend the rim of the disc into the outline.
                rgb = mix(OUTLINE, rgb, disc)
                alpha = round(255 * ring)
            elif lit:
                # A faint glow of the rim colour around a lit lamp.
                glow = max(0.0, 1.0 - (math.hypot(x - CENTRE, y - CENTRE) - RADIUS) / 1.6)
                rgb = OUTLINE if ring > 0 else rim
                alpha = round(255 * max(ring, 0.35 * glow))
            else:
                rgb = OUTLINE
                alpha = round(255 * ring)
            row.append((*rgb, alpha))
        rows.append(row)
    return rows


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "art")
    os.makedirs(root, exist_ok=True)
    for colour in ("green", "red"):
        for lit in (False, True):
            name = f"led_{colour}_{'on' if lit else 'off'}.png"
            write_rgba_png(os.path.join(root, name), SIZE, SIZE, lamp(colour, lit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
