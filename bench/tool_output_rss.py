#!/usr/bin/env python3
"""Resident memory of qarv holding many finished tool calls with large outputs.

Runs the release build in tmux (100x30) against qarv-replay, whose built-in agent
answers one prompt with N tool-call entries (bench/resume_rss.py's tool_entry:
about 61 KB of JSON each, a 30 KB output carried both as the result's text
content and as "outputText") and then a closing message; reports qarv's RSS two
seconds after that message shows.

    bench/tool_output_rss.py [--build build/release] [N ...]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from resume_rss import qarv_pid, rss_kb, tool_entry, write_fresh_home  # noqa: E402
from stream_cpu import wait_for  # noqa: E402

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
        env = (f"env QARV_APP_SERVER_CMD='{build}/qarv-replay {fixture_path}' QARV_HOME={home} HOME={home} "
               f"ZORVANE_API_KEY=bench QARV_TEST_DISABLE_KEYRING=1 TERM=xterm-256color")
        subprocess.run(["tmux", "-L", server, "new-session", "-d", "-x", "100", "-y", "30", "-s", "s",
                        f"cd {work} && {env} {build}/qarv; sleep 60"], check=True)
        time.sleep(1.5)
        subprocess.run(["tmux", "-L", server, "send-keys", "-t", "s", "list them", "Enter"])
        shown = wait_for(server, MARKER, time.monotonic() + 120)
        time.sleep(2)
        pid = qarv_pid(work)
        return shown, (rss_kb(pid) if pid else 0), (rss_kb(pid, "RssAnon:") if pid else 0)
    finally:
        subprocess.run(["tmux", "-L", server, "kill-server"], capture_output=True)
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
