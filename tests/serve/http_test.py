"""gauge-host serve over HTTP: bad requests change nothing, frames are what `panel` draws,
a faulty gauge stops alone, the stream cap, many clients at once, and a clean stop."""
import collections
import gzip
import http.client
import json
import math
import os
import re
import shutil
import signal
import socket
import sys
import subprocess
import threading
import time
import unittest

from serve_support import FOUR, GAUGE_HOST, MODULE_DIR, SANITIZER, ServeTest, faulty, gauge, module, pixels, scratch_dir

# A request from elsewhere, as a page on another origin or a rebinding name sends it.
FOREIGN = "http://evil.example"
# (method, path, body, headers, status, fragment of the message): each answered with its
# status and a JSON reason, and none changes the panel or stops the server.
BAD_REQUESTS = [
    ("POST", "/api/tokens", "not json", {}, 400, "JSON object"),
    ("POST", "/api/tokens", "[390, 2300]", {}, 400, "JSON object"),
    ("POST", "/api/tokens", '{"390": 2300', {}, 400, "JSON object"),
    ("POST", "/api/tokens", {"0": 1}, {}, 400, "from 1 to 65535"),
    ("POST", "/api/tokens", {"65536": 1}, {}, 400, "from 1 to 65535"),
    ("POST", "/api/tokens", {"4294967686": 1}, {}, 400, "from 1 to 65535"),
    ("POST", "/api/tokens", {"-1": 5}, {}, 400, "from 1 to 65535"),
    ("POST", "/api/tokens", {" 390": 5}, {}, 400, "from 1 to 65535"),
    ("POST", "/api/tokens", {"rpm": 5}, {}, 400, "from 1 to 65535"),
    ("POST", "/api/tokens", {"0x186": 5}, {}, 400, "token ids are decimal (0x186 is 390)"),
    ("POST", "/api/tokens", {"x" * 2000: 5}, {}, 400, "x" * 80 + "...'"),  # quoted at most 80 characters
    ("POST", "/api/tokens", {"390": "2300"}, {}, 400, "finite number"),
    ("POST", "/api/tokens", {"390": None}, {}, 400, "finite number"),
    ("POST", "/api/tokens", {"390": True}, {}, 400, "finite number"),
    ("POST", "/api/tokens", {"390": [2300]}, {}, 400, "finite number"),
    ("POST", "/api/tokens", '{"390": 1e400}', {}, 400, ""),
    ("POST", "/api/tokens", {"390": 1234, "391x": 1}, {}, 400, "391x"),  # one bad entry: none applied
    ("POST", "/api/tokens", {"390": 1234, "999": 1}, {}, 400,
     "token 999 is not one the gauges read (363, 364, 390, 416, 418, 425, 753)"),
    ("POST", "/api/tokens", '{"390": ' + "1" * 5000 + "}", {}, 413, "larger than 4096"),
    # A tuple of byte strings goes chunked: the limit holds for the decoded body, and a body
    # in pieces reaches the route whole (the second piece's token is the one named).
    ("POST", "/api/tokens", (b'{"390": ', b"1" * 3000, b"1" * 1100, b"}"), {}, 413, "larger than 4096"),
    ("POST", "/api/tokens", (b'{"390": 1234, ', b'"999": 1}'), {}, 400, "token 999 is not one the gauges read"),
    ("POST", "/api/tokens", "{}", {"Transfer-Encoding": "gzip, chunked"}, 501, "'gzip, chunked' is not taken"),
    ("POST", "/api/tokens", gzip.compress(b'{"390": ' + b"1" * 100000 + b"}"), {"Content-Encoding": "gzip"}, 415,
     "must not be compressed"),
    ("POST", "/api/control", "{}", {"Expect": "a pony"}, 417, "only 100-continue"),
    # The head: its lines, their number and length, are capped.
    ("GET", "/api/state", None, {"X-%d" % i: "1" for i in range(101)}, 431, "more than 100 header lines"),
    ("GET", "/api/state", None, {"Cookie": "a" * 8200}, 431, "a header line is longer than 8192 bytes"),
    ("GET", "/api/state", None, {"X-%d" % i: "a" * 8000 for i in range(5)}, 431, "head is longer than 32768 bytes"),
    ("GET", "/" + "a" * 9000, None, {}, 414, "request line is longer than 8192 bytes"),
    # A stream asked for by another spelling of its path would take a worker of the page's.
    ("GET", "/%65vents", None, {}, 400, "served at /events"),
    ("POST", "/api/failures", "nope", {}, 400, "JSON object"),
    ("POST", "/api/failures", {"21": True}, {}, 400, "not one the gauges list (20)"),
    ("POST", "/api/failures", {"twenty": True}, {}, 400, "not one the gauges list"),
    ("POST", "/api/failures", {"0x14": True}, {}, 400, "failure keys are decimal (0x14 is 20)"),
    ("POST", "/api/failures", {"20": 1}, {}, 400, "true or false"),
    ("POST", "/api/failures", {"20": True, "0": True}, {}, 400, "'0'"),
    ("POST", "/api/control", {"step": 0}, {}, 400, "unknown control"),
    ("POST", "/api/control", {"paused": "yes"}, {}, 400, "unknown control"),
    ("POST", "/api/control", {"speed": 2}, {}, 400, "unknown control"),
    ("POST", "/api/play", {"playing": False}, {}, 400, "no log is playing"),
    # Only the user's own browser: the Host must be ours, a change must be JSON from our origin.
    ("GET", "/api/state", None, {"Host": "evil.example"}, 403, "the Host 'evil.example' is not this server's"),
    ("GET", "/", None, {"Host": "evil.example:{port}"}, 403, "is not this server's"),
    ("GET", "/events", None, {"Host": "127.0.0.1.evil.example:{port}"}, 403, "is not this server's"),
    ("GET", "/api/description", None, {"Host": "localhost:1"}, 403, "is not this server's"),
    ("POST", "/api/tokens", {"390": 1}, {"Host": "evil.example"}, 403, "is not this server's"),
    ("POST", "/api/tokens", {"390": 1}, {"Origin": FOREIGN}, 403, "'http://evil.example' may not change"),
    ("POST", "/api/failures", {"20": False}, {"Origin": "http://localhost:1"}, 403, "may not change"),
    ("POST", "/api/control", {"paused": True}, {"Origin": "null"}, 403, "may not change"),
    ("POST", "/api/tokens", {"390": 1}, {"Content-Type": "text/plain"}, 415, "not 'text/plain'"),
    ("POST", "/api/tokens", "390=1", {"Content-Type": "application/x-www-form-urlencoded"}, 415, "application/json"),
    ("POST", "/api/control", {"paused": True}, {"Content-Type": None}, 415, "not 'no type'"),
    ("POST", "/api/failures", {"20": False}, {"Content-Type": "multipart/form-data; boundary=x"}, 415, "application/json"),
    # Bytes a terminal would obey come back escaped in the message.
    ("POST", "/api/tokens", '{"\\u001b[31m": 1}', {}, 400, "got '\\x1b[31m'"),
    ("POST", "/api/failures", '{"2\\r": true}', {}, 400, "'2\\x0d'"),
    ("POST", "/api/control", '{"\\u009b31m": true}', {}, 400, "unknown control '\\xc2\\x9b31m'"),
    # A control byte in a header is no header at all (400 at once); a byte past ASCII is
    # taken, and the media type refused.
    ("POST", "/api/tokens", {"390": 1}, {"Content-Type": "text/\x7fplain"}, 400, "'Content-Type: text/\\x7fplain'"),
    ("POST", "/api/tokens", {"390": 1}, {"Content-Type": "text/\x9bplain"}, 415, "not 'text/\\x9bplain'"),
    ("GET", "/%1b[31m", None, {}, 404, "no such route: 'GET /\\x1b[31m'"),
    # Paths and parameters that are not UTF-8, or not what the route takes.
    ("GET", "/%ff", None, {}, 404, "no such route: 'GET /\\xff'"),
    ("GET", "/%ff%fe%00", None, {}, 404, "no such route"),
    ("GET", "/frame.png?scale=%ff", None, {}, 400, "scale must be 1, 2 or 4"),
    ("GET", "/frame.png?scale=3", None, {}, 400, "1, 2 or 4"),
    ("GET", "/frame.png?scale=../../etc/passwd", None, {}, 400, "1, 2 or 4"),
    ("GET", "/frame.png?overlay=%ff", None, {}, 400, "overlay must be 0 or 1"),
    ("GET", "/frame.png?v=%ff", None, {}, 400, "v must be a picture number"),
    ("GET", "/frame.png?v=99999999999999999999", None, {}, 400, "v must be a picture number"),
    ("GET", "/frame.png?since=-1", None, {}, 400, "since must be a picture number"),
    ("GET", "/frame.png?since=1e3", None, {}, 400, "since must be a picture number"),
    # Past 64 bits: refused, not wrapped (2^64 would be picture 0, 2^64 + 390 token 390).
    ("GET", "/frame.png?since=18446744073709551616", None, {}, 400, "since must be a picture number"),
    ("GET", "/frame.png?v=18446744073709551617", None, {}, 400, "v must be a picture number"),
    ("POST", "/api/tokens", '{"18446744073709552006": 2345}', {}, 400, "token id 18446744073709552006 is out of range"),
    ("POST", "/api/failures", '{"18446744073709551636": true}', {}, 400, "failure key 18446744073709551636 is out of range"),
    ("GET", "/../../etc/passwd", None, {}, 404, ""),
    ("GET", "/page.js/../../../etc/passwd", None, {}, 404, ""),
    ("GET", "/api/nothing", None, {}, 404, "no such route"),
    ("PUT", "/api/tokens", {"390": 1}, {}, 404, ""),
]

