#!/usr/bin/env python3
"""Holds the `#include` lines to the layers of the core and to the subsystem
library table, cmake/CorvakSubsystems.cmake. CMake runs it at every configure
and every build; it prints one line per problem, `file:line: …` where a line
is at fault, and exits 1.

  - No include in src/, tools/, embedder/ or eslik/ names its file with a
    `..` part or an absolute path: such an include reaches past the folders
    its library is given to see.
  - A file of src/ includes only its own layer and the layers below
    (the order is `corvak_layers` in src/CMakeLists.txt); host/, driver/ and
    main.cpp sit on top and may include any of them.
  - A subsystem library includes another only when its line of the table
    names it in USES, and every name in USES is one it includes.
  - The table is one library per folder (or loose file pair) of the
    subsystem layer, each named once, and its USES form no loop.

The table is written by hand: a new folder of the subsystem layer gets its
line (the problem printed for it says which), a new include between two
libraries gets its USES name; an include the table does not allow is taken
out, never let in by merging libraries.

  /usr/bin/python3 scripts/check-includes.py [--root DIR]
      [--stamp FILE --depfile FILE]

The build names a stamp and a depfile: the stamp is touched once all holds,
and the depfile lists every file and folder read, so that the check runs
again when any of them changes.
"""
import argparse
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE = (".h", ".hpp", ".cpp", ".cc", ".c", ".inl")
CHECKED_TREES = ("src", "tools", "embedder", "eslik")
# On top of the core: they may include every layer, and no layer them.
TOP = ("host", "driver", "main")
TABLE = os.path.join("cmake", "CorvakSubsystems.cmake")
TABLE_LINE = re.compile(r"^corvak_subsystem\(\s*(\w+)\s+([^)]*)\)", re.M)


