#!/usr/bin/env python3
"""Names each co_await that stands in a condition (of if, while, for or
switch, or after &&, || or ?): g++ 12 under the address sanitizer traps
when it destroys a frame suspended there, as a window closed during a wait
does. Exits 1 when it finds one.

usage: co_await_check.py FOLDER..."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from long_functions import blank  # noqa: E402  comments and literals blanked, lines kept

KEYWORD = re.compile(r"\b(if|while|for|switch)\s*(?:constexpr\s*)?\(")
OPERATOR = re.compile(r"(&&|\|\||\?)\s*co_await\b")
AWAIT = re.compile(r"\bco_await\b")


def faults(text):
    """(line, what) for each co_await in a condition."""
    code = blank(text)
    found = []
    line_of = lambda at: code.count("\n", 0, at) + 1
    for m in KEYWORD.finditer(code):
        depth, j = 1, m.end()
        while j < len(code) and depth:
            depth += {"(": 1, ")": -1}.get(code[j], 0)
            j += 1
        inside = AWAIT.search(code, m.end(), j)
        if inside:
            found.append((line_of(inside.start()), "co_await in the condition of " + m.group(1)))
    for m in OPERATOR.finditer(code):
        found.append((line_of(m.end()), "co_await after " + m.group(1)))
    # One report a line.
    return sorted({line: what for line, what in sorted(found, reverse=True)}.items())


def main(folders):
    bad = 0
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    for line, what in faults(f.read()):
                        print(f"{path}:{line}: {what}: await into a named value first")
                        bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
