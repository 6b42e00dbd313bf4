#!/usr/bin/env python3
"""Writes the ships' flag drawings into the bundle: "ais_flag_<code>.svg" for every country
code of the MMSI country table, and for a few more seafaring nations.

Each flag is drawn from a small table of stripes, crosses and marks on a 36 x 24 field and
shown at 24 x 16 points. A code without a drawing here gets a clear generic flag: a plain
pennant field carrying the code's letters.

    tools/bundle-art/flags.py [bundle folder]     (app/bundle by default)
"""
import math
import os
import plistlib
import sys

W, H = 36, 24

# Colours close to the national ones, picked to read at 16 points high.
RED, WHITE, BLUE, NAVY = "#c8102e", "#ffffff", "#0052b4", "#012169"
YELLOW, GOLD, BLACK, GREEN = "#fecc00", "#ffce00", "#000000", "#007a3d"


def rect(x, y, w, h, fill):
    return f'<rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}" fill="{fill}"/>'


def horizontal(*colours, weights=None):
    weights = weights or [1] * len(colours)
    total, y, out = sum(weights), 0.0, []
    for colour, weight in zip(colours, weights):
        h = H * weight / total
        out.append(rect(0, y, W, h + 0.01, colour))
        y += h
    return out


def vertical(*colours, weights=None):
    weights = weights or [1] * len(colours)
    total, x, out = sum(weights), 0.0, []
    for colour, weight in zip(colours, weights):
        w = W * weight / total
        out.append(rect(x, 0, w + 0.01, H, colour))
        x += w
    return out


def nordic(field, *crosses):
    """A cross set towards the hoist; each (colour, width) is drawn over the previous one."""
    out = [rect(0, 0, W, H, field)]
    centre_x, centre_y = 13, H / 2
    for colour, width in crosses:
        out.append(rect(centre_x - width / 2, 0, width, H, colour))
        out.append(rect(0, centre_y - width / 2, W, width, colour))
    return out


def star(cx, cy, r, fill):
    points = []
    for i in range(10):
        radius = r if i % 2 == 0 else r * 0.382
        angle = -math.pi / 2 + i * math.pi / 5
        points.append(f"{cx + radius * math.cos(angle):.2f},{cy + radius * math.sin(angle):.2f}")
    return f'<polygon points="{" ".join(points)}" fill="{fill}"/>'


def stripes_with_canton(count, canton_w, canton_h, canton):
    out = [rect(0, 0, W, H, WHITE)]
    h = H / count
    for i in range(0, count, 2):
        out.append(rect(0, i * h, W, h, RED))
    out.append(rect(0, 0, canton_w, canton_h, canton))
    return out


def union():
    diagonal = f"M0,0 L{W},{H} M{W},0 L0,{H}"
    return [rect(0, 0, W, H, NAVY),
            f'<path d="{diagonal}" stroke="{WHITE}" stroke-width="4.8"/>',
            f'<path d="{diagonal}" stroke="{RED}" stroke-width="1.6"/>',
            rect(W / 2 - 4, 0, 8, H, WHITE), rect(0, H / 2 - 4, W, 8, WHITE),
            rect(W / 2 - 2.4, 0, 4.8, H, RED), rect(0, H / 2 - 2.4, W, 4.8, RED)]


def united_states():
    out = stripes_with_canton(13, 15, H * 7 / 13, "#3c3b6e")
    for row in range(4):
        for col in range(5):
            out.append(star(1.6 + col * 3 + (row % 2) * 1.4, 1.7 + row * 3.3, 0.9, WHITE))
    return out


def liberia():
    out = stripes_with_canton(11, 11, H * 5 / 11, "#002868")
    out.append(star(5.5, H * 5 / 22, 3.4, WHITE))
    return out


def cyprus():
    island = ("M9,11.5 C11,9 15,9.5 18,8.5 C21,7.5 24,7 27.5,6 C26,8 24,9.5 21.5,10.5 "
              "C19.5,11.5 17,12.5 14,12.6 C12,12.7 10.5,12.8 9,11.5 Z")
    branch = "M12,17.5 Q18,20.5 24,17.5"
    return [rect(0, 0, W, H, WHITE), f'<path d="{island}" fill="#d57800"/>',
            f'<path d="{branch}" stroke="#4e5b31" stroke-width="1.3" fill="none"/>',
            f'<path d="M14,18.6 l-1,-1.6 M17,19.5 l-0.6,-1.8 M20,19.4 l0.6,-1.8 M23,18.5 l1,-1.6" '
            f'stroke="#4e5b31" stroke-width="1.1"/>']


