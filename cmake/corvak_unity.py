#!/usr/bin/env python3
"""Groups one target's sources into a few larger translation units.

Each file pulls in the same JSON and standard-library templates (the tests
also GoogleTest's), and the sanitizer build spends most of a file's compile
emitting them again; one unit of several files emits them once. Files that could
change each other's meaning stay apart: a file declaring at file level a name
another file mentions at all (the tests' helpers and using-declarations live
in anonymous namespaces, which merge in one unit), or with different
`using namespace` lines, or where one's own headers open a namespace
that hides another from the other. The declarations are read from lines
that start in the first column, which is where this tree's namespace members
start; the check errs towards keeping files apart.

The files are grouped in stretches cut where a file's name hash says so, not
by position alone, so adding or removing one file changes only the batches of
its own stretch and the compiler cache keeps hitting for the others. With
--one-stretch the files are one stretch: for a library of one or a few
folders, whose own boundary already keeps a change local, and whose files
mention each other's names too often to share units if cut further.

Usage: corvak_unity.py [--one-stretch] <include root> <output dir> <max files> <max bytes> <files...>
The include root (tests/ or src/) is on the target's include path; files
outside it compile alone.
Writes <output dir>/unity_<first file>.cpp for each batch of two files or
more (only when its text changes) and prints, one a line, the sources the program is
to be built from.
"""
import hashlib
import os
import re
import sys

RAW_STRING = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')
CHAR = re.compile(r"'(?:\\.|[^'\\\n])'")
OPEN_NAMESPACE = re.compile(r"^(?:inline\s+)?namespace\s+((?:" + r"[A-Za-z_]\w*" + r")(?:::[A-Za-z_]\w*)*)?\s*\{")
LINE_COMMENT = re.compile(r"//.*")
IDENT = r"[A-Za-z_]\w*"
# Lines at namespace level that declare nothing of their own.
SKIP = re.compile(r"^(?:[{}#]|namespace\s+(?:" + IDENT + r"(?:::" + IDENT +
                  r")*\s*)?\{|extern\s+\"C\"|template\s*<|(?:public|private|protected)\s*:|\)|;)")
TYPE = re.compile(r"^(?:template\s*<.*?>\s*)?(?:class|struct|union|enum(?:\s+(?:class|struct))?)\s+(?:\[\[.*?\]\]\s*)?(" +
                  IDENT + r")\b")
ALIAS = re.compile(r"^(?:using\s+(" + IDENT + r")\s*=|namespace\s+(" + IDENT + r")\s*=)\s*([^;]*);?")
USING_DECL = re.compile(r"^using\s+(?:typename\s+)?((?:::)?" + IDENT + r"(?:::" + IDENT + r")*)\s*;")
DEFINE = re.compile(r"^\s*#\s*define\s+(" + IDENT + r")")
DIRECTIVE = re.compile(r"^using\s+namespace\s+([\w:]+)\s*;")
GTEST_MACRO = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|"
                         r"INSTANTIATE_TYPED_TEST_SUITE_P|TYPED_TEST_SUITE|TYPED_TEST_SUITE_P|"
                         r"REGISTER_TYPED_TEST_SUITE_P|MATCHER\w*|ACTION\w*)\s*\(\s*(" + IDENT +
                         r")?\s*(?:,\s*(" + IDENT + r"))?")
# The name a declaration line declares: the last name before its first
# '(' '=' '{' '[' or ';' (an operator keeps its symbol).
DECLARED = re.compile(r"(operator\s*(?:\(\)|[^\s(]+)|" + IDENT + r")\s*(?:\[[^\]]*\]\s*)*[({=;\[]")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignas", "static_assert",
            "noexcept", "requires", "using", "typedef", "const", "constexpr", "static", "inline"}
LITERAL_NAMESPACES = re.compile(r"^(?:::)?std::(?:\w+_)?literals(?:::\w+)?$|^(?:::)?std::chrono_literals$")


def strip(text):
    text = RAW_STRING.sub(lambda m: '""' + "\n" * m.group(0).count("\n"), text)
    text = BLOCK_COMMENT.sub(lambda m: " " + "\n" * m.group(0).count("\n"), text)
    lines = []
    for line in text.split("\n"):
        line = LINE_COMMENT.sub("", CHAR.sub("' '", STRING.sub('""', line)))
        lines.append(line.rstrip())
    return lines


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def nested_namespaces(lines):
    """Full names of the namespaces the lines open, with the depth of each."""
    depth, opened, found = 0, [], []
    for line in lines:
        m = OPEN_NAMESPACE.match(line)
        if m:
            outer = opened[-1][1] if opened else ""
            inner = m.group(1) or ""
            full = "::".join(p for p in (outer, inner) if p) if inner else outer + "::"
            opened.append((depth, full))
            if inner:
                found.append(full)
        depth += line.count("{") - line.count("}")
        while opened and depth <= opened[-1][0]:
            opened.pop()
    return found


