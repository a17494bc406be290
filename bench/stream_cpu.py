#!/usr/bin/env python3
"""CPU time qarv spends showing answers streamed in chunks, against answer length.

Runs the release build in tmux (100x30) against qarv-replay, whose built-in agent
answers one prompt with real markdown documents (bench/markdown_docs.py) joined
to about SIZE KB, in 400-byte chunks 10 ms apart; reports qarv's CPU time (user
and system) from the prompt to the answer's last line on screen, and its RSS
then. With --answers N, N prompts are answered one after the other instead,
one document each, as forty streamed answers; with --fenced as well, the N
documents with the most code fences of the 474 (in their order). With --tables
the answer is a table and a code block over and over instead of the documents.

With --idle S, qarv is then left alone for S seconds and what it did meanwhile
is reported: its wake-ups a second (the voluntary context switches of all its
threads), its CPU time a second and the bytes it wrote a second (to the
terminal: the app-server hears nothing from an idle front end). SIZE_KB 0 sends no prompt:
the first screen.

    bench/stream_cpu.py [--build build/release] [--chunk 400] [--delay 10] [SIZE_KB ...]
    bench/stream_cpu.py --answers 40 [--fenced]
    bench/stream_cpu.py --tables --chunk 16 --delay 1 300
    bench/stream_cpu.py --idle 10 0 300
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
    cpu_seconds, qarv_env, qarv_pid, rss_kb, tmux_keys, tmux_kill, tmux_start, wait_for, write_fresh_home)
from markdown_docs import documents  # noqa: E402

MARKER = "End of answer"


TABLE_AND_CODE = ("## Step\n\nThe fields, then the code that writes them:\n\n"
                  "| name | kind | size | note |\n|---|---|---|---|\n| id | text | 8 | the key |\n"
                  "| revision | u64 | 8 | bumped on change |\n| parts | list | 24 | in order |\n\n"
                  "```cpp\nstd::string out;\nfor (const auto& p : parts) write_compact(p, out);\nreturn out;\n```\n")


def answer_of(size_kb, docs):
    out, size = [], 0
    for d in docs:
        if size >= size_kb * 1000:
            break
        out.append(d)
        size += len(d.encode())
    return "\n\n".join(out)


def switches(pid):
    """Wake-ups of every thread of the process so far: the times a thread went to
    sleep (its voluntary context switches), each ended by a wake-up."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            continue  # a thread that ended meanwhile
    return total


def written(pid):
    """Bytes the process has written so far (wchar of /proc/<pid>/io)."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return 0


def idle_figures(pid, seconds):
    """Wake-ups, CPU seconds and bytes written a second over `seconds` of rest."""
    s0, c0, w0, t0 = switches(pid), cpu_seconds(pid), written(pid), time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - t0
    return ((switches(pid) - s0) / took, (cpu_seconds(pid) - c0) / took, (written(pid) - w0) / took)


def run(build, replies, chunk, delay, idle=0):
    work = tempfile.mkdtemp(prefix="qarv-stream-")
    server = f"qarv-stream-{os.getpid()}"
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        write_fresh_home(home)
        # Every reply ends in its own marker line, which shows once it is drawn.
        texts = [f"{r}\n\n{MARKER} {i}.\n" for i, r in enumerate(replies)]
        fixture = {"version": 1, "agent": {"replies": texts, "chunkSize": chunk, "chunkDelayMs": delay}}
        fixture_path = os.path.join(work, "server.json")
        with open(fixture_path, "w") as f:
            json.dump(fixture, f)
        tmux_start(server, "s", work, f"{qarv_env(build, fixture_path, home)} {build}/qarv")
        pid = None
        deadline = time.monotonic() + 30
        while pid is None and time.monotonic() < deadline:
            pid = qarv_pid(work)
            time.sleep(0.05)
        time.sleep(1.0)  # the first screen settles
        before = cpu_seconds(pid)
        start = time.monotonic()
        # One prompt after the other, each once the answer before it has ended.
        shown = True
        for i, text in enumerate(texts):
            tmux_keys(server, "s", f"prompt {i}", "Enter")
            limit = time.monotonic() + 30 + len(text) / chunk * (delay / 1000) * 3
            shown = shown and wait_for(server, f"{MARKER} {i}.", limit)
        took = time.monotonic() - start
        cpu = cpu_seconds(pid) - before
        rss = rss_kb(pid)
        rest = None
        if idle:
            time.sleep(2.0)  # the last frames and the compiles they started
            rest = idle_figures(pid, idle)
        return shown, cpu, took, rss, rest
    finally:
        tmux_kill(server)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--chunk", type=int, default=400)
    parser.add_argument("--delay", type=int, default=10)
    parser.add_argument("--answers", type=int, default=0, help="N answers of one document each")
    parser.add_argument("--fenced", action="store_true", help="with --answers: the documents with the most fences")
    parser.add_argument("--tables", action="store_true", help="a table and a code block over and over")
    parser.add_argument("--idle", type=float, default=0, help="seconds of rest measured after the answers")
    parser.add_argument("sizes", nargs="*", type=int, default=[11, 39, 121, 473, 1000, 2000])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    docs = [TABLE_AND_CODE] * (max(args.sizes) * 1000 // len(TABLE_AND_CODE) + 1) if args.tables else documents(474)
    rest_head = " wake-ups/s | CPU ms/s | bytes written/s |" if args.idle else ""
    print("| answer | bytes | qarv CPU | wall | RSS at the end |" + rest_head)
    print("|---|---|---|---|---|" + ("---|---|---|" if args.idle else ""))
    chosen = docs[:args.answers]
    if args.fenced:
        most = sorted(range(len(docs)), key=lambda i: -docs[i].count("\n```"))[:args.answers]
        chosen = [docs[i] for i in sorted(most)]
    cases = ([(f"{args.answers} answers", chosen)] if args.answers
             else [(f"{s} KB" if s else "first screen", [answer_of(s, docs)] if s else []) for s in args.sizes])
    for name, replies in cases:
        shown, cpu, took, rss, rest = run(build, replies, args.chunk, args.delay, args.idle)
        size = sum(len(r.encode()) for r in replies)
        state = "" if shown else " (end not seen)"
        line = f"| {name} | {size:,} | {cpu:.2f} s{state} | {took:.1f} s | {rss / 1024:.1f} MB |"
        if rest:
            line += f" {rest[0]:.1f} | {rest[1] * 1000:.2f} | {rest[2]:.0f} |"
        print(line, flush=True)


if __name__ == "__main__":
    main()
