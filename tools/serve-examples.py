#!/usr/bin/env python3
"""Serves the web services of the application's examples on the loopback interface.

The AIS, weather, reverse geocoder and directory search examples in examples/app/ need services
that the shipped settings do not name. This program answers them on 127.0.0.1 from fixed
answers (the ones the tests use: two ships in the inner Oslofjord, two days of weather at
Hvaler, 100 marinas) and writes a copy of the application's bundle whose settings name them.
Run the examples with that bundle while it serves:

    python3 tools/serve-examples.py --bundle-out build/served-bundle &
    ./build/release/tools/gridal-app/gridal-app --headless --bundle build/served-bundle \\
        --home /tmp/gridal-served --script examples/app/weather.txt

With --tiles it also serves the map types' tiles, which the offline map examples download
(offline.txt, offline-screens.txt). It serves until it is stopped (Ctrl-C, or kill), printing one
line per request.
"""

import argparse
import datetime
import http.server
import struct
import zlib
import json
import os
import plistlib
import shutil
import sys
import urllib.parse

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

def ais():
    """Two ships reported at the moment of the answer, as a live service's are (it answers only
    reports of the last minutes): one moored in the middle of the inner Oslofjord, one under way
    east at 10 knots north-west of it. A headless run's clock, which starts in the past, takes a
    report from its future as made at its own moment."""
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"
    return {"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [10.75, 59.9]},
         "properties": {"mmsi": 257000001, "name": "MOORED", "navStatusCode": 5, "sog": 0, "cog": 0,
                        "shipTypeCode": 37, "time": now}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [10.7, 59.92]},
         "properties": {"mmsi": 257000002, "name": "UNDER WAY", "navStatusCode": 0, "sog": 10, "cog": 90,
                        "shipTypeCode": 37, "time": now}}]}


def weather():
    # Each hour's point (temperature and wind at that instant) followed by the period of the hour
    # up to it (precipitation and symbol), as the service sends them: a period spans its hour.
    def point(day, hour):
        when = "2025-06-%02dT%02d:00:00Z" % (day, hour)
        before = "2025-06-%02dT%02d:00:00Z" % (day, hour - 1)
        return ("<time from='%s' to='%s'><location><temperature value='12.5'/>"
                "<windSpeed mps='3' beaufort='2'/><windDirection deg='180' name='S'/></location></time>"
                "<time from='%s' to='%s'><location><precipitation unit='mm' value='0.2'/><symbol number='3'/>"
                "</location></time>" % (when, when, before, when))
    hours = [(1, h) for h in (10, 11, 12)] + [(2, h) for h in range(6, 11)]
    return "<weatherdata><product>" + "".join(point(d, h) for d, h in hours) + "</product></weatherdata>"


PLACE = {"geocodeResult": {"features": [{"geoAreas": [{"areaName": "Skjærhalden", "areaType": "STREET"},
                                                      {"areaName": "Hvaler", "areaType": "MUNICIPALITY"}],
                                         "routePoint": {"coordinates": [11.01, 59.021]}}]}}

SUGGESTIONS = {"suggestions": [{"text": "marina"}, {"text": "marine"}]}


def companies(offset, count=20, total=100):
    features = []
    for i in range(offset, min(offset + count, total)):
        features.append({"type": "Feature", "id": "c%d" % i, "companyName": "Marina %d" % i,
                         "phoneNumbers": ["22 33 44 %d" % (10 + i % 90)],
                         "links": [{"type": "HOMEPAGE", "label": "Home", "href": "marina%d.example" % i},
                                   {"type": "EMAIL", "label": "Mail", "href": "post@marina%d.example" % i}]})
    return {"displ": {"index": "yp"}, "apiMetaData": {"searchWord": "marina", "numberOfYellowHits": total},
            "search": {"yp": {"features": features, "hits": len(features), "totalHits": total, "offset": offset,
                              "pageSize": count}}}


