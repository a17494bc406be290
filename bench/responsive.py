#!/usr/bin/env python3
"""Whether big answers and big prompts keep qarv answering keys, read in a raw pty.

Runs the release build in a pty (120x40) against qarv-replay and keeps every byte
qarv writes with the time it came. A typed key is the character "¤", shown once
its bytes come back after it was sent. The cases:

  stream  the 300 KB table-and-code answer streamed in 16-byte chunks 1 ms apart,
          one key typed 50 ms after the last one showed, all along: how long until
          each shows (median, p99), and qarv's CPU from the prompt to the end.
  resize  that answer on screen, 20 resizes between 120 and 119 columns 300 ms
          apart: the time from each to the end of its frame (median, max), the CPU
          per resize, and how many "ESC[2J" were written outside a synchronized
          update (each one a blank screen until the frame follows).
  stress  "/stress 5000"; then Ctrl+O (every tool open), and then a resize, each
          followed at once by a key: how long until the key shows.
  prompt  a resumed session holding a user message of 3 MB, a slow answer
          streaming: how long until a typed key shows, and from the first Ctrl+C
          (one every 0.3 s: the first stops the answer, two more quit) until
          qarv has ended.

    bench/responsive.py [--build build/release] [--chunk 16] [--prompt-kb 3000] [stream] [resize] [stress] [prompt]
"""
import argparse
import fcntl
import json
import os
import pty
import random
import re
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import cpu_seconds, resume_state, write_fresh_home  # noqa: E402

KEY = "¤".encode()
BEGIN, END, CLEAR = b"\x1b[?2026h", b"\x1b[?2026l", b"\x1b[2J"
# What a blinking cursor alone writes: not activity.
IDLE_NOISE = re.compile(rb"\x1b\[\?2026[hl]|\x1b\[\?25[hl]|\x1b\[\d+;\d+H")
# The drawn cursor's blink: its one cell in reverse video, then plain again.
BLINK = re.compile(rb"(\x1b\[[\d;]*m)? (\x1b\[[\d;]*m)?")


def activity(data):
    """Whether `data` is more than the cursor and its blink."""
    return bool(BLINK.sub(b"", IDLE_NOISE.sub(b"", data), count=1))


def table_and_code_answer(size):
    """About `size` bytes of markdown: headed sections of a paragraph, a table and a code block."""
    out, total, i = [], 0, 0
    while total < size:
        rows = "\n".join(f"| item-{i}-{r} | {i * 7 + r} | a note about row {r} of section {i}, long enough to wrap |"
                         for r in range(8))
        code = "\n".join(f"    value_{r} = compute(section={i}, row={r})  # keep the row" for r in range(8))
        part = (f"## Section {i}\n\nA paragraph with **bold** and `code` words that runs on for a while so that it "
                f"wraps at the terminal's width, section {i}.\n\n| name | value | note |\n|---|---|---|\n{rows}\n\n"
                f"```python\ndef section_{i}():\n{code}\n    return {i}\n```\n\n")
        out.append(part)
        total += len(part)
        i += 1
    return "".join(out)


class Pty:
    """qarv on a pty of its own, every byte it writes kept with its arrival time."""

    def __init__(self, argv, env, cwd, cols=120, rows=40):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.resize(cols, rows)
        self.chunks = []  # (time, bytes)
        self.lock = threading.Lock()
        self.done = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.5)
                if not ready:
                    continue
                data = os.read(self.fd, 1 << 16)
            except OSError:
                break
            if not data:
                break
            with self.lock:
                self.chunks.append((time.monotonic(), data))
        self.done = True

    def mark(self):
        with self.lock:
            return len(self.chunks)

    def since(self, mark):
        with self.lock:
            return list(self.chunks[mark:])

    def send(self, data):
        os.write(self.fd, data)

    def resize(self, cols, rows):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def wait_bytes(self, mark, needle, timeout):
        """The time the bytes after `mark` first hold `needle`; None on time-out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            seen = b""
            for t, data in self.since(mark):
                seen += data
                if needle in seen:
                    return t
            time.sleep(0.0005)
        return None

    def wait_quiet(self, quiet, timeout):
        """Waits until something was drawn, then nothing but a blinking cursor for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = time.monotonic()
            busy = [t for t, d in self.since(0)[-400:] if activity(d)]
            # Nothing written yet is a program still starting, not a quiet one:
            # keys sent now would meet the terminal's line discipline instead.
            if busy and now - busy[-1] >= quiet:
                return True
            time.sleep(0.05)
        return False

    def key_latency(self, timeout=10.0):
        mark = self.mark()
        sent = time.monotonic()
        self.send(KEY)
        shown = self.wait_bytes(mark, KEY, timeout)
        return (shown - sent) if shown is not None else timeout

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass


def start(build, work, fixture, args=()):
    p = launch(build, work, fixture, args)
    p.wait_quiet(1.0, 30)
    return p


