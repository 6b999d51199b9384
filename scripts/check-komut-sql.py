#!/usr/bin/env python3
"""Keeps SQL out of the command handlers: src/komut/ reads its arguments,
calls the subsystem that owns the data and answers; the statements live with
the tables' owners. Every SQL text written in a file of src/komut/ outside
the list below is printed as `file:line: function: text` and the run exits 1.

A text counts as SQL when a string literal (adjacent literals joined, raw
literals too) starts with a statement word (SELECT, INSERT, UPDATE, DELETE,
WITH, CREATE, DROP, ALTER, PRAGMA, REPLACE, BEGIN, COMMIT, ROLLBACK,
SAVEPOINT, RELEASE, ATTACH, DETACH, VACUUM) or with a clause of one (WHERE,
FROM, JOIN, ORDER BY, GROUP BY, AND, OR, SET, VALUES, LIMIT, ON CONFLICT),
written in capitals as the code base writes SQL.

  /usr/bin/python3 scripts/check-komut-sql.py [--root DIR] [--stats]

--stats prints, instead of failing, the count of files and statements with
SQL in src/komut/ (the allowed ones included) and how many function lines
are `cmd_*` handlers and how many are not.
"""
import argparse
import os
import re
import sys

# Files (or folders, ending in "/") whose SQL stays where it is, with the
# reason. Keep it short: a new entry needs a reason as good as these.
ALLOWED = (
    # Frame grabbing and the on-demand preview copies are modules of their
    # own that live among the handlers, their reads and writes of `files`
    # with them.
    "src/komut/kare_yakalama.cpp",
    "src/komut/uretim/",
)


def allowed(rel):
    return any(rel == a or (a.endswith("/") and rel.startswith(a)) for a in ALLOWED)

STATEMENT = re.compile(
    r"^\s*(SELECT|INSERT|UPDATE|DELETE|WITH|CREATE|DROP|ALTER|PRAGMA|REPLACE|BEGIN|COMMIT|"
    r"ROLLBACK|SAVEPOINT|RELEASE|ATTACH|DETACH|VACUUM)\b")
CLAUSE = re.compile(
    r"^\s*(WHERE|FROM|JOIN|LEFT JOIN|INNER JOIN|ORDER BY|GROUP BY|AND|OR|SET|VALUES|LIMIT|"
    r"ON CONFLICT|RETURNING)\b")
SOURCE = (".h", ".cpp")


def tokens(text):
    """Yields (kind, value, line) for comments skipped, string literals,
    braces, semicolons, parentheses and words, enough to find functions and
    literals."""
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += text.count("\n", i, j)
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # Preprocessor line (with continuations): not code.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            line += text.count("\n", i, k)
            i = k
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and not (
                i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            close = ")" + delim + '"'
            j = text.find(close, open_paren)
            j = n if j < 0 else j
            yield ("str", text[open_paren + 1:j], line)
            line += text.count("\n", i, j)
            i = j + len(close)
        elif c == '"':
            j = i + 1
            out = []
            while j < n and text[j] != '"':
                if text[j] == "\\" and j + 1 < n:
                    out.append(text[j:j + 2])
                    j += 2
                else:
                    out.append(text[j])
                    j += 1
            yield ("str", "".join(out), line)
            i = j + 1
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif c in "{};()":
            yield (c, c, line)
            i += 1
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] in "_:~"):
                j += 1
            yield ("word", text[i:j], line)
            i = j
        else:
            i += 1


def scan(text):
    """Returns (literals, functions): literals as (line, text, function)
    with adjacent literals joined; functions as (name, first line, last
    line) of every function body at namespace level."""
    literals, functions = [], []
    depth = 0  # brace depth inside a function body
    scopes = []  # at namespace level: True for a function body
    header = []  # words and marks since the last statement at namespace level
    function = None
    start = 0
    pending = None  # the literal being joined: [line, text]
    for kind, value, line in tokens(text):
        if kind == "str":
            if pending is None:
                pending = [line, value]
            else:
                pending[1] += value
            continue
        if pending is not None:
            literals.append((pending[0], pending[1], function))
            pending = None
        if function is not None:
            if kind == "{":
                depth += 1
            elif kind == "}":
                depth -= 1
                if depth == 0:
                    functions.append((function, start, line))
                    function = None
                    header = []
            continue
        if kind == "{":
            words = [v for k, v, _ in header if k == "word"]
            is_scope = bool(words) and words[0] in ("namespace", "extern", "struct", "class",
                                                    "enum", "union")
            if not is_scope and any(k == "(" for k, _, _ in header):
                # The name is the word before the first parenthesis.
                name = "?"
                for idx, (k, v, _) in enumerate(header):
                    if k == "(":
                        if idx > 0 and header[idx - 1][0] == "word":
                            name = header[idx - 1][1].split("::")[-1]
                        break
                function = name
                start = header[0][2] if header else line
                depth = 1
            else:
                scopes.append(False)
            header = []
        elif kind == "}":
            if scopes:
                scopes.pop()
            header = []
        elif kind == ";":
            header = []
        else:
            header.append((kind, value, line))
    if pending is not None:
        literals.append((pending[0], pending[1], function))
    return literals, functions


def komut_files(root):
    base = os.path.join(root, "src", "komut")
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE):
                path = os.path.join(dirpath, name)
                yield os.path.relpath(path, root), path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--stats", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    problems = []
    sql_files, statements, fragments = set(), 0, 0
    handler_lines = other_lines = 0
    for rel, path in komut_files(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        literals, functions = scan(text)
        for name, first, last in functions:
            if name.startswith("cmd_"):
                handler_lines += last - first + 1
            else:
                other_lines += last - first + 1
        for line, value, function in literals:
            is_statement = STATEMENT.match(value)
            if not is_statement and not CLAUSE.match(value):
                continue
            sql_files.add(rel)
            if is_statement:
                statements += 1
            else:
                fragments += 1
            if allowed(rel):
                continue
            shown = " ".join(value.split())
            if len(shown) > 70:
                shown = shown[:67] + "..."
            problems.append(f"{rel}:{line}: {function or '(namespace level)'}: {shown}")

    if args.stats:
        print(f"files with SQL in src/komut/: {len(sql_files)}")
        for rel in sorted(sql_files):
            print(f"  {rel}")
        print(f"statements: {statements}, clause fragments: {fragments}")
        print(f"function lines: {handler_lines} in cmd_* handlers, {other_lines} in other functions")
        return 0
    if problems:
        for p in problems:
            print(p)
        print(f"check-komut-sql: {len(problems)} SQL text(s) in src/komut/; move them to the "
              "subsystem that owns the tables and call it from the handler", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
