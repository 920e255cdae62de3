"""The serve page in a real headless Chromium: every control is there and drives the host,
the picture the page shows follows, --watch reloads, a broken module shows its error, and
nearly every picture reaches the screen while needles move (how soon: script/bench). What makes it usable: values in the
dial's unit, not-set tokens shown so, refusals beside their control, failure meanings from
the modules, a picture that fits the window, and the state as a command line."""
import base64
import http.server
import math
import os
import shlex
import shutil
import socket
import subprocess
import threading
import sys
import time
import unittest

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from serve_support import FOUR, GAUGE_HOST, MODULE_DIR, SANITIZER, ServeTest, chromium, gauge, module, pixels, scratch_dir

# Reads the picture the page shows on its canvas #panel and returns the RGB of each [x, y]
# asked for (panel pixels at scale 1).
READ_PIXELS = """
const canvas = document.getElementById('panel');
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
return arguments[0].map(([x, y]) => { const i = (y * canvas.width + x) * 4; return [data[i], data[i + 1], data[i + 2]]; });
"""


def ray(box, pivot, through, radii):
    """Panel pixels along the line from a gauge's pivot through a point of its background."""
    angle = math.atan2(through[1] - pivot[1], through[0] - pivot[0])
    return [[round(box[0] + pivot[0] + r * math.cos(angle)), round(box[1] + pivot[1] + r * math.sin(angle))]
            for r in radii]


def near_white(rgb):
    return min(rgb) > 200


class PageTest(ServeTest):
    def open_page(self, server):
        driver = chromium(self)
        driver.get(server.url)
        # The page rebuilds its controls and cards when the gauges change: look again then.
        self.wait = WebDriverWait(driver, 15, poll_frequency=0.05, ignored_exceptions=(StaleElementReferenceException,))
        self.wait.until(lambda d: d.execute_script(
            "return document.getElementById('panel').width > 0 && "
            "document.querySelectorAll('[data-token]').length > 0"))
        return driver

    def shown_picture(self, driver):
        return driver.execute_script("return page.shownPicture")

    def wait_until_shown(self, driver, state):
        """Waits until the page shows the picture of this state (or a later one)."""
        self.wait.until(lambda d: self.shown_picture(d) >= state["picture"])


