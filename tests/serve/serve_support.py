"""What the serve tests share: a gauge-host serve process on a free port, HTTP calls to it,
PNG pixels, and a headless Chromium driven by Selenium.

Run by /usr/bin/python3 (Debian's selenium and PIL). CTest passes the built gauge-host and
the module folders in QEL_GAUGE_HOST, QEL_MODULE_DIR and QEL_FAULTY_DIR.
"""
import http.client
import io
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from PIL import Image

GAUGE_HOST = os.environ["QEL_GAUGE_HOST"]
MODULE_DIR = os.environ["QEL_MODULE_DIR"]
FAULTY_DIR = os.environ.get("QEL_FAULTY_DIR", "")
FOUR = ["Qel_Volts_Warn", "Qel_Oil_Warn", "Qel_RPM", "Qel_Oil"]
# "thread" or "address" when gauge-host is built with a sanitizer (script/test-sanitized): it
# then runs several times slower and keeps memory of its own.
SANITIZER = os.environ.get("QEL_SANITIZER", "")
# What a sanitized gauge-host writes when it finds a fault.
SANITIZER_REPORT = re.compile(r"WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error: ")


def module(name):
    return os.path.join(MODULE_DIR, name + ".gau")


def faulty(name):
    return os.path.join(FAULTY_DIR, "faulty_" + name + ".gau")


class Server:
    """gauge-host serve ARGS... --port 0, stopped with SIGINT at the end; env: variables added to its environment."""

    def __init__(self, *args, env=None):
        self.process = subprocess.Popen([GAUGE_HOST, "serve", *args, "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env={**os.environ, **(env or {})})
        line = self.process.stdout.readline()
        if not line.startswith("serving http://"):
            self.process.kill()
            raise AssertionError("serve did not start: %r %s" % (line, self.process.stderr.read()))
        # Its standard error is read as it comes: a server that tells many connection errors
        # must never wait on a full pipe while a test runs.
        self._told = []
        self._reader = threading.Thread(target=lambda: self._told.extend(iter(self.process.stderr.readline, "")),
                                        daemon=True)
        self._reader.start()
        self.url = line.split()[1]
        self.host, port = self.url[len("http://"):].rstrip("/").split(":")
        self.port = int(port)

    def request(self, method, path, body=None, headers=None, timeout=10, with_headers=False):
        """A body goes as application/json unless headers say otherwise (None: no such header)."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
            headers = dict(headers or {})
            if body is not None:
                headers.setdefault("Content-Type", "application/json")
            connection.request(method, path, body=body, headers={k: v for k, v in headers.items() if v is not None})
            response = connection.getresponse()
            answer = (response.status, response.getheader("Content-Type", ""), response.read())
            return answer + (response.getheaders(),) if with_headers else answer
        finally:
            connection.close()

    def state(self):
        status, _, body = self.request("GET", "/api/state")
        assert status == 200, status
        return json.loads(body)

    def description(self):
        status, _, body = self.request("GET", "/api/description")
        assert status == 200, status
        return json.loads(body)

    def post(self, path, body):
        status, _, reply = self.request("POST", path, body)
        return status, reply

    def wait_for(self, condition, what, timeout=10):
        """Polls the state until condition(state) holds; returns that state."""
        end = time.monotonic() + timeout
        while True:
            state = self.state()
            if condition(state):
                return state
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s; last state %s" % (what, json.dumps(state)[:2000]))
            time.sleep(0.05)

    def settled(self):
        """Waits until every running needle stands on its target; returns the state."""
        def still(state):
            return all(abs(n["drawn_deg"] - n["target_deg"]) < 1e-9 for g in state["gauges"] if g["running"]
                       for n in g["needles"])
        first = self.wait_for(still, "the needles to settle")
        return self.wait_for(lambda s: s["update"] > first["update"] + 1 and still(s), "the needles to stay")

    def stop(self, sig=signal.SIGINT, timeout=15):
        """Sends sig and returns the exit status; the server's stderr is then in self.stderr (one
        that ended by itself included: a sanitizer's report ends it)."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        if hasattr(self, "stderr"):  # stopped before
            return self.process.returncode
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            self.told()
            raise AssertionError("serve did not stop within %d s of %s" % (timeout, signal.Signals(sig).name))
        self.told()
        return self.process.returncode

    def told(self):
        """After the process ended: all it wrote on standard error, in self.stderr."""
        self._reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        self.stderr = "".join(self._told)

    def sanitizer_report(self):
        """After stop(): the sanitizer's report in the server's stderr, or None."""
        found = SANITIZER_REPORT.search(getattr(self, "stderr", None) or "")
        return self.stderr[found.start():][:8000] if found else None

    def swing_needles(self, seconds, values=lambda v: {"390": v, "418": v * 4}):
        """Swings needles end to end every 1.2 s for `seconds`, so that the pictures keep changing:
        `values(v)` the tokens posted, v 3000 and 0 by turns."""
        end, value = time.monotonic() + seconds, 0
        while time.monotonic() < end:
            value = 3000 - value
            self.post("/api/tokens", values(value))
            time.sleep(1.2)

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")


def gauge(state, name):
    return next(g for g in state["gauges"] if g["name"] == name)


def pixels(png_bytes):
    image = Image.open(io.BytesIO(png_bytes))
    image.load()
    return image.convert("RGBA")


def scratch_dir(test):
    path = tempfile.mkdtemp(prefix="qel_serve_")
    test.addCleanup(shutil.rmtree, path, True)
    return path


def chromium(test):
    """A fresh headless Chromium with its own empty profile, quit at the end of the test."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    profile = scratch_dir(test)
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1100",
                 "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:  # Chromium's sandbox refuses to run as root (CI runs as root)
        options.add_argument("--no-sandbox")
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    test.addCleanup(driver.quit)
    driver.set_script_timeout(20)
    return driver


class ServeTest(unittest.TestCase):
    def serve(self, *args, env=None):
        server = Server(*args, env=env)
        self.addCleanup(self.stopped_clean, server)
        return server

    def stopped_clean(self, server):
        """Stops the server; a sanitizer report it wrote (a halted server included) fails the test."""
        server.stop()
        report = server.sanitizer_report()
        if report:
            self.fail("gauge-host serve wrote a sanitizer report (exit status %s):\n%s" % (server.process.returncode, report))