# A log of engine speed (rpm) and oil temperature (°C) at uneven rows, 100 s long.
PLAY_LOG = "time,rpm,oil\n0,0,20\n10,1000,30\n20,3000,40\n100,3000,90\n"


def log_values(t):
    """The rows of PLAY_LOG interpolated at t, in the tokens' host units (390 rpm, 416 °R)."""
    rows = [(0, 0, 20), (10, 1000, 30), (20, 3000, 40), (100, 3000, 90)]
    for (t0, r0, c0), (t1, r1, c1) in zip(rows, rows[1:]):
        if t0 <= t <= t1:
            f = (t - t0) / (t1 - t0)
            return {"390": r0 + (r1 - r0) * f, "416": (c0 + (c1 - c0) * f + 273.15) * 1.8}
    raise AssertionError("%s is outside the log" % t)


# Body, fragment of the message.
BAD_PLAY_REQUESTS = [
    ("not json", "JSON object"),
    ([True], "JSON object"),
    ({"playing": "yes"}, "unknown play control 'playing'"),
    ({"playing": 1}, "unknown play control 'playing'"),
    ({"time_s": "15"}, "time_s \"15\" is no time: give seconds of the log, or a time as the page shows it"),
    ({"time_s": "00:01:41"}, "time_s \"00:01:41\" is outside the play, which runs from 0"),
    ({"clock": "noon"}, "clock \"noon\" is no time"),
    ({"time_s": None}, "unknown play control 'time_s'"),
    ('{"time_s": 1e400}', "JSON object"),
    ({"time_s": -0.5}, "outside the play, which runs from 0"),
    ({"time_s": 100.5}, "outside the play"),
    ({"speed": 2}, "unknown play control 'speed'"),
    ({"playing": False, "time_s": 500}, "outside the play"),  # one bad entry: neither applied
]


def open_stream(server):
    """A raw event stream, read until its first event."""
    stream = socket.create_connection((server.host, server.port), timeout=10)
    stream.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % server.port)
    received = b""
    while b"data: " not in received:
        chunk = stream.recv(4096)
        if not chunk:
            raise AssertionError("the stream ended: %r" % received)
        received += chunk
    assert received.startswith(b"HTTP/1.1 200"), received
    return stream


