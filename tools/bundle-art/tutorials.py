#!/usr/bin/env python3
"""Writes the still pictures of the tutorials' clips into the bundle: "TutorialRouteNew.svg" (a
finger taps points on the chart and the route line joins them) and "TutorialRouteDrag.svg" (a
finger drags one point of a route to a new place). Nothing here plays the clips, so the
tutorial shows the still of its clip's name, 240 x 300 points:

    tools/bundle-art/tutorials.py [bundle folder]
"""
import os
import sys

WATER = "#cfe6f2"
LAND = "#efe3c4"
SHORE = "#6d7f8c"
ROUTE = "#d6336c"
NAVY = "#14202c"
WHITE = "#ffffff"

CHART = (f'<rect width="240" height="300" fill="{WATER}"/>'
         f'<path d="M0,0 H150 C135,40 160,70 128,96 C100,120 60,96 34,132 C18,154 22,190 0,204 Z" '
         f'fill="{LAND}" stroke="{SHORE}" stroke-width="1.5"/>'
         f'<path d="M240,150 C206,160 196,196 212,228 C222,250 206,280 240,300 Z" '
         f'fill="{LAND}" stroke="{SHORE}" stroke-width="1.5"/>'
         f'<path d="M170,60 c8,-6 20,-4 22,4 c2,8 -10,14 -20,10 c-6,-3 -6,-10 -2,-14 Z" '
         f'fill="{LAND}" stroke="{SHORE}" stroke-width="1.2"/>')


def point(x, y, number):
    return (f'<circle cx="{x}" cy="{y}" r="9" fill="{WHITE}" stroke="{ROUTE}" stroke-width="3"/>'
            f'<text x="{x}" y="{y + 4}" font-family="sans-serif" font-size="11" font-weight="bold" '
            f'text-anchor="middle" fill="{NAVY}">{number}</text>')


def finger(x, y):
    """A fingertip pressing at (x, y): rings where it touches, the finger from below right."""
    return (f'<circle cx="{x}" cy="{y}" r="16" fill="none" stroke="{NAVY}" stroke-width="1.5" opacity="0.5"/>'
            f'<circle cx="{x}" cy="{y}" r="24" fill="none" stroke="{NAVY}" stroke-width="1" opacity="0.3"/>'
            f'<path d="M{x - 8},{y + 4} C{x - 9},{y - 8} {x + 9},{y - 8} {x + 8},{y + 4} L{x + 22},{y + 62} '
            f'L{x + 2},{y + 70} Z" fill="#f1c7a6" stroke="{NAVY}" stroke-width="1.6" stroke-linejoin="round"/>'
            f'<path d="M{x - 4},{y - 1} C{x - 3},{y - 5} {x + 3},{y - 5} {x + 4},{y - 1}" fill="none" '
            f'stroke="{NAVY}" stroke-width="1.2"/>')


def route(points, dashed_to=None):
    path = "M" + " L".join(f"{x},{y}" for x, y in points)
    parts = [f'<path d="{path}" fill="none" stroke="{ROUTE}" stroke-width="4" stroke-linejoin="round"/>']
    if dashed_to:
        (x0, y0), (x1, y1) = dashed_to
        parts.append(f'<path d="M{x0},{y0} L{x1},{y1}" fill="none" stroke="{ROUTE}" stroke-width="3" '
                     f'stroke-dasharray="6 5" opacity="0.7"/>')
    return "".join(parts)


def svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="240" height="300" viewBox="0 0 240 300">\n'
            f'  {body}\n</svg>\n')


def main():
    bundle = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../app/bundle")
    new_points = [(70, 230), (120, 170), (176, 132)]
    new = (CHART + route(new_points, ((176, 132), (196, 96)))
           + "".join(point(x, y, i + 1) for i, (x, y) in enumerate(new_points)) + finger(196, 96))
    drag_points = [(60, 240), (150, 196), (186, 110)]
    moved = (120, 150)
    drag = (CHART
            + f'<path d="M60,240 L150,196 L186,110" fill="none" stroke="{ROUTE}" stroke-width="3" '
              f'stroke-dasharray="6 5" opacity="0.45"/>'
            + f'<circle cx="150" cy="196" r="9" fill="none" stroke="{ROUTE}" stroke-width="2" '
              f'stroke-dasharray="3 3" opacity="0.6"/>'
            + f'<path d="M146,190 L126,160 M126,160 l1,9 M126,160 l8,4" fill="none" stroke="{NAVY}" '
              f'stroke-width="2" stroke-linecap="round"/>'
            + route([drag_points[0], moved, drag_points[2]])
            + point(*drag_points[0], 1) + point(*moved, 2) + point(*drag_points[2], 3) + finger(*moved))
    for name, body in (("TutorialRouteNew", new), ("TutorialRouteDrag", drag)):
        with open(os.path.join(bundle, name + ".svg"), "w") as out:
            out.write(svg(body))


if __name__ == "__main__":
    main()
