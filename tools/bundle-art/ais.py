#!/usr/bin/env python3
"""Writes the AIS ship icons into the bundle as one strip, "ais_ships.svg" (1200 x 20): 60 icons of
20 x 20, two for each kind of ship, then the same 30 for ships whose reports are old. The map's
icon layer picks an icon by its number: the kind's even number for a ship at rest (a round mark),
the odd one after it for a ship under way (a hull pointing ahead, which the map turns to the
ship's course); 30 more for a stale ship (faded, with a dashed edge: its place is not to be
trusted). The map engine reads the strip as the picture "ais_ships.png", rendered from the
drawing by gridal-bundle-render:

    tools/bundle-art/ais.py [bundle folder]
    build/asan/tools/bundle-art/gridal-bundle-render app/bundle/ais_ships.svg app/bundle/ais_ships.png 1200 20
"""
import os
import sys

# By icon number / 2: the kinds the map tells apart, each in the colour boaters know it by.
KINDS = [
    "#9aa5b1",  # 0 unknown or other
    "#b98ad6",  # 2 wing in ground
    "#f08c6c",  # 4 fishing
    "#22b8cf",  # 6 towing, tug, pilot
    "#8f7fd1",  # 8 dredging
    "#4dabf7",  # 10 diving
    "#6b7b59",  # 12 military
    "#e64980",  # 14 sailing
    "#cc5de8",  # 16 pleasure craft
    "#fcc419",  # 18 high speed craft
    "#ff7a1a",  # 20 search and rescue, medical
    "#3b5bdb",  # 22 law enforcement
    "#1c7ed6",  # 24 passenger
    "#37b24d",  # 26 cargo
    "#e03131",  # 28 tanker
]
EDGE = "#14202c"


STALE = 30


def icon(index, colour, moving, stale=False):
    x = index * 20
    look = f'fill="{colour}" stroke="{EDGE}" stroke-width="1.2"'
    if stale:
        look += ' fill-opacity="0.4" stroke-opacity="0.7" stroke-dasharray="2 1.5"'
    if moving:
        hull = f"M{x + 10},1.5 L{x + 15.5},16 L{x + 10},13 L{x + 4.5},16 Z"
        return f'<path d="{hull}" {look} stroke-linejoin="round"/>'
    return f'<circle cx="{x + 10}" cy="10" r="5.5" {look}/>'


def main():
    bundle = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../app/bundle")
    parts = []
    for stale in (False, True):
        offset = STALE if stale else 0
        for kind, colour in enumerate(KINDS):
            parts.append(icon(offset + 2 * kind, colour, False, stale))
            parts.append(icon(offset + 2 * kind + 1, colour, True, stale))
    body = "\n  ".join(parts)
    with open(os.path.join(bundle, "ais_ships.svg"), "w") as out:
        out.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="20" viewBox="0 0 1200 20">\n'
                  f'  {body}\n</svg>\n')


if __name__ == "__main__":
    main()
