#!/usr/bin/env python3
"""The layer check refuses an upward include and a module cycle, and passes
the server's own tree. usage: layer_check_test.py CHECK_SCRIPT SERVER_DIR"""
import os
import subprocess
import sys
import tempfile

check, server = sys.argv[1], sys.argv[2]
layers = ["core", "net", "http", "app"]


def run(root):
    return subprocess.run([sys.executable, check, root] + layers, capture_output=True, text=True)


def tree(files):
    root = tempfile.mkdtemp(prefix="layers")
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


failures = []
good = run(server)
if good.returncode != 0:
    failures.append("the server tree fails the check:\n" + good.stdout + good.stderr)

upward = run(tree({
    "core/text.h": "#pragma once\n",
    "core/text.cpp": '#include "text.h"\n#include "reply.h"\n',
    "http/reply.h": '#pragma once\n#include "text.h"\n',
}))
if upward.returncode == 0 or "core/text.cpp" not in upward.stdout or "higher layer" not in upward.stdout:
    failures.append("an upward include passed:\n" + upward.stdout)

cycle = run(tree({
    "http/a.h": '#pragma once\n',
    "http/a.cpp": '#include "a.h"\n#include "b.h"\n',
    "http/b.h": '#pragma once\n',
    "http/b.cpp": '#include "b.h"\n#include "a.h"\n',
}))
if cycle.returncode == 0 or "include cycle" not in cycle.stdout:
    failures.append("a module cycle passed:\n" + cycle.stdout)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
