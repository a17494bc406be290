#!/usr/bin/env python3
"""Resident memory and time to the first screen of `qarv --resume` on long sessions.

Runs the release build in tmux (100x30) against qarv-replay, whose session/resume
answer holds N history entries (short alternating user and assistant messages of
about 150 bytes of JSON, or with --mixed tool calls, diffs, reasoning and
markdown, or with --tools tool calls whose 30 KB output is carried twice, as
"output" content and as "outputText", or with --docs real markdown documents from
bench/markdown_docs.py, each the answer to a short prompt), and reports for each N: the time from start to the newest entry on
screen, the time from the reply to it, and qarv's RSS then. The reply's time is
when qarv-replay finished writing it to the pipe (its QARV_REPLAY_TIMES file), so
the difference is what qarv spends reading and showing it. The screen is polled
every 10 ms. With --scroll it then scrolls up with Shift+Up (to the top, or as far
as the view goes) and reports the highest RSS seen on the way. With --paged K the
reply holds only the newest K entries and the older ones are served 200 at a
time by session/history/list, as qarv pages back while the view is at its top.
With --smaps it prints the mappings that hold the most of it.

    bench/resume_rss.py [--build build/release] [--mixed | --tools | --docs] [--scroll] [--smaps] [--paged K] [N ...]
    bench/resume_rss.py --docs --scroll 474
"""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import (  # noqa: E402
    cpu_seconds, pane, qarv_env, qarv_pid, resume_state, rss_kb, tmux_keys, tmux_kill, tmux_start,
    tool_entry, write_fresh_home)
from markdown_docs import documents  # noqa: E402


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


def docs_history(count):
    """`count` real markdown documents, each the answer to a prompt of its own; the
    newest ends in a line of its own that shows once it is drawn."""
    history = []
    docs = documents(count)
    for i, doc in enumerate(docs):
        if i == len(docs) - 1:
            doc += f"\n\nEnd of document {i}.\n"
        history.append({"id": f"u-{i}", "type": "message", "role": "user", "generationStatus": "completed",
                        "content": [{"type": "text", "text": f"Show document {i}."}]})
        history.append({"id": f"a-{i}", "type": "message", "role": "assistant", "generationStatus": "completed",
                        "content": [{"type": "text", "text": doc}]})
    return history


def minor_faults(pid):
    """Page faults the process took so far (the tenth field of /proc/<pid>/stat)."""
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def reply_written_at(times_path):
    """CLOCK_MONOTONIC seconds at which qarv-replay finished writing its largest output
    (the resume reply) to the pipe, from its QARV_REPLAY_TIMES file; None if unknown."""
    best = None
    try:
        with open(times_path) as f:
            for line in f:
                at, size = line.split()
                if best is None or int(size) > best[1]:
                    best = (float(at), int(size))
    except OSError:
        return None
    return best[0] if best else None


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