def launch(build, work, fixture, args=()):
    """qarv in a pty against qarv-replay with `fixture`, in `work`, not waited for."""
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    write_fresh_home(home)
    path = os.path.join(work, "server.json")
    with open(path, "w") as f:
        json.dump(fixture, f)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color", "HOME": home,
           "QARV_HOME": home, "QARV_APP_SERVER_CMD": f"{build}/qarv-replay {path}",
           "ZORVANE_API_KEY": "bench", "QARV_TEST_DISABLE_KEYRING": "1"}
    if "LD_LIBRARY_PATH" in os.environ:
        env["LD_LIBRARY_PATH"] = os.environ["LD_LIBRARY_PATH"]
    return Pty([f"{build}/qarv", *args], env, work)


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def case_stream(build, work, chunk):
    fixture = {"version": 1, "agent": {"replies": [table_and_code_answer(300_000)], "chunkSize": chunk,
                                       "chunkDelayMs": 1}}
    p = start(build, work, fixture)
    try:
        before = cpu_seconds(p.pid)
        p.send(b"show me\r")
        time.sleep(0.3)
        waits = []
        begun = last_activity = time.monotonic()
        # Keys until the answer has ended: between keys, nothing but the cursor
        # written for a second (the loading row moves while the turn runs).
        while time.monotonic() - begun < 600:
            waits.append(p.key_latency())
            mark = p.mark()
            # Not a whole number of frame periods: a fixed 50 ms would send every
            # key just after a frame and measure the frame period, not the echo.
            time.sleep(random.uniform(0.04, 0.06))
            if any(activity(d) for _, d in p.since(mark)):
                last_activity = time.monotonic()
            elif time.monotonic() - last_activity > 1.0:
                break
        cpu = cpu_seconds(p.pid) - before
        print(f"| 300 KB table-and-code answer, {chunk}-byte chunks 1 ms apart | keys: median {ms(statistics.median(waits))},"
              f" p99 {ms(p99(waits))} ({len(waits)} keys) | CPU {cpu:.2f} s |", flush=True)
        return p
    except BaseException:
        p.close()
        raise


def case_resize(p):
    try:
        p.wait_quiet(1.0, 120)
        before = cpu_seconds(p.pid)
        frames, outside = [], 0
        cols = 120
        for _ in range(20):
            cols = 119 if cols == 120 else 120
            mark = p.mark()
            at = time.monotonic()
            p.resize(cols, 40)
            time.sleep(0.3)
            stream = b"".join(d for _, d in p.since(mark))
            inside = False
            for m in re.finditer(re.escape(BEGIN) + b"|" + re.escape(END) + b"|" + re.escape(CLEAR), stream):
                if m.group() == BEGIN:
                    inside = True
                elif m.group() == END:
                    inside = False
                elif not inside:
                    outside += 1
            # The frame's end: the first closing mark after the resize.
            got, ended = b"", None
            for t, d in p.since(mark):
                got += d
                if END in got:
                    ended = t
                    break
            frames.append((ended - at) if ended else 0.3)
        cpu = (cpu_seconds(p.pid) - before) / 20
        print(f"| resize with the 300 KB answer shown | frame after: median {ms(statistics.median(frames))}, "
              f"max {ms(max(frames))} | CPU {ms(cpu)} a resize; ESC[2J outside a synchronized update: {outside} |",
              flush=True)
    finally:
        p.close()


def case_stress(build, work):
    p = start(build, work, {"version": 1})
    try:
        p.send(b"/stress 5000\r")
        time.sleep(20)  # the run is over well before (the loading row keeps the screen busy)
        p.send(b"\x0f")  # Ctrl+O
        toggled = p.key_latency(30)
        time.sleep(2)
        p.resize(119, 40)
        resized = p.key_latency(30)
        print(f"| /stress 5000 | key after Ctrl+O: {ms(toggled)} | key after a resize: {ms(resized)} |", flush=True)
    finally:
        p.close()


def case_prompt(build, work, size_kb):
    line = "a line of a pasted log, long enough to wrap once at the width of the terminal window here, number "
    big = "".join(f"{line}{i}\n" for i in range(size_kb * 1000 // (len(line) + 6)))
    history = [{"id": "u1", "type": "message", "role": "user", "content": [{"type": "text", "text": big}]},
               {"id": "a1", "type": "message", "role": "assistant", "content": [{"type": "text", "text": "Noted."}]}]
    fixture = {"version": 1, "replies": [{"method": "session/resume",
                                          "result": {"state": resume_state(history, work)}}],
               "agent": {"replies": ["word " * 2000], "chunkSize": 16, "chunkDelayMs": 50}}
    p = start(build, work, fixture, ["--resume", "replay-session-1"])
    try:
        p.wait_quiet(2.0, 120)
        p.send(b"go on\r")
        time.sleep(1.0)
        waits = [p.key_latency(30) for _ in range(5)]
        print("keys:", " ".join(ms(w) for w in waits), file=sys.stderr)
        # Ctrl+C stops the answer, then twice more quits: one every 0.3 s until qarv ends.
        at = time.monotonic()
        ended, presses = None, 0
        while time.monotonic() - at < 30 and ended is None:
            if presses < 6 and time.monotonic() - at >= presses * 0.3:
                p.send(b"\x03")
                presses += 1
            pid, _ = os.waitpid(p.pid, os.WNOHANG)
            if pid:
                ended = time.monotonic() - at
            time.sleep(0.01)
        quit_text = f"{ms(ended)} ({presses} presses)" if ended is not None else "not within 30 s"
        print(f"| {len(big) / 1e6:.1f} MB user message on screen, a turn running | key: max {ms(max(waits))} | "
              f"Ctrl+C to exit: {quit_text} |", flush=True)
    finally:
        p.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--chunk", type=int, default=16, help="the answer's chunk size in the stream case")
    parser.add_argument("--prompt-kb", type=int, default=3000, help="the user message's size in the prompt case")
    parser.add_argument("cases", nargs="*", default=["stream", "resize", "stress", "prompt"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print("| case | keys or frames | more |")
    print("|---|---|---|")
    for case in args.cases:
        if case == "resize" and "stream" in args.cases:
            continue  # done with the stream
        work = tempfile.mkdtemp(prefix="qarv-responsive-")
        try:
            if case in ("stream", "resize"):
                p = case_stream(build, work, args.chunk)
                if "resize" in args.cases:
                    case_resize(p)
                else:
                    p.close()
            elif case == "stress":
                case_stress(build, work)
            elif case == "prompt":
                case_prompt(build, work, args.prompt_kb)
        finally:
            shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