def greece():
    out = horizontal(*([BLUE, WHITE] * 4 + [BLUE]), weights=None)
    out.append(rect(0, 0, 13.3, 13.3, BLUE))
    out.append(rect(5.3, 0, 2.7, 13.3, WHITE))
    out.append(rect(0, 5.3, 13.3, 2.7, WHITE))
    return out


def portugal():
    return vertical("#046a38", "#da291c", weights=[2, 3]) + [
        f'<circle cx="14.4" cy="12" r="5" fill="none" stroke="{YELLOW}" stroke-width="1.6"/>',
        f'<path d="M11.6,9 h5.6 v4.2 a2.8,2.8 0 0 1 -5.6,0 Z" fill="{WHITE}" stroke="{RED}" stroke-width="0.9"/>']


def panama():
    return [rect(0, 0, W, H, WHITE), rect(W / 2, 0, W / 2, H / 2, "#da121a"),
            rect(0, H / 2, W / 2, H / 2, "#072357"),
            star(W / 4, H / 4, 3.2, "#072357"), star(W * 3 / 4, H * 3 / 4, 3.2, "#da121a")]


def malta():
    return vertical(WHITE, "#cf142b") + [
        rect(3, 2.5, 5, 5, "#b0b0b0"), rect(4.9, 3, 1.2, 4, WHITE), rect(3.5, 4.4, 4, 1.2, WHITE)]


FLAGS = {
    "no": nordic(RED, (WHITE, 6), ("#00205b", 3)),
    "se": nordic("#006aa7", (YELLOW, 4)),
    "dk": nordic(RED, (WHITE, 3.6)),
    "fi": nordic(WHITE, ("#002f6c", 5.4)),
    "is": nordic("#02529c", (WHITE, 5.4), ("#dc1e35", 2.8)),
    "fo": nordic(WHITE, ("#0065bd", 6), ("#ef303e", 3.2)),
    "ax": nordic("#0064ae", (YELLOW, 6), ("#d21034", 3.2)),
    "de": horizontal(BLACK, "#dd0000", GOLD),
    "nl": horizontal("#ae1c28", WHITE, "#21468b"),
    "fr": vertical("#002395", WHITE, "#ed2939"),
    "es": horizontal("#aa151b", "#f1bf00", "#aa151b", weights=[1, 2, 1]),
    "gb": union(),
    "pl": horizontal(WHITE, "#dc143c"),
    "ru": horizontal(WHITE, "#0039a6", "#d52b1e"),
    "ee": horizontal("#0072ce", BLACK, WHITE),
    "lv": horizontal("#9e3039", WHITE, "#9e3039", weights=[2, 1, 2]),
    "lt": horizontal("#fdb913", "#006a44", "#c1272d"),
    "us": united_states(),
    "lr": liberia(),
    "cy": cyprus(),
    "it": vertical("#009246", WHITE, "#ce2b37"),
    "be": vertical(BLACK, "#fdda24", "#ef3340"),
    "ie": vertical("#169b62", WHITE, "#ff883e"),
    "ua": horizontal("#0057b7", "#ffd700"),
    "gr": greece(),
    "pt": portugal(),
    "pa": panama(),
    "mt": malta(),
    "jp": [rect(0, 0, W, H, WHITE), f'<circle cx="{W / 2}" cy="{H / 2}" r="7.2" fill="#bc002d"/>'],
}


def generic(code):
    """A plain field with the code's letters: clearly a flag, clearly not a national one."""
    return [rect(0, 0, W, H, "#e9eef3"), rect(0, 0, 4, H, "#1b3a5c"),
            f'<text x="{W / 2 + 2}" y="{H / 2 + 4.6}" text-anchor="middle" font-family="DejaVu Sans" '
            f'font-weight="bold" font-size="13" fill="#1b3a5c">{code.upper()}</text>']


def svg(parts):
    body = "\n  ".join(parts)
    # A thin dark edge keeps white fields apart from a light page.
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="24" height="16" viewBox="0 0 {W} {H}" '
            f'preserveAspectRatio="none">\n  {body}\n  '
            f'<rect x="0.3" y="0.3" width="{W - 0.6}" height="{H - 0.6}" fill="none" stroke="#000" '
            f'stroke-opacity="0.35" stroke-width="0.6"/>\n</svg>\n')


def main():
    bundle = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../app/bundle")
    with open(os.path.join(bundle, "AISMMSIMIDCountryMap.plist"), "rb") as f:
        codes = {code.lower() for code in plistlib.load(f).values()}
    for code in sorted(codes | set(FLAGS)):
        with open(os.path.join(bundle, f"ais_flag_{code}.svg"), "w") as out:
            out.write(svg(FLAGS.get(code) or generic(code)))


if __name__ == "__main__":
    main()
