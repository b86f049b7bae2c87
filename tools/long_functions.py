#!/usr/bin/env python3
"""Lists the C++ functions whose definitions are longer than a bound.

usage: long_functions.py [--over N] [--all] [--no-tests] [PATH...]

PATHs are files or folders of the repository the current folder is in (by
default all of it); N is 100 unless given.

A function's length is the lines from the line of its name to the line of
its closing brace. The sources are read with their comments, strings,
character literals and preprocessor lines blanked, and their braces
matched: a brace block whose head ends in a parameter list (with the
qualifiers, a trailing return type or a constructor's initialisers after it)
is a function; namespace, class and extern blocks are looked into;
anything else at that level (an initialiser, an enum) is passed over.
Lambdas and local classes count towards the function that holds them.
Test files (a tests/ folder) count too unless --no-tests is given.

Prints "LINES PATH:LINE NAME" for each, longest first, then the total;
--all prints every function.
"""
import os
import re
import signal
import subprocess
import sys

SOURCES = (".cpp", ".cc", ".h", ".hpp")
QUALIFIERS = {"const", "noexcept", "override", "final", "mutable", "volatile", "try"}
CONTAINER = re.compile(r"\b(namespace|class|struct|union)\b")
# A number just before a "'" makes it a digit separator (1'000, 0xFF'FF).
DIGITS_BEFORE = re.compile(r"(?<![A-Za-z_0-9])(0[xXbB])?[0-9A-Fa-f][0-9A-Fa-f']*$")
NAME = re.compile(r"((?:[A-Za-z_~][A-Za-z_0-9]*|operator\s*[^\s(]+)(?:\s*<[^()]*>)?(?:\s*::\s*~?[A-Za-z_][A-Za-z_0-9]*)*)\s*\($")


def blank(text):
    """The text with comments, literals and preprocessor lines as blanks; newlines kept."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "".join("\n" if ch == "\n" else " " for ch in text[i + 2:end]))
            i = end
        elif c in "\"'" and not (c == "'" and DIGITS_BEFORE.search(text, max(0, i - 64), i)):
            # A digit separator (1'000) is no literal.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(code, at):
    """The index of the brace closing the one at `at`."""
    depth = 0
    for k in range(at, len(code)):
        if code[k] == "{":
            depth += 1
        elif code[k] == "}":
            depth -= 1
            if depth == 0:
                return k
    return len(code) - 1


def function_name(head):
    """The name of the function whose definition head this is, or None."""
    # The parameter list: the first parenthesis outside template arguments.
    angle = 0
    opening = -1
    for k, ch in enumerate(head):
        if ch == "<" and not head[:k].rstrip().endswith("operator"):
            angle += 1
        elif ch == ">" and angle and not head[:k].rstrip().endswith("operator"):
            angle -= 1
        elif ch == "(" and angle == 0:
            opening = k
            break
    if opening < 0:
        return None
    depth = 0
    close = -1
    for k in range(opening, len(head)):
        depth += {"(": 1, ")": -1}.get(head[k], 0)
        if depth == 0:
            close = k
            break
    before = head[:opening]
    if close < 0 or re.search(r"(^|\W)(if|for|while|switch|catch|return|sizeof|decltype|alignas)\s*$", before):
        return None
    if "=" in re.sub(r"operator\s*\S+", "", before):  # an initialiser: a lambda, a table
        return None
    m = NAME.search(before + "(")
    if not m:
        return None
    after = head[close + 1:].strip()
    if after and not (after.startswith((":", "->", "&", "requires")) or after.split()[0] in QUALIFIERS):
        return None
    return re.sub(r"\s+", "", m.group(1))


def functions(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code = blank(f.read())
    found = []

    def scan(begin, end):
        head_start = begin
        k = begin
        while k < end:
            ch = code[k]
            if ch in ";}":
                head_start = k + 1
            elif ch == "{":
                head = code[head_start:k]
                close = matching(code, k)
                flat = " ".join(head.split())
                name = None
                if re.search(r"\bextern\s*\"\"\s*$", flat) or re.match(r"^(inline\s+)?namespace\b", flat) or \
                        (CONTAINER.search(flat) and "(" not in flat.split(":")[0]):
                    scan(k + 1, close)
                else:
                    name = function_name(flat)
                    if name and re.search(r"\)\s*:[^:]", flat) and re.search(r"[A-Za-z_0-9>]$", flat):
                        # A brace initialiser in a constructor's list: the head goes on.
                        k = close + 1
                        continue
                if name:
                    offset = head_start + len(head) - len(head.lstrip())
                    first = code.count("\n", 0, offset) + 1
                    last = code.count("\n", 0, close) + 1
                    found.append((last - first + 1, first, name))
                k = close + 1
                head_start = k
                continue
            k += 1

    scan(0, len(code))
    return found


def tree_files(paths):
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                          check=True).stdout.strip()
    listed = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard"], capture_output=True,
                            text=True, check=True).stdout.split("\n")
    wanted = [os.path.relpath(os.path.abspath(p), root) for p in paths] or ["."]
    for rel in sorted(listed):
        if rel.endswith(SOURCES) and any(w == "." or rel == w or rel.startswith(w.rstrip("/") + "/") for w in wanted):
            if os.path.isfile(os.path.join(root, rel)):
                yield root, rel


def main(argv):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader that stops early ends the listing
    args = argv[1:]
    bound = 100
    if "--over" in args:
        i = args.index("--over")
        bound = int(args[i + 1])
        del args[i:i + 2]
    every = "--all" in args
    no_tests = "--no-tests" in args
    args = [a for a in args if a not in ("--all", "--no-tests")]
    rows = []
    for root, rel in tree_files(args):
        if no_tests and "/tests/" in "/" + rel:
            continue
        for length, line, name in functions(os.path.join(root, rel)):
            if every or length > bound:
                rows.append((length, f"{rel}:{line}", name))
    rows.sort(key=lambda r: (-r[0], r[1]))
    for length, where, name in rows:
        print(f"{length:5d} {where} {name}")
    print(f"{len(rows)} functions" + ("" if every else f" over {bound} lines"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
