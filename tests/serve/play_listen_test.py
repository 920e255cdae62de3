"""play --listen: a capture of a simulator's feed, sent by our own sender (feed_sender.py),
played in real time into play's outputs; the record it writes, played holding each row
until the next (--hold-gaps 0), gives the same frame log, GIF and events byte for byte.
Ctrl-C ends the play with its outputs whole; mistakes are refused before it listens."""
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

import feed_sender
from feed_test import CAPTURE, MAPS, PROTOCOL
from serve_support import GAUGE_HOST, module, scratch_dir

MODULES = [module("Qel_RPM"), module("Qel_Oil"), module("Qel_Volts_Warn")]


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LivePlay:
    """gauge-host play --listen ADDRESS ... with its outputs in `folder`; waits until it listens."""

    def __init__(self, folder, address, *extra):
        self.outputs = {name: os.path.join(folder, name) for name in ("live.csv", "live.gif", "record.csv")}
        self.process = subprocess.Popen(
            [GAUGE_HOST, "play", *MODULES, "--listen", address, "--protocol", PROTOCOL, *MAPS, "--log",
             self.outputs["live.csv"], "-o", self.outputs["live.gif"], "--record", self.outputs["record.csv"], "--events",
             *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        if not line.startswith("play: listening for the feed on " + address):
            self.process.kill()
            raise AssertionError("play did not listen: %r %s" % (line, self.process.stderr.read()))

    def finish(self, timeout=30):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PlayListen(unittest.TestCase):
    def replay(self, folder, record, *extra):
        """play RECORD --time received_s --hold-gaps 0 with the live play's maps and outputs."""
        outputs = {name: os.path.join(folder, name) for name in ("replay.csv", "replay.gif")}
        done = subprocess.run([GAUGE_HOST, "play", record, *MODULES, "--time", "received_s", "--hold-gaps", "0", *MAPS,
                               "--log", outputs["replay.csv"], "-o", outputs["replay.gif"], "--events", "-q", *extra],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return outputs, done.stdout

    def test_a_capture_played_live_gives_the_log_gif_and_events_that_its_record_gives(self):
        rows = feed_sender.read_capture(CAPTURE, seconds=4.5)
        for transport in ("udp", "tcp"):
            with self.subTest(transport=transport):
                folder = scratch_dir(self)
                kind = socket.SOCK_DGRAM if transport == "udp" else socket.SOCK_STREAM
                address = "%s:127.0.0.1:%d" % (transport, free_port(kind))
                live = LivePlay(folder, address, "--to", "4")
                if transport == "tcp":  # the sender connects once the play listens
                    time.sleep(0.2)
                sender = threading.Thread(target=lambda: self.send_quietly(rows, address))
                sender.start()
                status, events, err = live.finish()
                sender.join()
                self.assertEqual(status, 0, err)
                frames = read(live.outputs["live.csv"]).decode().splitlines()
                self.assertEqual(len(frames), 1 + 4 * 18 + 1, err)  # the header, 0 s to 4 s
                self.assertIn("play: %s: " % address, err)
                self.assertIn("0 bad lines skipped; recorded in", err)
                replayed, replay_events = self.replay(folder, live.outputs["record.csv"], "--to", "4")
                self.assertEqual(read(live.outputs["live.csv"]), read(replayed["replay.csv"]))
                self.assertEqual(read(live.outputs["live.gif"]), read(replayed["replay.gif"]))
                self.assertEqual(events, replay_events)
                # The feed moved the needles: the rpm given rose from 0.
                header = frames[0].split(",")
                given = [float(line.split(",")[header.index("qel_rpm.needle1.given")]) for line in frames[1:]]
                self.assertEqual(given[0], 0)
                self.assertGreater(given[-1], 200)

    def send_quietly(self, rows, address):
        try:
            feed_sender.send(rows, address)
        except OSError:
            pass  # the play ended first and the port is closed

    def test_ctrl_c_ends_the_play_with_its_outputs_whole(self):
        folder = scratch_dir(self)
        address = "udp:127.0.0.1:%d" % free_port(socket.SOCK_DGRAM)
        live = LivePlay(folder, address)
        rows = feed_sender.read_capture(CAPTURE, seconds=2)
        self.send_quietly(rows, address)
        time.sleep(0.3)
        live.process.send_signal(signal.SIGINT)
        status, _, err = live.finish()
        self.assertEqual(status, 0, err)
        text = read(live.outputs["live.csv"]).decode()
        self.assertTrue(text.endswith("\n"))
        frames = text.splitlines()[1:]
        played = float(frames[-1].split(",")[0])
        self.assertGreater(played, 1.5)
        self.assertTrue(read(live.outputs["live.gif"]).startswith(b"GIF89a"))
        self.assertTrue(read(live.outputs["live.gif"]).endswith(b";"))
        # What it played is what its record plays, to its last row (after which the live play
        # held the row until it was stopped, and the record's play ends).
        replayed, _ = self.replay(folder, live.outputs["record.csv"])
        live_rows = {line.split(",")[0]: line for line in frames}
        replay_rows = read(replayed["replay.csv"]).decode().splitlines()[1:]
        shared = [line for line in replay_rows if line.split(",")[0] in live_rows]
        self.assertGreaterEqual(len(shared), len(replay_rows) - 1)  # all but a last update between two
        self.assertGreater(len(shared), 1.5 * 18)
        for line in shared:
            self.assertEqual(line, live_rows[line.split(",")[0]])

    def test_the_record_of_a_column_named_with_a_comma_replays_by_its_name(self):
        folder = scratch_dir(self)
        protocol = os.path.join(folder, "oil.xml")
        chunk = "<chunk><name>%s</name><type>float</type></chunk>"
        with open(protocol, "w") as f:
            f.write("<PropertyList><generic><output><line_separator>newline</line_separator><var_separator>;"
                    "</var_separator>%s</output></generic></PropertyList>" % "".join(
                        chunk % name for name in ("time", "Oil pressure, psi", 'Oil "T"')))
        record, frames = os.path.join(folder, "record.csv"), os.path.join(folder, "frames.csv")
        address = "udp:127.0.0.1:%d" % free_port(socket.SOCK_DGRAM)
        live = subprocess.Popen([GAUGE_HOST, "play", module("Qel_Oil"), "--listen", address, "--protocol", protocol,
                                 "--map", "418=Oil pressure, psi:psi", "--to", "1", "--record", record, "--events", "-q"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(live.stderr.readline().startswith("play: listening"))
        self.send_quietly([(0.05 * i, b"%.2f;%d;80\n" % (0.05 * i, 20 + i)) for i in range(30)], address)
        live.communicate(timeout=30)
        self.assertEqual(live.returncode, 0)
        with open(record) as f:
            self.assertTrue(f.readline().startswith('received_s,time,"Oil pressure, psi","Oil ""T""",'))
        done = subprocess.run([GAUGE_HOST, "play", record, module("Qel_Oil"), "--time", "received_s",
                               "--map", "418=Oil pressure, psi:psi", "--log", frames, "-q"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(frames) as f:
            rows = f.read().splitlines()
        header = rows[0].split(",")
        first = rows[1].split(",")
        self.assertEqual(float(first[header.index("Qel_Oil.needle2.given")]), 20)  # psi, as the first row sent

    def test_mistakes_are_refused_before_it_listens(self):
        folder = scratch_dir(self)
        existing = os.path.join(folder, "taken.csv")
        with open(existing, "w") as f:
            f.write("kept\n")
        udp = "udp:127.0.0.1:%d" % free_port(socket.SOCK_DGRAM)
        cases = [
            (["flight.csv", *MODULES, "--listen", udp, "--protocol", PROTOCOL, *MAPS, "--log", "-"], 2, "not both"),
            ([*MODULES, "--listen", udp, "--protocol", PROTOCOL, *MAPS, "--time", "t", "--log", "-"], 2, "for a log"),
            ([*MODULES, "--listen", udp, "--protocol", PROTOCOL, *MAPS, "--to", "00:01:00", "--log", "-"], 2, "no clock"),
            ([*MODULES, "--listen", udp, *MAPS, "--log", "-"], 2, "--protocol FILE.xml or by --columns"),
            ([*MODULES, "--listen", udp, "--columns", "rpm,volts", "--map", "418=oil_press:psi", "--log", "-"], 2,
             "names no column 'oil_press'"),
            ([*MODULES, "--listen", udp, "--protocol", PROTOCOL, *MAPS, "--record", existing, "--log", "-"], 1,
             "never replaces one"),
            ([*MODULES, "--protocol", PROTOCOL, "--log", "-", "--map", "390=rpm", "flight.csv"], 2, "--listen"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[len(MODULES):]):
                done = subprocess.run([GAUGE_HOST, "play", *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("listening", done.stderr)
        self.assertEqual(read(existing), b"kept\n")
        # A port in use is refused with the reason.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
            taken.bind(("127.0.0.1", 0))
            done = subprocess.run([GAUGE_HOST, "play", *MODULES, "--listen", "udp:127.0.0.1:%d" % taken.getsockname()[1],
                                   "--protocol", PROTOCOL, *MAPS, "--log", "-"], capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn("in use", done.stderr)


if __name__ == "__main__":
    unittest.main()
