#!/usr/bin/env python3
"""Writes the application's single pictures into the bundle as drawings: menu and tab icons,
the search rows' actions, map controls and pins, and the map-type pictures.

    tools/bundle-art/icons.py [bundle folder]     (app/bundle by default)
"""
import os
import re
import sys

NAVY, SEA, DEEP, WHITE = "#1b3a5c", "#2a7ab0", "#16507e", "#ffffff"
RED, ORANGE, GREEN, GREY, SAND = "#d0393e", "#e8892b", "#2e8b57", "#8a96a3", "#efe2b8"


def attrs(**kw):
    return " ".join(f'{k.replace("_", "-")}="{v}"' for k, v in kw.items())


def line(d, colour=NAVY, width=2, **kw):
    """A stroked path with round ends."""
    return f'<path d="{d}" {attrs(fill="none", stroke=colour, stroke_width=width, stroke_linecap="round", stroke_linejoin="round", **kw)}/>'


def shape(d, fill=NAVY, **kw):
    return f'<path d="{d}" {attrs(fill=fill, **kw)}/>'


def circle(cx, cy, r, fill="none", **kw):
    return f'<circle {attrs(cx=cx, cy=cy, r=r, fill=fill, **kw)}/>'


def svg(size, parts, height=None):
    height = height or size
    body = "\n  ".join(parts)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{height}" '
            f'viewBox="0 0 {size} {height}">\n  {body}\n</svg>\n')


ICONS = {}


def halo(parts):
    """The parts over a white copy of themselves, a little wider: dark ink that still reads on a
    dark page or the map."""
    def widen(match):
        return f'stroke-width="{float(match.group(1)) + 2.4:g}"'
    under = []
    for part in parts:
        copy = part.replace(f'stroke="{NAVY}"', f'stroke="{WHITE}"').replace(f'fill="{NAVY}"', f'fill="{WHITE}"')
        copy = re.sub(r'stroke-width="([0-9.]+)"', widen, copy)
        if "stroke=" not in copy:
            copy = copy.replace("/>", f' stroke="{WHITE}" stroke-width="2.4" stroke-linejoin="round"/>')
        under.append(copy)
    return under + list(parts)

# Menu rows: one-colour pictograms (the menu tints them), 24 points.
ICONS["searchLoupe"] = (24, [circle(10, 10, 6.5, stroke=NAVY, stroke_width=2.2), line("M15,15 L21,21", width=3.2)])
ICONS["routeLine"] = (24, [line("M5,19 C9,19 8,12 12,12 C16,12 15,5 19,5", stroke_dasharray="3 2.6"),
                           circle(5, 19, 2.6, NAVY), circle(19, 5, 2.6, NAVY)])
ICONS["cloud"] = (24, [circle(9, 8, 3.4, stroke=NAVY, stroke_width=1.8),
                       line("M9,1.8 V2.8 M2.8,8 H3.8 M4.6,3.6 l0.7,0.7 M13.4,3.6 l-0.7,0.7", width=1.6),
                       shape("M7,20.5 C3.5,20.5 3,15.5 6.5,15 C6.8,11.5 10,10 12.5,10.5 C14.5,11 16,12.5 16.3,14 "
                             "C19.5,13.5 21.8,15.5 21.3,17.8 C21,19.5 19.6,20.5 18,20.5 Z")])
ICONS["offlineMaps"] = (24, [line("M2.5,6 L8.5,3.5 L15.5,6 L21.5,3.5 V18 L15.5,20.5 L8.5,18 L2.5,20.5 Z"),
                             line("M8.5,3.5 V18 M15.5,6 V20.5", width=1.2),
                             line("M12,8.5 V15.5 M9.5,13 L12,15.5 L14.5,13", width=2.2)])
ICONS["ais"] = (24, [shape("M3.5,15.5 H20.5 L17.5,20.5 H6.5 Z"), line("M8,15.5 V11.5 H15 V15.5 M11.5,11.5 V8"),
                     line("M8.3,6.8 A4.6,4.6 0 0 1 14.7,6.8 M5.6,4.2 A8.4,8.4 0 0 1 17.4,4.2", width=1.7)])
ICONS["gpsIcon"] = (24, [shape("M20.5,3.5 L3.5,11 L11,13 L13,20.5 Z", stroke=NAVY, stroke_width=1.6,
                               stroke_linejoin="round")])
ICONS["crosshair"] = (24, [circle(12, 12, 7, stroke=NAVY, stroke_width=2),
                           line("M12,1.5 V7 M12,17 V22.5 M1.5,12 H7 M17,12 H22.5"), circle(12, 12, 1.6, NAVY)])
