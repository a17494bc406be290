"""Real markdown documents for the benchmarks: the markdown files of the machine's
package documentation (/usr/share/doc, *.md, *.md.gz, *.markdown), in path order,
each cut into pieces of about 16 KB at blank lines outside code fences, at most
five pieces a file. The same machine gives the same documents.

    from markdown_docs import documents
    docs = documents(474)
"""
import gzip
import os


def _pieces(text, limit=16000):
    out, cur, size, fence = [], [], 0, False
    for line in text.splitlines(keepends=True):
        if line.lstrip().startswith(("```", "~~~")):
            fence = not fence
        cur.append(line)
        size += len(line)
        if size >= limit and not fence and not line.strip():
            out.append("".join(cur))
            cur, size = [], 0
    if cur:
        out.append("".join(cur))
    return [p for p in out if p.strip()]


def documents(count, root="/usr/share/doc"):
    paths = []
    for folder, _, files in os.walk(root):
        paths += [os.path.join(folder, f) for f in files if f.endswith((".md", ".md.gz", ".markdown"))]
    docs = []
    for path in sorted(paths):
        try:
            data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
            text = data.decode("utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        docs += _pieces(text)[:5]
        if len(docs) >= count:
            break
    return docs[:count]
