"""The picture stream (GET /pictures, a WebSocket) as a client meets it: the whole picture
and then each new picture's changed boxes, which laid in turn make the very picture
/frame.png gives; the Host/Origin gate and the route's refusals; the cap; a socket that
never reads is closed and holds up no other; and in a real headless Chromium, a page whose
socket was refused opens one once a place is free."""
import base64
import hashlib
import os
import re
import select
import socket
import struct
import sys
import threading
import time
import unittest
import zlib

from selenium.webdriver.support.ui import WebDriverWait

from browser_test import PageTest
from serve_support import FOUR, ServeTest, module, pixels

DEADLINE = 8  # seconds any one read may take
ACCEPT_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Socket:
    """A WebSocket client of our own: the handshake, and the server's (unmasked) messages;
    each ping it reads is answered, as a browser answers it, unless answer_pings is False."""

    def __init__(self, server, path, headers=b"", host=None, receive_buffer=None, answer_pings=True):
        self.answer_pings = answer_pings
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(DEADLINE)
        self.sock.connect((server.host, server.port))
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: " + (host or b"127.0.0.1:%d" % server.port) +
                          b"\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          b"Sec-WebSocket-Key: " + key + b"\r\n" + headers + b"\r\n")
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.pending += chunk
        head, _, self.pending = self.pending.partition(b"\r\n\r\n")
        self.head = head.decode("latin-1")
        self.status = int(self.head.split()[1]) if self.head.startswith("HTTP/1.1 ") else None
        if self.status == 101:
            accept = base64.b64encode(hashlib.sha1(key + ACCEPT_GUID).digest()).decode()
            assert "Sec-WebSocket-Accept: " + accept in self.head, self.head

    def take(self, n):
        if len(self.pending) < n:
            data = bytearray(n)
            data[:len(self.pending)] = self.pending
            view, have = memoryview(data), len(self.pending)
            while have < n:
                got = self.sock.recv_into(view[have:])
                if not got:
                    raise EOFError("the server closed the socket")
                have += got
            self.pending = bytes(data)
        taken, self.pending = self.pending[:n], self.pending[n:]
        return taken

    def frame(self):
        """The next frame as (opcode, fin, payload), a ping answered; EOFError at a close."""
        first, second = self.take(2)
        size = second & 0x7F
        if size == 126:
            size = struct.unpack(">H", self.take(2))[0]
        elif size == 127:
            size = struct.unpack(">Q", self.take(8))[0]
        payload = self.take(size)
        opcode = first & 0x0F
        if opcode == 8:
            raise EOFError("the server closed the socket")
        if opcode == 9 and self.answer_pings:
            self.pong(payload)
        return opcode, bool(first & 0x80), payload

    def message(self):
        """The next binary message, whole (its frames joined); control frames skipped."""
        data = []
        while True:
            opcode, fin, payload = self.frame()
            if opcode >= 8:
                continue
            data.append(payload)
            if fin:
                return b"".join(data)

    def pong(self, payload):
        """A pong with the ping's payload, masked as a client's frames are."""
        mask = os.urandom(4)
        self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask +
                          bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def keep_answering(self):
        """From now on read (and drop) its messages on a thread of its own, answering pings,
        until it closes: a page that shows its pictures but is of no further interest."""
        def read():
            try:
                while True:
                    self.message()
            except (EOFError, OSError):
                pass
        threading.Thread(target=read, daemon=True).start()

    def close(self):
        self.sock.close()


def parse(message):
    """The message as {"whole", "number", "time_ms", "width", "height", "boxes": [(x, y, w, h, rgba)]}."""
    kind, coding, count, number, time_ms, width, height = struct.unpack("<BBHIdII", message[:24])
    boxes = [struct.unpack("<IIII", message[24 + 16 * i:40 + 16 * i]) for i in range(count)]
    data = message[24 + 16 * count:]
    if coding == 1:
        data = zlib.decompress(data)
    laid, at = [], 0
    for x, y, w, h in boxes:
        laid.append((x, y, w, h, data[at:at + w * h * 4]))
        at += w * h * 4
    assert at == len(data), "the pixels are %d bytes, the boxes %d" % (len(data), at)
    return {"whole": kind == 0, "coding": coding, "number": number, "time_ms": time_ms, "width": width,
            "height": height, "boxes": laid}


def lay(canvas, width, picture):
    for x, y, w, h, rgba in picture["boxes"]:
        for row in range(h):
            at = ((y + row) * width + x) * 4
            canvas[at:at + w * 4] = rgba[row * w * 4:(row + 1) * w * 4]


