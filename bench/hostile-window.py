#!/usr/bin/env python3
"""Times gridal-app's window from outside while it refuses a hostile answer (bench/README.md,
"Compressed bombs", the table of the program in its window).

For one case it starts bench/serve-hostile.py, then window_ping (the window manager's part: it
pings the program's window every 20 ms), then gridal-app (phone layout, a fresh home, the bundle
copy naming the server) with a script that answers the first-run guide, waits, and asks for the
hostile answer. Meanwhile it samples the program's resident size (VmRSS) every 0.25 s and takes
a screenshot of the screen with `import -window root` at the end, after the pings.
It prints the longest wait before, during and after the answer, the resident size before, at
its peak and after, and leaves the logs, the samples and the screenshot in OUT.

    xvfb-run -a -s "-screen 0 1400x900x24" python3 bench/hostile-window.py search-bomb /tmp/hostile

`--busy cores` runs as many endless shell loops beside it as the machine has cores (or `--busy N`
that many), started before the program and stopped at the end, as CI's busy machines load it; the
last line says whether the window kept to the 100 ms line (its longest wait from the request on).
The display must have no window manager. The cases:

    search-bomb    the directory search answers 10 MB of gzip inflating to 10 GiB (cap 32 MiB)
    forecast-bomb  the forecast, the same (cap 8 MiB)
    forecast-drip  the forecast drips one byte a second (its total limit: 15 s)
    tiles-bomb     every map tile is such a bomb (8 MiB a tile); the map asks for its tiles
    ais-flood      AIS switched on over the inner Oslofjord; each poll answers 27,900 ships (7.7 MB)
                   though 2,222 are asked for; two polls (20 s apart) and the ships gliding
    gpsd-flood     the program follows a gpsd (--gpsd) that sends a fix a second, then 5,000
                   reports a second for 15 s (the request: from the flood's start to its end)
    gpsd-flood-trace  the same with the trace drawn on the map
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

GUIDE = """clock +1500
tap-if warning.checkboxButton
tap-if warning.nextButton
clock +400
tap-if location.nextButton
clock +400
tap-if notifications.nextButton
clock +400
"""

# Each case: the server's options and the script after the guide. The request begins at the
# line "default hostileAsk", its answer has been refused by "default hostileRefused" (both only
# print that no such default is set); the program runs 5 s more.
CASES = {
    "search-bomb": (["--search", "bomb"], """clock +6000
search open
search type marina
default hostileAsk
search return
await kNotificationSearchFailed
default hostileRefused
clock +6000
"""),
    "forecast-bomb": (["--forecast", "bomb"], """clock +6000
default hostileAsk
weather 59.02 11.0 list
clock +3000
default hostileRefused
clock +4000
"""),
    "forecast-drip": (["--forecast", "drip"], """clock +6000
default hostileAsk
weather 59.02 11.0 list
clock +16000
default hostileRefused
clock +4000
"""),
    # The request is the flood itself: its start and end are the server's marks.
    "gpsd-flood": (["--gpsd-port", "GPSD"], """clock +40000
"""),
    "gpsd-flood-trace": (["--gpsd-port", "GPSD"], """clock +40000
"""),
    "ais-flood": (["--ais", "flood"], """clock +3000
position 59.9 10.75 10
clock +3000
default hostileAsk
tap AISButton
clock +25000
default hostileRefused
clock +4000
"""),
    # The map's nautical chart comes from the server: its first tiles are asked for at the
    # program's start, the next ones when the map moves.
    "tiles-bomb": (["--tiles", "bomb"], """clock +3000
