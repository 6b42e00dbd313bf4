#!/usr/bin/env python3
"""Serves the examples' web services on the loopback interface with hostile answers in place of
some of them, for timing gridal-app's window while it refuses them (bench/README.md, "Compressed
bombs" and the window tables beside it).

It answers as tools/serve-examples.py does and writes the same kind of bundle copy naming it,
except where an option says otherwise:

    --search bomb      the directory search answers 10 MB of gzip that inflates to 10 GiB
    --search drip      the search sends its head, then one byte a second until dropped
    --reverse drip     the reverse geocoder (the long-press panel's address), the same
    --ais flood        the AIS service answers 27,900 ships (7.7 MB) whatever number is asked for
    --forecast bomb    the forecast, the same as the search's bomb
    --forecast drip    the forecast drips as the search does
    --tiles bomb       every map tile (the map types' tile services) is such a bomb
    --gpsd-port PORT   also a gpsd there: a receiver's fix a second, and after GPSD_QUIET
                       seconds a flood of --gpsd-rate reports a second for GPSD_FLOOD seconds
                       (a hostile or broken source), then a fix a second again

    python3 bench/serve-hostile.py --bundle-out /tmp/hostile-bundle --forecast drip &
    gridal-app --bundle /tmp/hostile-bundle --home "$(mktemp -d)" --device phone --script ...

It serves until it is stopped, printing one line per request.
"""

import argparse
import http.server
import importlib.util
import os
import socket
import threading
import time
import urllib.parse
import zlib

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

loader = importlib.util.spec_from_file_location("serve_examples", os.path.join(SOURCE, "tools", "serve-examples.py"))
examples = importlib.util.module_from_spec(loader)
loader.loader.exec_module(examples)


def gzip_bomb(mebibytes):
    """A gzip stream of `mebibytes` MiB of zeros, cut before its end (it never ends, as a bomb
    need not): after the first MiB flushed whole, every further MiB is the same block."""
    coder = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = bytes(1 << 20)
    first = coder.compress(zeros) + coder.flush(zlib.Z_FULL_FLUSH)
    block = coder.compress(zeros) + coder.flush(zlib.Z_FULL_FLUSH)
    return first + block * (mebibytes - 1)


# A drip ends by itself after this, should the client never drop it.
DRIP_SECONDS = 120


def ais_flood(ships=27900):
    """An AIS answer of `ships` ships around 59.4-60.4 N, 9.7-11.7 E, under way."""
    features = []
    for i in range(ships):
        features.append('{"type":"Feature","geometry":{"type":"Point","coordinates":[%.6f,%.6f]},'
                        '"properties":{"mmsi":%d,"name":"SHIP %d","callsign":"LA%d","sog":5.2,"cog":212.4,'
                        '"heading":211,"navStatusCode":0,"shipTypeCode":37,"draught":2.1,"destination":"OSLO",'
                        '"time":"%s"}}' % (9.7 + (i % 400) * 0.005, 59.4 + (i // 400) * 0.0143, 257000001 + i, i,
                                           1000 + i % 9000, time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())))
    return ('{"type":"FeatureCollection","features":[' + ",".join(features) + "]}").encode()


# The gpsd flood: quiet seconds at a fix a second before it, and its length.
GPSD_QUIET = 8
GPSD_FLOOD = 15


def tpv(i, second):
    """A position report of a boat going north at 5 kn from the inner Oslofjord, the `i`th of
    its run, dated `second` seconds into the run."""
    when = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(1750000000 + int(second))) + ".%03dZ" % int(second % 1 * 1000)
    return ('{"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"%s","lat":%.9f,"lon":10.700000000,'
            '"eph":4.0,"speed":2.600,"track":0.0}\n' % (when, 59.85 + i * 2.5 / 111195.0)).encode()


