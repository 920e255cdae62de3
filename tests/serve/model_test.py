"""play and serve tell the same story of every needle and lamp: the same token values played
through `play --log` and set on a running `serve` give the same fields, cell for cell."""
import csv
import os
import subprocess
import unittest

from serve_support import FOUR, GAUGE_HOST, ServeTest, module, scratch_dir

# (what, --set values in the host's units). The engine speed comes from the log's column in
# every case, so that play has a column to map; serve sets the same value.
CASES = [
    ("oil pressure beyond its scale: 505 psi", {"418": "72720"}),
    ("oil temperature beyond its scale: 226.85 degC", {"416": "900"}),
    ("fuel pressure the gauge's code clamps: 44 psi", {"425": "6336"}),
    ("an oil temperature never set", {"418": "7200", "425": "720"}),
    ("oil pressure exactly at its scale's end: 100 psi", {"418": "14400", "416": "671.67"}),
    ("oil temperature nan", {"416": "nan", "364": "1", "753": "12"}),
]
RPM = "2300"
# play's frame log column for each field of serve's needle state.
NEEDLE_FIELDS = {"target_deg": "target_deg", "drawn_deg": "drawn_deg", "reading": "reading",
                 "table_reading": "table_reading", "given": "given", "beyond_scale": "beyond_scale",
                 "reads_off": "apart"}


def from_log(cell, field):
    """A frame log cell as serve's state writes the same value."""
    if cell == "":
        return None  # not set, or no reading
    if field in ("beyond_scale", "reads_off"):
        return {"1": True, "0": False}[cell]
    if cell in ("nan", "inf", "-inf"):
        return cell
    return float(cell)


class PlayAndServe(ServeTest):
    def play_last_row(self, settings):
        folder = scratch_dir(self)
        log, frames = os.path.join(folder, "flight.csv"), os.path.join(folder, "frames.csv")
        with open(log, "w") as f:
            f.write("t,RPM\n0,%s\n5,%s\n" % (RPM, RPM))
        sets = [a for token, value in settings.items() for a in ("--set", "%s=%s" % (token, value))]
        subprocess.run([GAUGE_HOST, "play", log, *map(module, FOUR), "--time", "t", "--map", "390=RPM", *sets,
                        "--log", frames, "--quiet"], check=True, capture_output=True, text=True)
        with open(frames, newline="") as f:
            return list(csv.DictReader(f))[-1]

    def test_every_field_of_every_needle_and_lamp_is_the_same_in_plays_log_and_serves_state(self):
        for what, settings in CASES:
            with self.subTest(what):
                row = self.play_last_row(settings)
                sets = [a for token, value in {**settings, "390": RPM}.items() for a in ("--set", "%s=%s" % (token, value))]
                server = self.serve(*map(module, FOUR), *sets)
                state = server.settled()
                needles = [n for g in state["gauges"] for n in g["needles"]]
                self.assertEqual(len(needles), 4)
                for n in needles:
                    self.assertEqual(row[n["id"] + ".drawn_deg"], row[n["id"] + ".target_deg"], "play settled")
                    for field, column in NEEDLE_FIELDS.items():
                        self.assertEqual(n[field], from_log(row[n["id"] + "." + column], field), (n["id"], field))
                    self.assertEqual(n["off_scale"], n["beyond_scale"])
                for lamp in (l for g in state["gauges"] for l in g["lamps"]):
                    self.assertEqual(lamp["lit"], row[lamp["id"]] == "1", lamp["id"])
                server.stop()

    def test_the_needle_state_says_what_it_was_given_and_whether_a_pilot_sees_it_beyond_the_scale(self):
        server = self.serve(*map(module, FOUR), "--set", "418=72720", "--set", "425=6336", "--set", "416=nan")
        oil = {n["id"]: n for n in server.settled()["gauges"][3]["needles"]}
        temperature, pressure, fuel = oil["Qel_Oil.needle1"], oil["Qel_Oil.needle2"], oil["Qel_Oil.needle3"]
        self.assertEqual((pressure["quantity"], pressure["unit"]), ("oil pressure", "psi"))
        self.assertAlmostEqual(pressure["given"], 505, places=9)
        self.assertAlmostEqual(pressure["value"], 100, places=9)  # the gauge's code holds it at its table's end
        # Beyond its scale, a fact about the engine, with its words; not apart, the gauge is not at fault.
        self.assertEqual((pressure["beyond_scale"], pressure["reads_off"]), (True, False))
        self.assertEqual(pressure["beyond_words"], "505 psi given; the dial ends at 100")
        self.assertIsNone(pressure["apart_words"])
        self.assertEqual(pressure["label"], "Qel_Oil oil pressure, psi")
        self.assertAlmostEqual(fuel["given"], 44, places=9)
        self.assertEqual(fuel["beyond_scale"], True)
        self.assertEqual((temperature["given"], temperature["beyond_scale"]), ("nan", True))
        rpm = server.state()["gauges"][2]["needles"][0]
        self.assertEqual((rpm["given"], rpm["value"], rpm["unit"], rpm["quantity"]), (None, 0, "rpm", "engine speed"))
        self.assertEqual((rpm["beyond_scale"], rpm["reads_off"]), (False, None))  # on its scale; nothing to be apart from
        # Each dial's division, and the tolerance reads_off was judged by: half of it.
        self.assertEqual((rpm["division"], rpm["tolerance"]), (100, "50 rpm (half a division)"))
        self.assertEqual((pressure["division"], pressure["tolerance"]), (5, "2.5 psi (half a division)"))
        self.assertEqual((fuel["division"], fuel["tolerance"]), (1, "0.5 psi (half a division)"))
        # Past which end of its scale, as the model says it (the page only shows it: ▲ ▼).
        self.assertEqual([n["beyond_end"] for n in (pressure, fuel, temperature, rpm)], ["above", "above", None, None])
        server.post("/api/tokens", {"418": -1440})
        below = server.wait_for(lambda s: s["gauges"][3]["needles"][1]["given"] == -10, "-10 psi given")["gauges"][3]["needles"][1]
        self.assertEqual((below["beyond_end"], below["beyond_words"]), ("below", "-10 psi given; the dial starts at 0"))


if __name__ == "__main__":
    unittest.main()