class PictureStream(ServeTest):
    def test_the_whole_picture_then_changed_boxes_make_the_picture_the_frame_route_gives(self):
        server = self.serve(*map(module, FOUR))
        width, height = server.description()["width"], server.description()["height"]
        for scale, overlay, coding in [(1, 0, "raw"), (2, 1, "zlib"), (4, 0, "raw")]:
            with self.subTest(scale=scale, overlay=overlay, coding=coding):
                server.settled()
                path = b"/pictures?scale=%d&overlay=%d&coding=%s" % (scale, overlay, coding.encode())
                stream = Socket(server, path)
                self.addCleanup(stream.close)
                self.assertEqual(stream.status, 101, stream.head)
                first = parse(stream.message())
                self.assertTrue(first["whole"])
                self.assertEqual(first["coding"], 1 if coding == "zlib" else 0)
                self.assertEqual((first["width"], first["height"]), (width * scale, height * scale))
                self.assertLess(abs(first["time_ms"] - time.time() * 1000), 60000)
                canvas = bytearray(first["boxes"][0][4])
                self.assertEqual(len(canvas), width * scale * height * scale * 4)
                rpm = 900 + 700 * scale
                self.assertEqual(server.post("/api/tokens", {"390": rpm, "418": rpm * 2})[0], 204)
                target = server.settled()["picture"]
                shown, patches, patch_bytes = first["number"], 0, 0
                while shown < target:
                    picture = parse(stream.message())
                    self.assertGreater(picture["number"], shown)  # in order, none twice
                    if not picture["whole"]:
                        patches += 1
                        patch_bytes += sum(len(box[4]) for box in picture["boxes"])
                    lay(canvas, picture["width"], picture)
                    shown = picture["number"]
                self.assertEqual(shown, target)
                self.assertGreater(patches, 0, "only whole pictures came")
                self.assertLess(patch_bytes / patches, len(canvas) / 4, "a change is sent as a small part of the picture")
                status, _, png = server.request("GET", "/frame.png?scale=%d&overlay=%d&v=%d" % (scale, overlay, target))
                self.assertEqual(status, 200)
                self.assertEqual(bytes(canvas), pixels(png).tobytes(), "the laid boxes make the drawn picture")
                stream.close()

    def test_the_gate_and_the_route_refuse_as_for_every_route(self):
        server = self.serve(module("Qel_RPM"))
        own = b"http://127.0.0.1:%d" % server.port
        cases = [
            ("no Origin (a tool)", b"/pictures", b"", None, 101),
            ("the page's own Origin", b"/pictures?scale=2", b"Origin: " + own + b"\r\n", None, 101),
            ("localhost as Host and Origin", b"/pictures", b"Origin: http://localhost:%d\r\n" % server.port,
             b"localhost:%d" % server.port, 101),
            ("a foreign page's Origin", b"/pictures", b"Origin: http://evil.example\r\n", None, 403),
            ("our address on another port as Origin", b"/pictures", b"Origin: http://127.0.0.1:1\r\n", None, 403),
            ("a null Origin", b"/pictures", b"Origin: null\r\n", None, 403),
            ("a foreign Host (DNS rebinding)", b"/pictures", b"Origin: http://evil.example:%d\r\n" % server.port,
             b"evil.example:%d" % server.port, 403),
            ("a foreign Host, no Origin", b"/pictures", b"", b"evil.example:%d" % server.port, 403),
            ("a scale the server does not draw", b"/pictures?scale=3", b"", None, 400),
            ("a coding it does not know", b"/pictures?coding=gzip", b"", None, 400),
            ("a second spelling of the path", b"/pictures/", b"", None, 404),
        ]
        for what, path, headers, host, status in cases:
            with self.subTest(what):
                stream = Socket(server, path, headers, host)
                self.assertEqual(stream.status, status, stream.head)
                if status == 101:
                    self.assertTrue(parse(stream.message())["whole"])
                stream.close()
        # Without the upgrade: 426, saying how to ask.
        status, _, body, headers = server.request("GET", "/pictures", with_headers=True)
        self.assertEqual(status, 426)
        self.assertIn(b"Upgrade: websocket", body)
        self.assertIn(("Upgrade", "websocket"), headers)

    def test_at_most_32_sockets_and_one_that_never_reads_is_closed_holding_up_no_other(self):
        server = self.serve(*map(module, FOUR))
        open_ones = [Socket(server, b"/pictures") for _ in range(32)]
        self.assertEqual([s.status for s in open_ones], [101] * 32)
        past = Socket(server, b"/pictures")
        self.assertEqual(past.status, 503, past.head)
        length = int(re.search(r"Content-Length: (\d+)", past.head).group(1))
        self.assertIn(b"too many WebSockets open (at most 32)", past.take(length))
        past.close()
        for s in open_ones:
            s.close()
        # A socket at 4x whose client never reads: its first picture (some 10 MB) cannot go
        # within the write deadline; it is closed, while a reading one goes on.
        stalled = Socket(server, b"/pictures?scale=4", receive_buffer=4096)
        reader = Socket(server, b"/pictures?scale=2")
        self.assertEqual((stalled.status, reader.status), (101, 101))
        parse(reader.message())
        started = time.monotonic()
        rpm, got = 0, 0
        while time.monotonic() - started < 8:
            rpm = 3000 - rpm
            server.post("/api/tokens", {"390": rpm})
            end = time.monotonic() + 0.6
            while time.monotonic() < end:
                if reader.pending or select.select([reader.sock], [], [], 0.1)[0]:
                    parse(reader.message())
                    got += 1
        self.assertGreater(got, 20, "the reading socket kept getting pictures")
        stalled.sock.settimeout(DEADLINE)
        with self.assertRaises((EOFError, ConnectionResetError)):
            while True:
                stalled.message()
        stalled.close()
        reader.close()
        server.stop()
        # Closed at the write deadline, or sooner when its queue filled.
        self.assertRegex(server.stderr, r"the WebSocket (did not take its message within 5 s|fell \d+ messages behind); closed")

    def test_a_socket_whose_client_answers_no_ping_is_closed_at_the_idle_time(self):
        # The panel at rest sends no pictures after the whole one: only the pings tell a page
        # that is there from one that is gone. One answers them, one does not.
        server = self.serve(module("Qel_RPM"))
        server.settled()
        silent = Socket(server, b"/pictures", answer_pings=False)
        answering = Socket(server, b"/pictures")
        self.assertEqual((silent.status, answering.status), (101, 101))
        opened = time.monotonic()
        for s in (silent, answering):
            self.assertTrue(parse(s.message())["whole"])

        def closed_by(at, sockets):
            """Which of `sockets` closed (a close frame or the end) by `at` s after they opened,
            each read meanwhile (only pings come at rest; the answering one answers them)."""
            closed = set()
            while time.monotonic() - opened < at and len(closed) < len(sockets):
                open_ones = [s for s in sockets if s not in closed]
                ready = select.select([s.sock for s in open_ones], [], [], max(0, at - (time.monotonic() - opened)))[0]
                for s in open_ones:
                    if s.sock in ready:
                        try:
                            self.assertGreaterEqual(s.frame()[0], 8, "only pings at rest")
                        except (EOFError, ConnectionResetError):
                            closed.add(s)
            return closed

        self.assertEqual(closed_by(4, [silent, answering]), set(), "closed before the idle time")
        self.assertEqual(closed_by(6, [silent, answering]), {silent}, "the silent one open past the idle time")
        self.assertEqual(closed_by(8, [answering]), set(), "the answering one was closed")
        server.post("/api/tokens", {"390": 2400})
        self.assertFalse(parse(answering.message())["whole"], "the answering one gets the next picture's boxes")
        silent.close()
        answering.close()
        server.stop()
        self.assertEqual(server.stderr.count("the WebSocket answered no ping within 5 s; closed"), 1, server.stderr)