ICONS["keep_screen_awake"] = (24, [f'<rect {attrs(x=6, y=2, width=12, height=20, rx=2.4, fill="none", stroke=NAVY, stroke_width=2)}/>',
                                   line("M10.5,18.6 H13.5"), circle(12, 10, 2.3, NAVY),
                                   line("M12,5.2 V6.2 M12,13.8 V14.8 M7.3,10 H8.3 M15.7,10 H16.7", width=1.5)])

# Search tabs (companies, persons, places) and the sorting panel's options, 24 points.
ICONS["filter_company"] = (24, [line("M4,21 V4.5 H13 V21 M13,10 H20 V21 M2.5,21 H21.5"),
                                line("M7,8 H10 M7,12 H10 M7,16 H10 M16,13.5 H17 M16,17 H17", width=1.8)])
ICONS["filter_person"] = (24, [circle(12, 8, 4, stroke=NAVY, stroke_width=2),
                               line("M4,21 C4,15.5 7.5,13.5 12,13.5 C16.5,13.5 20,15.5 20,21")])
ICONS["filter_place"] = (24, [line("M12,22 C12,22 5,14.5 5,9.5 A7,7 0 0 1 19,9.5 C19,14.5 12,22 12,22 Z"),
                              circle(12, 9.5, 2.6, stroke=NAVY, stroke_width=2)])
ICONS["filter_options"] = (24, [line("M3,6 H21 M3,12 H21 M3,18 H21"),
                                *(circle(x, y, 2.3, WHITE, stroke=NAVY, stroke_width=2)
                                  for x, y in ((8, 6), (16, 12), (10, 18)))])


def action(glyph):
    """A round action button: white glyph on the sea-blue disc, a white rim for dark pages."""
    return [circle(20, 20, 18, SEA, stroke=WHITE, stroke_width=2)] + glyph


# The search rows' and information page's actions, 40 points.
ICONS["action_phone"] = (40, action([shape(
    "M14.5,10.5 L17.5,10 L19.5,15 L17.5,16.8 C18.5,19.5 20.5,21.5 23.2,22.5 L25,20.5 L30,22.5 L29.5,25.5 "
    "C29,27.5 27,29 24.5,28.5 C17.5,27 13,22.5 11.5,15.5 C11,13 12.5,11 14.5,10.5 Z", WHITE)]))
ICONS["action_website"] = (40, action([circle(20, 20, 10, stroke=WHITE, stroke_width=2),
                                       f'<ellipse {attrs(cx=20, cy=20, rx=4.5, ry=10, fill="none", stroke=WHITE, stroke_width=1.8)}/>',
                                       line("M10,20 H30 M12,14.5 H28 M12,25.5 H28", WHITE, 1.6)]))
ICONS["action_email"] = (40, action([f'<rect {attrs(x=10, y=13, width=20, height=14, rx=1.5, fill="none", stroke=WHITE, stroke_width=2)}/>',
                                     line("M10.5,14 L20,21.5 L29.5,14", WHITE, 2)]))
ICONS["action_facebook"] = (40, action([shape("M11,12 H29 A2,2 0 0 1 31,14 V24 A2,2 0 0 1 29,26 H18 L13,30 V26 H11 "
                                              "A2,2 0 0 1 9,24 V14 A2,2 0 0 1 11,12 Z", WHITE),
                                        circle(15, 19, 1.6, SEA), circle(20, 19, 1.6, SEA), circle(25, 19, 1.6, SEA)]))

# The sorting panel's "nearest first" icon, with and without a position; 40 points.
for name, colour in (("sort_location", NAVY), ("sort_location_disabled", "#b4bcc4")):
    ICONS[name] = (40, [shape("M31,9 L9,18.5 L18.5,21.5 L21.5,31 Z", colour, stroke=colour, stroke_width=2,
                              stroke_linejoin="round")])

# Map controls: the position button and the lock modes (22), the boat in the lock view (10 x 12),
# the compass (38), the route's bin (50).
ICONS["currentLocation"] = (22, [shape("M19,3 L3,10 L10,12 L12,19 Z", NAVY, stroke=WHITE, stroke_width=1.2,
                                       stroke_linejoin="round")])
ICONS["LockFree"] = (22, [circle(11, 11, 7, stroke=NAVY, stroke_width=1.8), circle(11, 11, 2, NAVY)])
ICONS["LockFixed"] = (22, [circle(11, 11, 7, stroke=NAVY, stroke_width=1.8), line("M11,2 V6 M11,16 V20 M2,11 H6 M16,11 H20", width=1.8),
                           circle(11, 11, 2.4, NAVY)])
