"""The live feed on the serve page in a real headless Chromium: the feed bar shows the
source, rate and age and says STALE when the rows stop; the fed tokens' controls are
disabled and marked with their column; each needle gets a trend strip that fills as the
feed plays; and the 4x view while two needles move: nearly every picture shown (its
latency printed; the figure is script/bench's), the changed boxes laid on the page's canvas
making the whole picture."""
import base64
import sys
import time
import unittest

from selenium.webdriver.common.by import By

import feed_sender
from browser_test import SHOWN_PNG_BASE64, PageTest
from feed_test import CAPTURE, FeedServer, MAPS, PROTOCOL
from serve_support import FOUR, SANITIZER, module, pixels


class FeedPage(PageTest):
    def test_the_feed_bar_the_fed_tokens_and_the_trend_strips(self):
        server = FeedServer(*map(module, FOUR), "--listen", "udp:127.0.0.1:0", "--protocol", PROTOCOL, *MAPS)
        self.addCleanup(self.stopped_clean, server)
        driver = self.open_page(server)
        # Before the first row: waiting, not STALE, and no veil over a picture nothing has fed.
        self.wait.until(lambda d: d.find_element(By.ID, "feed").is_displayed())
        self.assertEqual(driver.find_element(By.ID, "feed-source").text,
                         "waiting for the first row from " + server.feed_address)
        self.assertFalse(driver.find_element(By.ID, "feed-stale").is_displayed())
        self.assertFalse(driver.find_element(By.ID, "stale-veil").is_displayed())
        self.assertEqual((server.state()["feed"]["waiting"], server.state()["feed"]["stale"]), (True, False))
        feed_sender.send(feed_sender.read_capture(CAPTURE, seconds=3), server.feed_address, speed=1)
        self.wait.until(lambda d: d.find_element(By.ID, "feed").is_displayed())
        self.wait.until(lambda d: "rows/s" in d.find_element(By.ID, "feed-rate").text and
                        d.find_element(By.ID, "feed-rate").text != "0.0 rows/s")
        self.assertIn(server.feed_address, driver.find_element(By.ID, "feed-source").text)
        self.assertIn("last row", driver.find_element(By.ID, "feed-age").text)
        # The fed tokens are disabled and marked; 363, not fed, stays free.
        for token, column in [("390", "rpm"), ("416", "oil_temp"), ("418", "oil_press"), ("753", "volts"),
                              ("364", "master_bat")]:
            inputs = driver.find_elements(By.CSS_SELECTOR, '[data-token="%s"]' % token)
            self.assertTrue(inputs and all(not i.is_enabled() for i in inputs), token)
            self.assertIn("fed by " + server.feed_address, inputs[0].get_attribute("title"))
            row = inputs[0].find_element(By.XPATH, "ancestor::div[contains(@class, 'token')]")
            self.assertIn("fed: " + column, row.text)
        self.assertTrue(driver.find_element(By.CSS_SELECTOR, '[data-token="363"]').is_enabled())
        # Stopped: STALE in plain sight, no rows a second, and a veil over the frozen picture.
        self.wait.until(lambda d: d.find_element(By.ID, "feed-stale").is_displayed())
        self.assertIn("is-stale", driver.find_element(By.ID, "feed").get_attribute("class"))
        self.wait.until(lambda d: d.find_element(By.ID, "feed-rate").text == "0.0 rows/s")
        veil = driver.find_element(By.ID, "stale-veil")
        self.assertTrue(veil.is_displayed())
        self.assertIn("STALE: no row from " + server.feed_address, veil.text)
        canvas = driver.find_element(By.ID, "panel")
        self.assertEqual((veil.rect["width"], veil.rect["height"]), (canvas.rect["width"], canvas.rect["height"]))
        # One trend strip per needle, filled with samples.
        needles = [n["id"] for g in server.state()["gauges"] for n in g["needles"]]
        self.wait.until(lambda d: all(int(d.execute_script(
            "const c = document.querySelector('canvas[data-trend=\"' + arguments[0] + '\"]');"
            "return c ? c.dataset.samples : 0", n)) > 18 for n in needles))
        self.assertEqual(len(driver.find_elements(By.CSS_SELECTOR, "canvas[data-trend]")), len(needles))
        inked = driver.execute_script(
            "const c = document.querySelector('canvas[data-trend=\"qel_rpm.needle1\"]');"
            "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            "let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0) ++n; return n")
        self.assertGreater(inked, 100, "the rpm strip has its lines drawn")

    @unittest.skipIf(SANITIZER == "thread", "it needs the server at full speed, which ThreadSanitizer slows several times over")
    def test_the_4x_view_while_two_needles_move(self):
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        driver.find_element(By.CSS_SELECTOR, 'button[data-scale="4"]').click()
        self.wait.until(lambda d: d.execute_script("return page.shownKey") == "4")
        driver.execute_script("window.qelFrameLatencies.length = 0")
        first = server.state()["picture"]
        server.swing_needles(6)
        last = server.state()["picture"]
        self.wait.until(lambda d: d.execute_script("return page.shownPicture") >= last)
        shown = sorted(lat for picture, lat in driver.execute_script("return window.qelFrameLatencies")
                       if first < picture <= last)
        # How soon each comes is a figure of script/bench (its "page" section); here: printed.
        if shown:
            print("4x frame latencies: %d pictures of %d, median %d ms, worst %d ms" %
                  (len(shown), last - first, shown[len(shown) // 2], shown[-1]), file=sys.stderr)
        self.assertGreater(len(shown), 0.8 * (last - first), "the page skipped pictures: %d of %d" % (len(shown), last - first))
        # The moving needles came as changed boxes, and the canvas they were laid on holds the
        # very pixels of the whole picture.
        self.assertGreater(driver.execute_script("return page.shownPatches"), 0)
        server.post("/api/control", {"paused": True})
        state = server.wait_for(lambda s: s["paused"], "the pause")
        self.wait.until(lambda d: d.execute_script("return page.shownPicture") == state["picture"])
        status, _, whole = server.request("GET", "/frame.png?scale=4&v=%d" % state["picture"])
        self.assertEqual(status, 200)
        shown_png = base64.b64decode(driver.execute_script(SHOWN_PNG_BASE64))
        self.assertEqual(pixels(shown_png).tobytes(), pixels(whole).tobytes())

if __name__ == "__main__":
    unittest.main()
