"""gauge-host serve's HTTP limits, each at its figure and one past it, and the clients that
would hold others up: every answer is read with a deadline, so a server that streams or
waits where it should refuse fails the case within seconds instead of hanging the suite."""
import json
import re
import socket
import sys
import threading
import time
import unittest

from serve_support import SANITIZER, ServeTest, module

DEADLINE = 8  # seconds any one exchange may take


def host(server):
    return b"Host: 127.0.0.1:%d\r\n" % server.port


def read_answer(sock, deadline=DEADLINE):
    """The bytes the server sends until it closes, or all that came once the deadline passes."""
    end = time.monotonic() + deadline
    received = b""
    while time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        received += chunk
    return received


def status_of(answer):
    match = re.match(rb"HTTP/1\.1 (\d{3}) ", answer)
    return int(match.group(1)) if match else None


def exchange(server, request, deadline=DEADLINE, parts=1):
    """Sends the raw request (in `parts` pieces) on a new connection and reads the answer."""
    with socket.create_connection((server.host, server.port), timeout=deadline) as sock:
        step = -(-len(request) // parts)
        for at in range(0, len(request), step):
            sock.sendall(request[at:at + step])
        return read_answer(sock, deadline)


def get_with_head(server, path, fill_name, head_bytes, extra=b""):
    """GET PATH whose head is exactly head_bytes long (blank line included), made up with a
    header FILL_NAME of the length that takes."""
    start = b"GET " + path + b" HTTP/1.1\r\n" + host(server) + b"Connection: close\r\n" + extra
    fill = head_bytes - len(start) - len(fill_name) - 4 - 2
    assert fill >= 0
    return start + fill_name + b": " + b"a" * fill + b"\r\n\r\n"


def chunked(body, size=1, extension=b""):
    """BODY in chunks of SIZE bytes, each size line carrying EXTENSION."""
    out = b""
    for at in range(0, len(body), size):
        piece = body[at:at + size]
        out += b"%x%s\r\n%s\r\n" % (len(piece), extension, piece)
    return out + b"0\r\n\r\n"


def post(server, path, body, headers=b"", chunk=None):
    head = (b"POST " + path + b" HTTP/1.1\r\n" + host(server) + b"Connection: close\r\n"
            b"Content-Type: application/json\r\n" + headers)
    if chunk is None:
        return head + b"Content-Length: %d\r\n\r\n" % len(body) + body
    return head + b"Transfer-Encoding: chunked\r\n\r\n" + chunk


def padded(json_text, length):
    """A JSON body of exactly LENGTH bytes: the text, then blanks."""
    assert len(json_text) <= length
    return json_text + b" " * (length - len(json_text))


class Limits(ServeTest):
    def test_each_limit_holds_at_its_figure_and_refuses_one_past(self):
        server = self.serve(module("Qel_RPM"))
        line_at = lambda n: b"GET /" + b"a" * (n - len(b"GET / HTTP/1.1\r\n")) + b" HTTP/1.1\r\n"
        headers = lambda n: b"".join(b"X-%d: 1\r\n" % i for i in range(n - 2))  # Host and Connection count
        header_line = lambda n: b"X-Long: " + b"a" * (n - len(b"X-Long: \r\n")) + b"\r\n"
        control = b'{"paused": false}'
        # (what, request, status at the figure or past it, fragment of the refusal)
        cases = [
            ("request line at 8192", line_at(8192) + host(server) + b"Connection: close\r\n\r\n", 404, ""),
            ("request line at 8193", line_at(8193) + host(server) + b"\r\n", 414, "longer than 8192 bytes"),
            ("request line at 8193, sent slowly", line_at(8193)[:-2], 414, "longer than 8192 bytes"),
            ("100 header lines", b"GET /api/state HTTP/1.1\r\n" + host(server) + b"Connection: close\r\n" + headers(100) +
             b"\r\n", 200, ""),
            ("101 header lines", b"GET /api/state HTTP/1.1\r\n" + host(server) + b"Connection: close\r\n" + headers(101) +
             b"\r\n", 431, "more than 100 header lines"),
            ("a header line of 8192", b"GET /api/state HTTP/1.1\r\n" + host(server) + b"Connection: close\r\n" +
             header_line(8192) + b"\r\n", 200, ""),
            ("a header line of 8193", b"GET /api/state HTTP/1.1\r\n" + host(server) + header_line(8193) + b"\r\n", 431,
             "a header line is longer than 8192 bytes"),
            ("a head of 32768", get_with_head(server, b"/api/state", b"X-Fill", 32768,
                                              b"".join(b"X-%d" % i + header_line(8000)[6:] for i in range(4))), 200, ""),
            ("a head of 32769", get_with_head(server, b"/api/state", b"X-Fill", 32769,
                                              b"".join(b"X-%d" % i + header_line(8000)[6:] for i in range(4))), 431,
             "head is longer than 32768 bytes"),
            ("a body of 4096", post(server, b"/api/control", padded(control, 4096)), 204, ""),
            ("a body of 4097", post(server, b"/api/control", padded(control, 4097)), 413, "larger than 4096 bytes"),
            ("a chunked body of 4096", post(server, b"/api/control", b"", chunk=chunked(padded(control, 4096), 7)), 204, ""),
            ("a chunked body of 4097", post(server, b"/api/control", b"", chunk=chunked(padded(control, 4097), 7)), 413,
             "larger than 4096 bytes"),
        ]
        # Chunked framing: 65536 bytes as sent, then one more (a longer extension on the first chunk).
        body = padded(control, 1024)
        framing = chunked(body, 64, b";x=" + b"e" * 10)
        extra = 65536 - len(framing)
        first = framing.index(b"\r\n")
        at_figure = framing[:first] + b"e" * extra + framing[first:]
        past = framing[:first] + b"e" * (extra + 1) + framing[first:]
        cases += [("chunked framing of 65536", post(server, b"/api/control", b"", chunk=at_figure), 204, ""),
                  ("chunked framing of 65537", post(server, b"/api/control", b"", chunk=past), 413,
                   "takes more than 65536 bytes to send")]
        for what, request, status, fragment in cases:
            with self.subTest(what):
                answer = exchange(server, request, parts=3 if "slowly" in what else 1)
                self.assertEqual(status_of(answer), status, answer[:300])
                if fragment:
                    self.assertIn(fragment, json.loads(answer.split(b"\r\n\r\n", 1)[1])["error"])

    def test_a_request_has_five_seconds_from_its_first_byte_and_an_idle_connection_five(self):
        server = self.serve(module("Qel_RPM"))
        request = b"GET /api/state HTTP/1.1\r\n" + host(server) + b"Connection: close\r\n\r\n"
        results = {}

        def trickled(name, whole_after):
            """The request's first byte at once, a byte every half second (which never restarts
            the deadline), and its last whole_after seconds later; None: never whole."""
            with socket.create_connection((server.host, server.port), timeout=DEADLINE) as sock:
                started = time.monotonic()
                sock.sendall(request[:1])
                rest = request[1:]
                while time.monotonic() - started < (whole_after or 5) - 0.5:
                    time.sleep(0.5)
                    sock.sendall(rest[:1])
                    rest = rest[1:]
                if whole_after:
                    time.sleep(max(0, whole_after - (time.monotonic() - started)))
                    sock.sendall(rest)
                answer = read_answer(sock)
                results[name] = (status_of(answer), time.monotonic() - started)

        def idle(name, quiet_for):
            with socket.create_connection((server.host, server.port), timeout=DEADLINE) as sock:
                started = time.monotonic()
                time.sleep(quiet_for)
                try:
                    sock.sendall(request)
                except OSError:
                    pass
                answer = read_answer(sock)
                results[name] = (status_of(answer), time.monotonic() - started)

        threads = [threading.Thread(target=trickled, args=("whole at 4 s", 4)),
                   threading.Thread(target=trickled, args=("never whole", None)),
                   threading.Thread(target=idle, args=("idle 4 s", 4)),
                   threading.Thread(target=idle, args=("idle 6 s", 6))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        print("deadlines: %s" % results, file=sys.stderr)
        self.assertEqual(results["whole at 4 s"][0], 200)
        self.assertEqual(results["never whole"][0], 408)
        self.assertEqual(results["idle 4 s"][0], 200)
        self.assertIsNone(results["idle 6 s"][0])  # closed, unanswered
        if not SANITIZER:
            self.assertLess(abs(results["never whole"][1] - 5), 0.5)  # from the first byte, not the last
        server.stop()
        self.assertIn("the request did not arrive whole within 5 s of its first byte", server.stderr)

    def test_the_connection_caps_evict_the_longest_waiting_for_a_new_one(self):
        server = self.serve(module("Qel_RPM"))

        def opened(count, source):
            out = []
            for _ in range(count):
                sock = socket.socket()
                sock.bind((source, 0))
                sock.settimeout(DEADLINE)
                sock.connect((server.host, server.port))
                out.append(sock)
            return out

        def still_served(sock):
            try:
                sock.sendall(b"GET /api/state HTTP/1.1\r\n" + host(server) + b"Connection: close\r\n\r\n")
            except OSError:
                return False
            return status_of(read_answer(sock)) == 200

        # 128 from one address: all held. One more: the first, which waited longest, is closed.
        first = opened(128, "127.0.0.1")
        time.sleep(0.2)
        newest = opened(1, "127.0.0.1")
        self.assertEqual(read_answer(first[0], 3), b"")  # closed: nothing, and the end
        self.assertTrue(all(still_served(s) for s in first[1:] + newest))
        for s in first + newest:
            s.close()
        # 512 in all from four addresses: all held; one more from a fifth closes the oldest of any.
        crowd = []
        for source in ("127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"):
            crowd += opened(128, source)
            time.sleep(0.1)
        time.sleep(0.2)
        newest = opened(1, "127.0.0.6")
        self.assertEqual(read_answer(crowd[0], 3), b"")
        self.assertTrue(still_served(crowd[1]) and still_served(crowd[-1]) and still_served(newest[0]))
        for s in crowd + newest:
            s.close()


class HostileClients(ServeTest):
    def test_bad_framing_is_refused_at_once_and_told_on_stderr(self):
        server = self.serve(module("Qel_RPM"))
        port = str(server.port).encode()
        cases = [
            ("bare LF line ends", b"GET /api/state HTTP/1.1\nHost: 127.0.0.1:" + port + b"\n\n", 400, "CRLF"),
            ("two Host headers", b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + port + b"\r\nHost: evil.example\r\n\r\n",
             400, "two Host headers"),
            ("HTTP/2.0", b"GET /api/state HTTP/2.0\r\n\r\n", 505, "not HTTP/1.1 or HTTP/1.0"),
            ("Content-Length beside chunked", b"POST /api/control HTTP/1.1\r\nHost: 127.0.0.1:" + port +
             b"\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, ""),
        ]
        for what, request, status, fragment in cases:
            with self.subTest(what):
                started = time.monotonic()
                answer = exchange(server, request)
                self.assertEqual(status_of(answer), status, answer[:300])
                self.assertLess(time.monotonic() - started, 2)  # not after a deadline
                if fragment:
                    self.assertIn(fragment, json.loads(answer.split(b"\r\n\r\n", 1)[1])["error"])
        server.stop()
        told = [line for line in server.stderr.splitlines() if line.startswith("gauge-host: serve: 127.0.0.1:")]
        self.assertEqual(len(told), len(cases), server.stderr)  # once each, with the client's address
        self.assertTrue(any("400, " in line and "CRLF" in line for line in told), told)

    def test_media_types_compare_case_insensitively_and_range_is_not_honoured(self):
        server = self.serve(module("Qel_RPM"))
        for content_type in ("Application/JSON", "application/json; charset=UTF-8", "APPLICATION/JSON ;charset=utf-8"):
            with self.subTest(content_type):
                status, _, reply = server.request("POST", "/api/tokens", {"390": 1000}, {"Content-Type": content_type},
                                                  timeout=DEADLINE)
                self.assertEqual(status, 204, reply)
        whole = server.request("GET", "/api/description", timeout=DEADLINE)[2]
        ranges = "bytes=" + ",".join(["0-"] * 2700)
        status, content_type, body = server.request("GET", "/api/description", headers={"Range": ranges}, timeout=DEADLINE)
        self.assertEqual((status, content_type), (200, "application/json"))
        self.assertEqual(len(body), len(whole))

    def test_clients_that_never_read_their_answers_hold_up_nobody_else(self):
        server = self.serve(module("Qel_RPM"), module("Qel_Oil"))
        frames = (b"GET /frame.png?scale=4 HTTP/1.1\r\n" + host(server) + b"\r\n") * 8

        def stalled(count):
            out = []
            for _ in range(count):
                sock = socket.socket()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.connect((server.host, server.port))
                sock.sendall(frames)
                out.append(sock)
            return out

        def timed_state():
            started = time.monotonic()
            status = server.request("GET", "/api/state", timeout=DEADLINE)[0]
            return status, time.monotonic() - started

        # 32 connections that pipeline eight 4x frames each and read none: a new request is
        # answered at once.
        few = stalled(32)
        time.sleep(1)
        status, took = timed_state()
        self.assertEqual(status, 200)
        if not SANITIZER:
            self.assertLess(took, 0.5)
        # 170 of them from the user's own address: the user's browser still gets in, the
        # stalled answers evicted for it.
        # Asked at once, while their answers still queue for the answer threads.
        many = few + stalled(138)
        answers = [timed_state() for _ in range(5)]
        self.assertEqual([status for status, _ in answers], [200] * 5)
        print("beside 170 stalled readers: /api/state in %s s" % [round(t, 3) for _, t in answers], file=sys.stderr)
        # The stalled answers that were not evicted meet the write deadline: closed, each told.
        time.sleep(6)
        for sock in many:
            sock.close()
        server.stop()
        self.assertIn("the answer was not taken within its deadline (5 s a write, 10 s in all)", server.stderr)

    def test_an_event_stream_that_cannot_take_its_events_is_closed_and_its_place_given_to_another(self):
        server = self.serve(module("Qel_RPM"))
        request = b"GET /events HTTP/1.1\r\n" + host(server) + b"\r\n"
        stalled = []
        for _ in range(32):
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect((server.host, server.port))
            sock.sendall(request)
            stalled.append(sock)
        time.sleep(0.5)
        self.assertEqual(status_of(exchange(server, request, deadline=3)), 503)  # the cap is full
        # Each stalled stream fills its buffers and meets the 5 s write deadline: a new stream
        # then gets its place (it waited 78 s when the kernel's buffers had no bound).
        started = time.monotonic()
        while True:
            answer = exchange(server, request, deadline=1)
            if status_of(answer) == 200:
                break
            self.assertEqual(status_of(answer), 503)
            self.assertLess(time.monotonic() - started, 30, "no stream got a place within 30 s")
        print("a new event stream got a place %.1f s after 32 stalled ones filled the cap" %
              (time.monotonic() - started), file=sys.stderr)
        self.assertIn(b"data: ", answer)
        for sock in stalled:
            sock.close()
        server.stop()
        self.assertIn("the event stream did not take its events within 5 s; closed", server.stderr)


if __name__ == "__main__":
    unittest.main()