ICONS["LockCourse"] = (22, [shape("M11,2 L17.5,19 L11,15.5 L4.5,19 Z", NAVY, stroke=NAVY, stroke_width=1.2,
                                  stroke_linejoin="round")])
ICONS["MapCompass"] = (38, [circle(19, 19, 17, WHITE, stroke=NAVY, stroke_width=1.6),
                            line("M19,2.8 V5 M19,33 V35.2 M2.8,19 H5 M33,19 H35.2", width=1.4),
                            shape("M19,7 L23,19 H15 Z", RED), shape("M19,31 L15,19 H23 Z", GREY),
                            circle(19, 19, 1.8, WHITE, stroke=NAVY, stroke_width=1)])
ICONS["garbage"] = (50, [circle(25, 25, 23, RED, stroke=WHITE, stroke_width=2),
                         line("M15,16 H35 M21,16 V13 H29 V16", WHITE, 2.4),
                         line("M17.5,19 L19,37 H31 L32.5,19", WHITE, 2.4), line("M22.5,22 V33 M27.5,22 V33", WHITE, 2)])
ICONS["AIS_offline"] = (24, ICONS["ais"][1] + [line("M3,3 L21,21", RED, 2.6)])


def pin(colour, glyph):
    """A map pin, 38 x 40: the point at the bottom middle."""
    return (38, [shape("M19,39 C19,39 6,24 6,15 A13,13 0 0 1 32,15 C32,24 19,39 19,39 Z", colour,
                       stroke=WHITE, stroke_width=2), *glyph], 40)


ICONS["pin_company_selected"] = pin(SEA, [line("M13,22 V9 H21 V22 M21,13 H26 V22 M11.5,22 H27.5", WHITE, 1.8)])
ICONS["pin_place_selected"] = pin(RED, [circle(19, 15, 5, WHITE)])
ICONS["pin_person_selected"] = pin(GREEN, [circle(19, 11.5, 3.4, WHITE),
                                           shape("M12.5,22 C12.5,17.5 15.5,16 19,16 C22.5,16 25.5,17.5 25.5,22 Z", WHITE)])
ICONS["pin_navPoint"] = pin(ORANGE, [line("M15,23 V8", WHITE, 2), shape("M15,8 L25,11.5 L15,15 Z", WHITE)])


def own_boat():
    """The own ship on the map, "boat.svg": four 28 x 28 cells side by side, the bow up and the
    fix at each cell's middle (a red dot), so that the map turns it about the fix to the course.
    A white hull, unlike the filled hulls of the AIS ships and the pins: 0 and 1 while the map is
    free (0 on aerial and hybrid maps, with a light edge), 2 and 3 while it follows the boat (a
    dark cabin). The bow is the point farthest from the middle. The map engine reads the strip as
    "boat.png", "boat@2x.png" and "boat@3x.png", rendered by gridal-bundle-render:

        build/asan/tools/bundle-art/gridal-bundle-render app/bundle/boat.svg app/bundle/boat.png 112 28
        (and 224 56 for @2x, 336 84 for @3x)
    """
    hull = "M14,1.5 C18.6,6 19.6,11 19.2,16.5 L18.4,23 H9.6 L8.8,16.5 C8.4,11 9.4,6 14,1.5 Z"
    parts = []
    for cell, (edge, followed) in enumerate([(SAND, False), (NAVY, False), (SAND, True), (NAVY, True)]):
        x = cell * 28
        g = [shape(hull, WHITE, stroke=edge, stroke_width=1.6, stroke_linejoin="round")]
        if followed:
            g.append(f'<rect {attrs(x=11, y=15.5, width=6, height=5, rx=1, fill=NAVY)}/>')
        g.append(circle(14, 14, 2.2, RED))
        parts.append(f'<g transform="translate({x},0)">' + "".join(g) + "</g>")
    return (112, parts, 28)


ICONS["boat"] = own_boat()


def map_type(land, sea, extra):
    """An 80-point map picture (the menu shows it in a circle): sea, a coast and the type's marks."""
    coast = ("M0,0 H80 V26 C70,30 64,24 55,30 C47,35 44,44 34,46 C24,48 18,40 10,44 C5,46 2,50 0,52 Z")
    island = "M54,58 C58,53 66,54 68,59 C70,64 63,68 58,66 C55,65 52,62 54,58 Z"
    return (80, [f'<rect {attrs(width=80, height=80, fill=sea)}/>', shape(coast, land), shape(island, land), *extra])


CONTOURS = [line("M0,60 C20,50 30,58 44,54 C56,50 64,42 80,40", "#7fb3d9", 1.2),
            line("M0,70 C22,62 36,68 50,68 C62,68 70,60 80,58", "#7fb3d9", 1.2)]