def run(build, count, mixed, scroll, smaps, paged):
    work = tempfile.mkdtemp(prefix="qarv-rss-")
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        write_fresh_home(home)
        if mixed == "docs":
            history = docs_history(count)
            marker = f"End of document {count - 1}."
        else:
            make = tool_entry if mixed == "tools" else mixed_entry if mixed else short_entry
            history = [make(i) for i in range(count)]
            last = history[-1]
            newest = (last.get("content") or [{"text": ""}])[0].get("text", "")
            marker = f"entry {count - 1}" if not mixed else f"e-{count - 1}"
            marker = newest.split("\n")[-1] if newest else marker
            if mixed == "tools":
                marker = "list_artifacts"
        replies = []
        if paged and count > paged:
            # The reply holds the newest `paged` entries; older ones come 200 at a time
            # from session/history/list, each page a reply rule matched by its cursor.
            start = count - paged
            for end in range(start, 0, -200):
                page = {"items": history[max(0, end - 200):end]}
                if end > 200:
                    page["nextCursor"] = f"c-{end - 200}"
                replies.append({"method": "session/history/list", "match": {"/page/cursor": f"c-{end}"},
                                "result": page})
            history = history[start:]
        state = resume_state(history, work)
        if paged and count > paged:
            state["historyBeforeCursor"] = f"c-{count - paged}"
        replies.insert(0, {"method": "session/resume", "result": {"state": state}})
        fixture = {"version": 1, "replies": replies}
        fixture_path = os.path.join(work, "server.json")
        with open(fixture_path, "w") as f:
            json.dump(fixture, f)
        times_path = os.path.join(work, "times.txt")
        server = f"qarv-rss-{os.getpid()}"
        env = qarv_env(build, fixture_path, home, times_path)
        start = time.monotonic()
        tmux_start(server, "rss", work, f"{env} {build}/qarv --resume replay-session-1")
        shown = None
        pid = None
        while time.monotonic() - start < 120:
            pid = pid or qarv_pid(work)
            if marker and marker in pane(server):
                shown_at = time.monotonic()
                shown = shown_at - start
                break
            time.sleep(0.01)
        rss = rss_kb(pid) if pid else 0
        anon = rss_kb(pid, "RssAnon:") if pid else 0
        faults = minor_faults(pid) if pid else 0
        # The target is read two seconds on, once start-up work after the first screen is done.
        later = None
        if pid and shown is not None:
            time.sleep(max(0.0, shown_at + 2.0 - time.monotonic()))
            later = rss_kb(pid), cpu_seconds(pid)
        if smaps and pid:
            print_mappings(pid)
        peak = rss
        reached = None
        if scroll and shown is not None:
            # Shift+Up scrolls the transcript (PageUp moves the composer's cursor); stop at
            # the top or once the view stops moving (older pages load while it is at its top).
            top = ("Show document 0." if mixed == "docs" else "Please run the tests for module 0 " if mixed
                   else "Question 0:")
            before, still = None, 0
            reached = "where the view stops"
            while still < 20:
                tmux_keys(server, "rss", *["S-Up"] * 200)
                time.sleep(0.02)
                peak = max(peak, rss_kb(pid))
                now = pane(server)
                if top in now:
                    reached = "the first entry"
                    break
                still = still + 1 if now == before else 0
                before = now
            # Resident memory once the view has stayed at the top for a second.
            time.sleep(1.0)
            settled = rss_kb(pid)
            # What the top of the screen shows when the scrolling ended.
            first = next((line for line in before.splitlines() if line.strip()), "") if before else ""
            reached += f' ("{first.strip()[:40]}"), {settled / 1024:.1f} MB a second later' 
        tmux_kill(server)
        written = reply_written_at(times_path)
        after = shown_at - written if shown is not None and written is not None else None
        return shown, after, rss, anon, faults, peak, reached, later
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--mixed", action="store_true")
    parser.add_argument("--tools", action="store_true", help="tool calls of about 61 KB of JSON each")
    parser.add_argument("--docs", action="store_true", help="N real markdown documents, each an answer")
    parser.add_argument("--scroll", action="store_true")
    parser.add_argument("--smaps", action="store_true", help="also print the mappings holding the most RSS")
    parser.add_argument("--paged", type=int, default=0, metavar="K",
                        help="the resume reply holds the newest K entries, older ones come in pages")
    parser.add_argument("counts", nargs="*", type=int, default=[10, 10000, 100000])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print("| entries | RSS | of it anonymous | page faults | newest entry on screen after start |"
          " after the reply was written | RSS 2 s later | CPU by then |" + (" peak RSS paging up |" if args.scroll else ""))
    print("|---|---|---|---|---|---|---|---|" + ("---|" if args.scroll else ""))
    kind = "tools" if args.tools else "docs" if args.docs else args.mixed
    for n in args.counts:
        shown, after_reply, rss, anon, faults, peak, reached, later = run(build, n, kind, args.scroll, args.smaps, args.paged)
        when = f"{shown:.2f} s" if shown is not None else "not shown"
        after = f"{after_reply:.2f} s" if after_reply is not None else "-"
        row = f"| {n:,} | {rss / 1024:.1f} MB | {anon / 1024:.1f} MB | {faults:,} | {when} | {after} |"
        row += f" {later[0] / 1024:.1f} MB | {later[1]:.2f} s |" if later else " - | - |"
        if args.scroll:
            row += f" {peak / 1024:.1f} MB ({reached}) |"
        print(row, flush=True)


if __name__ == "__main__":
    main()
