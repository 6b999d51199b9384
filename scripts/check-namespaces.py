#!/usr/bin/env python3
"""Fails, naming file and line, where a namespace does not match its folder.

A file's namespace is `corvak::<its folder>`, nested folders nested:
  src/<a>/<b>/x.cpp          corvak::a::b
  src/<name>.h|.cpp           corvak::<name>   (a loose file is a module of its own)
  tools/<tool>/x.cpp          corvak::tools::<tool>   ('-' written '_')
  tools/common/...            corvak::tools    (what every helper shares)
  embedder/src/<a>/x.cpp      corvak::embedder::a
  eslik/src/x.cpp             corvak::eslik
A file may also open namespaces inside its own (`…::detail`), anonymous ones,
`std` and `nlohmann` (for specialisations), and another module's namespace
that holds nothing but forward declarations or specialisations of that
module's templates. `inline` is allowed (the bottom layers are inline).

Usage: check-namespaces.py [top] [files…]  (no files: the whole tree)
"""
import os
import re
import sys

ROOTS = ("src", "tools", "embedder", "eslik")
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")
OPEN_TO_ALL = {"std", "nlohmann"}
STRUCTURAL = {"include", "src"}


def expected_namespace(rel):
    """The namespace a file under the tree must use, or None when none is asked."""
    parts = rel.split("/")
    top, rest = parts[0], parts[1:]
    folders = rest[:-1]
    if top == "src":
        if not folders:
            stem = os.path.splitext(rest[-1])[0]
            return None if stem == "main" else "corvak::" + stem
        return "corvak::" + "::".join(folders)
    if top == "tools":
        if not folders:
            return None
        tool, inner = folders[0], [f for f in folders[1:] if f not in STRUCTURAL]
        if tool == "common":
            return "corvak::tools"
        return "::".join(["corvak::tools", tool.replace("-", "_")] + inner)
    if top in ("embedder", "eslik"):
        inner = [f for f in folders if f not in STRUCTURAL]
        if inner[:1] == ["fuzz"]:
            return None
        return "::".join(["corvak", top] + inner)
    return None


LEXEME = re.compile(
    r"(?P<pp>^[ \t]*\#(?:\\\n|[^\n])*)"
    r"|(?P<line>//[^\n]*)"
    r"|(?P<block>/\*.*?(?:\*/|\Z))"
    r"|(?P<raw>\bR\"(?P<delim>[^(\s\"]{0,16})\(.*?\)(?P=delim)\")"
    r"|(?P<str>\"(?:\\.|[^\"\\\n])*\"?)"
    r"|(?P<chr>(?<![\w])'(?:\\.|[^'\\\n])*'?)",
    re.M | re.S,
)


def strip_code(text):
    """Blanks comments, literals and preprocessor lines, keeping every newline."""
    return LEXEME.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


FORWARD = re.compile(
    r"^(?:\s*(?:template\s*<[^;{}]*>\s*)?(?:class|struct|union|enum(?:\s+(?:class|struct))?)\s+\w+(?:\s*:\s*[\w:\s]+)?\s*;)*\s*$"
)
TOKEN = re.compile(
    r"\b(?:inline\s+)?namespace\b\s*((?:inline\s+)?[A-Za-z_]\w*(?:\s*::\s*(?:inline\s+)?[A-Za-z_]\w*)*)?\s*([{=])|[{}]"
)


def namespace_blocks(code):
    """Yields (full name, line, own body) for each named namespace block; the
    own body leaves out the namespace blocks nested in it."""
    result = []
    stack = []  # [is namespace, full name, line, pieces of own body, cursor]
    for m in TOKEN.finditer(code):
        text = m.group(0)
        if text == "}":
            if not stack:
                continue
            is_ns, full, line, own, cursor = stack.pop()
            if is_ns:
                own.append(code[cursor : m.start()])
                if full is not None:
                    result.append((full, line, "".join(own)))
                if stack and stack[-1][0]:
                    stack[-1][4] = m.end()  # the parent's own text resumes here
            continue
        if text == "{":
            stack.append([False, None, 0, None, 0])
            continue
        if m.group(2) == "=":
            continue  # an alias
        raw = m.group(1)
        name = re.sub(r"\s|\binline\b", "", raw) if raw else None
        outer = [s for s in stack if s[0]]
        if name is None or any(s[1] is None for s in outer) or len(outer) != len(stack):
            full = None  # anonymous, or inside one, or inside a class/function
        else:
            full = outer[-1][1] + "::" + name if outer else name
        if stack and stack[-1][0]:
            parent = stack[-1]
            parent[3].append(code[parent[4] : m.start()])
        stack.append([True, full, code.count("\n", 0, m.start()) + 1, [], m.end()])
    return result


def only_specialisations(own):
    """True when a block holds nothing but explicit specialisations (`template <>`)."""
    top, depth = [], 0
    for c in own:
        if c == "{":
            depth += 1
            if depth == 1:
                top.append(";")
        elif c == "}":
            depth = max(0, depth - 1)
        elif depth == 0:
            top.append(c)
    stmts = [s.strip() for s in "".join(top).split(";") if s.strip()]
    return bool(stmts) and all(re.match(r"template\s*<\s*>", s) for s in stmts)


def check_file(path, rel):
    want = expected_namespace(rel)
    if want is None:
        return []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            code = strip_code(f.read())
    except OSError as e:
        return [f"{rel}: cannot read: {e}"]
    problems = []
    for full, line, own in namespace_blocks(code):
        first = full.split("::")[0]
        if full == want or full.startswith(want + "::") or first in OPEN_TO_ALL:
            continue
        if not own.strip():
            continue  # only encloses other namespaces
        if FORWARD.match(own) or only_specialisations(own):
            continue  # forward declarations or specialisations of another module's templates
        problems.append(f"{rel}:{line}: namespace {full} in a file of {os.path.dirname(rel)}/, expected {want}")
    return problems


def tree_files(top):
    for root in ROOTS:
        base = os.path.join(top, root)
        for folder, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if d not in ("node_modules", "build", "tests"))
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    path = os.path.join(folder, name)
                    yield path, os.path.relpath(path, top).replace(os.sep, "/")


def main(argv):
    top = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    top = os.path.abspath(top)
    if len(argv) > 2:
        files = [(os.path.abspath(p), os.path.relpath(os.path.abspath(p), top)) for p in argv[2:]]
    else:
        files = list(tree_files(top))
    problems = []
    for path, rel in files:
        problems += check_file(path, rel)
    for p in problems:
        print(p)
    if problems:
        print(f"check-namespaces: {len(problems)} namespace(s) do not match their folder", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
