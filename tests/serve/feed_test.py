"""serve --listen: a capture of a simulator's feed played by our own sender (feed_sender.py)
over UDP and TCP at its own times drives the panel; state.feed counts rows and bad lines,
a feed that stops goes stale and keeps its values; --record writes what came, which play
replays (from a file and from standard input); bad options and a port in use are refused.
"""
import os
import signal
import socket
import subprocess
import time
import unittest

import feed_sender
from serve_support import GAUGE_HOST, Server, ServeTest, gauge, module, scratch_dir

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PROTOCOL = os.path.join(SOURCE, "examples", "flightgear", "qel-engine.xml")
CAPTURE = os.path.join(SOURCE, "examples", "flightgear", "c172p-cranking.capture")
MAPS = ["--map", "390=rpm", "--map", "416=oil_temp:degF", "--map", "418=oil_press:psi", "--map", "753=volts",
        "--map", "364=master_bat"]
COLUMNS = ["time", "rpm", "oil_press", "oil_temp", "volts", "master_bat", "running"]


def data_rows(rows):
    """The capture's lines that are rows (not the preamble), as lists of numbers."""
    out = []
    for _, line in rows:
        fields = line.decode().strip().split(",")
        if fields[0] != "time":
            out.append([float(f) for f in fields])
    return out


class FeedServer(Server):
    def __init__(self, *args):
        super().__init__(*args)
        line = self.process.stdout.readline()
        assert line.startswith("listening for the feed on "), line
        self.feed_address = line.split()[5]

    def feed(self):
        return self.state()["feed"]


