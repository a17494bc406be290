#!/usr/bin/env python3
"""Resident memory of qarv holding many finished tool calls with large outputs.

Runs the release build in tmux (100x30) against qarv-replay, whose built-in agent
answers one prompt with N tool-call entries (bench/benchlib.py's tool_entry:
about 61 KB of JSON each, a 30 KB output carried both as the result's text
content and as "outputText") and then a closing message; reports qarv's RSS two
seconds after that message shows.

    bench/tool_output_rss.py [--build build/release] [N ...]
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import (  # noqa: E402
    qarv_env, qarv_pid, rss_kb, tmux_keys, tmux_kill, tmux_start, tool_entry, wait_for, write_fresh_home)

MARKER = "All tool calls are done."


def run(build, count):
    work = tempfile.mkdtemp(prefix="qarv-tools-")
    server = f"qarv-tools-{os.getpid()}"
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        write_fresh_home(home)
        steps = [{"type": "notify", "method": "history/entryAdded", "params": {"entry": tool_entry(i)}}
                 for i in range(count)]
        steps.append({"type": "notify", "method": "history/entryAdded", "params": {"entry": {
            "id": "closing", "type": "message", "role": "assistant", "generationStatus": "completed",
            "content": [{"type": "text", "text": MARKER}]}}})
        fixture = {"version": 1, "agent": {"replies": [{"text": "Listing.", "steps": steps}]}}
        fixture_path = os.path.join(work, "server.json")
        with open(fixture_path, "w") as f:
            json.dump(fixture, f)
        tmux_start(server, "s", work, f"{qarv_env(build, fixture_path, home)} {build}/qarv")
        time.sleep(1.5)
        tmux_keys(server, "s", "list them", "Enter")
        shown = wait_for(server, MARKER, time.monotonic() + 120)
        time.sleep(2)
        pid = qarv_pid(work)
        return shown, (rss_kb(pid) if pid else 0), (rss_kb(pid, "RssAnon:") if pid else 0)
    finally:
        tmux_kill(server)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("counts", nargs="*", type=int, default=[1000])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print("| tool calls | RSS | of it anonymous |")
    print("|---|---|---|")
    for n in args.counts:
        shown, rss, anon = run(build, n)
        state = "" if shown else " (closing message not seen)"
        print(f"| {n:,} | {rss / 1024:.1f} MB{state} | {anon / 1024:.1f} MB |", flush=True)


if __name__ == "__main__":
    main()