class Controls(PageTest):
    def test_the_page_loads_with_every_control(self):
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        description = server.description()
        for token in description["tokens"]:
            tid = str(token["token"])
            controls = driver.find_elements(By.CSS_SELECTOR, '[data-token="%s"]' % tid)
            kinds = sorted(c.get_attribute("type") for c in controls)
            with self.subTest(token=tid):
                self.assertEqual(kinds, ["checkbox"] if token["token"] in (363, 364) else ["range", "text"])
                label = controls[0].find_element(By.XPATH, "./ancestor::div[contains(@class,'token')]").text
                self.assertIn(tid, label)
                self.assertIn(token["quantity"], label)
                self.assertIn(token["unit"], label)
        labels = {t["token"]: driver.find_element(By.CSS_SELECTOR, '[data-token="%d"]' % t["token"])
                  .find_element(By.XPATH, "./ancestor::div[contains(@class,'token')]").text for t in description["tokens"]}
        self.assertIn("°R", labels[416])
        self.assertIn("°C", labels[416])
        self.assertIn("psf", labels[418])
        self.assertIn("psi", labels[418])
        slider = driver.find_element(By.CSS_SELECTOR, 'input[type=range][data-token="390"]')
        self.assertLessEqual(float(slider.get_attribute("min")), 0)
        self.assertGreater(float(slider.get_attribute("max")), 3000)
        failure = driver.find_element(By.CSS_SELECTOR, '[data-failure="20"]')
        self.assertEqual(failure.get_attribute("type"), "checkbox")
        panel = driver.find_element(By.ID, "panel")
        self.assertEqual(int(panel.get_property("width")), description["width"])
        # Per gauge: the inspect summary and the check verdicts.
        cards = driver.find_elements(By.CSS_SELECTOR, "article.gauge")
        self.assertEqual([c.find_element(By.TAG_NAME, "h3").text for c in cards],
                         ["Qel_Volts_Warn", "Qel_Oil_Warn", "qel_rpm", "Qel_Oil"])
        for card in cards:
            self.assertIn("gauge name", card.text)
            verdicts = card.find_elements(By.CSS_SELECTOR, ".verdicts tr")
            self.assertGreaterEqual(len(verdicts), 10)
            self.assertLessEqual({v.find_element(By.TAG_NAME, "td").text for v in verdicts}, {"PASS", "WARN"})
        # Scale, overlay, pause and single step.
        driver.find_element(By.CSS_SELECTOR, 'button.scale[data-scale="2"]').click()
        self.wait.until(lambda d: d.find_element(By.ID, "panel").get_property("width") == 2 * description["width"])
        driver.find_element(By.CSS_SELECTOR, 'button.scale[data-scale="1"]').click()
        self.wait.until(lambda d: d.find_element(By.ID, "panel").get_property("width") == description["width"])
        before = driver.execute_script("return page.shownKey")
        driver.find_element(By.ID, "overlay").click()
        self.wait.until(lambda d: d.execute_script("return page.shownKey") == before + "o")
        driver.find_element(By.ID, "pause").click()
        paused = server.wait_for(lambda s: s["paused"], "the pause button")
        self.wait.until(lambda d: d.find_element(By.ID, "update-number").text == str(paused["update"]))
        driver.find_element(By.ID, "step").click()
        server.wait_for(lambda s: s["update"] == paused["update"] + 1, "the step button")
        self.wait.until(lambda d: d.find_element(By.ID, "update-number").text == str(paused["update"] + 1))
        # Nothing comes from anywhere but the server.
        origins = driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => new URL(e.name).origin)")
        self.assertEqual(set(origins) - {server.url.rstrip("/")}, set())

    def test_the_390_slider_brings_the_needle_to_the_2300_row(self):
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        slider = driver.find_element(By.CSS_SELECTOR, 'input[type=range][data-token="390"]')
        # What a drag does: the value moves and the slider fires input events on the way.
        driver.execute_script("""
            const slider = arguments[0];
            for (const value of [500, 1200, 1800, 2300]) { slider.value = value; slider.dispatchEvent(new Event('input')); }
        """, slider)
        number = driver.find_element(By.CSS_SELECTOR, 'input[inputmode=decimal][data-token="390"]')
        self.assertEqual(number.get_property("value"), "2300")
        state = server.settled()
        needle = gauge(state, "qel_rpm")["needles"][0]
        self.assertEqual(needle["value"], 2300.0)
        self.assertAlmostEqual(needle["drawn_deg"], math.degrees(math.atan2(230 - 150, 150 - 60)), places=9)
        self.wait_until_shown(driver, state)
        box = gauge(state, "qel_rpm")["box"]
        radii = list(range(25, 56))  # the blade, inside the numerals and the printed marks
        on_row = driver.execute_script(READ_PIXELS, ray(box, (150, 150), (230, 60), radii))
        on_rest = driver.execute_script(READ_PIXELS, ray(box, (150, 150), (52, 218), radii))
        on_2000 = driver.execute_script(READ_PIXELS, ray(box, (150, 150), (188, 36), radii))
        self.assertTrue(all(near_white(p) for p in on_row), on_row)
        self.assertFalse(any(near_white(p) for p in on_rest), on_rest)
        self.assertLess(sum(near_white(p) for p in on_2000), len(radii) // 4, on_2000)

    def test_the_readings_show_what_a_pilot_reads_and_mark_a_needle_that_reads_off(self):
        server = self.serve(*map(module, FOUR), "--set", "425=nan")
        server.post("/api/tokens", {"390": 2300, "418": 7200})  # 7200 psf: 50 psi, drawn past the 60 mark
        driver = self.open_page(server)
        server.settled()
        # The table is built afresh with every state: read each row whole, in one go.
        def rows(d):
            return d.execute_script("""
                return Array.from(document.querySelectorAll('#readings tbody tr')).map((tr) => {
                  const td = tr.querySelectorAll('td');
                  return {id: tr.dataset.needle, label: td[0].textContent, given: td[2].textContent,
                          reads: td[3].textContent, off: td[3].dataset.readsOff, beyond: td[3].dataset.beyondScale,
                          marked: td[3].classList.contains('reads-off'), kind: td[4].dataset.mark,
                          words: td[4].textContent};
                });""")
        by_id = lambda d: {r["id"]: r for r in rows(d)}
        self.wait.until(lambda d: by_id(d).get("Qel_Oil.needle2", {}).get("off") == "1")
        readings = by_id(driver)
        pressure, rpm = readings["Qel_Oil.needle2"], readings["qel_rpm.needle1"]
        self.assertTrue(pressure["marked"])
        # Named as a pilot knows it; apart, the gauge's fault, in amber words of its own.
        self.assertEqual(pressure["label"], "Qel_Oil oil pressure, psi")
        self.assertEqual(pressure["kind"], "apart")
        self.assertRegex(pressure["reads"], r"^6[01]\.\d psi ≠$")
        self.assertRegex(pressure["words"], r"^reads apart: reads 6[01]\.\d+ psi for 50 given, 1[01]\.\d+ psi high$")
        self.assertEqual(pressure["given"], "50.0 psi")
        self.assertEqual((rpm["off"], rpm["marked"]), ("0", False))
        self.assertRegex(rpm["reads"], r"^2[23]\d\d\.\d rpm$")
        # A needle that reads true says its dial's division and the tolerance it was judged by.
        self.assertEqual(rpm["words"], "divisions of 100 rpm; within 50 rpm (half a division)")
        self.assertEqual(readings["Qel_Oil.needle1"]["given"], "not set")  # 416 was never set
        # A nan fuel pressure is beyond every scale, past neither end: marked, with no arrow.
        fuel = readings["Qel_Oil.needle3"]
        self.assertEqual((fuel["kind"], fuel["beyond"]), ("beyond", "1"))
        self.assertRegex(fuel["reads"], r"^\d+\.\d psi$")
        self.assertEqual(fuel["words"], "beyond its scale: nan given; no dial shows it")
        # 505 psi: the gauge's code holds the needle at 100, a pilot reads 100, the row is marked.
        server.post("/api/tokens", {"418": 72720})
        self.wait.until(lambda d: by_id(d)["Qel_Oil.needle2"]["given"] == "505.0 psi")
        server.settled()
        self.wait.until(lambda d: by_id(d)["Qel_Oil.needle2"]["reads"] == "100.0 psi ▲")
        pressure = by_id(driver)["Qel_Oil.needle2"]
        self.assertTrue(pressure["marked"] and pressure["beyond"] == "1", pressure)
        # Beyond, the engine's: not apart, and its own words with the value and the scale's end.
        self.assertEqual((pressure["kind"], pressure["off"]), ("beyond", "0"))
        self.assertEqual(pressure["words"], "beyond its scale: 505 psi given; the dial ends at 100")
        # Below its scale the arrow the server's beyond_end names points down.
        server.post("/api/tokens", {"418": -1440})
        self.wait.until(lambda d: by_id(d)["Qel_Oil.needle2"]["reads"] == "0.0 psi ▼")
        self.assertEqual(by_id(driver)["Qel_Oil.needle2"]["words"], "beyond its scale: -10 psi given; the dial starts at 0")

    def test_failure_20_puts_the_lamps_out_and_drops_the_engine_needles_to_rest(self):
        server = self.serve(*map(module, FOUR))
        rest = {n["id"]: n["drawn_deg"] for n in gauge(server.state(), "Qel_Oil")["needles"]}
        driver = self.open_page(server)
        server.post("/api/tokens", {"364": 1, "753": 12, "418": 1000, "416": 635.67, "425": 720, "390": 2000})
        lit = server.settled()
        self.assertTrue(all(g["lamps"][0]["lit"] for g in lit["gauges"] if g["lamps"]))
        self.wait_until_shown(driver, lit)
        lamp_area = [[gauge(lit, name)["box"][0] + x, gauge(lit, name)["box"][1] + y]
                     for name in ("Qel_Volts_Warn", "Qel_Oil_Warn") for x in range(20, 44, 3) for y in range(18, 42, 3)]
        lit_pixels = driver.execute_script(READ_PIXELS, lamp_area)
        driver.find_element(By.CSS_SELECTOR, '[data-failure="20"]').click()
        failed = server.wait_for(lambda s: s["failures"] == [20] and not any(
            g["lamps"][0]["lit"] for g in s["gauges"] if g["lamps"]), "the lamps to go out")
        failed = server.settled()
        for needle in gauge(failed, "Qel_Oil")["needles"]:
            self.assertAlmostEqual(needle["drawn_deg"], rest[needle["id"]], places=9, msg=needle["id"])
            self.assertAlmostEqual(needle["target_deg"], rest[needle["id"]], places=9, msg=needle["id"])
        self.assertEqual(gauge(failed, "qel_rpm")["needles"][0]["value"], 2000.0)  # no failure list: it goes on
        self.wait_until_shown(driver, failed)
        dark_pixels = driver.execute_script(READ_PIXELS, lamp_area)
        brightness = lambda pixels: sum(map(sum, pixels)) / len(pixels)
        self.assertLess(brightness(dark_pixels), 0.7 * brightness(lit_pixels))


class Usability(PageTest):
    def type_into(self, driver, selector, text):
        box = driver.find_element(By.CSS_SELECTOR, selector)
        box.clear()
        box.send_keys(text, Keys.ENTER)
        return box

    def test_values_go_in_the_dial_unit_and_a_never_set_token_is_shown_not_set(self):
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        host_box = lambda t: driver.find_element(By.CSS_SELECTOR, 'input[inputmode=decimal][data-token="%s"]' % t)
        dial_box = lambda t: driver.find_element(By.CSS_SELECTOR, 'input[data-dial-input="%s"]' % t)
        slider = lambda t: driver.find_element(By.CSS_SELECTOR, 'input[type=range][data-token="%s"]' % t)
        for token in ("390", "416", "418"):  # never set: empty, not the slider's minimum
            with self.subTest(token=token):
                self.assertEqual(host_box(token).get_property("value"), "")
                self.assertEqual(host_box(token).get_attribute("placeholder"), "not set")
        self.assertEqual(slider("390").get_property("value"), "0")
        labels = {t: dial_box(t).find_element(By.XPATH, "..").text for t in ("416", "418", "425")}
        self.assertEqual(labels, {"416": "°C", "418": "psi", "425": "psi"})
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, '[data-dial-input="390"]'), [])  # its dial is in rpm

        self.type_into(driver, '[data-dial-input="416"]', "80")
        server.wait_for(lambda s: s["tokens"].get("416") == 635.67, "80 °C to set 416")
        self.wait.until(lambda d: host_box("416").get_property("value") == "635.67")
        self.type_into(driver, 'input[inputmode=decimal][data-token="418"]', "7200")
        server.wait_for(lambda s: s["tokens"].get("418") == 7200, "418 from its host box")
        self.wait.until(lambda d: dial_box("418").get_property("value") == "50")
        self.assertEqual(host_box("390").get_property("value"), "")  # still not set
        needle = server.settled()
        self.assertEqual([round(n["value"], 6) for n in gauge(needle, "Qel_Oil")["needles"][:2]], [80, 50])

        # The keys step in the dial's unit, from the value in force.
        for token, keys, expected in [("416", [Keys.ARROW_UP] * 2, 635.67 + 2 * 1.8), ("418", [Keys.ARROW_DOWN], 7200 - 144),
                                      ("390", [Keys.ARROW_RIGHT] * 3, 30), ("425", [Keys.PAGE_UP], 1440)]:
            with self.subTest(token=token):
                slider(token).send_keys(*keys)
                state = server.wait_for(lambda s: abs(s["tokens"].get(token, -1) - expected) < 1e-9, "the keys on " + token)
                self.assertEqual(state["tokens"][token], round(expected, 9))

    def test_a_box_the_page_cannot_read_is_explained_beside_it_and_a_decimal_comma_is_a_point(self):
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        reason = lambda t: driver.find_element(By.CSS_SELECTOR, '[data-error-for="%s"]' % t)
        # A decimal comma in the psi box is the point it means: 50.5 psi, never 505.
        self.type_into(driver, '[data-dial-input="418"]', "50,5")
        state = server.wait_for(lambda s: "418" in s["tokens"], "50,5 psi to set 418")
        self.assertEqual(state["tokens"]["418"], 7272)
        self.assertFalse(reason("418").is_displayed())
        # What no number can hold, or what could be two numbers, is explained and nothing is sent.
        for typed, why in [("1e400", "'1e400' is too large for any value"),
                           ("1,000", "'1,000' could be 1000 or 1.000"),
                           ("1,5.2", "'1,5.2' is not a number: give one decimal point or comma"),
                           ("fast", "'fast' is not a number")]:
            with self.subTest(typed=typed):
                self.type_into(driver, 'input[inputmode=decimal][data-token="390"]', typed)
                self.wait.until(lambda d: reason("390").is_displayed() and why in reason("390").text)
                self.assertNotIn("390", server.state()["tokens"])
        # A number the page reads clears the reason.
        self.type_into(driver, 'input[inputmode=decimal][data-token="390"]', "2300")
        server.wait_for(lambda s: s["tokens"].get("390") == 2300, "2300 typed after the refusals")
        self.wait.until(lambda d: not reason("390").is_displayed())

    def test_an_over_temperature_is_beyond_with_its_value_and_the_strips_keep_their_dials_scales(self):
        # A log of our own, by the clock, whose oil temperature climbs past the dial's 100 degC.
        log = scratch_dir(self) + "/hot.csv"
        with open(log, "w") as f:
            f.write("TIME,RPM,OILT,OILP\n14:00:00,2300,180,60\n14:00:20,2300,232,60\n14:10:00,2300,232,60\n")
        server = self.serve(*map(module, FOUR), "--play", log, "--time", "TIME:clock", "--map", "390=RPM",
                            "--map", "416=OILT:degF", "--map", "418=OILP:psi", "--from", "14:00:21")
        driver = self.open_page(server)
        self.wait.until(lambda d: d.execute_script(
            "const c = document.querySelector('canvas[data-trend=\"Qel_Oil.needle1\"]'); return c && c.dataset.samples > 18"))
        # The table: beyond its scale, with the value given and the scale's end it passed.
        # (The table is built afresh with every state: read the cell in one go.)
        mark = driver.execute_script("""
            const td = document.querySelector('tr[data-needle="Qel_Oil.needle1"] td[data-mark]');
            return [td.dataset.mark, td.textContent];""")
        self.assertEqual(mark, ["beyond", "beyond its scale: 111.1 \u00b0C given; the dial ends at 100"])
        # Its given and reads cells write the dial's unit as its words do.
        cells = driver.execute_script("""
            const td = document.querySelectorAll('tr[data-needle="Qel_Oil.needle1"] td');
            return [td[2].textContent, td[3].textContent];""")
        self.assertEqual(cells, ["111.1 \u00b0C", "100.0 \u00b0C \u25b2"])
        # Each strip on its own printed scale, named as a pilot knows the needle; 425 is fed by nothing.
        strips = driver.execute_script("""
            return Array.from(document.querySelectorAll('canvas[data-trend]')).map((c) => [c.dataset.trend,
                c.dataset.scale, c.dataset.fed, c.parentNode.querySelector('figcaption').textContent]);""")
        self.assertEqual({s[0]: s[1:] for s in strips}, {
            "qel_rpm.needle1": ["0,3500", "1", "qel_rpm engine speed, rpm, 0 to 3500"],
            "Qel_Oil.needle1": ["0,100", "1", "Qel_Oil oil temperature, \u00b0C, 0 to 100"],
            "Qel_Oil.needle2": ["0,100", "1", "Qel_Oil oil pressure, psi, 0 to 100"],
            "Qel_Oil.needle3": ["0,10", "0", "Qel_Oil fuel pressure, psi, 0 to 10"]})
        # The time axis by the log's clock; the beyond span shaded red in the temperature's strip.
        clock = server.state()["play"]["clock"]
        label = driver.execute_script("return trendTickLabel(0)")
        self.assertTrue(label.startswith("14:00:") and abs(int(label[-2:]) - int(clock[-2:])) <= 1, (label, clock))
        self.assertEqual(driver.execute_script("return trendTickLabel(30)")[:5], "13:59")
        red = driver.execute_script("""
            const c = document.querySelector('canvas[data-trend="Qel_Oil.needle1"]');
            const row = c.getContext('2d').getImageData(0, c.height / 2, c.width, 1).data;
            // The shaded pixels across the strip's middle (translucent, where the frame and lines are opaque).
            let best = [0, 0, 0, 0];
            for (let i = 0; i < row.length; i += 4)
                if (row[i + 3] > 40 && row[i + 3] < 200 && row[i] > best[0]) best = Array.from(row.slice(i, i + 4));
            return best;""")
        self.assertGreater(red[3], 40, red)
        self.assertGreater(red[0], 2 * red[1], red)

    def test_a_refused_value_shows_the_reason_beside_its_control_which_goes_back(self):
        log = scratch_dir(self) + "/flight.csv"
        with open(log, "w") as f:
            f.write("time,rpm\n0,1200\n600,1200\n")
        server = self.serve(module("Qel_RPM"), "--play", log, "--time", "time", "--map", "390=rpm")
        driver = self.open_page(server)
        reason = driver.find_element(By.CSS_SELECTOR, '[data-error-for="390"]')
        self.assertFalse(reason.is_displayed())
        # The log's token cannot be typed into: its controls are disabled and say what feeds it.
        box = driver.find_element(By.CSS_SELECTOR, 'input[inputmode=decimal][data-token="390"]')
        self.wait.until(lambda d: box.get_property("disabled"))
        self.assertIn("fed: rpm", box.find_element(By.XPATH, "ancestor::*[contains(@class, 'fed-token')][1]").text)
        # A value sent all the same (as by a page that had not yet heard of the log) is refused
        # by the server, and the reason shows beside the control.
        driver.execute_script("sendTokens({390: 2500});")
        self.wait.until(lambda d: reason.is_displayed())
        self.assertIn("fed by the log", reason.text)
        self.assertIn("390=rpm", reason.text)
        self.assertEqual(server.state()["tokens"]["390"], 1200)
        driver.find_element(By.TAG_NAME, "h1").click()  # away from the box: it shows what is in force
        self.wait.until(lambda d: box.get_property("value") == "1200")
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, 'input[type=range][data-token="390"]').get_property("value"), "1200")

    def test_failure_labels_say_what_the_modules_do(self):
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        label = " ".join(driver.find_element(By.CSS_SELECTOR, '[data-failure="20"]').find_element(By.XPATH, "..").text.split())
        self.assertEqual(label, "failure 20 (Qel_Volts_Warn: lamp dark; Qel_Oil_Warn: lamp dark; Qel_Oil: 3 needles to rest)")
        fewer = self.serve(module("Qel_RPM"), module("Qel_Oil_Warn"))
        driver.get(fewer.url)
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, '[data-failure="20"]'))
        label = " ".join(driver.find_element(By.CSS_SELECTOR, '[data-failure="20"]').find_element(By.XPATH, "..").text.split())
        self.assertEqual(label, "failure 20 (Qel_Oil_Warn: lamp dark)")

    def test_the_panel_fits_a_900_pixel_window_at_2x_and_a_gauge_says_what_it_shows_under_the_pointer(self):
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        driver.set_window_size(900, 1000)
        width = server.description()["width"]
        sideways = "return document.documentElement.scrollWidth - document.documentElement.clientWidth"
        shown = "return document.getElementById('panel').getBoundingClientRect()"
        for scale in (2, 4):
            driver.find_element(By.CSS_SELECTOR, 'button.scale[data-scale="%d"]' % scale).click()
            self.wait.until(lambda d: d.find_element(By.ID, "panel").get_property("width") == scale * width)
            self.assertLessEqual(driver.execute_script(sideways), 0)
            self.assertLessEqual(driver.execute_script(shown)["right"], driver.execute_script("return innerWidth"))
        driver.find_element(By.ID, "actual-size").click()
        self.wait.until(lambda d: d.execute_script(shown)["width"] == 4 * width)
        self.assertLessEqual(driver.execute_script(sideways), 0)  # the stage scrolls, not the page
        driver.find_element(By.ID, "actual-size").click()

        server.post("/api/tokens", {"390": 2300, "364": 1, "753": 12})
        state = server.settled()
        picture = driver.find_element(By.ID, "panel")
        scale = driver.execute_script(shown)["width"] / width
        for name, needle_text in [("qel_rpm", "qel_rpm engine speed, rpm: 2300.0 rpm given"), ("Qel_Volts_Warn", "lamp: lit")]:
            x, y, w, h = gauge(state, name)["box"]
            rect = driver.execute_script(shown)
            ActionChains(driver).move_to_element_with_offset(
                picture, round((x + w / 2) * scale - rect["width"] / 2), round((y + h / 2) * scale - rect["height"] / 2)).perform()
            tip = driver.find_element(By.ID, "gauge-tip")
            self.wait.until(lambda d: tip.is_displayed() and tip.text.startswith(name))
            self.assertIn(needle_text, tip.text)

    def test_the_command_line_is_the_state_and_draws_the_picture_the_page_shows(self):
        folder = scratch_dir(self)
        layout = os.path.join(folder, "my panel.ini")
        with open(layout, "w") as f:
            f.write("[Window00]\nsize=700,320\nbackground=panel\n"
                    "gauge00=Qel_Volts_Warn!Qel_Volts_Warn, 10, 30, 63\ngauge01=Qel_RPM!qel_rpm, 90, 10, 300\n"
                    "gauge02=Qel_Oil!Qel_Oil, 395, 10, 300\n")
        cases = [("modules", [module(name) for name in FOUR], list(map(shlex.quote, map(module, FOUR)))),
                 ("layout", ["--layout", layout, "--modules", MODULE_DIR, "--background", "#203040"],
                  ["--layout", shlex.quote(layout), "--modules", MODULE_DIR, "--background", "'#203040'"])]
        for name, arguments, words in cases:
            with self.subTest(name):
                server = self.serve(*arguments)
                driver = self.open_page(server)
                driver.find_element(By.CSS_SELECTOR, '[data-token="364"]').click()
                self.type_into(driver, 'input[inputmode=decimal][data-token="390"]', "2300")
                self.type_into(driver, '[data-dial-input="416"]', "80")
                driver.find_element(By.CSS_SELECTOR, '[data-failure="20"]').click()
                state = server.wait_for(lambda s: s["failures"] == [20] and len(s["tokens"]) == 3, "the page's settings")
                state = server.settled()
                command = driver.find_element(By.CSS_SELECTOR, "[data-copy-command]")
                expected = " ".join(["gauge-host", "panel", *words, "--set", "364=1", "--set", "390=2300", "--set", "416=635.67",
                                     "--fail", "20", "-o", "panel.png"])
                self.wait.until(lambda d: command.text == expected)
                driver.execute_cdp_cmd("Browser.grantPermissions", {"origin": server.url.rstrip("/"),
                                                                    "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
                driver.find_element(By.ID, "copy-command").click()
                self.wait.until(lambda d: d.find_element(By.ID, "copy-state").text == "copied")
                self.assertEqual(driver.execute_async_script(
                    "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('not read: ' + e))"), expected)
                self.wait_until_shown(driver, state)
                argv = shlex.split(command.text)
                self.assertEqual(argv[-2:], ["-o", "panel.png"])
                drawn = subprocess.run([GAUGE_HOST, *argv[1:-1], os.path.join(folder, "panel.png")], capture_output=True,
                                       text=True, timeout=60)
                self.assertEqual(drawn.returncode, 0, drawn.stderr)
                with open(os.path.join(folder, "panel.png"), "rb") as f:
                    expected_picture = pixels(f.read())
                on_page = pixels(base64.b64decode(driver.execute_script(SHOWN_PNG_BASE64)))
                self.assertEqual(on_page.size, expected_picture.size)
                self.assertEqual(on_page.tobytes(), expected_picture.tobytes())
                # The download link: the current picture at the chosen scale.
                link = driver.find_element(By.CSS_SELECTOR, "a[download]")
                self.assertEqual(pixels(base64.b64decode(driver.execute_async_script(FETCH_BASE64, link.get_property("href")))).tobytes(),
                                 expected_picture.tobytes())
                driver.find_element(By.CSS_SELECTOR, 'button.scale[data-scale="2"]').click()
                self.wait.until(lambda d: "scale=2" in link.get_property("href"))
                double = pixels(base64.b64decode(driver.execute_async_script(FETCH_BASE64, link.get_property("href"))))
                self.assertEqual(double.size, (2 * expected_picture.size[0], 2 * expected_picture.size[1]))
                self.assertEqual(link.get_attribute("download"), "panel@2x.png")


# The picture on the page's canvas, as a PNG in base64.
SHOWN_PNG_BASE64 = "return document.getElementById('panel').toDataURL('image/png').split(',')[1]"

# Fetches a URL in the page and calls back with its bytes in base64.
FETCH_BASE64 = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then((r) => r.blob()).then((blob) => {
  const reader = new FileReader();
  reader.onload = () => done(reader.result.split(",")[1]);
  reader.readAsDataURL(blob);
});
"""


# Every way a page can send a body to another origin without asking first, and one that
# asks (application/json: a preflight, which the server does not answer with CORS headers).
# Each sets token 390; resolves when all have been tried.
SEND_TOKENS = """
const [url, done] = arguments;
const body = JSON.stringify({"390": 2999});
const tries = [
  fetch(url + "api/tokens", {method: "POST", mode: "no-cors", body}),
  fetch(url + "api/tokens", {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"}, body}),
  fetch(url + "api/tokens", {method: "POST", headers: {"Content-Type": "application/json"}, body}),
  new Promise((resolve) => resolve(navigator.sendBeacon(url + "api/tokens", body))),
  new Promise((resolve) => resolve(navigator.sendBeacon(url + "api/tokens", new Blob([body], {type: "application/json"})))),
  new Promise((resolve) => {
    const frame = document.createElement("iframe");
    frame.name = "sink"; document.body.appendChild(frame);
    const form = document.createElement("form");
    form.method = "POST"; form.action = url + "api/tokens"; form.enctype = "text/plain"; form.target = "sink";
    const field = document.createElement("input");
    field.name = '{"390": 2999, "x": "'; field.value = '"}';
    form.appendChild(field); document.body.appendChild(form); form.submit();
    frame.onload = resolve; setTimeout(resolve, 2000);
  }),
];
Promise.allSettled(tries.map((p) => p.catch((e) => String(e)))).then(() => setTimeout(done, 500));
"""


class ForeignPage(PageTest):
    def test_a_page_from_another_origin_cannot_change_a_token(self):
        server = self.serve(module("Qel_RPM"))

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<!doctype html><title>elsewhere</title><body></body>")

            def log_message(self, *args):
                pass

        elsewhere = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=elsewhere.serve_forever, daemon=True).start()
        self.addCleanup(elsewhere.server_close)
        self.addCleanup(elsewhere.shutdown)
        driver = chromium(self)
        driver.get("http://127.0.0.1:%d/" % elsewhere.server_address[1])
        driver.execute_async_script(SEND_TOKENS, server.url)
        first = server.state()
        state = server.wait_for(lambda s: s["update"] > first["update"] + 5, "a few updates")
        self.assertNotIn("390", state["tokens"])
        # The same script from the server's own page does set it.
        driver.get(server.url)
        driver.execute_async_script(SEND_TOKENS, server.url)
        self.assertEqual(server.wait_for(lambda s: "390" in s["tokens"], "the page's own request")["tokens"]["390"], 2999)


class PlayBar(PageTest):
    def test_the_play_bar_shows_the_log_and_pauses_and_seeks_it(self):
        log = scratch_dir(self) + "/flight.csv"
        with open(log, "w") as f:
            f.write("time,rpm\n0,0\n10,1000\n600,3000\n")
        server = self.serve(module("Qel_RPM"), "--play", log, "--time", "time", "--map", "390=rpm")
        driver = self.open_page(server)
        bar = driver.find_element(By.ID, "play")
        toggle = driver.find_element(By.ID, "play-toggle")
        slider = driver.find_element(By.ID, "play-time")
        self.wait.until(lambda d: bar.is_displayed() and toggle.text == "Pause log")
        self.assertEqual(slider.get_attribute("max"), "600")
        self.wait.until(lambda d: float(slider.get_property("value")) > 0)
        toggle.click()
        paused = server.wait_for(lambda s: not s["play"]["playing"], "the page to pause the log")
        self.wait.until(lambda d: toggle.text == "Play log")
        time.sleep(0.4)
        self.assertEqual(server.state()["play"]["time_s"], paused["play"]["time_s"])
        # What letting go of the slider does: its value set, then a change event.
        driver.execute_script("arguments[0].value = 300; arguments[0].dispatchEvent(new Event('change'));", slider)
        state = server.wait_for(lambda s: s["play"]["time_s"] == 300, "the slider's seek")
        self.assertAlmostEqual(state["tokens"]["390"], 1000 + 2000 * 290 / 590, places=6)
        self.wait.until(lambda d: driver.find_element(By.ID, "play-clock").text.startswith("5:00"))
        self.assertNotIn("clock", state["play"])  # a log in seconds has no clock of its own

    def test_the_tokens_a_log_feeds_are_marked_and_the_command_line_writes_what_the_dial_shows(self):
        # 59 degF is 518.67 degR, which the conversion makes 518.6700000000001: the command
        # line writes the shortest value that reads back the same on the dial.
        log = scratch_dir(self) + "/oil.csv"
        with open(log, "w") as f:
            f.write("time,rpm,oilt\n0,1000,59\n10,1000,59\n")
        server = self.serve(module("Qel_RPM"), module("Qel_Oil"), "--play", log, "--time", "time", "--map", "390=rpm",
                            "--map", "416=oilt:degF")
        driver = self.open_page(server)
        state = server.wait_for(lambda s: "416" in s["tokens"], "the log to feed 416")
        self.assertNotEqual(repr(state["tokens"]["416"]), "518.67")  # the noise the line must not show
        self.assertAlmostEqual(state["tokens"]["416"], 518.67, places=9)
        for token, column in (("390", "rpm"), ("416", "oilt")):
            with self.subTest(token=token):
                self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '[data-token="%s"]' % token).get_property("disabled"))
                row = driver.find_element(By.CSS_SELECTOR, '[data-token="%s"]' % token).find_element(
                    By.XPATH, "ancestor::*[contains(@class, 'token')][1]")
                self.assertIn("fed: " + column, row.text)
        self.assertFalse(driver.find_element(By.CSS_SELECTOR, '[data-token="418"]').get_property("disabled"))
        self.wait.until(lambda d: "--set 416=518.67 " in d.find_element(By.CSS_SELECTOR, "[data-copy-command]").text)
        self.assertIn("--set 390=1000 ", driver.find_element(By.CSS_SELECTOR, "[data-copy-command]").text)

    def test_a_log_of_clock_times_shows_its_clock_beside_the_time_into_it(self):
        log = scratch_dir(self) + "/clock.csv"
        with open(log, "w") as f:
            f.write("time,rpm\n23:59:50,0\n00:10:00,3000\n")
        server = self.serve(module("Qel_RPM"), "--play", log, "--time", "time:clock", "--map", "390=rpm")
        driver = self.open_page(server)
        self.assertEqual(server.post("/api/play", {"playing": False})[0], 204)
        self.assertEqual(server.post("/api/play", {"time_s": 70.5})[0], 204)
        # 70.5 s into the log is a minute past midnight by its clock, which the state names too.
        self.assertEqual(server.wait_for(lambda s: s["play"]["time_s"] == 70.5, "the seek")["play"]["clock"], "00:01:00")
        self.wait.until(lambda d: driver.find_element(By.ID, "play-clock").text == "1:10 / 10:10 \u00b7 00:01:00")


class Watch(PageTest):
    def test_watch_reloads_a_rebuilt_module_and_shows_one_that_stops_loading(self):
        folder = scratch_dir(self)
        path = folder + "/gauge.gau"
        shutil.copyfile(module("Qel_RPM"), path)
        server = self.serve(module("Qel_Volts_Warn"), path, "--watch")
        driver = self.open_page(server)
        server.post("/api/tokens", {"390": 2300, "364": 1, "753": 12})
        server.post("/api/failures", {"20": True})
        server.settled()
        card = lambda d: d.find_elements(By.CSS_SELECTOR, "article.gauge")[1]

        shutil.copyfile(module("Qel_Oil"), path)  # the rebuild
        self.wait.until(lambda d: card(d).find_element(By.TAG_NAME, "h3").text == "Qel_Oil")
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, '[data-token="416"]'))
        state = server.state()
        self.assertEqual(state["tokens"], {"364": 1.0, "390": 2300.0, "753": 12.0})
        self.assertEqual(state["failures"], [20])
        self.assertTrue(all(g["running"] for g in state["gauges"]))
        self.assertEqual([n["token"] for n in state["gauges"][1]["needles"]], [416, 418, 425])
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '[data-failure="20"]').get_property("checked"))

        with open(path, "r+b") as f:  # a build that went wrong: the file is cut short
            f.truncate(1000)
        self.wait.until(lambda d: "does not load" in card(d).find_element(By.CSS_SELECTOR, ".error").text)
        self.wait.until(lambda d: "does not load" in d.find_element(By.ID, "gauge-marks").text)
        state = server.state()
        self.assertFalse(state["gauges"][1]["running"])
        self.assertTrue(state["gauges"][0]["running"])  # the rest of the panel goes on
        shown = int(driver.find_element(By.ID, "update-number").text)
        self.wait.until(lambda d: int(d.find_element(By.ID, "update-number").text) > shown + 9)

        shutil.copyfile(module("Qel_RPM"), path)  # mended
        self.wait.until(lambda d: not card(d).find_element(By.CSS_SELECTOR, ".error").is_displayed())
        self.assertTrue(all(g["running"] for g in server.state()["gauges"]))
        self.assertEqual(driver.find_elements(By.CSS_SELECTOR, "#gauge-marks .stopped"), [])


class Reconnect(PageTest):
    def test_a_page_refused_its_event_stream_opens_one_once_a_place_is_free(self):
        server = self.serve(module("Qel_RPM"))
        streams = []
        for _ in range(32):  # the cap, full
            stream = socket.create_connection((server.host, server.port), timeout=10)
            stream.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % server.port)
            streams.append(stream)
        time.sleep(0.5)
        driver = chromium(self)
        driver.get(server.url)
        connection = lambda d: d.find_element(By.ID, "connection").text
        wait = WebDriverWait(driver, 20, poll_frequency=0.1)
        wait.until(lambda d: connection(d) == "reconnecting")  # refused: 503
        for stream in streams:
            stream.close()
        # The browser alone never opens a refused stream again; the page does, with a backoff.
        wait.until(lambda d: connection(d) == "live")
        first = driver.execute_script("return page.state && page.state.update")
        wait.until(lambda d: (d.execute_script("return page.state && page.state.update") or 0) > (first or 0))


class FrameLatency(PageTest):
    @unittest.skipIf(SANITIZER == "thread", "it needs the server at full speed, which ThreadSanitizer slows several times over")
    def test_the_page_shows_nearly_every_picture_while_needles_move(self):
        # How soon each comes is a figure of script/bench (its "page" section), not a test.
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        driver.execute_script("window.qelFrameLatencies.length = 0")
        first = server.state()["picture"]
        # needles moving nearly all the time
        server.swing_needles(6, lambda v: {"390": v, "416": 480 + v / 15, "418": v * 4})
        last = server.state()["picture"]
        self.wait.until(lambda d: self.shown_picture(d) >= last)
        latencies = driver.execute_script("return window.qelFrameLatencies")
        shown = sorted(lat for picture, lat in latencies if first < picture <= last)
        if shown:
            print("1x frame latencies: %d pictures of %d, median %d ms, worst %d ms" %
                  (len(shown), last - first, shown[len(shown) // 2], shown[-1]), file=sys.stderr)
        self.assertGreater(len(shown), 0.8 * (last - first), "the page skipped pictures: %d of %d" % (len(shown), last - first))

    def test_the_readings_change_with_the_picture_they_describe(self):
        # A state is shown once the picture it names is on the canvas (or, that picture late,
        # 100 ms after it came), not in a frame of its own before the picture.
        server = self.serve(*map(module, FOUR))
        driver = self.open_page(server)
        driver.execute_script("""
            window.qelShownStates = [];
            const show = showState;
            showState = (state) => { window.qelShownStates.push([state.picture, page.shownPicture]); show(state); };""")
        server.swing_needles(4)
        shown = driver.execute_script("return window.qelShownStates")
        moved = [(picture, on_canvas) for picture, on_canvas in shown if picture > shown[0][0]]
        self.assertGreater(len(moved), 20, "the page showed few states: %s" % shown)
        with_picture = sum(on_canvas >= picture for picture, on_canvas in moved)
        self.assertGreater(with_picture, 0.8 * len(moved), "shown before their pictures: %s" % moved)


if __name__ == "__main__":
    unittest.main()