def serve_gpsd(port, rate):
    """gpsd's side of the protocol, as far as gridal-app's reader needs it, one client at a time."""
    listener = socket.create_server(("127.0.0.1", port))
    while True:
        client, _ = listener.accept()
        try:
            client.sendall(b'{"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14}\n')
            asked = b""
            while b"?WATCH" not in asked:
                got = client.recv(4096)
                if not got:
                    raise ConnectionResetError
                asked += got
            start = time.monotonic()
            i = 0
            printed = {}
            while True:
                now = time.monotonic() - start
                flooding = GPSD_QUIET <= now < GPSD_QUIET + GPSD_FLOOD
                for mark, at in (("begins", GPSD_QUIET), ("ends", GPSD_QUIET + GPSD_FLOOD)):
                    if now >= at and mark not in printed:
                        printed[mark] = i
                        sent = " (%d reports in it)" % (i - printed["begins"]) if mark == "ends" else ""
                        print("serve-hostile: gpsd flood %s%s" % (mark, sent), flush=True)
                if flooding:
                    # A slice of the flood every 10 ms, each report a step of the receiver's time.
                    batch = max(1, rate // 100)
                    client.sendall(b"".join(tpv(i + k, (i + k) / rate) for k in range(batch)))
                    i += batch
                    time.sleep(0.01)
                else:
                    client.sendall(tpv(i, i / rate))
                    i += 1
                    time.sleep(1)
        except (BrokenPipeError, ConnectionResetError):
            pass
        client.close()


class Handler(examples.Handler):
    hostile = {}
    bomb = b""

    def send_bomb(self):
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Encoding", "gzip")
            # No length: the body ends when the connection does. A Content-Length over the cap
            # would be refused before anything is inflated.
            self.end_headers()
            self.wfile.write(self.bomb)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused at the cap: the client closed
        self.close_connection = True

    def send_drip(self, kind="text/xml"):
        try:
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(DRIP_SECONDS + 64))
            self.end_headers()
            self.wfile.flush()
            text = (b"<weatherdata><product>" if kind == "text/xml" else b"{") + b" " * DRIP_SECONDS
            for byte in text[:DRIP_SECONDS]:
                self.wfile.write(bytes((byte,)))
                self.wfile.flush()
                time.sleep(1)
        except (BrokenPipeError, ConnectionResetError):
            pass  # given up by the client
        self.close_connection = True

    def reply(self, body_text=""):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/search/mobile/full" and self.hostile.get("search") == "bomb":
            return self.send_bomb()
        if path == "/search/mobile/full" and self.hostile.get("search") == "drip":
            return self.send_drip("application/json")
        if path == "/reverse" and self.hostile.get("reverse") == "drip":
            return self.send_drip("application/json")
        if path == "/ais/sql" and self.hostile.get("ais") == "flood":
            # Made at each poll, so the ships' reports are fresh and none is drawn faded.
            return self.answer(ais_flood(), "application/json")
        if path == "/weather":
            if self.hostile.get("forecast") == "bomb":
                return self.send_bomb()
            if self.hostile.get("forecast") == "drip":
                return self.send_drip()
        if self.hostile.get("tiles") == "bomb" and examples.tile(path) is not None:
            return self.send_bomb()
        return super().reply(body_text)


def main():
    parser = argparse.ArgumentParser(
        description="Serves the examples' web services on 127.0.0.1 with hostile answers where asked, and "
                    "writes a bundle whose settings name them.")
    parser.add_argument("--port", type=int, default=0, help="the port (default: a free one)")
    parser.add_argument("--bundle-out", required=True, help="where the bundle naming the services is written")
    parser.add_argument("--search", choices=["plain", "bomb", "drip"], default="plain")
    parser.add_argument("--reverse", choices=["plain", "drip"], default="plain")
    parser.add_argument("--ais", choices=["plain", "flood"], default="plain")
    parser.add_argument("--forecast", choices=["plain", "bomb", "drip"], default="plain")
    parser.add_argument("--tiles", choices=["none", "plain", "bomb"], default="none",
                        help="serve the map types' tiles too: the checkout's (plain) or bombs")
    parser.add_argument("--bomb-mib", type=int, default=10240, help="what a bomb inflates to, in MiB")
    parser.add_argument("--gpsd-port", type=int, default=0, help="also serve a gpsd there that floods (see above)")
    parser.add_argument("--gpsd-rate", type=int, default=5000, help="the flood's reports a second")
    options = parser.parse_args()
    if options.gpsd_port:
        threading.Thread(target=serve_gpsd, args=(options.gpsd_port, options.gpsd_rate), daemon=True).start()
    Handler.hostile = {"search": options.search, "reverse": options.reverse, "ais": options.ais,
                       "forecast": options.forecast, "tiles": options.tiles}
    if "bomb" in Handler.hostile.values():
        Handler.bomb = gzip_bomb(options.bomb_mib)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    base = "http://127.0.0.1:%d" % server.server_address[1]
    examples.write_bundle(options.bundle_out, base, options.tiles != "none")
    print("serve-hostile: serving %s (%s); bomb %.1f MB; run gridal-app with --bundle %s" %
          (base, ", ".join("%s %s" % item for item in Handler.hostile.items()), len(Handler.bomb) / 1e6,
           options.bundle_out), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    main()