def hiding_namespaces(found):
    """A namespace nested in a module's (`corvak::katalog::testing`) hides
    one of the same name further out (`corvak::testing`) from every later
    file inside that module (`corvak::katalog`): name -> full name."""
    return {full.rsplit("::", 1)[1]: full for full in found if full.count("::") >= 2}


_header_namespaces = {}


def header_namespaces(path, root_dir, seen):
    """The hiding namespaces of the headers under the root a file includes."""
    out = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for name in INCLUDE.findall(text):
        for base in (os.path.dirname(path), root_dir):
            header = os.path.realpath(os.path.join(base, name))
            if os.path.isfile(header):
                break
        else:
            continue
        if not header.startswith(root_dir + os.sep) or header in seen:
            continue
        seen.add(header)
        if header not in _header_namespaces:
            with open(header, encoding="utf-8", errors="replace") as f:
                own = hiding_namespaces(nested_namespaces(strip(f.read())))
            _header_namespaces[header] = (own, header_namespaces(header, root_dir, seen))
        own, more = _header_namespaces[header]
        out.update(more)
        out.update(own)
    return out


UNQUALIFIED = re.compile(r"(?<![\w:.>])(?<!->)[A-Za-z_]\w*")


def scan(path, root_dir=None):
    """What one file declares at file level (names), its aliases and
    using-declarations (name -> what it names), its `using namespace` lines,
    every name it mentions unqualified (words), the namespaces it opens and
    the hiding ones its own headers (under the root) open too."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = strip(f.read())
    names, aliases, directives = set(), {}, set()
    # A qualified name (`testing::TempDir`, `x.run`) is looked up only where
    # it says, which no other file's declarations change.
    words = set(UNQUALIFIED.findall("\n".join(lines)))
    opened = nested_namespaces(lines)
    hiding = hiding_namespaces(opened)
    if root_dir:
        hiding.update(header_namespaces(os.path.realpath(path), root_dir, set()))
    for line in lines:
        m = DEFINE.match(line)
        if m:
            # A macro rewrites every later mention of its name.
            names.add(m.group(1))
            continue
        m = OPEN_NAMESPACE.match(line)
        if m or not line or line[0].isspace():
            continue
        m = DIRECTIVE.match(line)
        if m:
            if not LITERAL_NAMESPACES.match(m.group(1)):
                directives.add(m.group(1).lstrip(":"))
            continue
        m = ALIAS.match(line)
        if m:
            aliases[m.group(1) or m.group(2)] = re.sub(r"\s+", "", m.group(3))
            continue
        m = USING_DECL.match(line)
        if m:
            # Like an alias: the same declaration in two files is harmless.
            # The tests live inside namespace corvak, where `testing::X` and
            # `corvak::testing::X` name the same thing.
            target = re.sub(r"^(?:::)?(?:corvak::)?", "", m.group(1))
            aliases[target.split("::")[-1]] = target
            continue
        m = GTEST_MACRO.match(line)
        if m:
            macro, first, second = m.groups()
            if macro.startswith(("MATCHER", "ACTION")):
                names.add(first or macro)
            elif first:
                # A suite may span files; what the macro defines is per case
                # (or per instantiation / type list).
                names.add(macro + ":" + "_".join(g for g in (first, second) if g))
            continue
        if SKIP.match(line):
            continue
        m = TYPE.match(line)
        if m:
            names.add(m.group(1))
            continue
        m = DECLARED.search(line)
        if m:
            name = re.sub(r"\s+", "", m.group(1))
            if name not in KEYWORDS:
                names.add(name)
    return {"names": names, "aliases": aliases, "directives": frozenset(directives), "words": words,
            "opened": set(opened), "hiding": hiding}


def clashes(file, batch):
    """Whether a file could change the meaning of a batch's files or they of
    it. A name one side declares must not appear on the other side at all:
    a helper or a using-declaration in one file's anonymous namespace would
    otherwise be found where a later file means something else by the name.
    An alias both sides declare alike is fine."""
    if file["directives"] != batch["directives"]:
        return True
    for one, other in ((file, batch), (batch, file)):
        if one["names"] & other["words"] or one["names"] & other["names"]:
            return True
        for alias, target in one["aliases"].items():
            if other["aliases"].get(alias) == target:
                continue
            if alias in other["words"] or alias in other["aliases"]:
                return True
        for name, full in one["hiding"].items():
            module = full.rsplit("::", 1)[0]
            if other["hiding"].get(name) == full or name not in other["words"]:
                continue
            if any(o == module or o.startswith(module + "::") for o in other["opened"]):
                return True
    return False


def stretch_starts(rel):
    """A boundary that depends on the file's name only: about one file in
    sixteen starts a new stretch of files to group."""
    return hashlib.sha1(rel.encode()).digest()[0] % 16 == 0


def main():
    args = sys.argv[1:]
    one_stretch = args[:1] == ["--one-stretch"]
    if one_stretch:
        args = args[1:]
    base, out_dir, max_files, max_bytes = args[0], args[1], int(args[2]), int(args[3])
    files = args[4:]
    root_dir = os.path.realpath(base)
    batchable, alone = [], []
    for path in files:
        rel = os.path.relpath(os.path.realpath(path), os.path.realpath(root_dir))
        if not path.endswith(".cpp") or rel.startswith(".."):
            alone.append(path)
        else:
            batchable.append((rel, path))
    batchable.sort()

    # Files are taken in name order; a file whose name hash says so starts a
    # new stretch, and within a stretch each file joins the first batch it
    # fits (so one file added or removed changes only its own stretch).
    def fitting(stretch, file, size):
        return next((b for b in stretch if len(b["files"]) < max_files and b["bytes"] + size <= max_bytes
                     and not clashes(file, b)), None)

    def add(batch, rel, path, file, size):
        batch["files"].append((rel, path))
        for key in ("names", "words", "opened"):
            batch[key] |= file[key]
        batch["aliases"].update(file["aliases"])
        batch["hiding"].update(file["hiding"])
        batch["bytes"] += size
        batch["scans"].append((file, size))

    stretches = []
    for rel, path in batchable:
        file = scan(path, os.path.realpath(root_dir))
        size = os.path.getsize(path)
        if not stretches or (not one_stretch and stretch_starts(rel)):
            stretches.append([])
        stretch = stretches[-1]
        batch = fitting(stretch, file, size)
        if batch is None:
            batch = {"files": [], "names": set(), "aliases": {}, "directives": file["directives"],
                     "words": set(), "opened": set(), "hiding": {}, "bytes": 0, "scans": []}
            stretch.append(batch)
        add(batch, rel, path, file, size)

    # A file left on its own (alone in its stretch, or clashing with every
    # batch there) would compile by itself and emit the shared templates once
    # more: it joins a batch of the stretch before or after where it fits.
    # Only those neighbouring stretches' units change when it does.
    for i, stretch in enumerate(stretches):
        for lone in [b for b in stretch if len(b["files"]) == 1]:
            (rel, path), (file, size) = lone["files"][0], lone["scans"][0]
            neighbours = [b for s in stretches[max(i - 1, 0):i] + stretches[i + 1:i + 2] for b in s
                          if b["files"]]
            batch = fitting(neighbours, file, size)
            if batch is not None:
                stretch.remove(lone)
                add(batch, rel, path, file, size)
    batches = [b for s in stretches for b in s]

    os.makedirs(out_dir, exist_ok=True)
    wanted = set()
    out = []
    for batch in batches:
        if len(batch["files"]) == 1:
            out.append(batch["files"][0][1])
            continue
        # Named after its first file, so a batch keeps its name (and its
        # object, and its cache entry) while other batches change.
        stem = re.sub(r"[^A-Za-z0-9]+", "_", os.path.splitext(batch["files"][0][0])[0])
        unit = os.path.join(out_dir, "unity_" + stem + ".cpp")
        text = "// Generated: one translation unit of several test files.\n" + "".join(
            '#include "%s"\n' % rel for rel, _ in batch["files"])
        wanted.add(os.path.basename(unit))
        try:
            with open(unit, encoding="utf-8") as f:
                same = f.read() == text
        except OSError:
            same = False
        if not same:
            with open(unit, "w", encoding="utf-8") as f:
                f.write(text)
        out.append(unit)
    for stale in os.listdir(out_dir):
        if stale.startswith("unity_") and stale not in wanted:
            os.remove(os.path.join(out_dir, stale))
    out.extend(alone)
    print("\n".join(out))


if __name__ == "__main__":
    main()
