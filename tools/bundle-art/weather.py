#!/usr/bin/env python3
"""Writes the weather drawings into the bundle:

- "<number>.svg" (50 x 50 points), one per weather symbol number of the forecast service
  (1-15, 20-34, 40-50): sun, clouds, rain, sleet, snow, thunder and fog put together;
- "beaufort<force>.svg" (48 x 48 points), forces 0-12: a wind arrow whose shaft points
  left from the station, one long feather for two forces and a short one for one (calm: two
  rings). The page turns it so that the shaft points where the wind comes from.

    tools/bundle-art/weather.py [bundle folder]     (app/bundle by default)
"""
import math
import os
import sys

SUN, SUN_EDGE = "#f7b500", "#d98a00"
CLOUD, CLOUD_EDGE = "#ffffff", "#6b7b8c"
DARK_CLOUD, DARK_EDGE = "#9aa7b4", "#4a5866"
RAIN, SNOW_EDGE, BOLT, BOLT_EDGE, FOG = "#1f78c8", "#3d6f9e", "#ffd21f", "#8a6a00", "#8795a3"
INK, HALO = "#1b3a5c", "#ffffff"

# number: (sun, cloud, precipitation, amount, thunder, fog)
#   cloud: None, "light" (a small cloud), "full" or "dark"
#   precipitation: None, "rain", "sleet" or "snow"; amount: 1 drizzle/light .. 3 heavy
SYMBOLS = {
    1: (True, None, None, 0, False, False),
    2: (True, "light", None, 0, False, False),
    3: (True, "full", None, 0, False, False),
    4: (False, "full", None, 0, False, False),
    5: (True, "full", "rain", 2, False, False),
    6: (True, "full", "rain", 2, True, False),
    7: (True, "full", "sleet", 2, False, False),
    8: (True, "full", "snow", 2, False, False),
    9: (False, "dark", "rain", 2, False, False),
    10: (False, "dark", "rain", 3, False, False),
    11: (False, "dark", "rain", 3, True, False),
    12: (False, "dark", "sleet", 2, False, False),
    13: (False, "dark", "snow", 2, False, False),
    14: (False, "dark", "snow", 2, True, False),
    15: (False, None, None, 0, False, True),
    20: (True, "full", "sleet", 2, True, False),
    21: (True, "full", "snow", 2, True, False),
    22: (False, "dark", "rain", 2, True, False),
    23: (False, "dark", "sleet", 2, True, False),
    24: (True, "full", "rain", 1, True, False),
    25: (True, "full", "rain", 3, True, False),
    26: (True, "full", "sleet", 1, True, False),
    27: (True, "full", "sleet", 3, True, False),
    28: (True, "full", "snow", 1, True, False),
    29: (True, "full", "snow", 3, True, False),
    30: (False, "dark", "rain", 1, True, False),
    31: (False, "dark", "sleet", 1, True, False),
    32: (False, "dark", "sleet", 3, True, False),
    33: (False, "dark", "snow", 1, True, False),
    34: (False, "dark", "snow", 3, True, False),
    40: (True, "full", "rain", 1, False, False),
    41: (True, "full", "rain", 3, False, False),
    42: (True, "full", "sleet", 1, False, False),
    43: (True, "full", "sleet", 3, False, False),
    44: (True, "full", "snow", 1, False, False),
    45: (True, "full", "snow", 3, False, False),
    46: (False, "dark", "rain", 1, False, False),
    47: (False, "dark", "sleet", 1, False, False),
    48: (False, "dark", "sleet", 3, False, False),
    49: (False, "dark", "snow", 1, False, False),
    50: (False, "dark", "snow", 3, False, False),
}


