"""Plays a captured simulator feed to a listener, as the simulator sent it: over UDP one
datagram per captured line, over TCP one stream, each line at its captured time.

A capture is text, one datagram a line: the seconds since the first, a space, then the line
as sent without its newline (backslash escapes, as Python's unicode_escape writes them).
Usage: feed_sender.py CAPTURE udp:HOST:PORT|tcp:HOST:PORT [--speed X] [--seconds S]
"""
import argparse
import socket
import time


def read_capture(path, seconds=None):
    """[(time_s, bytes)] of the capture, up to `seconds` if given."""
    rows = []
    with open(path, encoding="ascii") as capture:
        for line in capture:
            line = line.rstrip("\n")
            if not line:
                continue
            stamp, _, text = line.partition(" ")
            t = float(stamp)
            if seconds is not None and t > seconds:
                break
            rows.append((t, text.encode("ascii").decode("unicode_escape").encode("latin-1") + b"\n"))
    return rows


def connect(address):
    transport, rest = address.split(":", 1)
    host, port = rest.rsplit(":", 1)
    if transport == "udp":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.connect((host, int(port)))
    else:
        s = socket.create_connection((host, int(port)))
    return s


def send(rows, address, speed=1.0, chunk=None):
    """Sends rows at their times (divided by speed). Over TCP with `chunk`, the stream goes
    out in pieces of `chunk` bytes, so lines are split across reads."""
    s = connect(address)
    start = time.monotonic()
    pending = b""
    try:
        for t, data in rows:
            delay = start + t / speed - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if address.startswith("udp:") or not chunk:
                s.sendall(data)
                continue
            pending += data
            while len(pending) >= chunk:
                s.sendall(pending[:chunk])
                pending = pending[chunk:]
        if pending:
            s.sendall(pending)
    finally:
        s.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture")
    parser.add_argument("address")
    parser.add_argument("--speed", type=float, default=1.0)
    parser.add_argument("--seconds", type=float)
    args = parser.parse_args()
    send(read_capture(args.capture, args.seconds), args.address, args.speed)


if __name__ == "__main__":
    main()
