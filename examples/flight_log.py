#!/usr/bin/python3
"""Writes flight.csv, the example engine log: a short ground run and flight of one engine.

Battery on (both lamps lit), engine start, idle, run-up to 2300 rpm, cruise, a slow loss
of oil pressure that lights OIL PRESS, a generator failure that takes the voltage below
22 V and lights VOLTS LOW, and the shut-down. One row every two seconds, in the units an
engine monitor logs: rpm, degrees Fahrenheit, psi, volts; BATT is the master switch.
"""

# (time in seconds, values) at the corners; straight lines between them.
RPM = [(0, 0), (30, 0), (32, 150), (34, 250), (36, 900), (40, 800), (120, 800), (130, 2300), (150, 2300),
       (156, 1800), (170, 1800), (180, 2300), (450, 2300), (456, 800), (466, 800), (474, 0), (500, 0)]
OIL_TEMP_F = [(0, 59), (36, 59), (120, 104), (180, 140), (300, 176), (450, 176), (500, 170)]
OIL_PRESS_PSI = [(0, 0), (34, 0), (40, 60), (120, 60), (130, 72), (150, 72), (156, 64), (170, 64), (180, 55),
                 (330, 55), (420, 8), (450, 8), (456, 5), (474, 0), (500, 0)]
FUEL_PRESS_PSI = [(0, 0), (14, 0), (16, 5), (450, 5), (474, 4), (480, 0), (500, 0)]
VOLTS = [(0, 0), (10, 0), (11, 21.5), (30, 21.5), (32, 18), (36, 21), (40, 28), (400, 28), (402, 24), (420, 23),
         (440, 21), (480, 20), (500, 20)]
BATT = [(0, 0), (10, 0), (10, 1), (480, 1), (480, 0), (500, 0)]


def at(points, t):
    for (t0, v0), (t1, v1) in zip(points, points[1:]):
        if t0 <= t <= t1:
            if t1 == t0:
                return v1
            return v0 + (v1 - v0) * (t - t0) / (t1 - t0)
    return points[-1][1]


def clock(t):
    start = 14 * 3600 + 5 * 60  # 14:05:00
    s = start + t
    return "%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60)


with open("flight.csv", "w", newline="") as out:
    out.write("TIME,RPM,OILT,OILP,FUELP,VOLTS,BATT\n")
    for t in range(0, 501, 2):
        # BATT switches at a row: the value after the switch from that row on.
        batt = 1 if 10 <= t < 480 else 0
        out.write("%s,%d,%.1f,%.1f,%.1f,%.1f,%d\n" % (clock(t), round(at(RPM, t)), at(OIL_TEMP_F, t),
                                                       at(OIL_PRESS_PSI, t), at(FUEL_PRESS_PSI, t),
                                                       at(VOLTS, t) if batt else 0.0, batt))
