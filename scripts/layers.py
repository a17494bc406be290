#!/usr/bin/env python3
"""Checks every quoted include of src/ and tests/ against the layer table that
scripts/check-layers passes in, and prints the cycles of the folder graph.

    layers.py TABLE APP_STATE PENDING

TABLE has one row per folder, "folder: the folders it may include"; a folder
always includes itself. A test folder named after a src folder may include its
own tests folder, tests/support, its src folder and every folder below that one
in the table; other test folders have rows of their own ("tests/e2e: ...").
APP_STATE and PENDING list single includes ("from/file.cpp to/header.hpp":
a path in src/ without its "src/", a path in tests/ with "tests/") that cross
the table all the same. The cycle report leaves out the APP_STATE edges only.
A listed include that no longer exists fails too, so that the lists only
shrink.
"""
import collections
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def rows(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            yield line


def parse_table(text):
    table = {}
    for line in rows(text):
        folder, _, allowed = line.partition(":")
        table[folder.strip()] = set(allowed.split())
    return table


def parse_edges(text):
    return {tuple(line.split()) for line in rows(text)}


# The subfolders of src/ that have a row of their own ("ui/theme"); a file in
# any other subfolder belongs to its top folder.
NODES = set()


def folder_of(path):
    """src/ui/x.hpp -> ui, src/ui/theme/x.hpp -> ui/theme when that folder has a
    row, src/main.cpp -> main.cpp, tests/ui/x.cpp -> tests/ui."""
    parts = path.split("/")
    if parts[0] == "src":
        if len(parts) > 3 and parts[1] + "/" + parts[2] in NODES:
            return parts[1] + "/" + parts[2]
        return parts[1]
    return "tests/" + parts[1] if len(parts) > 2 else "tests"


def includes():
    """(from path, line number, resolved path of the include), paths from ROOT."""
    for top in ("src", "tests"):
        for directory, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if not name.endswith((".hpp", ".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(directory, name), ROOT)
                with open(os.path.join(ROOT, path), errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        for candidate in (os.path.normpath(os.path.join(os.path.dirname(path), target)),
                                          "src/" + target, "tests/" + target):
                            if os.path.isfile(os.path.join(ROOT, candidate)):
                                yield path, number, candidate
                                break
                        else:
                            yield path, number, None


def short(path):
    """The form of a path in the lists: src/ dropped, tests/ kept."""
    return path[4:] if path.startswith("src/") else path


def full(path):
    return path if path.startswith("tests/") else "src/" + path


def below(table, folder):
    """Every folder the table lets `folder` reach, itself included."""
    seen, todo = set(), [folder]
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        todo.extend(table.get(f, ()) - {"*"})
    return seen


def cycles(graph):
    """Strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                found.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    table = parse_table(sys.argv[1])
    NODES.update(f for f in table if "/" in f and not f.startswith("tests/"))
    app_state = parse_edges(sys.argv[2])
    pending = parse_edges(sys.argv[3])
    failures = []

    # The table itself must be an order.
    for comp in cycles({f: a - {"*"} for f, a in table.items()}):
        failures.append("the table has a cycle: " + " ".join(comp))
    src_folders = {folder_of(os.path.join("src", n)) for n in os.listdir(os.path.join(ROOT, "src"))}
    test_folders = {"tests/" + n for n in os.listdir(os.path.join(ROOT, "tests"))
                    if os.path.isdir(os.path.join(ROOT, "tests", n))}
    for folder in sorted(NODES):
        if not os.path.isdir(os.path.join(ROOT, "src", folder)):
            failures.append(f"src/{folder} has a row in the layer table but no folder")
    for folder in sorted(src_folders - set(table)):
        failures.append(f"src/{folder} has no row in the layer table")
    for folder in sorted(test_folders):
        mirrored = folder.split("/", 1)[1] in src_folders
        if not mirrored and folder not in table and folder != "tests/fixtures":
            failures.append(f"{folder} has no row in the layer table")

    def allowed(source, target):
        if source == target or "*" in table.get(source, ()):
            return True
        if source in table:
            return target in table[source] or any(
                target in below(table, f) for f in table[source] if not f.startswith("tests/"))
        name = source.split("/", 1)[1]  # a test folder named after its src folder
        return target in ("tests/support",) or target in below(table, name)

    seen = set()
    graph = collections.defaultdict(set)
    for path, number, target in includes():
        if target is None:
            continue  # a system header found on another include path
        edge = (short(path), short(target))
        seen.add(edge)
        source, dest = folder_of(path), folder_of(target)
        if path.startswith("src/") and source != "main.cpp":
            # A src folder follows its row exactly: it reaches what it lists,
            # not what the folders it lists reach.
            ok = source == dest or dest in table.get(source, ())
            if source != dest and edge not in app_state:
                graph[source].add(dest)
        else:
            ok = allowed(source, dest)
        if ok and (edge in app_state or edge in pending):
            failures.append(f"listed include is allowed by the table, drop it from the list: {edge[0]} {edge[1]}")
        if not ok and edge not in app_state and edge not in pending:
            rule = (" ".join(sorted(table[source])) if source in table
                    else f"its own folder, tests/support, {source[6:]} and below")
            failures.append(f"{path}:{number}: includes {target} ({source} may include: {rule})")
    for edge in sorted((app_state | pending) - seen):
        failures.append(f"listed include is gone, drop it from the list: {edge[0]} {edge[1]}")

    comps = cycles(graph)
    print("folder cycles (application-state edges left out): " + (str(len(comps)) if comps else "none"))
    for comp in comps:
        print("  cycle: " + " ".join(comp))
        through = [(s, t) for s, t in sorted(pending)
                   if folder_of(full(s)) in comp and folder_of(full(t)) in comp]
        for s, t in through:
            print(f"    through {s} -> {t}")
        if not through:
            failures.append("a folder cycle outside the listed includes: " + " ".join(comp))

    for line in failures:
        print("layering: " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