ICONS["MenuMapSea"] = map_type(SAND, "#cfe6f5", [
    line("M0,52 C2,50 5,46 10,44 C18,40 24,48 34,46 C44,44 47,35 55,30 C64,24 70,30 80,26", "#8a7a50", 1.2),
    *CONTOURS, shape("M38,62 l3,-8 l3,8 Z", RED), shape("M66,44 l3,-8 l3,8 Z", GREEN),
    '<text x="22" y="66" font-family="DejaVu Sans" font-size="7" fill="#4a6a85">12</text>',
    '<text x="60" y="75" font-family="DejaVu Sans" font-size="7" fill="#4a6a85">25</text>',
    circle(20, 22, 2.4, "#d6b400", stroke=NAVY, stroke_width=1)])
ICONS["MenuMapStandard"] = map_type("#f2efe9", "#aad3df", [
    shape("M12,8 H30 V22 H12 Z", "#c8e6b4"),
    line("M0,34 C20,30 30,20 46,18 C60,16 70,10 80,8", WHITE, 5), line("M0,34 C20,30 30,20 46,18 C60,16 70,10 80,8", "#f6c85f", 3),
    line("M30,0 C32,12 38,22 40,40", WHITE, 3)])
ICONS["MenuMapAerial"] = map_type("#5f7a45", "#1f4f73", [
    shape("M8,6 C16,2 26,8 24,16 C22,22 12,22 8,16 Z", "#46633a"), shape("M40,8 C48,4 60,10 56,18 C52,24 42,20 40,8 Z", "#7a8a55"),
    shape("M58,57 C61,55 65,57 64,60 C62,63 58,61 58,57 Z", "#46633a"),
    line("M0,52 C2,50 5,46 10,44 C18,40 24,48 34,46 C44,44 47,35 55,30 C64,24 70,30 80,26", "#d9cfa0", 1.6),
    line("M4,62 C24,56 40,66 60,72", "#2b6a93", 2.4), line("M10,74 C30,70 44,78 70,78", "#2b6a93", 2)])
ICONS["MenuMapHybrid"] = map_type("#5f7a45", "#1f4f73", [
    *ICONS["MenuMapAerial"][1][3:],
    line("M0,34 C20,30 30,20 46,18 C60,16 70,10 80,8", "#f6c85f", 2.6), line("M30,0 C32,12 38,22 40,40", WHITE, 1.6),
    f'<rect {attrs(x=8, y=24, width=20, height=3, rx=1.5, fill=WHITE)}/>'])


def launch(width, height):
    """The launch picture: night-blue sea and a compass rose in the middle."""
    cx, cy, r = width / 2, height / 2, min(width, height) * 0.16
    star = " ".join(f"M{cx},{cy - r} L{cx + r * 0.18},{cy - r * 0.18} L{cx + r},{cy} L{cx + r * 0.18},{cy + r * 0.18} "
                    f"L{cx},{cy + r} L{cx - r * 0.18},{cy + r * 0.18} L{cx - r},{cy} L{cx - r * 0.18},{cy - r * 0.18} Z"
                    for _ in (0,))
    return (width, [
        '<defs><linearGradient id="sea" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{NAVY}"/><stop offset="1" stop-color="{DEEP}"/></linearGradient></defs>',
        f'<rect {attrs(width=width, height=height, fill="url(#sea)")}/>',
        circle(cx, cy, r * 1.25, stroke=WHITE, stroke_width=2, stroke_opacity=0.5),
        shape(star, WHITE, fill_opacity=0.92),
        shape(f"M{cx},{cy - r} L{cx + r * 0.18},{cy - r * 0.18} L{cx - r * 0.18},{cy - r * 0.18} Z", RED),
        circle(cx, cy, r * 0.08, NAVY)], height)


ICONS["launch-phone"] = launch(320, 480)
ICONS["launch-pad-portrait"] = launch(768, 1024)
ICONS["launch-pad-landscape"] = launch(1024, 768)


# Pictures shown on the map or on pages of either shade get the white halo (the menu's icons
# do not: the menu tints them in one colour).
for name in ("filter_company", "filter_person", "filter_place", "filter_options", "sort_location", "LockFree",
             "LockFixed", "LockCourse", "AIS_offline"):
    size, parts, *height = ICONS[name]
    ICONS[name] = (size, halo(parts), *height)


def main():
    bundle = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../app/bundle")
    for name, (size, parts, *height) in ICONS.items():
        with open(os.path.join(bundle, name + ".svg"), "w") as out:
            out.write(svg(size, parts, *height))


if __name__ == "__main__":
    main()