def png(red, green, blue, side=256):
    """A picture of one colour, as a PNG file's bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    row = b"\0" + bytes((red, green, blue)) * side
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * side)) + chunk(b"IEND", b""))


SEA = png(40, 120, 200)
# The map types' tiles from the checkout's pyramids; past a pyramid's levels, open sea.
PYRAMIDS = {"nautical": "build/chart-tiles/chart", "normal": "build/chart-tiles/standard",
            "hybrid": "build/chart-tiles/lines", "aerial": "build/world-tiles"}


def tile(path):
    parts = path.strip("/").split("/")
    if len(parts) != 4 or parts[0] not in PYRAMIDS or not all(p.isdigit() for p in parts[1:3]) or \
            not parts[3].endswith(".png") or not parts[3][:-4].isdigit():
        return None
    file = os.path.join(SOURCE, PYRAMIDS[parts[0]], parts[1], parts[2], parts[3])
    if os.path.isfile(file):
        with open(file, "rb") as data:
            return data.read()
    return SEA


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, body, kind):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        try:
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the application cancelled the request (a suggestion overtaken by the next key)

    def reply(self, body_text=""):
        url = urllib.parse.urlsplit(self.path)
        fields = urllib.parse.parse_qs(url.query)
        fields.update(urllib.parse.parse_qs(body_text))
        path = url.path
        if path == "/ais/sql":
            return self.answer(json.dumps(ais()), "application/json")
        if path == "/weather":
            return self.answer(weather(), "text/xml")
        if path == "/reverse":
            return self.answer(json.dumps(PLACE, ensure_ascii=False), "application/json")
        if path == "/mobile/suggest":
            return self.answer(json.dumps(SUGGESTIONS), "application/json")
        if path == "/search/mobile/full":
            offset = fields.get("offset", ["0"])[0]
            return self.answer(json.dumps(companies(int(offset) if offset.isdigit() else 0)), "application/json")
        if path == "/static":
            return self.answer(SEA, "image/png")
        found = tile(path)
        if found is not None:
            return self.answer(found, "image/png")
        self.send_error(404)

    def do_GET(self):
        self.reply()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.reply(self.rfile.read(length).decode("utf-8", "replace") if 0 < length <= 1 << 20 else "")

    def log_message(self, format, *args):
        sys.stdout.write("serve-examples: %s\n" % (format % args))
        sys.stdout.flush()


def write_bundle(out, base, served_tiles):
    """The shipped bundle in `out`, its settings naming this server and the checkout's tiles
    (read from disk, or with `served_tiles` through this server)."""
    bundle = os.path.join(SOURCE, "app", "bundle")
    if os.path.abspath(out) == os.path.abspath(bundle):
        sys.exit("serve-examples: --bundle-out must not be the shipped bundle")
    shutil.rmtree(out, ignore_errors=True)
    shutil.copytree(bundle, out)
    path = os.path.join(out, "AppSettings.plist")
    with open(path, "rb") as file:
        settings = plistlib.load(file)
    settings["AISServiceBaseURL"] = base + "/ais/"
    settings["WEATHER"] = {"URL": base + "/weather", "PARAMS": "?lat=%@&lon=%@"}
    settings["REVERSEGEOCODE_API"] = base + "/reverse?x=%@&y=%@&accuracy=%d"
    settings["SEARCH_API_BASE"] = base + "/search"
    backend = dict(settings.get("MOBILE_BACKEND", {}))
    backend["URL"] = base + "/mobile/"
    backend["KEY"] = "example"
    settings["MOBILE_BACKEND"] = backend
    # The copy lies elsewhere: the map types and the chart's shoreline file and home-waters
    # pyramid are read from the checkout's build folder by their own path, the tiles also
    # through this server, where an offline region downloads them from.
    tiles = settings.get("MAP_TILE_URLS", {})
    for paths in (tiles, settings.get("CHART_TILES", {})):
        for key, value in paths.items():
            if isinstance(value, str):
                paths[key] = value.replace("%{BUNDLE}/../../build/", os.path.join(SOURCE, "build") + "/")
    if served_tiles:
        for kind in PYRAMIDS:
            for key in (kind.upper() + "_MAP", kind.upper() + "_MAP_RETINA"):
                tiles[key] = base + "/" + kind + "/%l/%x/%y.png?v="
        for kind in ("MAP", "AERIAL", "HYBRID", "NAUTICAL"):
            tiles["DEFAULT_%s_VERSION" % kind] = "1"
        tiles["STATIC_MAP_URL"] = base + "/static?bbox=%f,%f,%f,%f&width=%d&height=%d&ring=%@"
    with open(path, "wb") as file:
        plistlib.dump(settings, file)


def main():
    parser = argparse.ArgumentParser(
        description="Serves the application examples' web services on 127.0.0.1 and writes a bundle whose "
                    "settings name them.",
        epilog="example:\n  python3 tools/serve-examples.py --bundle-out build/served-bundle &\n"
               "  gridal-app --headless --bundle build/served-bundle --script examples/app/weather.txt",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="the port (default: a free one)")
    parser.add_argument("--bundle-out", default=os.path.join(SOURCE, "build", "served-bundle"),
                        help="where the bundle naming the services is written (default build/served-bundle)")
    parser.add_argument("--tiles", action="store_true",
                        help="serve the map types' tiles too (the offline map examples download them): the "
                             "checkout's build/chart-tiles and build/world-tiles, open sea past their levels")
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    base = "http://127.0.0.1:%d" % server.server_address[1]
    write_bundle(options.bundle_out, base, options.tiles)
    print("serve-examples: serving %s; run gridal-app with --bundle %s" % (base, options.bundle_out), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    main()
