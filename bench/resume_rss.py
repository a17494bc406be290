#!/usr/bin/env python3
"""Resident memory and time to the first screen of `qarv --resume` on long sessions.

Runs the release build in tmux (100x30) against qarv-replay, whose session/resume
answer holds N history entries (short alternating user and assistant messages of
about 150 bytes of JSON, or with --mixed tool calls, diffs, reasoning and
markdown), and reports for each N: the time from start to the newest entry on
screen, the time from the reply to it, and qarv's RSS then. The reply's time is
that of qarv-replay alone answering the same request: it reads its fixture first,
while qarv starts, so the difference is what qarv spends after the reply. With --scroll it then scrolls up with Shift+Up (to the top, or as far as
the view goes) and reports the highest RSS seen on the way. With --smaps it
prints the mappings that hold the most of it.

    bench/resume_rss.py [--build build/release] [--mixed] [--scroll] [--smaps] [N ...]
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import tempfile
import time


def short_entry(i):
    role = "user" if i % 2 == 0 else "assistant"
    text = (f"Question {i}: what does it return?" if role == "user"
            else f"It returns the value, or none for entry {i}.")
    return {"id": f"e-{i}", "type": "message", "role": role, "generationStatus": "completed",
            "content": [{"type": "text", "text": text}]}


MARKDOWN = ("## Summary\n\nThe parser now keeps **every** member in order. A table:\n\n"
            "| name | kind | size |\n|---|---|---|\n| id | text | 8 |\n| revision | u64 | 8 |\n\n"
            "```cpp\nstd::string out;\nwrite_compact(value, out);\n```\n")


def mixed_entry(i):
    k = i % 5
    if k == 0:
        return {"id": f"e-{i}", "type": "message", "role": "user", "generationStatus": "completed",
                "content": [{"type": "text", "text": f"Please run the tests for module {i} and fix what fails."}]}
    if k == 1:
        return {"id": f"e-{i}", "type": "reasoning", "generationStatus": "completed",
                "text": "The failure is in the decoder: the member order is lost when a key repeats."}
    if k == 2:
        return {"id": f"e-{i}", "type": "effect", "generationStatus": "completed",
                "detail": {"kind": "shell", "toolName": "shell", "input": {"command": f"ctest -R module_{i}"},
                           "display": {"verb": "Ran", "message": f"ctest -R module_{i}"}},
                "state": {"status": "completed", "exitCode": 0,
                          "outputText": f"1/1 Test #1: module_{i} ....   Passed    0.02 sec\n100% tests passed\n"}}
    if k == 3:
        return {"id": f"e-{i}", "type": "effect", "generationStatus": "completed",
                "detail": {"kind": "file_edit", "toolName": "edit_file",
                           "input": {"filePath": f"src/module_{i}.cpp", "oldString": "    return parse(text);\n",
                                     "newString": "    auto value = parse(text);\n    return value;\n"},
                           "display": {"verb": "Edited", "message": f"src/module_{i}.cpp"}},
                "state": {"status": "completed",
                          "outputText": "@@ -10,1 +10,2 @@\n-    return parse(text);\n+    auto value = parse(text);\n"
                                        "+    return value;\n"}}
    return {"id": f"e-{i}", "type": "message", "role": "assistant", "generationStatus": "completed",
            "content": [{"type": "text", "text": MARKDOWN + f"\nEntry {i}."}]}


def rss_kb(pid, field="VmRSS:"):
    """A resident-memory line of /proc/<pid>/status in KiB: VmRSS (all of it) or RssAnon (the
    process's own memory, without the pages of the binary and libraries it maps from files)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def qarv_pid(server):
    out = subprocess.run(["pgrep", "-f", "-x", ".*/qarv --resume replay-session-1"], capture_output=True, text=True)
    pids = [int(p) for p in out.stdout.split()]
    return pids[0] if pids else None


def pane(server):
    return subprocess.run(["tmux", "-L", server, "capture-pane", "-p", "-t", "rss"], capture_output=True,
                          text=True).stdout


def replay_answer_time(build, fixture_path, runs=3):
    """Seconds until qarv-replay has written its whole resume answer (best of `runs`)."""
    best = None
    request = b'{"jsonrpc":"2.0","id":1,"method":"session/resume","params":{"sessionId":"replay-session-1"}}\n'
    for _ in range(runs):
        start = time.monotonic()
        proc = subprocess.Popen([f"{build}/qarv-replay", fixture_path], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        proc.stdin.write(request)
        proc.stdin.flush()
        proc.stdout.readline()
        took = time.monotonic() - start
        proc.kill()
        proc.wait()
        best = took if best is None else min(best, took)
    return best


def print_mappings(pid, top=12):
    """The mappings holding the most resident memory, largest first."""
    rows, name, size = [], None, 0
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                if name is not None:
                    rows.append((size, name))
                name, size = (head[5] if len(head) > 5 else "[anon]"), 0
            elif head[0] == "Rss:":
                size = int(head[1])
    if name is not None:
        rows.append((size, name))
    totals = {}
    for size, name in rows:
        totals[name] = totals.get(name, 0) + size
    for name, size in sorted(totals.items(), key=lambda r: -r[1])[:top]:
        print(f"    {size / 1024:7.1f} MB  {name}")


def run(build, count, mixed, scroll, smaps):
    work = tempfile.mkdtemp(prefix="qarv-rss-")
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        with open(os.path.join(home, "cache.toml"), "w") as f:
            f.write('seen_whats_new_version = "2.26.0"\n')
        make = mixed_entry if mixed else short_entry
        history = [make(i) for i in range(count)]
        last = history[-1]
        newest = (last.get("content") or [{"text": ""}])[0].get("text", "")
        marker = f"entry {count - 1}" if not mixed else f"e-{count - 1}"
        marker = newest.split("\n")[-1] if newest else marker
        state = {"eventId": 1, "session": {"id": "replay-session-1", "cwd": work,
                 "tokenUsage": {"inputTokens": 0, "outputTokens": 0, "totalTokens": 0}},
                 "history": history, "turns": [], "turnQueue": {"paused": False, "items": []}, "childSessions": []}
        fixture = {"version": 1, "replies": [{"method": "session/resume", "result": {"state": state}}]}
        fixture_path = os.path.join(work, "server.json")
        with open(fixture_path, "w") as f:
            json.dump(fixture, f)
        answer = replay_answer_time(build, fixture_path)
        server = f"qarv-rss-{os.getpid()}"
        env = (f"env QARV_APP_SERVER_CMD='{build}/qarv-replay {fixture_path}' QARV_HOME={home} HOME={home} "
               f"ZORVANE_API_KEY=bench QARV_TEST_DISABLE_KEYRING=1 TERM=xterm-256color")
        start = time.monotonic()
        subprocess.run(["tmux", "-L", server, "new-session", "-d", "-x", "100", "-y", "30", "-s", "rss",
                        f"cd {work} && {env} {build}/qarv --resume replay-session-1; sleep 60"], check=True)
        shown = None
        pid = None
        while time.monotonic() - start < 120:
            pid = pid or qarv_pid(server)
            if marker and marker in pane(server):
                shown = time.monotonic() - start
                break
            time.sleep(0.01)
        rss = rss_kb(pid) if pid else 0
        anon = rss_kb(pid, "RssAnon:") if pid else 0
        if smaps and pid:
            print_mappings(pid)
        peak = rss
        if scroll and shown is not None:
            # Shift+Up scrolls the transcript; stop at the top or once the view stops moving.
            top = "Please run the tests for module 0 " if mixed else "Question 0:"
            before, still = None, 0
            while still < 3:
                subprocess.run(["tmux", "-L", server, "send-keys", "-t", "rss"] + ["S-Up"] * 50)
                peak = max(peak, rss_kb(pid))
                now = pane(server)
                if top in now:
                    break
                still = still + 1 if now == before else 0
                before = now
        subprocess.run(["tmux", "-L", server, "kill-server"], capture_output=True)
        return shown, answer, rss, anon, peak
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--mixed", action="store_true")
    parser.add_argument("--scroll", action="store_true")
    parser.add_argument("--smaps", action="store_true", help="also print the mappings holding the most RSS")
    parser.add_argument("counts", nargs="*", type=int, default=[10, 10000, 100000])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print("| entries | RSS | of it anonymous | newest entry on screen after start | after the reply |" +
          (" peak RSS paging up |" if args.scroll else ""))
    print("|---|---|---|---|---|" + ("---|" if args.scroll else ""))
    for n in args.counts:
        shown, answer, rss, anon, peak = run(build, n, args.mixed, args.scroll, args.smaps)
        when = f"{shown:.2f} s" if shown is not None else "not shown"
        after = f"{max(0.0, shown - answer):.2f} s" if shown is not None else "-"
        row = f"| {n:,} | {rss / 1024:.1f} MB | {anon / 1024:.1f} MB | {when} | {after} |"
        if args.scroll:
            row += f" {peak / 1024:.1f} MB |"
        print(row, flush=True)


if __name__ == "__main__":
    main()