class Requests(ServeTest):
    def test_bad_requests_answer_with_a_message_and_change_nothing(self):
        server = self.serve(*map(module, FOUR))
        self.assertEqual(server.post("/api/tokens", {"390": 800, "364": 1})[0], 204)
        self.assertEqual(server.post("/api/failures", {"20": True})[0], 204)
        before = server.wait_for(lambda s: s["tokens"] == {"390": 800.0, "364": 1.0}, "the first tokens")
        for method, path, body, headers, status, fragment in BAD_REQUESTS:
            headers = {k: v.format(port=server.port) if v else v for k, v in headers.items()}
            with self.subTest(method=method, path=path, body=str(body)[:60], headers=headers):
                got, content_type, reply, reply_headers = server.request(method, path, body, headers, with_headers=True)
                self.assertEqual(got, status, reply)
                self.assertFalse([h for h, _ in reply_headers if h.lower().startswith("access-control-")])
                if fragment:
                    self.assertIn("application/json", content_type)
                    self.assertIn(fragment, json.loads(reply)["error"])
        after = server.wait_for(lambda s: s["update"] > before["update"], "the updates to go on")
        self.assertEqual(after["tokens"], before["tokens"])
        self.assertEqual(after["failures"], [20])

    def test_reading_requests_are_not_held_to_the_rules_for_changes(self):
        # GET and HEAD change nothing: neither needs a JSON body's type, and neither is refused
        # for its Origin (no CORS headers go out, so another page still reads nothing).
        server = self.serve(module("Qel_RPM"))
        for method in ("GET", "HEAD"):
            for path in ("/api/state", "/frame.png?scale=1", "/"):
                with self.subTest(method=method, path=path):
                    got, _, reply, reply_headers = server.request(
                        method, path, None, {"Origin": FOREIGN, "Content-Type": "text/plain"}, with_headers=True)
                    self.assertEqual(got, 200, reply)
                    self.assertEqual(reply == b"", method == "HEAD")
                    self.assertFalse([h for h, _ in reply_headers if h.lower().startswith("access-control-")])

    def test_tokens_failures_and_control_take_effect(self):
        server = self.serve(module("Qel_RPM"), module("Qel_Oil_Warn"))
        self.assertEqual(server.post("/api/tokens", {"390": 2300, "364": 1, "418": 1000.5})[0], 204)
        state = server.wait_for(lambda s: gauge(s, "Qel_Oil_Warn")["lamps"][0]["lit"], "the oil lamp to light")
        self.assertEqual(state["tokens"], {"364": 1.0, "390": 2300.0, "418": 1000.5})
        self.assertEqual(server.post("/api/failures", {"20": True})[0], 204)
        state = server.wait_for(lambda s: not gauge(s, "Qel_Oil_Warn")["lamps"][0]["lit"], "failure 20 to put the lamp out")
        self.assertEqual(state["failures"], [20])
        self.assertEqual(server.post("/api/control", {"paused": True})[0], 204)
        paused = server.wait_for(lambda s: s["paused"], "the pause")
        time.sleep(0.3)
        self.assertEqual(server.state()["update"], paused["update"])
        self.assertEqual(server.post("/api/control", {"step": 3})[0], 204)
        server.wait_for(lambda s: s["update"] == paused["update"] + 3, "three single steps")
        time.sleep(0.3)
        self.assertEqual(server.state()["update"], paused["update"] + 3)
        self.assertEqual(server.post("/api/control", {"paused": False})[0], 204)
        server.wait_for(lambda s: s["update"] > paused["update"] + 6, "the updates to go on")

    def test_state_reports_needles_in_degrees_and_lamps(self):
        server = self.serve(*map(module, FOUR))
        server.post("/api/tokens", {"390": 2300, "416": 635.67, "418": 7200, "425": 720, "364": 1, "753": 12})
        state = server.settled()
        rpm = gauge(state, "qel_rpm")
        self.assertEqual(rpm["module"], "Qel_RPM.gau")
        needle = rpm["needles"][0]
        self.assertEqual((needle["id"], needle["token"], needle["value"]), ("qel_rpm.needle1", 390, 2300.0))
        # The 2300 row points from the pivot (150, 150) through (230, 60).
        import math
        self.assertAlmostEqual(needle["drawn_deg"], math.degrees(math.atan2(230 - 150, -(60 - 150))), places=9)
        oil = gauge(state, "Qel_Oil")
        self.assertEqual([n["token"] for n in oil["needles"]], [416, 418, 425])
        self.assertAlmostEqual(oil["needles"][0]["value"], 80.0, places=9)  # 635.67 °R shows 80 °C
        self.assertAlmostEqual(oil["needles"][1]["value"], 50.0, places=9)  # 7200 psf shows 50 psi
        # What a pilot reads off the printed dial: 2300 on its mark; 50 psi past the 60 mark.
        self.assertAlmostEqual(needle["reading"], 2300, delta=2)
        self.assertEqual((needle["off_scale"], needle["reads_off"]), (False, False))
        pressure = oil["needles"][1]
        self.assertAlmostEqual(pressure["reading"], 61, delta=1)
        self.assertEqual((pressure["off_scale"], pressure["reads_off"]), (False, True))
        self.assertEqual(gauge(state, "Qel_Volts_Warn")["lamps"], [{"id": "Qel_Volts_Warn.lamp", "lit": True}])
        description = server.description()
        controls = {t["token"]: t for t in description["tokens"]}
        self.assertEqual(sorted(controls), [363, 364, 390, 416, 418, 425, 753])
        self.assertEqual((controls[416]["unit"], controls[416]["dial_unit"]), ("°R", "°C"))
        self.assertEqual((controls[418]["unit"], controls[418]["dial_unit"]), ("psf", "psi"))
        self.assertEqual((controls[390]["unit"], controls[390]["dial_unit"]), ("rpm", ""))
        self.assertTrue(controls[363]["switch"] and controls[364]["switch"])
        # Each slider covers its needle's table, 0 to 3000 rpm, 0 to 100 °C, 0 to 100 psi, with a margin.
        self.assertTrue(controls[390]["min"] <= 0 and controls[390]["max"] > 3000)
        self.assertTrue(controls[416]["min"] < 491.67 and controls[416]["max"] > 671.67)
        self.assertTrue(controls[418]["min"] <= 0 and controls[418]["max"] > 14400)
        self.assertEqual(description["failures"], [20])

    def test_a_repeated_gauge_is_named_as_play_names_its_columns_and_unused_inputs_warn(self):
        modules = [module("Qel_Oil_Warn"), module("Qel_RPM"), module("Qel_Oil_Warn")]
        server = self.serve(*modules, "--set", "999=1", "--fail", "7")
        state = server.state()
        self.assertEqual([g["name"] for g in state["gauges"]], ["Qel_Oil_Warn", "qel_rpm", "Qel_Oil_Warn"])
        served = [n["id"] for g in state["gauges"] for n in g["needles"] + g["lamps"]]
        self.assertEqual(served, ["Qel_Oil_Warn.lamp", "qel_rpm.needle1", "Qel_Oil_Warn#2.lamp"])
        self.assertEqual(server.stop(), 0)
        # The light's own lookups count as read, as they do for panel and play.
        self.assertIn("warning: --set 999: no gauge of the panel reads token 999; they read 363, 364, 390, 418",
                      server.stderr)
        self.assertIn("warning: --fail 7: no element of the panel lists failure 7; they list 20", server.stderr)
        # play's frame log names the same gauges' columns so.
        folder = scratch_dir(self)
        log, frames = os.path.join(folder, "flight.csv"), os.path.join(folder, "frames.csv")
        with open(log, "w") as f:
            f.write("time,rpm\n0,0\n1,100\n")
        subprocess.run([GAUGE_HOST, "play", log, *modules, "--time", "time", "--map", "390=rpm", "--log", frames,
                        "--quiet"], check=True, capture_output=True)
        with open(frames) as f:
            header = f.readline().strip().split(",")
        played = [c[:-len(".target_deg")] if c.endswith(".target_deg") else c for c in header
                  if c.endswith(".target_deg") or c.endswith(".lamp")]
        self.assertEqual(played, served)

    def test_a_side_by_side_frame_is_the_picture_panel_draws_at_every_scale(self):
        # Rows whose gauges differ in height by odd amounts (the centring rounds), one gauge
        # alone, and a colour of the command line's.
        settings = {"753": 12, "364": 1, "363": 0, "390": 2300, "416": 635.67, "418": 1000, "425": 720}
        sets = [arg for key, value in settings.items() for arg in ("--set", "%s=%s" % (key, value))]
        rows = ((FOUR, []), (["Qel_RPM", "Qel_Oil_Warn", "Qel_Volts_Warn"], ["--background", "white"]),
                (["Qel_Oil"], []))
        for n, (names, options) in enumerate(rows):
            with self.subTest(modules=names):
                server = self.serve(*map(module, names), *options)
                read = {str(t["token"]) for t in server.description()["tokens"]}
                self.assertEqual(server.post("/api/tokens", {k: v for k, v in settings.items() if k in read})[0], 204)
                state = server.settled()
                folder = os.path.join(scratch_dir(self), str(n))
                os.makedirs(folder, exist_ok=True)

                def panel(name, *args):
                    out = os.path.join(folder, name)
                    subprocess.run([GAUGE_HOST, "panel", *args, *options, *sets, "-o", out], check=True)
                    with open(out, "rb") as f:
                        return pixels(f.read())

                drawn = panel("row.png", *map(module, names))
                status, content_type, frame = server.request("GET", "/frame.png?scale=1")
                self.assertEqual((status, content_type), (200, "image/png"))
                self.assertEqual(pixels(frame).size, drawn.size)
                self.assertEqual(pixels(frame).tobytes(), drawn.tobytes())
                # At 2x and 4x the served frame is that panel scaled whole, as panel scales a
                # layout of the same boxes to that width.
                width, height = drawn.size
                layout = os.path.join(folder, "row.ini")
                with open(layout, "w") as f:
                    f.write("[Window00]\nsize=%d,%d\n" % (width, height))
                    for i, g in enumerate(state["gauges"]):
                        f.write("gauge%02d=%s!%s, %d, %d, %d, %d\n" % (i, g["module"][:-len(".gau")], g["name"], *g["box"]))
                for scale in (2, 4):
                    status, _, frame = server.request("GET", "/frame.png?scale=%d" % scale)
                    self.assertEqual(status, 200)
                    scaled = panel("row_%dx.png" % scale, "--layout", layout, "--modules", MODULE_DIR,
                                   "--width", str(width * scale))
                    self.assertEqual(pixels(frame).size, (width * scale, height * scale))
                    self.assertEqual(pixels(frame).tobytes(), scaled.tobytes(), "scale %d" % scale)
                status, _, overlaid = server.request("GET", "/frame.png?scale=1&overlay=1")
                self.assertEqual(status, 200)
                self.assertNotEqual(pixels(overlaid).tobytes(), drawn.tobytes())
                server.stop()

    def test_the_changed_boxes_since_a_picture_make_the_whole_picture(self):
        server = self.serve(*map(module, FOUR))

        def frame(query):
            connection = http.client.HTTPConnection(server.host, server.port, timeout=10)
            try:
                connection.request("GET", "/frame.png?scale=2&" + query)
                response = connection.getresponse()
                return response.status, dict(response.getheaders()), response.read()
            finally:
                connection.close()

        def boxes(header):
            return [tuple(map(int, box.split(","))) for box in header.split(";")]

        server.post("/api/control", {"paused": True})
        paused = server.wait_for(lambda s: s["paused"], "the pause")
        _, headers, body = frame("v=%d" % paused["picture"])
        held, before = int(headers["X-Picture"]), pixels(body)
        self.assertNotIn("X-Patch", headers)  # no since: the whole picture
        status, headers, body = frame("since=%d&v=%d" % (held, held))
        self.assertEqual((status, headers["X-Picture"], headers["X-Patch"], body), (204, str(held), "", b""))
        # Two needles move, in two gauges, for a few updates.
        server.post("/api/tokens", {"390": 2600, "418": 9000})
        server.post("/api/control", {"step": 6})
        moved = server.wait_for(lambda s: s["update"] == paused["update"] + 6, "six steps")
        self.assertGreater(moved["picture"], held + 1)
        status, headers, body = frame("since=%d&v=%d" % (held, moved["picture"]))
        self.assertEqual(status, 200)
        self.assertEqual(headers["X-Patch-Since"], str(held))
        version, patch, stacked = headers["X-Picture"], boxes(headers["X-Patch"]), pixels(body)
        self.assertGreaterEqual(len(patch), 2, "a box per needle at least")
        self.assertLess(sum(w * h for _, _, w, h in patch), before.size[0] * before.size[1] / 4)
        self.assertEqual(stacked.size, (max(w for _, _, w, _ in patch), sum(h for _, _, _, h in patch)))
        row = 0
        for x, y, w, h in patch:
            before.paste(stacked.crop((0, row, w, row + h)), (x, y))
            row += h
        _, headers, body = frame("v=%d" % int(version))
        self.assertEqual(headers["X-Picture"], version)
        self.assertEqual(before.tobytes(), pixels(body).tobytes())
        # A picture this server never drew, or one gone from what it keeps: the whole picture.
        for since in ("0", str(held + 10 ** 6)):
            status, headers, body = frame("since=" + since)
            self.assertEqual(status, 200)
            self.assertNotIn("X-Patch", headers)
            self.assertEqual(pixels(body).size, before.size)

    def test_a_layout_is_served_as_panel_draws_it(self):
        layout = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "panel.ini")
        settings = {"753": 12, "364": 1, "390": 2300, "416": 635.67, "418": 1000}
        server = self.serve("--layout", layout, "--modules", MODULE_DIR)
        server.post("/api/tokens", settings)
        state = server.settled()
        self.assertEqual([g["box"] for g in state["gauges"]][2], [110, 14, 300, 300])
        status, _, frame = server.request("GET", "/frame.png?scale=1")
        self.assertEqual(status, 200)
        out = os.path.join(scratch_dir(self), "layout.png")
        sets = [arg for key, value in settings.items() for arg in ("--set", "%s=%s" % (key, value))]
        subprocess.run([GAUGE_HOST, "panel", "--layout", layout, "--modules", MODULE_DIR, *sets, "-o", out], check=True)
        with open(out, "rb") as f:
            drawn = pixels(f.read())
        self.assertEqual(pixels(frame).size, (760, 330))
        self.assertEqual(pixels(frame).tobytes(), drawn.tobytes())

    def test_a_guest_fault_in_an_update_stops_that_gauge_only(self):
        server = self.serve(faulty("endless"), module("Qel_RPM"))
        state = server.wait_for(lambda s: not s["gauges"][0]["running"], "the endless gauge to stop")
        self.assertIn("stopped at update", state["gauges"][0]["error"])
        self.assertIn("instruction", state["gauges"][0]["error"])
        server.post("/api/tokens", {"390": 1500})
        state = server.settled()
        self.assertEqual(gauge(state, "qel_rpm")["needles"][0]["value"], 1500.0)
        self.assertTrue(gauge(state, "qel_rpm")["running"])
        self.assertEqual(server.request("GET", "/frame.png")[0], 200)

    def test_requests_sent_back_to_back_on_one_connection_are_answered_in_turn(self):
        server = self.serve(module("Qel_RPM"))
        host = b"Host: 127.0.0.1:%d\r\n" % server.port
        connection = socket.create_connection((server.host, server.port), timeout=10)
        connection.sendall(b"POST /api/tokens HTTP/1.1\r\n" + host + b"Content-Type: application/json\r\n"
                           b"Transfer-Encoding: chunked\r\n\r\n6\r\n{\"390\"\r\n7\r\n: 1234}\r\n0\r\n\r\n"
                           b"GET /api/state HTTP/1.1\r\n" + host + b"\r\n"
                           b"\r\nGET /api/description HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n")
        answers = b""
        while chunk := connection.recv(65536):
            answers += chunk
        connection.close()
        self.assertEqual(re.findall(rb"HTTP/1\.1 (\d+)", answers), [b"204", b"200", b"200"], answers[:300])
        self.assertIn(b'"panel_arguments"', answers)
        server.wait_for(lambda s: s["tokens"] == {"390": 1234.0}, "the chunked token")


