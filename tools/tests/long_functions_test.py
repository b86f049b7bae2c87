#!/usr/bin/env python3
"""The long-function count finds each function of a scratch source with its
length, and is not misled by braces in comments and literals, by
initialisers, nor by the blocks inside a function.

usage: long_functions_test.py"""
import atexit
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import long_functions  # noqa: E402

SOURCE = r'''#include <string>
// A comment with a brace { that opens nothing.
namespace outer {
namespace {

const int kTable[] = {1, 2, 3};
constexpr auto kLambda = [] { return 1; };

int plain(int a) {
    /* } a closing brace in a block comment */
    const char* s = "{{ braces in a string";
    char c = '{';
    char16_t u = u'}';
    int n = 1'000;
    if (a > n) {
        return c + u;
    }
    auto inner = [&](int x) {
        return x + 1;
    };
    return inner(a) + s[0];
}

}  // namespace

struct Shape {
    int x, y;
    Shape(int a, int b) : x{a}, y(b) {
        x += 1;
    }
    int area() const noexcept {
        return x * y;
    }
    auto twice() const -> int {
        return 2 * area();
    }
};

const char* raw() {
    return R"x(a raw } string { )x";
}

}  // namespace outer

extern "C" int exported(void) {
    return 0;
}

TEST(Suite, Name) {
    int table[] = {
        1,
        2,
    };
    (void)table;
}
'''

# (name, first line, length): from the line of the name to that of the closing brace.
EXPECTED = [
    ("plain", 9, 14),
    ("Shape", 28, 3),
    ("area", 31, 3),
    ("twice", 34, 3),
    ("raw", 39, 3),
    ("exported", 45, 3),
    ("TEST", 49, 7),
]

folder = tempfile.mkdtemp(prefix="long_functions")
atexit.register(shutil.rmtree, folder, ignore_errors=True)
path = os.path.join(folder, "scratch.cpp")
with open(path, "w") as f:
    f.write(SOURCE)

found = sorted((name, line, length) for length, line, name in long_functions.functions(path))
failures = []
if found != sorted(EXPECTED):
    failures.append(f"found {found}\nexpected {sorted(EXPECTED)}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
