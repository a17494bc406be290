"""What the benchmark scripts share: a fresh QARV_HOME and the fixtures' common
entries, qarv under tmux (its start, keys, screen and end), finding this run's
qarv process, and reading its CPU time and resident memory from /proc.

    from benchlib import cpu_seconds, qarv_pid, rss_kb, tmux_start
"""
import os
import subprocess
import time


def write_fresh_home(home):
    """A QARV_HOME as for someone who ran qarv today: "What's new" seen and the update
    check's answer still fresh, so no check runs at start."""
    with open(os.path.join(home, "cache.toml"), "w") as f:
        f.write('seen_whats_new_version = "2.26.0"\n[update_cache]\nlatest_version = "2.26.0"\n'
                f'stored_at_timestamp = {int(time.time())}\nseen_whats_new_version = "2.26.0"\n')


def resume_state(history, cwd):
    """The session state a session/resume reply carries for `history`."""
    return {"eventId": 1, "session": {"id": "replay-session-1", "cwd": cwd,
            "tokenUsage": {"inputTokens": 0, "outputTokens": 0, "totalTokens": 0}},
            "history": history, "turns": [], "turnQueue": {"paused": False, "items": []}, "childSessions": []}


def tool_entry(i):
    """A finished tool call of about 61 KB of JSON: a 30 KB output as the result's
    text content and again as its "outputText", as the app-server sends it."""
    line = f"artifact {i:06} build/out/part-{{:05}}.bin  size 4096  sha 9f1c2e7a\n"
    output = "".join(line.format(k) for k in range(30000 // len(line.format(0))))
    return {"id": f"e-{i}", "type": "effect", "generationStatus": "completed",
            "detail": {"toolName": "list_artifacts", "kind": "mcp", "input": {"page": i},
                       "display": {"verb": "Ran", "message": "list_artifacts"}},
            "state": {"status": "completed", "display": {"message": "list_artifacts", "success": True},
                      "output": {"content": [{"type": "text", "text": output}], "type": "success"},
                      "outputText": output}}


def qarv_env(build, fixture_path, home, times_path=None):
    """The `env ...` prefix that runs qarv against qarv-replay with `fixture_path`, in
    `home`; with `times_path`, qarv-replay notes there when it wrote each output."""
    times = f" QARV_REPLAY_TIMES={times_path}" if times_path else ""
    return (f"env QARV_APP_SERVER_CMD='{build}/qarv-replay {fixture_path}'{times} QARV_HOME={home} HOME={home} "
            f"ZORVANE_API_KEY=bench QARV_TEST_DISABLE_KEYRING=1 TERM=xterm-256color")


def tmux_start(server, session, work, command):
    """`command` run in `work` in a detached 100x30 tmux session on a server of its own;
    the pane stays a minute after it ends."""
    subprocess.run(["tmux", "-L", server, "new-session", "-d", "-x", "100", "-y", "30", "-s", session,
                    f"cd {work} && {command}; sleep 60"], check=True)


def tmux_keys(server, session, *keys):
    subprocess.run(["tmux", "-L", server, "send-keys", "-t", session, *keys])


def tmux_kill(server):
    subprocess.run(["tmux", "-L", server, "kill-server"], capture_output=True)


def pane(server, session="rss"):
    return subprocess.run(["tmux", "-L", server, "capture-pane", "-p", "-t", session], capture_output=True,
                          text=True).stdout


def wait_for(server, text, deadline, session="s"):
    """Whether `text` shows in the pane before `deadline` (time.monotonic seconds)."""
    while time.monotonic() < deadline:
        if text in pane(server, session):
            return True
        time.sleep(0.05)
    return False


def qarv_pid(work):
    """This run's qarv: the one working in this run's folder (other runs may be going)."""
    out = subprocess.run(["pgrep", "-x", "qarv"], capture_output=True, text=True)
    for p in out.stdout.split():
        try:
            if os.path.realpath(f"/proc/{p}/cwd") == os.path.realpath(work):
                return int(p)
        except OSError:
            continue
    return None


def rss_kb(pid, field="VmRSS:"):
    """A resident-memory line of /proc/<pid>/status in KiB: VmRSS (all of it) or RssAnon (the
    process's own memory, without the pages of the binary and libraries it maps from files)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User and system CPU time the process used so far (fields 14 and 15 of /proc/<pid>/stat)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