class PicturePage(PageTest):
    def test_a_page_refused_its_picture_socket_opens_one_once_a_place_is_free(self):
        server = self.serve(module("Qel_RPM"))
        server.settled()  # no new pictures: a taken socket, once it read its first, has nothing to fall behind on
        taken = [Socket(server, b"/pictures") for _ in range(32)]  # the cap, full
        self.assertEqual([s.status for s in taken], [101] * 32)
        for s in taken:
            self.assertTrue(parse(s.message())["whole"])
            s.keep_answering()  # past the idle time, as a page's socket would
        driver = self.chromium_page(server)
        wait = WebDriverWait(driver, 20, poll_frequency=0.1)
        wait.until(lambda d: d.execute_script("return page.state !== null"))
        time.sleep(1.5)
        self.assertEqual(driver.execute_script("return page.shownPicture"), -1, "refused, it has no picture")
        for s in taken:
            s.close()
        # The browser does not open a refused socket again by itself; the page does, with a backoff.
        wait.until(lambda d: d.execute_script("return page.shownPicture") >= 0)
        self.assertEqual(driver.execute_script("return document.getElementById('panel').width"),
                         server.description()["width"])
        # And it follows the pictures from there.
        shown = driver.execute_script("return page.shownPicture")
        server.post("/api/tokens", {"390": 2500})
        wait.until(lambda d: d.execute_script("return page.shownPicture") > shown)

    def chromium_page(self, server):
        from serve_support import chromium
        driver = chromium(self)
        driver.get(server.url)
        return driver


if __name__ == "__main__":
    unittest.main()
