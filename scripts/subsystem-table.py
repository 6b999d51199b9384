#!/usr/bin/env python3
"""Prints cmake/CorvakSubsystems.cmake, the table of the subsystem layer's
library targets, from the `#include "…"` lines of src/.

The subsystem layer is every entry of src/ that src/CMakeLists.txt names in no
other layer: a folder (`search/`) or a loose file pair (`metin_vektor`, its .h
and .cpp). Each set of entries that include each other round a loop (found
here with Tarjan's algorithm) becomes one target, every other entry a target
of its own; a target declares the targets its files include. Includes resolve
as the compiler does: beside the including file first, then from src/.

Run from anywhere, after moving files between folders:
  python3 scripts/subsystem-table.py > cmake/CorvakSubsystems.cmake
Exits 1 (printing nothing) when a subsystem file includes komut/ or lib/.
"""
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE = (".h", ".hpp", ".cpp", ".inl")
# Outside src/: the companion link, a library the table names like a target.
OUTSIDE = {os.path.join(ROOT, "eslik", "src"): "eslik"}


def layers():
    """Entries of src/ that a layer other than the subsystem layer names,
    and the names of the layers above it (whose headers it must not see)."""
    with open(os.path.join(SRC, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    order = re.search(r"^set\(corvak_layers\s+([^)]*)\)", text, re.M).group(1).split()
    named = {}
    for layer, names in re.findall(r"^set\(corvak_layer_(\w+)\s+([^)]*)\)", text, re.M):
        for name in names.split():
            named[name] = layer
    above = set(order[order.index("subsystems") + 1:])
    return named, above


def entry_of(path):
    """The entry of src/ a file belongs to: `name/` for a folder, `name` for
    a loose file pair; None outside src/."""
    rel = os.path.relpath(path, SRC)
    if rel.startswith(".."):
        return None
    parts = rel.split(os.sep)
    if len(parts) > 1:
        return parts[0] + "/"
    return os.path.splitext(parts[0])[0]


def resolve(including, name):
    for base in (os.path.dirname(including), SRC):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    for base in [ROOT] + list(OUTSIDE):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    return None


def graph(named, above):
    """Entries of the subsystem layer, their source files and the entries
    (or outside libraries) each includes; problems for climbing includes."""
    files = collections.defaultdict(list)
    for dirpath, dirnames, filenames in os.walk(SRC):
        dirnames.sort()
        for filename in sorted(filenames):
            if filename.endswith(SOURCE):
                path = os.path.join(dirpath, filename)
                entry = entry_of(path)
                if entry.rstrip("/") not in named and entry.rstrip("/") not in ("host", "driver", "main"):
                    files[entry].append(path)
    edges = {entry: set() for entry in files}
    problems = []
    for entry, paths in files.items():
        for path in paths:
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(path, m.group(1))
                    if target is None:
                        continue
                    for base, library in OUTSIDE.items():
                        if target.startswith(base + os.sep):
                            edges[entry].add(library)
                    other = entry_of(target)
                    if other is None or other == entry:
                        continue
                    layer = named.get(other.rstrip("/"))
                    if layer in above or other.rstrip("/") in ("host", "driver"):
                        problems.append("%s:%d includes %s" % (os.path.relpath(path, ROOT), number, m.group(1)))
                    elif other in files:
                        edges[entry].add(other)
    return files, edges, problems


def knots(nodes, edges):
    """Strongly connected sets of entries (Tarjan), each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in edges:
                continue
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            found.append(sorted(component))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return found


def main():
    named, above = layers()
    files, edges, problems = graph(named, above)
    if problems:
        sys.stderr.write("includes that climb out of the subsystem layer:\n  " + "\n  ".join(problems) + "\n")
        return 1
    sets = knots(files, edges)
    # A target is named after its entry with the most source files; one led
    # by a loose pair that shares its name with a folder (visual.h beside
    # visual/) leaves the plain name to the folder's.
    name_of = {}
    folders = {e.rstrip("/") for e in files if e.endswith("/")}
    for component in sets:
        lead = max(component, key=lambda e: (len(files[e]), e.endswith("/"), [-ord(c) for c in e]))
        name = lead.rstrip("/")
        if not lead.endswith("/") and name in folders and name + "/" not in component:
            name += "_h"
        for entry in component:
            name_of[entry] = name
    taken = collections.Counter(name_of[c[0]] for c in sets)
    clash = [n for n, k in taken.items() if k > 1]
    if clash:
        sys.stderr.write("two targets would be named %s\n" % ", ".join(clash))
        return 1
    rows = []
    for component in sets:
        name = name_of[component[0]]
        uses = set()
        for entry in component:
            for other in edges[entry]:
                uses.add(name_of.get(other, other))
        uses.discard(name)
        rows.append((name, component, sorted(uses)))
    rows.sort()
    width = max(len(r[0]) for r in rows)
    out = [
        "# The subsystem layer's library targets, one a line: corvak_subsystem(<name>",
        "# <entries of src/> USES <targets it includes>). A folder is written",
        "# `name/`, a loose file pair (name.h, name.cpp) `name`. Each set of entries",
        "# that include each other round a loop is one target. Made by",
        "# scripts/subsystem-table.py from the include lines; run it again after",
        "# moving files between folders.",
    ]
    for name, component, uses in rows:
        line = "corvak_subsystem(%-*s %s" % (width, name, " ".join(component))
        if uses:
            line += " USES " + " ".join(uses)
        out.append(line + ")")
    print("\n".join(out))
    knotted = [r for r in rows if len(r[1]) > 1]
    sys.stderr.write("%d targets from %d entries; %s\n" % (
        len(rows), len(files), "; ".join("%s: %d entries" % (r[0], len(r[1])) for r in knotted) or "no knots"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