class Tree:
    def __init__(self, root):
        self.root = root
        # Every file and folder read, for the build's depfile.
        self.read = set()
        self.src = os.path.join(root, "src")
        # Outside src/: the companion link, a library the table names like one
        # of its own.
        self.outside = {os.path.join(root, "eslik", "src"): "eslik"}

    def rel(self, path):
        return os.path.relpath(path, self.root)

    def sources(self, top):
        base = os.path.join(self.root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            self.read.add(dirpath)
            dirnames[:] = sorted(d for d in dirnames if d != "node_modules" and not d.startswith("."))
            for filename in sorted(filenames):
                if filename.endswith(SOURCE):
                    self.read.add(os.path.join(dirpath, filename))
                    yield os.path.join(dirpath, filename)

    def entry_of(self, path):
        """The entry of src/ a file belongs to: `name/` for a folder, `name`
        for a loose file pair; None outside src/."""
        rel = os.path.relpath(path, self.src)
        if rel.startswith(".."):
            return None
        parts = rel.split(os.sep)
        if len(parts) > 1:
            return parts[0] + "/"
        return os.path.splitext(parts[0])[0]

    def resolve(self, including, name):
        """The file an include names, looked for as the compiler does (beside
        the including file first, then from src/ or the tree's root); None
        for a system or generated header."""
        for base in (os.path.dirname(including), self.src, self.root):
            path = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(path):
                return path
        return None


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, "#include " + m.group(1) + m.group(2) + (">" if m.group(1) == "<" else '"'), m.group(2)


def escapes(name):
    return os.path.isabs(name) or ".." in name.replace("\\", "/").split("/")


def layers(tree):
    """The layer order and the layer of every entry that src/CMakeLists.txt
    names; every other entry of src/ is in the subsystem layer."""
    tree.read.add(os.path.join(tree.src, "CMakeLists.txt"))
    with open(os.path.join(tree.src, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    order = re.search(r"^set\(corvak_layers\s+([^)]*)\)", text, re.M).group(1).split()
    named = {}
    for layer, names in re.findall(r"^set\(corvak_layer_(\w+)\s+([^)]*)\)", text, re.M):
        for name in names.split():
            named[name] = layer
    return order, named


def read_table(tree):
    """Lines of the table: name -> (entries, uses, line number)."""
    tree.read.add(os.path.join(tree.root, TABLE))
    with open(os.path.join(tree.root, TABLE), encoding="utf-8") as f:
        text = f.read()
    rows = collections.OrderedDict()
    problems = []
    for m in TABLE_LINE.finditer(text):
        number = text.count("\n", 0, m.start()) + 1
        words = m.group(2).split()
        entries, uses = (words[: words.index("USES")], words[words.index("USES") + 1:]) if "USES" in words else (words, [])
        if m.group(1) in rows:
            problems.append("%s:%d: a second line for %s: give each library one line" % (TABLE, number, m.group(1)))
            continue
        rows[m.group(1)] = (entries, uses, number)
    return rows, problems


def loop_in(uses):
    """One loop of the USES graph as a list of names (first == last), or None."""
    state = {}

    def visit(name, path):
        state[name] = 1
        path.append(name)
        for other in uses.get(name, ()):
            if state.get(other) == 1:
                return path[path.index(other):] + [other]
            if other not in state:
                found = visit(other, path)
                if found:
                    return found
        path.pop()
        state[name] = 2
        return None

    for name in sorted(uses):
        if name not in state:
            found = visit(name, [])
            if found:
                return found
    return None


def reaches(uses, start, goal):
    seen, todo = set(), [start]
    while todo:
        name = todo.pop()
        if name == goal:
            return True
        if name not in seen:
            seen.add(name)
            todo.extend(uses.get(name, ()))
    return False


def escaping_includes(tree):
    """Includes that reach past the include folders, in every tree of programs."""
    problems = []
    for top in CHECKED_TREES:
        for path in tree.sources(top):
            for number, text, name in includes(path):
                if escapes(name):
                    problems.append("%s:%d: %s reaches past the folders its library may see: remove it "
                                    "(name the header from the top of those folders)" % (tree.rel(path), number, text))
    return problems


def libraries_of(rows):
    """The library of each entry the table names; problems of lines that
    name more or less than one entry, or one entry twice."""
    library_of, problems = {}, []
    for name, (entries, _, number) in rows.items():
        if len(entries) != 1:
            problems.append("%s:%d: %s names %s: a library of the subsystem layer is one folder or loose file "
                            "pair; remove the includes that tie them together"
                            % (TABLE, number, name, " ".join(entries) or "no entry"))
        for entry in entries:
            if entry in library_of:
                problems.append("%s:%d: src/%s is already in %s" % (TABLE, number, entry, library_of[entry]))
            library_of[entry] = name
    return library_of, problems


def layer_problems(tree, files, layer_of, rank, rows, library_of):
    """Includes of src/ that climb a layer or reach a subsystem library the
    table does not let them use; and the entries (or outside libraries) each
    subsystem entry includes."""
    problems = []
    needed = collections.defaultdict(set)
    uses_graph = {n: set(r[1]) for n, r in rows.items()}
    for entry, paths in sorted(files.items()):
        layer = layer_of(entry)
        if layer is None:
            continue
        for path in paths:
            for number, text, name in includes(path):
                target = None if escapes(name) else tree.resolve(path, name)
                if target is None:
                    continue
                where = "%s:%d: %s" % (tree.rel(path), number, text)
                outside = next((lib for base, lib in tree.outside.items() if target.startswith(base + os.sep)), None)
                if outside:
                    if layer == "subsystems":
                        needed[entry].add(outside)
                    continue
                other = tree.entry_of(target)
                if other is None or other == entry:
                    continue
                other_layer = layer_of(other)
                if other_layer is None:
                    problems.append("%s: the core may not include src/%s, which sits on top of it: remove the include"
                                    % (where, other))
                elif rank[other_layer] > rank[layer]:
                    problems.append("%s: %s (layer %s) may not include src/%s of the layer %s above it: "
                                    "remove the include" % (where, entry, layer, other, other_layer))
                elif layer == "subsystems" and other_layer == "subsystems":
                    needed[entry].add(other)
                    mine, theirs = library_of.get(entry), library_of.get(other)
                    if not mine or not theirs or theirs in uses_graph[mine]:
                        continue
                    if reaches(uses_graph, theirs, mine):
                        problems.append("%s: %s may not include %s, which builds on it: remove the include"
                                        % (where, mine, theirs))
                    else:
                        problems.append("%s: %s does not use %s (%s: USES %s): remove the include, or add %s "
                                        "to %s's USES if it is meant to build on it"
                                        % (where, mine, theirs, TABLE, " ".join(rows[mine][1]) or "nothing",
                                           theirs, mine))
    return problems, needed


def table_problems(tree, files, layer_of, rows, library_of, needed):
    """The table against the entries of the subsystem layer and what they
    include."""
    problems = []
    for entry in sorted(e for e in files if layer_of(e) == "subsystems"):
        if entry not in library_of:
            uses = sorted({library_of.get(o, o) for o in needed[entry]})
            line = "corvak_subsystem(%s %s%s)" % (entry.rstrip("/"), entry, " USES " + " ".join(uses) if uses else "")
            problems.append("src/%s is in no library of %s: add the line `%s`" % (entry, TABLE, line))
    for name, (entries, uses, number) in rows.items():
        wanted = set()
        for entry in entries:
            if entry not in files or layer_of(entry) != "subsystems":
                problems.append("%s:%d: src/%s is gone or in another layer: remove it from the table"
                                % (TABLE, number, entry))
            wanted |= {library_of.get(o, o) for o in needed[entry]}
        wanted.discard(name)
        for use in uses:
            if use not in rows and use not in tree.outside.values():
                problems.append("%s:%d: %s uses %s, which is no library of the table" % (TABLE, number, name, use))
            elif use not in wanted:
                problems.append("%s:%d: no file of %s includes %s: take %s out of its USES"
                                % (TABLE, number, name, use, use))
    loop = loop_in({n: [u for u in r[1] if u in rows] for n, r in rows.items()})
    if loop:
        problems.append("%s: the libraries use each other round a loop (%s): remove the includes that close it"
                        % (TABLE, " -> ".join(loop)))
    return problems


def check(tree):
    problems = escaping_includes(tree)
    order, named = layers(tree)
    rank = {layer: i for i, layer in enumerate(order)}

    def layer_of(entry):
        plain = entry.rstrip("/")
        return None if plain in TOP else named.get(plain, "subsystems")

    rows, read_problems = read_table(tree)
    library_of, naming_problems = libraries_of(rows)
    files = collections.defaultdict(list)
    for path in tree.sources("src"):
        files[tree.entry_of(path)].append(path)
    climbs, needed = layer_problems(tree, files, layer_of, rank, rows, library_of)
    return (problems + read_problems + naming_problems + climbs
            + table_problems(tree, files, layer_of, rows, library_of, needed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the tree to check (the one this script is in)")
    parser.add_argument("--stamp", help="file to touch once all holds")
    parser.add_argument("--depfile", help="where to list the files read, for the stamp")
    args = parser.parse_args()
    if args.depfile and not args.stamp:
        parser.error("--depfile lists what the --stamp depends on: name both")
    tree = Tree(os.path.abspath(args.root))
    problems = check(tree)
    if problems:
        sys.stderr.write("\n".join(problems) + "\n")
        return 1
    if args.depfile:
        escaped = (p.replace(" ", "\\ ").replace("$", "$$") for p in sorted(tree.read))
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write("%s: \\\n  %s\n" % (args.stamp, " \\\n  ".join(escaped)))
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8"):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
