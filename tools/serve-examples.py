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

It serves until it is stopped (Ctrl-C, or kill), printing one line per request.
"""

import argparse
import http.server
import json
import os
import plistlib
import shutil
import sys
import urllib.parse

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Two ships reported at the moment a headless run's clock starts: one moored in the middle of
# the inner Oslofjord, one under way east at 10 knots north-west of it.
AIS = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": {"type": "Point", "coordinates": [10.75, 59.9]},
     "properties": {"mmsi": 257000001, "name": "MOORED", "navStatusCode": 5, "sog": 0, "cog": 0,
                    "shipTypeCode": 37, "time": "2025-06-01T00:00:00.000Z"}},
    {"type": "Feature", "geometry": {"type": "Point", "coordinates": [10.7, 59.92]},
     "properties": {"mmsi": 257000002, "name": "UNDER WAY", "navStatusCode": 0, "sog": 10, "cog": 90,
                    "shipTypeCode": 37, "time": "2025-06-01T00:00:00.000Z"}}]}


def weather():
    def point(when):
        return ("<time from='%s' to='%s'><location><temperature value='12.5'/>"
                "<windSpeed mps='3' beaufort='2'/><windDirection deg='180' name='S'/></location></time>"
                "<time from='%s' to='%s'><location><precipitation unit='mm' value='0.2'/><symbol number='3'/>"
                "</location></time>" % (when, when, when, when))
    times = ["2025-06-01T%02d:00:00Z" % h for h in (10, 11, 12)] + ["2025-06-02T%02d:00:00Z" % h for h in range(6, 11)]
    return "<weatherdata><product>" + "".join(point(t) for t in times) + "</product></weatherdata>"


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


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, body, kind):
        data = body.encode("utf-8")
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
            return self.answer(json.dumps(AIS), "application/json")
        if path == "/weather":
            return self.answer(weather(), "text/xml")
        if path == "/reverse":
            return self.answer(json.dumps(PLACE, ensure_ascii=False), "application/json")
        if path == "/mobile/suggest":
            return self.answer(json.dumps(SUGGESTIONS), "application/json")
        if path == "/search/mobile/full":
            offset = fields.get("offset", ["0"])[0]
            return self.answer(json.dumps(companies(int(offset) if offset.isdigit() else 0)), "application/json")
        self.send_error(404)

    def do_GET(self):
        self.reply()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.reply(self.rfile.read(length).decode("utf-8", "replace") if 0 < length <= 1 << 20 else "")

    def log_message(self, format, *args):
        sys.stdout.write("serve-examples: %s\n" % (format % args))
        sys.stdout.flush()


def write_bundle(out, base):
    """The shipped bundle in `out`, its settings naming this server and the checkout's tiles."""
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
    # The copy lies elsewhere: the map types read the checkout's tiles by their own path.
    tiles = settings.get("MAP_TILE_URLS", {})
    for key, value in tiles.items():
        if isinstance(value, str):
            tiles[key] = value.replace("%{BUNDLE}/../../build/", os.path.join(SOURCE, "build") + "/")
    with open(path, "wb") as file:
        plistlib.dump(settings, file)


def main():
    parser = argparse.ArgumentParser(description="Serves the application examples' web services on 127.0.0.1 "
                                                 "and writes a bundle whose settings name them.")
    parser.add_argument("--port", type=int, default=0, help="the port (default: a free one)")
    parser.add_argument("--bundle-out", default=os.path.join(SOURCE, "build", "served-bundle"),
                        help="where the bundle naming the services is written (default build/served-bundle)")
    options = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    base = "http://127.0.0.1:%d" % server.server_address[1]
    write_bundle(options.bundle_out, base)
    print("serve-examples: serving %s; run gridal-app with --bundle %s" % (base, options.bundle_out), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    main()