class Feed(ServeTest):
    def serve_feed(self, transport, *extra):
        server = FeedServer(module("Qel_RPM"), module("Qel_Oil"), module("Qel_Volts_Warn"), "--listen",
                            transport + ":127.0.0.1:0", "--protocol", PROTOCOL, *MAPS, *extra)
        self.addCleanup(self.stopped_clean, server)
        return server

    def check_follows(self, server, rows):
        rows = data_rows(rows)
        state = server.wait_for(lambda s: s["feed"]["rows"] >= len(rows), "every row", timeout=10)
        feed = state["feed"]
        self.assertEqual(feed["rows"], len(rows))
        self.assertEqual(feed["bad_lines"], 0, feed["last_bad"])
        # The columns are described once, not carried in every state.
        self.assertNotIn("columns", feed)
        self.assertEqual(server.description()["feed"], {"source": server.feed_address, "columns": COLUMNS})
        self.assertEqual(feed["source"], server.feed_address)
        last = rows[-1]
        state = server.wait_for(lambda s: s["tokens"]["390"] == last[1], "the last row's rpm in the panel")
        self.assertAlmostEqual(state["tokens"]["416"], last[3] + 459.67, places=6)
        self.assertAlmostEqual(state["tokens"]["418"], last[2] * 144, places=6)
        self.assertEqual(state["tokens"]["753"], last[4])
        self.assertEqual(state["tokens"]["364"], last[5])
        # The needle follows the token the feed gave.
        needle = gauge(server.settled(), "qel_rpm")["needles"][0]
        self.assertEqual(needle["token"], 390)
        self.assertAlmostEqual(needle["value"], last[1])
        return state

    def test_a_capture_over_udp_drives_the_panel_and_a_stopped_feed_goes_stale(self):
        server = self.serve_feed("udp")
        rows = feed_sender.read_capture(CAPTURE, seconds=4)
        feed_sender.send(rows, server.feed_address, speed=2)
        state = self.check_follows(server, rows)
        self.assertTrue(state["feed"]["header_matched"], "the capture opens with the preamble")
        self.assertGreater(state["feed"]["rows_per_s"], 0)
        stale = server.wait_for(lambda s: s["feed"]["stale"], "the feed to go stale", timeout=5)
        self.assertGreaterEqual(stale["feed"]["age_s"], 1.0)
        self.assertEqual(stale["tokens"], state["tokens"], "a stale feed keeps the last values")
        # The page cannot set a token the feed drives; another token it can.
        status, reply = server.post("/api/tokens", {"390": 100})
        self.assertEqual(status, 400)
        self.assertIn(b"token 390 is fed by udp:127.0.0.1:", reply)
        self.assertEqual(server.post("/api/tokens", {"425": 720})[0], 204)  # one the gauges read

    def test_a_capture_over_tcp_with_lines_split_across_reads(self):
        server = self.serve_feed("tcp")
        rows = feed_sender.read_capture(CAPTURE, seconds=3)
        feed_sender.send(rows, server.feed_address, speed=3, chunk=7)
        self.check_follows(server, rows)

    def test_bad_lines_are_counted_and_skipped_whole(self):
        server = self.serve_feed("udp")
        sender = feed_sender.connect(server.feed_address)
        sender.send(b"1.0,2000,60,180,28,1,1\n")
        server.wait_for(lambda s: s["tokens"].get("390") == 2000, "the good row")
        bad = [b"1.1,2100,60,180,28,1\n",                  # a field short
               b"1.2,2200,60,180,28,1,1,9\n",              # a field over
               b"1.3,22x0,60,180,28,1,1\n",                # not a number
               b"1.4,2300,60,\x00\x00,28,1,1\n",           # NUL bytes
               b"\xff\xfe\x01\x02 junk\n",                 # binary
               b"t,rpm,a,b,c,d,e\n",                       # another header
               b"1.5,nan,60,180,28,1,1\n"]                 # not finite
        sender.send(b"".join(bad[:3]))                     # three lines in one datagram
        for line in bad[3:]:
            sender.send(line)
        state = server.wait_for(lambda s: s["feed"]["bad_lines"] >= len(bad), "the bad lines counted")
        sender.close()
        self.assertEqual(state["feed"]["bad_lines"], len(bad))
        self.assertEqual(state["feed"]["rows"], 1)
        self.assertEqual(state["tokens"]["390"], 2000, "no bad line is applied, not even in part")
        self.assertEqual(state["tokens"]["418"], 60 * 144)
        self.assertIn("not a finite number", state["feed"]["last_bad"])

    def test_a_line_cut_off_by_a_closing_sender_is_counted_and_neither_applied_nor_recorded(self):
        folder = scratch_dir(self)
        record = os.path.join(folder, "cut.csv")
        server = self.serve_feed("tcp", "--record", record)
        host, port = server.feed_address[len("tcp:"):].rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=5) as sender:
            sender.sendall(b"1.0,2300,60,180,28,1,1\n1.1,23")  # "2300" cut to "23" as the sender leaves
        # The row reaches the panel's tokens at the update after the feed took it.
        state = server.wait_for(lambda s: s["feed"]["cut_lines"] >= 1 and not s["feed"]["connected"] and
                                "390" in s["tokens"], "the cut line")
        self.assertEqual(state["feed"]["rows"], 1)
        self.assertEqual(state["feed"]["bad_lines"], 0)
        self.assertEqual(state["tokens"]["390"], 2300)
        self.assertIn("a line cut off before its end: '1.1,23'", state["feed"]["last_bad"])
        self.assertEqual(server.stop(signal.SIGTERM), 0)
        with open(record) as f:
            lines = f.read().splitlines()
        self.assertEqual([line.split(",")[1:] for line in lines[1:]], [["1.0", "2300", "60", "180", "28", "1", "1", ""]])

    def test_a_sender_is_read_by_its_own_names_and_a_column_it_leaves_out_stops(self):
        # The sender names oil_temp before oil_press, which the protocol has the other way
        # round: each needle still gets its own column, and the record writes each under its name.
        folder = scratch_dir(self)
        record = os.path.join(folder, "named.csv")
        server = self.serve_feed("tcp", "--record", record)
        host, port = server.feed_address[len("tcp:"):].rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=5) as sender:
            sender.sendall(b"time,rpm,oil_temp,oil_press,volts,master_bat,running\n1.0,2300,180,60,28,1,1\n")
            state = server.wait_for(lambda s: s["feed"]["rows"] >= 1 and "418" in s["tokens"], "the first row")
            self.assertEqual(state["tokens"]["418"], 60 * 144)  # oil pressure from oil_press
            self.assertAlmostEqual(state["tokens"]["416"], 180 + 459.67, places=9)  # oil temperature from oil_temp
            self.assertTrue(state["feed"]["header_matched"])
            self.assertEqual(state["feed"]["bad_lines"], 0, state["feed"]["last_bad"])
            # A header without oil_press: that column stops, the others go on by their names.
            sender.sendall(b"rpm,time,oil_temp,volts,master_bat,running\n2400,2.0,190,27,1,1\n")
            state = server.wait_for(lambda s: s["feed"]["rows"] >= 2, "the second row")
        self.assertEqual(state["feed"]["stopped_columns"], ["oil_press"])
        self.assertFalse(state["feed"]["header_matched"])
        self.assertIn("without oil_press", state["feed"]["last_bad"])
        self.assertEqual(state["tokens"]["390"], 2400)
        self.assertEqual(state["tokens"]["418"], 60 * 144, "a stopped column keeps its last value")
        self.assertAlmostEqual(state["tokens"]["416"], 190 + 459.67, places=9)
        self.assertEqual(server.stop(signal.SIGTERM), 0)
        with open(record) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "received_s," + ",".join(COLUMNS) + ",feed")
        self.assertEqual([line.split(",")[1:] for line in lines[1:]],
                         [["1.0", "2300", "60", "180", "28", "1", "1", ""], ["2.0", "2400", "", "190", "27", "1", "1", ""]])

    def test_record_then_play_replays_what_came_in(self):
        folder = scratch_dir(self)
        record = os.path.join(folder, "flight.csv")
        server = self.serve_feed("udp", "--record", record)
        rows = feed_sender.read_capture(CAPTURE, seconds=3)
        feed_sender.send(rows, server.feed_address, speed=2)
        server.wait_for(lambda s: s["feed"]["rows"] >= len(data_rows(rows)), "every row")
        self.assertEqual(server.stop(signal.SIGTERM), 0)
        with open(record) as f:
            text = f.read()
        lines = text.splitlines()
        self.assertTrue(text.endswith("\n"), "the record ends on a whole line")
        self.assertEqual(lines[0], "received_s," + ",".join(COLUMNS) + ",feed")
        # One row per good line, and the rows that mark a silence (feed: stale), if any.
        received = [line for line in lines[1:] if not line.endswith(",stale")]
        self.assertEqual(len(received), len(data_rows(rows)))
        self.assertEqual([float(x) for x in received[-1].split(",")[1:-1]], data_rows(rows)[-1])
        # play replays it, from the file and from standard input alike.
        play = [module("Qel_RPM"), "--time", "received_s", "--map", "390=rpm", "--quiet"]
        logs = []
        for source, stdin in [(record, None), ("-", text)]:
            out = os.path.join(folder, "frames_%d.csv" % len(logs))
            result = subprocess.run([GAUGE_HOST, "play", source, *play, "--log", out], input=stdin, text=True,
                                    capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out) as f:
                logs.append(f.read())
        self.assertEqual(logs[0], logs[1])
        last = logs[0].splitlines()[-1].split(",")
        # Its last update lies between the rpm of the two recorded rows either side of its time
        # (rows that arrived close together may both lie after it).
        recorded = [[float(x) for x in line.split(",")[:-1]] for line in lines[1:]]
        at = float(last[0])
        self.assertLessEqual(recorded[-1][0] - at, 1 / 18 + 1e-9)
        i = max(k for k, r in enumerate(recorded) if r[0] <= at)
        before, after = recorded[i][1 + COLUMNS.index("rpm")], recorded[min(i + 1, len(recorded) - 1)][1 + COLUMNS.index("rpm")]
        self.assertLessEqual(min(before, after) - 1e-6, float(last[1]))
        self.assertLessEqual(float(last[1]), max(before, after) + 1e-6)
        # A record that exists is refused before serving, and left as it was.
        result = subprocess.run([GAUGE_HOST, "serve", module("Qel_RPM"), "--port", "0", "--listen", "udp:127.0.0.1:0",
                                 "--protocol", PROTOCOL, "--map", "390=rpm", "--record", record],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("serving", result.stdout)
        self.assertIn("the file exists", result.stderr)
        with open(record) as f:
            self.assertEqual(f.read(), text)

    def test_a_port_in_use_and_bad_options_are_refused_before_serving(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        taken.bind(("127.0.0.1", 0))
        self.addCleanup(taken.close)
        port = taken.getsockname()[1]
        folder = scratch_dir(self)
        not_xml = os.path.join(folder, "not.xml")
        with open(not_xml, "w") as f:
            f.write("time,rpm\n")
        listen = ["--listen", "udp:127.0.0.1:0"]
        for args, status, fragment in [
            (["--listen", "udp:127.0.0.1:%d" % port, "--columns", "rpm", "--map", "390=rpm"], 1,
             "cannot listen on udp:127.0.0.1:%d: Address already in use" % port),
            (listen + ["--map", "390=rpm"], 2, "give the feed's columns by --protocol FILE.xml or by --columns"),
            (listen + ["--protocol", PROTOCOL, "--columns", "rpm", "--map", "390=rpm"], 2, "(one of them)"),
            (listen + ["--protocol", PROTOCOL, "--map", "390=RPM"], 2,
             "--map 390=RPM: " + PROTOCOL + " names no column 'RPM' (it names time, rpm,"),
            (listen + ["--protocol", not_xml, "--map", "390=rpm"], 1, "not a well-formed XML protocol file"),
            (listen + ["--columns", "rpm"], 2, "give at least one --map"),
            (listen + ["--columns", "rpm,,x", "--map", "390=rpm"], 2, "column 2 has no name"),
            (["--listen", "udp:127.0.0.1:70000", "--columns", "rpm", "--map", "390=rpm"], 2, "the port must be"),
            (["--listen", "127.0.0.1:5505", "--columns", "rpm", "--map", "390=rpm"], 2, "expected udp:HOST:PORT"),
            (listen + ["--columns", "time,rpm", "--map", "390=rpm", "--time", "time"], 2, "are for --play LOG.csv"),
            (listen + ["--columns", "rpm", "--map", "390=rpm", "--set", "390=5"], 2, "token 390 is fed by --map"),
            (["--columns", "rpm"], 2, "say what the feed of --listen"),
        ]:
            with self.subTest(args=args):
                result = subprocess.run([GAUGE_HOST, "serve", module("Qel_RPM"), "--port", "0", *args],
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn("serving", result.stdout)
                self.assertIn(fragment, result.stderr)

    def test_listening_beyond_loopback_warns(self):
        server = FeedServer(module("Qel_RPM"), "--listen", "udp:0.0.0.0:0", "--columns", "rpm", "--map", "390=rpm")
        self.addCleanup(self.stopped_clean, server)
        server.stop()
        self.assertIn("warning: listening on udp:0.0.0.0:", server.stderr)


if __name__ == "__main__":
    unittest.main()
