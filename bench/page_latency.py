"""How soon the serve page shows each picture: a real headless Chromium on a running
gauge-host serve, the view at --scale, two needles (390 and 418) swung end to end every
1.2 s for --seconds; the page notes, for each picture it lays on its canvas, the time from
the update that made it to the next animation frame after (window.qelFrameLatencies).
With --pid, the server's processor time over the swinging too. Then POST to screen: 100 times
(40 left its p90 a few ms apart from run to run), with the needles at rest, a token POST at a
random moment and the time to the first picture after it on screen (the wait for the next of
18 updates a second included), and of that the time from the picture's update to the screen.
--coding zlib opens the page asking for compressed pixels (?pictures=zlib). Prints one JSON
object: {"scale", "pictures" (made while swinging), "shown" (of those the page showed),
"median_ms", "p90_ms", "p98_ms", "worst_ms", "cores" (with --pid), "posts", "post_median_ms",
"post_p90_ms", "post_update_median_ms", "post_update_p90_ms"}.

Run by the figures program (bench/page_latency.cpp) with /usr/bin/python3, which sees
Debian's selenium; needs chromium and /usr/bin/chromedriver.
  page_latency.py --url http://127.0.0.1:PORT/ --scale 4 --seconds 6 [--pid PID] [--coding raw|zlib]
"""
import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import time
import urllib.request


def post(url, route, body):
    request = urllib.request.Request(url.rstrip("/") + route, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=10).read()


def state(url):
    with urllib.request.urlopen(url.rstrip("/") + "/api/state", timeout=10) as response:
        return json.load(response)


def picture(url):
    return state(url)["picture"]


def at_rest(s):
    return all(abs(n["drawn_deg"] - n["target_deg"]) < 1e-9 for g in s["gauges"] if g["running"] for n in g["needles"])


# Notes when each picture reached the screen: the page notes its latency in an animation
# frame just after laying it (its own and an older page alike), so the clock read there is
# when it was on screen.
NOTE_SHOWN = """
window.qelShownAt = [];
const push = window.qelFrameLatencies.push.bind(window.qelFrameLatencies);
window.qelFrameLatencies.push = (entry) => { window.qelShownAt.push([entry[0], Date.now(), entry[1]]); return push(entry); };
"""


def post_to_screen(driver, url, posts):
    """Milliseconds from each of `posts` token POSTs, sent with the needles at rest at a moment
    the host's updates do not know of, to the first picture after it on screen; and from that
    picture's update to the screen. Each list sorted."""
    driver.execute_script(NOTE_SHOWN)
    times, from_update, value = [], [], 1000
    for _ in range(posts):
        wait_until(lambda: at_rest(state(url)), "the needles at rest")
        time.sleep(random.uniform(0, 1 / 18))
        before = picture(url)
        value = 2200 - value + 200  # 1200 and 1000 rpm by turns: a short swing that settles soon
        sent = time.time() * 1000
        post(url, "/api/tokens", {"390": value, "418": value * 4})
        shown = []
        wait_until(lambda: shown.extend((at, after_update) for number, at, after_update
                                        in driver.execute_script("return window.qelShownAt")
                                        if number > before) or shown, "the changed picture on screen")
        at, after_update = min(shown)
        times.append(at - sent)
        from_update.append(after_update)
        driver.execute_script("window.qelShownAt.length = 0")
    return sorted(times), sorted(from_update)


def chromium(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1100",
                 "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:  # Chromium's sandbox refuses to run as root
        options.add_argument("--no-sandbox")
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


POSTS = 100


def wait_until(condition, what, timeout=20):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise SystemExit("page_latency: timed out waiting for " + what)
        time.sleep(0.05)


def percentile(values, p):
    return values[min(len(values) - 1, int(p * (len(values) - 1) + 0.5))]


def cpu_seconds(pid):
    """User and system time of the process so far (its /proc stat)."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(url, scale, seconds, pid=None, coding="raw"):
    profile = tempfile.mkdtemp(prefix="qel_page_latency_")
    driver = chromium(profile)
    try:
        driver.get(url + ("?pictures=zlib" if coding == "zlib" else ""))
        wait_until(lambda: driver.execute_script("return document.getElementById('panel').width > 0"), "the picture")
        driver.execute_script("document.querySelector('button[data-scale=\"%d\"]').click()" % scale)
        wait_until(lambda: driver.execute_script("return page.shownKey") == str(scale), "the %dx view" % scale)
        time.sleep(0.5)
        driver.execute_script("window.qelFrameLatencies.length = 0")
        first = picture(url)
        cpu_before, started = (cpu_seconds(pid) if pid else 0), time.monotonic()
        value, end = 0, time.monotonic() + seconds
        while time.monotonic() < end:  # the needles moving nearly all the time
            value = 3000 - value
            post(url, "/api/tokens", {"390": value, "418": value * 4})
            time.sleep(1.2)
        last = picture(url)
        cores = (cpu_seconds(pid) - cpu_before) / (time.monotonic() - started) if pid else None
        time.sleep(0.3)  # the last picture reaches the screen
        shown = sorted(latency for number, latency in driver.execute_script("return window.qelFrameLatencies")
                       if first < number <= last)
        posted, posted_from_update = post_to_screen(driver, url, POSTS)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    if not shown:
        raise SystemExit("page_latency: the page showed none of the %d pictures" % (last - first))
    return {"scale": scale, "pictures": last - first, "shown": len(shown), "median_ms": percentile(shown, 0.5),
            "p90_ms": percentile(shown, 0.9), "p98_ms": percentile(shown, 0.98), "worst_ms": shown[-1], "cores": cores,
            "posts": len(posted), "post_median_ms": percentile(posted, 0.5), "post_p90_ms": percentile(posted, 0.9),
            "post_update_median_ms": percentile(posted_from_update, 0.5),
            "post_update_p90_ms": percentile(posted_from_update, 0.9)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--url", required=True, help="the serve page, http://127.0.0.1:PORT/")
    parser.add_argument("--scale", type=int, choices=[1, 2, 4], default=1)
    parser.add_argument("--seconds", type=float, default=6)
    parser.add_argument("--pid", type=int, help="the server's process, whose processor time is measured too")
    parser.add_argument("--coding", choices=["raw", "zlib"], default="raw", help="how the page asks for its pictures' pixels")
    args = parser.parse_args()
    json.dump(measure(args.url, args.scale, args.seconds, args.pid, args.coding), sys.stdout)
    print()


if __name__ == "__main__":
    main()
