#!/usr/bin/env python3
"""The co_await check finds a co_await in each kind of condition, and not
one in a body, an initialiser, a comment or a string.

usage: co_await_check_test.py"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import co_await_check  # noqa: E402

CASES = [
    # (source, lines named)
    ("if (co_await f()) g();", [1]),
    ("if (!co_await f()) co_return;", [1]),
    ("while (co_await more()) {}", [1]),
    ("for (int i = 0; co_await more(); ++i) {}", [1]),
    ("switch (co_await kind()) {}", [1]),
    ("if (x &&\n    co_await f()) g();", [2]),
    ("const bool m = !remote && co_await f();", [1]),
    ("const int n = x ? co_await f() : 0;", [1]),
    ("if (x) co_await f();", []),
    ("if (x) {\n    y = co_await f();\n}", []),
    ("const bool left = co_await leave();\nif (!left) co_return;", []),
    ("for (auto* p : pages) {\n    const bool w = co_await p->write();\n}", []),
    ("// if (co_await f()) in a comment", []),
    ('log("if (co_await f())");', []),
    ("/* a && co_await b */ co_await c();", []),
]

failed = 0
for source, lines in CASES:
    got = [line for line, _ in co_await_check.faults(source)]
    if got != lines:
        print(f"FAIL {source!r}: named lines {got}, expected {lines}")
        failed += 1
print(f"{len(CASES) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
