#!/usr/bin/env python3
"""Bytes qarv writes to the terminal for a streamed answer and for scrolling it, read in a raw pty.

Runs the release build in a pty (120x40) against qarv-replay with the 300 KB
table-and-code answer of bench/responsive.py streamed in 16-byte chunks 1 ms
apart, the view following its end. Reports the bytes written from the prompt
until the answer has ended, over the number of chunks; then, with the answer
shown, the bytes written for one Shift+Up (every frame of its eased scroll,
until nothing but a blinking cursor is written for half a second), and for one
Shift+Down, each the median over ROUNDS presses.

    bench/frame_bytes.py [--build build/release] [--rounds 9]
"""
import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from responsive import launch, table_and_code_answer  # noqa: E402

CHUNK = 16
SHIFT_UP, SHIFT_DOWN = b"\x1b[1;2A", b"\x1b[1;2B"
CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")


def blink(data):
    """A write that only blinks the composer's cursor: controls and a blank."""
    return len(data) < 80 and not CONTROL.sub(b"", data).strip()


def written_since(p, mark):
    """The bytes written after `mark`, leaving out the cursor's blinks."""
    return sum(len(d) for _, d in p.since(mark) if not blink(d))


def wait_quiet(p, quiet, timeout):
    """Waits until nothing but the cursor's blinks was written for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        busy = [t for t, d in p.since(0)[-400:] if not blink(d)]
        if not busy or time.monotonic() - busy[-1] >= quiet:
            return True
        time.sleep(0.05)
    return False


def key_bytes(p, key):
    mark = p.mark()
    p.send(key)
    time.sleep(0.1)
    wait_quiet(p, 0.5, 30)
    return written_since(p, mark)


def start(build, work, fixture):
    p = launch(build, work, fixture)
    wait_quiet(p, 1.0, 30)
    return p


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    answer = table_and_code_answer(300_000)
    chunks = -(-len(answer.encode()) // CHUNK)
    work = tempfile.mkdtemp(prefix="qarv-frame-bytes-")
    p = None
    try:
        p = start(build, work, {"version": 1, "agent": {"replies": [answer], "chunkSize": CHUNK, "chunkDelayMs": 1}})
        mark = p.mark()
        p.send(b"show me")
        time.sleep(0.3)  # typed, not pasted: the Enter sends it
        p.send(b"\r")
        time.sleep(1.0)
        wait_quiet(p, 1.0, 600)
        streamed = written_since(p, mark)
        ups, downs = [], []
        for _ in range(args.rounds):
            ups.append(key_bytes(p, SHIFT_UP))
        for _ in range(args.rounds):
            downs.append(key_bytes(p, SHIFT_DOWN))
        print("| case | bytes |")
        print("|---|---|")
        print(f"| 300 KB answer streamed in {CHUNK}-byte chunks | {streamed:,} in all, {streamed / chunks:.0f} per chunk |")
        print(f"| one Shift+Up with the answer shown | median {statistics.median(ups):,.0f} "
              f"(min {min(ups):,}, max {max(ups):,}) |")
        print(f"| one Shift+Down | median {statistics.median(downs):,.0f} (min {min(downs):,}, max {max(downs):,}) |")
    finally:
        if p:
            p.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