class Hostile(ServeTest):
    def test_a_module_whose_name_is_not_utf8_is_served_under_watch(self):
        folder = scratch_dir(self)
        path = os.path.join(folder, "gauge.gau")
        with open(module("Qel_RPM"), "rb") as f:
            data = f.read()
        self.assertEqual(data.count(b"qel_rpm\x00"), 1)
        shutil.copyfile(module("Qel_RPM"), path)
        server = self.serve(path, "--watch")
        with open(path + ".new", "wb") as f:
            f.write(data.replace(b"qel_rpm\x00", b"qel_rp\xff\x00"))
        os.replace(path + ".new", path)
        state = server.wait_for(lambda s: s["gauges"][0]["name"] == "qel_rp\ufffd", "the renamed gauge")
        self.assertTrue(state["gauges"][0]["running"])
        self.assertEqual(server.description()["gauges"][0]["name"], "qel_rp\ufffd")
        self.assertEqual(server.request("GET", "/frame.png")[0], 200)

    def test_a_frame_past_the_budget_is_refused_with_the_largest_scale_that_fits(self):
        layout = os.path.join(scratch_dir(self), "wide.ini")
        with open(layout, "w") as f:  # 8192 px wide: 4x would pass cairo's 32767 px limit
            f.write("[Window00]\nsize=8192,100\ngauge00=Qel_RPM!qel_rpm, 0, 0, 8192, 100\n")
        server = self.serve("--layout", layout, "--modules", MODULE_DIR)
        status, _, reply = server.request("GET", "/frame.png?scale=4")
        self.assertEqual(status, 400, reply)
        self.assertIn("would be 32768 x 400 pixels at scale 4", json.loads(reply)["error"])
        self.assertIn("the largest scale that fits is 2", json.loads(reply)["error"])
        status, _, frame = server.request("GET", "/frame.png?scale=2", timeout=30)
        self.assertEqual(status, 200)
        self.assertEqual(pixels(frame).size, (16384, 200))
        self.assertTrue(server.state()["gauges"][0]["running"])
        with open(layout, "w") as f:  # 16384 x 16384 at 1x: 1 GiB of pixels
            f.write("[Window00]\nsize=16384,16384\ngauge00=Qel_RPM!qel_rpm, 0, 0, 300, 300\n")
        result = subprocess.run([GAUGE_HOST, "serve", "--layout", layout, "--modules", MODULE_DIR, "--port", "0"],
                                capture_output=True, text=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the panel would be 16384 x 16384 pixels at scale 1", result.stderr)
        self.assertIn("no scale fits", result.stderr)

    def test_hostile_files_are_refused_quickly_with_a_short_message(self):
        folder = scratch_dir(self)
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        long_line = os.path.join(folder, "long.csv")
        with open(long_line, "w") as f:
            f.write("time,rpm\n0," + "9" * (2 << 20) + "\n")
        long_layout = os.path.join(folder, "long.ini")
        with open(long_layout, "w") as f:
            f.write("[Window00]\nsize=" + "1" * (2 << 20) + "\n")
        mistakes = os.path.join(folder, "mistakes.ini")
        with open(mistakes, "w") as f:
            f.write("[Window00]\nsize=100,100\n" + "".join("gauge%02d=Qel_RPM!x, a, 0, 10, 10\n" % i for i in range(50)))
        years = os.path.join(folder, "years.csv")
        with open(years, "w") as f:
            f.write("time,rpm\n0,0\n100000000000,1\n")
        long_name = os.path.join(folder, "long_name.xml")
        with open(long_name, "w") as f:
            f.write("<PropertyList><generic><output><chunk><name>" + "n" * (8 << 20) + "</name></chunk>"
                    "</output></generic></PropertyList>")
        rpm = module("Qel_RPM")
        log = ["--time", "time", "--map", "390=rpm"]
        feed = ["--listen", "udp:127.0.0.1:0", "--map", "390=rpm", "--protocol"]
        for args, fragment in [
            (["serve", rpm, *feed, fifo], "fifo: cannot read: it is a FIFO, not a file"),
            (["serve", rpm, *feed, "/dev/zero"], "/dev/zero: cannot read: it is a device, not a file"),
            (["serve", rpm, *feed, long_name], "the protocol file is longer than 1 MiB"),
            (["serve", rpm, "--play", fifo, *log], "it is a FIFO, not a file"),
            (["serve", rpm, "--play", "/dev/zero", *log], "it is a device, not a file"),
            (["serve", rpm, "--play", folder, *log], "it is a folder, not a file"),
            (["serve", "--layout", fifo, "--modules", MODULE_DIR], "it is a FIFO, not a file"),
            (["serve", "--layout", "/dev/zero", "--modules", MODULE_DIR], "it is a device, not a file"),
            (["serve", fifo], "it is a FIFO, not a file"),
            (["play", fifo, rpm, *log, "--log", os.path.join(folder, "a.csv")], "it is a FIFO, not a file"),
            (["play", long_line, rpm, *log, "--log", os.path.join(folder, "b.csv")],
             "line 2 is longer than 1 MiB, the longest a log line may be: '0," + "9" * 78 + "...'"),
            (["panel", "--layout", long_layout, "--modules", MODULE_DIR, "-o", os.path.join(folder, "c.png")],
             "a line longer than 1 MiB: 'size=" + "1" * 75 + "...'"),
            (["panel", "--layout", mistakes, "--modules", MODULE_DIR, "-o", os.path.join(folder, "d.png")],
             "and 30 more mistakes"),
            (["play", years, rpm, *log, "--log", os.path.join(folder, "e.csv")],
             "to the log's last row (data row 2) at 1e+11 s, more than the week (604800 s)"),
        ]:
            with self.subTest(args=args[:4]):
                result = subprocess.run([GAUGE_HOST, *args, *(["--port", "0"] if args[0] == "serve" else [])],
                                        capture_output=True, text=True, timeout=30)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn("serving", result.stdout)
                self.assertIn(fragment, result.stderr)
                self.assertLess(len(result.stderr), 4000)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["fifo", "long.csv", "long.ini", "long_name.xml", "mistakes.ini", "years.csv"])

    def test_play_reads_standard_input_as_it_arrives_within_the_limits_of_a_file(self):
        folder = scratch_dir(self)
        # Some 270 KB, several reads long: a reader that kept only its last reads plays another log.
        log = os.path.join(folder, "long.csv")
        with open(log, "w") as f:
            f.write("time,rpm\n" + "".join("%.3f,%.1f\n" % (i * 0.005, 1000 + 800 * math.sin(i / 500))
                                           for i in range(20000)))
        with open(log, "rb") as f:
            text = f.read()
        play = [module("Qel_RPM"), "--time", "time", "--map", "390=rpm", "--quiet"]
        frame_logs = []
        for source, extra in [(log, []), ("-", []), ("-", ["--plot", os.path.join(folder, "chart.png")])]:
            out = os.path.join(folder, "frames_%d.csv" % len(frame_logs))
            result = subprocess.run([GAUGE_HOST, "play", source, *play, "--log", out, *extra],
                                    input=text if source == "-" else None, capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out) as f:
                frame_logs.append(f.read())
        # 1800 updates 1/18 s apart, and the last at the last row, 99.995 s
        self.assertEqual(len(frame_logs[0].splitlines()), 1 + 1801)
        self.assertTrue(frame_logs[0].splitlines()[-1].startswith("99.9950,"), frame_logs[0].splitlines()[-1])
        self.assertEqual(frame_logs[1], frame_logs[0], "played as it arrives")
        self.assertEqual(frame_logs[2], frame_logs[0], "held for the chart")

        def endless(first, row, chunk_rows=2000):
            """A pipe into play that never ends: `first`, then rows row(i) until play stops reading."""
            process = subprocess.Popen([GAUGE_HOST, "play", "-", *play, "--log", os.path.join(folder, "endless.csv"),
                                        *(["--plot", os.path.join(folder, "endless.png")] if first is None else [])],
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.addCleanup(process.kill)
            def feed():
                try:
                    process.stdin.write(b"time,rpm\n" + (first or b""))
                    i = 0
                    while True:
                        process.stdin.write("".join(row(i + k) for k in range(chunk_rows)).encode())
                        i += chunk_rows
                except (BrokenPipeError, ValueError):
                    pass
            writer = threading.Thread(target=feed, daemon=True)
            writer.start()

            def ended(timeout):
                """Its standard error once it stops by itself (communicate() would end the pipe)."""
                err = process.stderr.read()
                process.wait(timeout=timeout)
                writer.join(timeout=timeout)
                try:
                    process.stdin.close()  # what the writer left in the pipe's buffer has no reader now
                except BrokenPipeError:
                    pass
                process.stderr.close()
                return err
            process.ended = ended
            return process

        # /dev/zero: a first line without end, refused at the line limit as a file's would be.
        with open("/dev/zero", "rb") as zeros:
            result = subprocess.run([GAUGE_HOST, "play", "-", *play, "--log", os.path.join(folder, "zero.csv")],
                                    stdin=zeros, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"standard input: line 1 is longer than 1 MiB, the longest a log line may be", result.stderr)
        self.assertLess(len(result.stderr), 4000)
        # Good rows without end: read as the play takes them, in the memory of a short log.
        process = endless(b"", lambda i: "%.3f,1000\n" % (i * 0.001))
        time.sleep(3)
        with open("/proc/%d/status" % process.pid) as status:
            rss_mib = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:")) / 1024
        self.assertIsNone(process.poll(), "still playing")
        if SANITIZER != "address":  # AddressSanitizer keeps up to 256 MiB of freed memory in quarantine
            self.assertLess(rss_mib, 150 if SANITIZER else 60)
        process.kill()
        process.ended(10)
        # A row a million seconds on: past the week a play may run, as a file's would be.
        process = endless(b"0,1000\n1000000,1000\n", lambda i: "%d,1000\n" % (1000001 + i))
        err = process.ended(30)
        self.assertEqual(process.returncode, 2)
        self.assertIn(b"more than the week (604800 s) a play may run: standard input goes on to line 3 at 1e+06 s", err)
        # --plot holds the log for its axis: refused past the limit, with the reason.
        process = endless(None, lambda i: "%d,1000\n" % i, chunk_rows=50000)
        err = process.ended(60)
        self.assertEqual(process.returncode, 2, err)
        self.assertIn(b"--plot holds the whole log before it plays", err)
        self.assertIn(b"longer than 64 MiB", err)
        for name in ("endless.csv", "endless.png", "zero.csv"):
            self.assertFalse(os.path.exists(os.path.join(folder, name)), name)

    def test_a_module_replaced_by_a_fifo_under_watch_is_refused_and_stop_still_works(self):
        path = os.path.join(scratch_dir(self), "gauge.gau")
        shutil.copyfile(module("Qel_RPM"), path)
        server = self.serve(path, "--watch")
        os.remove(path)
        os.mkfifo(path)
        state = server.wait_for(lambda s: "FIFO" in s["gauges"][0]["error"], "the FIFO to be refused")
        self.assertIn("does not load", state["gauges"][0]["error"])
        first = server.state()
        server.wait_for(lambda s: s["update"] > first["update"] + 9, "the updates to go on")
        self.assertEqual(server.stop(signal.SIGTERM), 0)

    def test_a_log_removed_or_rewritten_while_it_plays_stops_the_play_only(self):
        path = os.path.join(scratch_dir(self), "flight.csv")
        with open(path, "w") as f:
            f.write("time,rpm\n" + "".join("%d,%d\n" % (t, t * 10) for t in range(0, 20000)))
        server = self.serve(module("Qel_RPM"), "--play", path, "--time", "time", "--map", "390=rpm")
        server.wait_for(lambda s: s["play"]["time_s"] > 0.3, "the log to start")
        with open(path, "w") as f:  # rewritten in place, shorter and not a log
            f.write("nothing\n")
        self.assertIn(server.post("/api/play", {"time_s": 15000})[0], (204, 409))
        os.remove(path)
        status, reply = server.post("/api/play", {"time_s": 19000})
        self.assertEqual(status, 409, reply)
        self.assertIn("no longer be read", json.loads(reply)["error"])
        first = server.state()
        later = server.wait_for(lambda s: s["update"] > first["update"] + 18, "the panel to go on")
        self.assertTrue(later["gauges"][0]["running"])


class Play(ServeTest):
    def play_log(self):
        path = os.path.join(scratch_dir(self), "flight.csv")
        with open(path, "w") as f:
            f.write(PLAY_LOG)
        return path

    def serve_log(self, *options):
        return self.serve(module("Qel_RPM"), module("Qel_Oil"), "--play", self.play_log(), "--time", "time",
                          "--map", "390=rpm", "--map", "416=oil:degC", *options)

    def assert_tokens_follow_the_log(self, state):
        expected = log_values(state["play"]["time_s"])
        for token in ("390", "416"):
            self.assertAlmostEqual(state["tokens"][token], expected[token], places=6, msg=token)

    def test_the_log_runs_in_real_time_pauses_and_seeks_with_the_tokens_following(self):
        server = self.serve_log()
        first = server.wait_for(lambda s: s["play"]["time_s"] > 0.5, "the log to start")
        self.assertEqual((first["play"]["duration_s"], first["play"]["playing"]), (100, True))
        self.assertEqual(first["play"]["tokens"], {"390": "rpm", "416": "oil"})
        time.sleep(2)
        later = server.state()
        for state in (first, later):
            self.assert_tokens_follow_the_log(state)
        # 1/18 s of the log per update, and the updates at 18 per second of real time.
        log_s = later["play"]["time_s"] - first["play"]["time_s"]
        self.assertAlmostEqual(log_s, (later["update"] - first["update"]) / 18, places=9)
        wall_s = (later["time_ms"] - first["time_ms"]) / 1000
        self.assertGreater(wall_s, 1.5)
        self.assertLess(abs(log_s - wall_s), 0.25 * wall_s, (log_s, wall_s))

        self.assertEqual(server.post("/api/play", {"playing": False})[0], 204)
        paused = server.wait_for(lambda s: not s["play"]["playing"], "the pause")
        time.sleep(0.5)
        still = server.state()
        self.assertGreater(still["update"], paused["update"] + 4)  # the panel goes on updating
        self.assertEqual(still["play"]["time_s"], paused["play"]["time_s"])

        # Seeking while paused: the tokens go to the log's values there, the needles follow at their rate.
        # A seek by the time the page shows (00:00:05) is one by its seconds.
        for seek, at, rpm in ((15, 15, 2000), ("00:00:05", 5, 500), (60, 60, 3000)):  # back as well as forward
            with self.subTest(seek=seek):
                self.assertEqual(server.post("/api/play", {"time_s": seek})[0], 204)
                state = server.wait_for(lambda s: s["play"]["time_s"] == at, "the seek to %s s" % at)
                self.assertFalse(state["play"]["playing"])
                self.assert_tokens_follow_the_log(state)
                self.assertAlmostEqual(gauge(server.settled(), "qel_rpm")["needles"][0]["value"], rpm, places=6)

        self.assertEqual(server.post("/api/play", {"playing": True, "time_s": 12})[0], 204)
        state = server.wait_for(lambda s: s["play"]["playing"] and s["play"]["time_s"] > 12.5, "playing on from 12 s")
        self.assertLess(state["play"]["time_s"], 20)
        self.assert_tokens_follow_the_log(state)

    def test_a_clock_log_is_sought_by_its_time_of_day(self):
        # The page shows a clock log's time of day: a seek by it lands there, past midnight
        # on the next day's, as --from and --to read it.
        folder = scratch_dir(self)
        log = os.path.join(folder, "midnight.csv")
        with open(log, "w") as f:
            f.write("clock,rpm\n23:59:50,0\n00:00:10,2000\n")
        server = self.serve(module("Qel_RPM"), "--play", log, "--time", "clock:clock", "--map", "390=rpm")
        self.assertEqual(server.post("/api/play", {"playing": False})[0], 204)
        for body, at, clock in (({"clock": "00:00:00"}, 10, "00:00:00"), ({"time_s": "23:59:55"}, 5, "23:59:55")):
            with self.subTest(body=body):
                self.assertEqual(server.post("/api/play", body)[0], 204)
                state = server.wait_for(lambda s: s["play"]["time_s"] == at, "the seek to %s" % clock)
                self.assertEqual(state["play"]["clock"], clock)

    def test_the_play_stops_at_to_and_plays_again_from_from(self):
        server = self.serve_log("--from", "9", "--to", "10")
        start = server.state()["play"]
        self.assertEqual((start["from_s"], start["to_s"]), (9, 10))
        end = server.wait_for(lambda s: not s["play"]["playing"], "the play to end")
        self.assertEqual(end["play"]["time_s"], 10)
        self.assert_tokens_follow_the_log(end)
        time.sleep(0.3)
        self.assertEqual(server.state()["play"]["time_s"], 10)
        self.assertEqual(server.post("/api/play", {"playing": True})[0], 204)
        again = server.wait_for(lambda s: s["play"]["playing"], "the play to start again")
        self.assertLess(again["play"]["time_s"], 9.5)

    def test_bad_play_requests_answer_400_and_change_nothing(self):
        server = self.serve_log()
        before = server.wait_for(lambda s: s["play"]["time_s"] > 0.2, "the log to start")
        for body, fragment in BAD_PLAY_REQUESTS:
            with self.subTest(body=str(body)):
                status, content_type, reply = server.request("POST", "/api/play", body)
                self.assertEqual(status, 400, reply)
                self.assertIn("application/json", content_type)
                self.assertIn(fragment, json.loads(reply)["error"])
        after = server.state()
        self.assertTrue(after["play"]["playing"])
        self.assertAlmostEqual(after["play"]["time_s"] - before["play"]["time_s"],
                               (after["update"] - before["update"]) / 18, places=9)

    def test_a_token_the_log_feeds_is_refused_and_the_others_are_taken(self):
        server = self.serve_log()
        for body in ({"390": 1234}, {"418": 7200, "416": 600}):
            with self.subTest(body=str(body)):
                status, reply = server.post("/api/tokens", body)
                self.assertEqual(status, 400, reply)
                fed = next(t for t in body if t in ("390", "416"))
                self.assertIn("token %s is fed by the log" % fed, json.loads(reply)["error"])
        self.assertNotIn("418", server.state()["tokens"])  # nothing of a refused body is taken
        self.assertEqual(server.post("/api/tokens", {"418": 7200})[0], 204)
        server.wait_for(lambda s: s["tokens"].get("418") == 7200, "418, which the log does not feed")

    def test_bad_play_options_are_refused_before_serving(self):
        log = self.play_log()
        rpm = module("Qel_RPM")
        for args, fragment in [
            (["--map", "390=rpm"], "--play LOG.csv"),
            (["--play", log, "--time", "time"], "give at least one --map"),
            (["--play", log, "--time", "time", "--rate", "2", "--map", "390=rpm"], "give --time or --rate, not both"),
            (["--play", log, "--time", "time", "--map", "390=REVS"], "no line holds every column"),
            (["--play", log, "--time", "time", "--map", "390=rpm", "--from", "101"], "is after the log's end"),
            (["--play", log, "--time", "time", "--map", "390=rpm", "--from", "soon"], "--from: expected seconds"),
            (["--play", log, "--time", "time", "--map", "390=rpm", "--set", "390=5"], "token 390 is fed by --map"),
        ]:
            with self.subTest(args=args):
                result = subprocess.run([GAUGE_HOST, "serve", rpm, "--port", "0", *args], capture_output=True,
                                        text=True, timeout=30)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn("serving", result.stdout)
                self.assertIn(fragment, result.stderr)


class Lifecycle(ServeTest):
    def test_sigint_and_sigterm_stop_it_at_once_with_status_zero(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                server = self.serve(module("Qel_RPM"))
                self.assertTrue(server.url.startswith("http://127.0.0.1:"))
                # Neither an open event stream nor a connection kept alive after its answer
                # (for 5 s, were it not stopped) may hold the stop up.
                stream = open_stream(server)
                idle = http.client.HTTPConnection(server.host, server.port, timeout=10)
                idle.request("GET", "/api/state")
                idle.getresponse().read()
                started = time.monotonic()
                self.assertEqual(server.stop(sig), 0)
                took = time.monotonic() - started
                print("serve stopped %.3f s after %s" % (took, sig.name), file=sys.stderr)
                self.assertLess(took, 0.8)  # it took the idle connection's keep-alive, 1.7 s
                stream.close()
                idle.close()

    def test_binding_beyond_loopback_warns(self):
        server = self.serve(module("Qel_RPM"), "--bind", "0.0.0.0")
        self.assertTrue(server.url.startswith("http://0.0.0.0:"))
        self.assertEqual(server.stop(), 0)
        self.assertIn("anyone who can reach this machine", server.stderr)

    def test_bound_to_every_address_it_answers_the_machines_own_addresses(self):
        # The address this machine sends from (a datagram socket connected nowhere it sends
        # to), as a browser on the network names it in Host; another address is still refused.
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.connect(("192.0.2.1", 9))
            own = probe.getsockname()[0]
        except OSError:
            own = None
        finally:
            probe.close()
        if not own or own.startswith("127."):
            self.skipTest("this machine has no address beyond loopback")
        server = self.serve(module("Qel_RPM"), "--bind", "0.0.0.0")
        for host, status in (("%s:%d" % (own, server.port), 200), ("198.51.100.7:%d" % server.port, 403),
                             ("%s:%d" % (own, server.port + 1), 403)):
            with self.subTest(host=host):
                got, _, reply = server.request("GET", "/api/state", None, {"Host": host})
                self.assertEqual(got, status, reply)

    def test_a_module_that_does_not_load_is_refused_at_start(self):
        bad = os.path.join(scratch_dir(self), "broken.gau")
        with open(bad, "wb") as f:
            f.write(b"MZ not a module")
        result = subprocess.run([GAUGE_HOST, "serve", bad, "--port", "0"], capture_output=True, text=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("broken.gau", result.stderr)


# glibc's allocator held still: blocks of 128 KiB and more mapped apart (no threshold that
# moves), two heaps for all threads.
ALLOCATOR_STILL = "glibc.malloc.mmap_threshold=131072:glibc.malloc.arena_max=2"


class Load(ServeTest):
    def test_the_event_streams_are_capped_and_the_api_still_answers(self):
        server = self.serve(module("Qel_RPM"))
        streams = []
        for _ in range(32):
            streams.append(open_stream(server))
        status, _, reply = server.request("GET", "/events", timeout=5)
        self.assertEqual(status, 503)
        self.assertIn("at most 32", json.loads(reply)["error"])
        for path in ("/", "/api/state", "/frame.png?scale=2"):
            self.assertEqual(server.request("GET", path, timeout=5)[0], 200, path)
        self.assertEqual(server.post("/api/tokens", {"390": 100})[0], 204)
        for s in streams:
            s.close()

    def test_slow_and_half_sent_requests_beside_open_streams_leave_a_normal_client_served(self):
        server = self.serve(module("Qel_RPM"))
        streams = [open_stream(server) for _ in range(32)]
        head = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % server.port

        def half_sent(count):
            sockets = []
            for _ in range(count):
                client = socket.create_connection((server.host, server.port), timeout=10)
                client.sendall(head)
                sockets.append(client)
            return sockets

        waits = []

        def served():
            for method, path, body, status in (("GET", "/", None, 200), ("GET", "/api/state", None, 200),
                                               ("GET", "/frame.png", None, 200), ("POST", "/api/tokens", {"390": 900}, 204)):
                started = time.monotonic()
                self.assertEqual(server.request(method, path, body, timeout=10)[0], status, path)
                waits.append(time.monotonic() - started)

        # 70 clients that send a header line every half second and never end their heads.
        slow = half_sent(70)
        for _ in range(5):
            served()
            for client in slow:
                client.sendall(b"X-Slow: 1\r\n")
            time.sleep(0.5)
        # 400 half-sent requests more from the same address: past its 128 connections, each new
        # one closes the one that has waited longest for its request (never a stream).
        crowd = half_sent(400)
        served()
        print("a normal client beside 70 slow clients, 400 half-sent requests and 32 streams: %d requests, the "
              "slowest answered in %.0f ms" % (len(waits), max(waits) * 1000), file=sys.stderr)
        self.assertLess(max(waits), 2)  # they waited 6.5 s, until the slow clients' read timeout

        def ending(client):
            received = b""
            try:
                while chunk := client.recv(4096):
                    received += chunk
            except ConnectionResetError:  # closed before its bytes were read
                pass
            client.close()
            return received.split(b"\r\n")[0]

        # The slow ones waited longest: they went first. Of the rest, those still held when
        # their 5 s were up got 408; none is left open.
        self.assertEqual({ending(client) for client in slow}, {b"HTTP/1.1 503 Service Unavailable"})
        endings = collections.Counter(ending(client) for client in crowd)
        self.assertLessEqual(set(endings), {b"HTTP/1.1 503 Service Unavailable", b"HTTP/1.1 408 Request Timeout", b""})
        self.assertLessEqual(endings[b"HTTP/1.1 408 Request Timeout"], 128 - 32)
        update = server.state()["update"]
        for stream in streams:
            received = b""
            while not any(line.startswith(b"data: ") and json.loads(line[6:])["update"] > update
                          for line in received.split(b"\n")[:-1]):
                chunk = stream.recv(65536)
                self.assertTrue(chunk, "a stream ended")
                received += chunk
            stream.close()

    def test_twenty_clients_with_frames_and_streams_for_ten_seconds(self):
        server = self.serve(*map(module, FOUR))
        failures, events, fetched = [], [0] * 20, [0] * 20
        stop = threading.Event()

        def stream(index):
            try:
                connection = http.client.HTTPConnection(server.host, server.port, timeout=10)
                connection.request("GET", "/events")
                response = connection.getresponse()
                if response.status != 200:
                    failures.append("events %d" % response.status)
                    return
                while not stop.is_set():
                    line = response.fp.readline()
                    if not line:
                        failures.append("event stream ended")
                        return
                    if line.startswith(b"data: "):
                        json.loads(line[6:])
                        events[index] += 1
                response.close()
                connection.close()
            except Exception as error:  # noqa: BLE001 - every failure counts
                failures.append("events: %r" % error)

        def frames(index):
            connection = http.client.HTTPConnection(server.host, server.port, timeout=10)
            try:
                while not stop.is_set():
                    for path in ("/frame.png?scale=%d" % (1 << (index % 3)), "/api/state"):
                        connection.request("GET", path)
                        response = connection.getresponse()
                        body = response.read()
                        if response.status != 200 or not body:
                            failures.append("%s %d" % (path, response.status))
                    fetched[index] += 1
                    time.sleep(1 / 18)
            except Exception as error:  # noqa: BLE001
                failures.append("frames: %r" % error)
            finally:
                connection.close()

        def driver():  # keeps the needles moving, so that frames change all the time
            value = 0
            while not stop.is_set():
                value = 3000 - value
                server.post("/api/tokens", {"390": value, "418": value * 4, "416": 500 + value / 20})
                time.sleep(1.5)

        threads = [threading.Thread(target=stream, args=(i,)) for i in range(20)]
        threads += [threading.Thread(target=frames, args=(i,)) for i in range(20)]
        threads.append(threading.Thread(target=driver))
        for t in threads:
            t.start()
        time.sleep(2)  # every client under way
        start_update = server.state()["update"]
        time.sleep(10)
        end_update = server.state()["update"]
        stop.set()
        for t in threads:
            t.join(20)
        self.assertEqual(failures, [])
        if SANITIZER != "thread":  # ThreadSanitizer slows the server several times over
            self.assertTrue(all(n >= 13 * 18 * 0.8 for n in events), events)  # about 18 events a second each
            self.assertTrue(all(n >= 13 * 5 for n in fetched), fetched)
            self.assertGreaterEqual(end_update - start_update, 10 * 18 * 0.9)  # real time held under load

    @unittest.skipIf(SANITIZER, "a sanitizer keeps freed memory and memory of its own")
    def test_memory_does_not_grow_with_the_requests_served(self):
        # Memory that grows with the requests served, not a constant warm-up: the resident size
        # after each of six rounds of some 7,300 requests, and the slope of a line through
        # them (a reading now and then a few hundred KiB off moves the slope little). It is
        # read while the panel is paused (nothing is drawn); large blocks are always mapped
        # apart (a fixed mmap threshold), the threads share two heaps and each kept frame holds
        # its whole PNG, so that frames coming and going and a heap made for a thread late on a
        # busy machine do not move it: the slope then stays within 300 KiB a round either way
        # (20 runs on two cores shared with two busy loops). A leak of 100 bytes a request
        # makes it some 800 KiB a round.
        server = self.serve(*map(module, FOUR), env={"GLIBC_TUNABLES": ALLOCATOR_STILL})
        failures = []

        def one_round(client, cycles):
            shown = 0
            for i in range(cycles):
                value = (client * 997 + i * 37) % 3000
                requests = [("GET", "/api/state", None, {}, 200),
                            ("POST", "/api/tokens", {"390": value, "418": value * 4}, {}, 204),
                            ("POST", "/api/tokens", {"9999": 1}, {}, 400),
                            ("POST", "/api/tokens", '{"390": 1}', {"Content-Type": "text/plain"}, 415),
                            ("GET", "/no/such%ff", None, {}, 404),
                            ("GET", "/api/state", None, {"Host": "evil.example"}, 403)]
                if i % 10 == 0:
                    requests += [("GET", "/frame.png?scale=2", None, {}, 200), ("GET", "/api/description", None, {}, 200)]
                try:
                    for method, path, body, headers, status in requests:
                        answer = server.request(method, path, body, headers)[0]
                        if answer != status:
                            failures.append("%s %s: %d, not %d" % (method, path, answer, status))
                    status, _, _, headers = server.request("GET", "/frame.png?since=%d" % shown, with_headers=True)
                    if status == 200:
                        shown = int(dict(headers)["X-Picture"])
                    elif status != 204:
                        failures.append("/frame.png?since=%d: %d" % (shown, status))
                    if i % 10 == 5:
                        open_stream(server).close()
                except (OSError, AssertionError) as error:
                    failures.append(repr(error))

        def resident_after(cycles):
            threads = [threading.Thread(target=one_round, args=(client, cycles)) for client in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(server.post("/api/control", {"paused": True})[0], 204)
            time.sleep(0.3)  # the last frame drawn
            for scale in (1, 2):  # each kept frame holds its whole PNG, whatever was asked last
                self.assertEqual(server.request("GET", "/frame.png?scale=%d" % scale)[0], 200)
            samples = []
            for _ in range(10):
                samples.append(server.rss_kib())
                time.sleep(0.05)
            self.assertEqual(server.post("/api/control", {"paused": False})[0], 204)
            return min(samples)

        readings = [resident_after(250) for _ in range(6)]
        self.assertEqual(failures[:10], [])
        mean_x, mean_y = (len(readings) - 1) / 2, sum(readings) / len(readings)
        slope = (sum((x - mean_x) * (y - mean_y) for x, y in enumerate(readings)) /
                 sum((x - mean_x) ** 2 for x in range(len(readings))))
        report = "serve RSS after each round of 1,000 request cycles: %s KiB, %+.0f KiB a round" % (readings, slope)
        print(report, file=sys.stderr)
        self.assertLess(slope, 512, report)


if __name__ == "__main__":
    unittest.main()