default hostileAsk
position 59.02 11.0 12
clock +6000
default hostileRefused
clock +4000
"""),
}


def status_kb(pid, field="VmRSS:"):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser(description="Times gridal-app's window while it refuses a hostile answer.")
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("out", help="a folder for the logs, samples and screenshot (emptied first)")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "bench"),
                        help="the build with gridal-app and window_ping (default build/bench)")
    parser.add_argument("--busy", default="0",
                        help="endless shell loops beside the program: a number, or 'cores' for one a core")
    options = parser.parse_args()
    busy = os.cpu_count() if options.busy == "cores" else int(options.busy)
    if not os.environ.get("DISPLAY"):
        sys.exit("hostile-window: no display (run it under xvfb-run)")
    app = os.path.join(options.build, "tools", "gridal-app", "gridal-app")
    ping = os.path.join(options.build, "bench", "window_ping")
    shutil.rmtree(options.out, ignore_errors=True)
    os.makedirs(os.path.join(options.out, "home"))
    served, body = CASES[options.case]
    if options.case.endswith("-trace"):
        # The trace switch (the home menu's) on from the start.
        os.makedirs(os.path.join(options.out, "home", "Library", "Preferences"))
        with open(os.path.join(options.out, "home", "Library", "Preferences", "defaults.json"), "w") as file:
            file.write('{"kTraceKey": {"type": "bool", "value": true}}')
    gpsd = []
    if "GPSD" in served:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        served = [str(port) if word == "GPSD" else word for word in served]
        gpsd = ["--gpsd", "127.0.0.1:%d" % port]
    # Beside the checkout's build/chart-data, where the copy finds the shoreline the chart is
    # painted from (as an installed bundle does).
    bundle = os.path.join(SOURCE, "build", "hostile-bundle")
    script = os.path.join(options.out, "script.txt")
    with open(script, "w") as file:
        file.write(GUIDE + body)

    start = time.monotonic()
    stamps = {}
    children = []

    def stamp(name):
        stamps.setdefault(name, time.monotonic() - start)

    def follow(stream, path, marks, on_mark=None):
        with open(path, "w") as log:
            for line in iter(stream.readline, ""):
                log.write("%8.3f %s" % (time.monotonic() - start, line))
                log.flush()
                for pattern, name in marks:
                    if re.search(pattern, line):
                        stamp(name)
                        if on_mark:
                            on_mark(name)

    def on_program_mark(name):
        # The kernel's high-water mark of the program starts again from its resident size now.
        if name == "ask":
            with open("/proc/%d/clear_refs" % program.pid, "w") as refs:
                refs.write("5")

    try:
        # The loops first, so the machine is loaded when the program starts; each is stopped by its
        # own process id at the end, with the other children.
        for _ in range(busy):
            children.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
        server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "bench", "serve-hostile.py"), "--bundle-out",
                                   bundle] + served,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        children.append(server)
        if "serving" not in server.stdout.readline():
            sys.exit("hostile-window: the server did not start")
        threading.Thread(target=follow, args=(server.stdout, os.path.join(options.out, "server.txt"),
                                              [(r"gpsd flood begins", "ask"), (r"gpsd flood ends", "refused")]),
                         daemon=True).start()
        pinger = subprocess.Popen([ping, "--seconds", "3600", "--each", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        children.append(pinger)
        threading.Thread(target=follow, args=(pinger.stderr, os.path.join(options.out, "ping-err.txt"),
                                              [(r"window 0x[0-9a-f]+ of process", "ping")]), daemon=True).start()
        time.sleep(0.5)  # the window manager's part is taken before the program maps its window
        program = subprocess.Popen([app, "--device", "phone", "--home", os.path.join(options.out, "home"), "--bundle",
                                    bundle, "--log-level", "2", "--script", script] + gpsd,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        children.append(program)
        stamp("launch")
        threading.Thread(target=follow, args=(program.stdout, os.path.join(options.out, "app.txt"),
                                              [(r"hostileAsk", "ask"), (r"hostileRefused", "refused")], on_program_mark),
                         daemon=True).start()
        samples = []
        pings = ""
        peak_kb = None
        shot = None
        ended_at = None
        while program.poll() is None:
            now = time.monotonic() - start
            kb = status_kb(program.pid)
            if kb is not None:
                samples.append((now, kb))
            # The script has ended (its last wait) a few seconds after the refusal.
            if "refused" in stamps and ended_at is None:
                ended_at = now + 5.0
            if ended_at is not None and now >= ended_at:
                peak_kb = status_kb(program.pid, "VmHWM:")
                # The pinger first, while the window still answers: it prints its seconds.
                pinger.send_signal(signal.SIGTERM)
                pings, _ = pinger.communicate(timeout=30)
                # Then the screenshot (the X server's capture holds the server, and so the pings,
                # for about a tenth of a second).
                if shutil.which("import"):
                    shot = os.path.join(options.out, "screen.png")
                    subprocess.run(["import", "-window", "root", shot], check=False)
                program.send_signal(signal.SIGTERM)
                program.wait(timeout=60)
                break
            if now > 180:
                program.kill()
                sys.exit("hostile-window: the script did not reach its end")
            time.sleep(0.25)
    finally:
        for child in children:
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
    with open(os.path.join(options.out, "ping.txt"), "w") as file:
        file.write(pings)
    with open(os.path.join(options.out, "rss.txt"), "w") as file:
        file.writelines("%.2f %d\n" % sample for sample in samples)

    # Each ping: when it was sent (s, on this program's clock) and how long its answer took (ms).
    origin = stamps.get("ping", 0.0)
    waits = [(origin + float(m.group(1)) / 1000.0, float(m.group(2)))
             for m in re.finditer(r"ping at ([\d.]+) ms waited ([\d.]+) ms", pings)]
    ask, refused = stamps.get("ask"), stamps.get("refused")
    if ask is None or refused is None:
        sys.exit("hostile-window: the script's marks were not seen (see app.txt)")

    def longest(lo, hi):
        chosen = [w for sent, w in waits if lo <= sent <= hi]
        return max(chosen) if chosen else float("nan")

    def rss(lo, hi, pick):
        chosen = [kb for t, kb in samples if lo <= t <= hi]
        return pick(chosen) / 1024.0 if chosen else float("nan")

    load = open("/proc/loadavg").read().split()[:3]
    print("%s: load %s" % (options.case, " ".join(load)))
    print("  longest wait: start to the request %.1f ms, request to refusal %.1f ms, after %.1f ms"
          % (longest(origin + 2, ask), longest(ask, refused), longest(refused, samples[-1][0])))
    print("  the program's start (its first 2 s in the window) %.1f ms" % longest(origin, origin + 2))
    before = rss(ask - 1.0, ask, max)
    # The high-water mark since the request, which also sees peaks between the samples.
    peak = max(rss(ask, refused + 5, max), (peak_kb or 0) / 1024.0)
    print("  resident: before %.1f MB, peak %.1f MB, after %.1f MB (growth to peak %.1f MB)"
          % (before, peak, rss(refused + 3, refused + 5, min), peak - before))
    print("  request at %.1f s, refused by %.1f s; screenshot %s" % (ask, refused, shot))
    worst = max(longest(ask, refused), longest(refused, samples[-1][0]))
    print("  %d busy loops; the window's 100 ms line from the request on: %s" %
          (busy, "kept (%.1f ms)" % worst if worst <= 100 else "missed (%.1f ms)" % worst))


if __name__ == "__main__":
    main()