def sun(cx, cy, r):
    rays = []
    for i in range(8):
        a = i * math.pi / 4
        x1, y1 = cx + (r + 2.5) * math.cos(a), cy + (r + 2.5) * math.sin(a)
        x2, y2 = cx + (r + 6) * math.cos(a), cy + (r + 6) * math.sin(a)
        rays.append(f"M{x1:.1f},{y1:.1f} L{x2:.1f},{y2:.1f}")
    return [f'<path d="{" ".join(rays)}" stroke="{SUN_EDGE}" stroke-width="2.4" stroke-linecap="round"/>',
            f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{SUN}" stroke="{SUN_EDGE}" stroke-width="1.4"/>']


def cloud(x, y, scale, fill, edge):
    # A 30 x 16 cloud with its top-left corner at (x, y).
    d = ("M6,16 C1.5,16 0,12.5 1.5,10 C2.5,8 4.5,7.5 6,8 C6.5,3.5 10.5,0.5 15,1 "
         "C19,1.5 21.5,4.5 22,7.5 C25.5,6.5 29.5,9 29.5,12 C29.5,14.5 27.5,16 25,16 Z")
    return [f'<path transform="translate({x},{y}) scale({scale})" d="{d}" fill="{fill}" stroke="{edge}" '
            f'stroke-width="{1.6 / scale:.2f}" stroke-linejoin="round"/>']


def drop(x, y):
    return (f'<path d="M{x},{y} c-1.8,3 -2.6,4.2 -2.6,5.4 a2.6,2.6 0 0 0 5.2,0 c0,-1.2 -0.8,-2.4 -2.6,-5.4 Z" '
            f'fill="{RAIN}"/>')


def flake(x, y):
    arms = " ".join(f"M{x - 3 * math.cos(a):.1f},{y + 3.4 - 3 * math.sin(a):.1f} "
                    f"L{x + 3 * math.cos(a):.1f},{y + 3.4 + 3 * math.sin(a):.1f}"
                    for a in (0, math.pi / 3, 2 * math.pi / 3))
    return f'<path d="{arms}" stroke="{SNOW_EDGE}" stroke-width="1.6" stroke-linecap="round"/>'


def precipitation(kind, amount, thunder):
    columns = {1: [20, 30], 2: [15, 24, 33], 3: [12, 19, 26, 33, 40]}[amount]
    if thunder:  # room for the bolt in the middle
        columns = [c for c in columns if abs(c - 26) > 3] or [16]
    out = []
    for i, x in enumerate(columns):
        y = 37 + (i % 2) * 3
        if kind == "rain" or (kind == "sleet" and i % 2 == 0):
            out.append(drop(x, y))
        else:
            out.append(flake(x, y))
    return out


def bolt():
    return [f'<path d="M27,32 L22,41 L26.5,41 L23.5,49 L32,38 L27.5,38 L30.5,32 Z" fill="{BOLT}" '
            f'stroke="{BOLT_EDGE}" stroke-width="1" stroke-linejoin="round"/>']


def fog():
    lines = " ".join(f"M{x1},{y} L{x2},{y}" for x1, x2, y in ((8, 42, 18), (5, 38, 25), (10, 45, 32), (7, 36, 39)))
    return [f'<path d="{lines}" stroke="{FOG}" stroke-width="3.4" stroke-linecap="round"/>',
            *cloud(12, 3, 0.8, CLOUD, CLOUD_EDGE)]


def symbol(has_sun, cover, kind, amount, thunder, foggy):
    parts = []
    if foggy:
        return fog()
    if has_sun:
        parts += sun(25, 25, 10) if cover is None else sun(17, 15, 8)
    if cover == "light":
        parts += cloud(20, 24, 0.9, CLOUD, CLOUD_EDGE)
    elif cover == "full":
        parts += cloud(8, 12, 1.15, CLOUD, CLOUD_EDGE)
    elif cover == "dark":
        parts += cloud(4, 8, 1.1, DARK_CLOUD, DARK_EDGE) + cloud(10, 13, 1.15, CLOUD, CLOUD_EDGE)
    if kind:
        parts += precipitation(kind, amount, thunder)
    if thunder:
        parts += bolt()
    return parts


def beaufort(force):
    cx = cy = 24
    ink = []
    if force == 0:
        ink.append(f'<circle cx="{cx}" cy="{cy}" r="7" fill="none" stroke="{{c}}" stroke-width="{{w}}"/>')
        ink.append(f'<circle cx="{cx}" cy="{cy}" r="3" fill="none" stroke="{{c}}" stroke-width="{{w}}"/>')
    else:
        tip = 5.5
        feathers = []
        x = tip
        for _ in range(force // 2):
            feathers.append(f"M{x:.1f},{cy} l-3.6,-11")
            x += 2.9
        if force % 2:
            # A lone short feather stands off the tip, so it is not read as a long one.
            x += 0 if force > 1 else 2.5
            feathers.append(f"M{x:.1f},{cy} l-1.8,-5.8")
        ink.append(f'<path d="M{cx},{cy} L{tip},{cy} {" ".join(feathers)}" fill="none" stroke="{{c}}" '
                   f'stroke-width="{{w}}" stroke-linecap="round" stroke-linejoin="round"/>')
        ink.append(f'<circle cx="{cx}" cy="{cy}" r="3.2" fill="{{c}}" stroke="{{c}}" stroke-width="{{s}}"/>')
    # Drawn twice: a white halo under the dark ink keeps it readable on dark pages too.
    halo = [part.format(c=HALO, w=4.2, s=2.4) for part in ink]
    lines = [part.format(c=INK, w=2.1, s=0) for part in ink]
    return halo + lines


def svg(size, parts):
    body = "\n  ".join(parts)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {size} {size}">\n  {body}\n</svg>\n')


def main():
    bundle = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../app/bundle")
    for number, drawing in SYMBOLS.items():
        with open(os.path.join(bundle, f"{number}.svg"), "w") as out:
            out.write(svg(50, symbol(*drawing)))
    for force in range(13):
        with open(os.path.join(bundle, f"beaufort{force}.svg"), "w") as out:
            out.write(svg(48, beaufort(force)))


if __name__ == "__main__":
    main()
