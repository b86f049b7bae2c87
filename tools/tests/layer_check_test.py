#!/usr/bin/env python3
"""The layer check passes a program's own tree and refuses, in a scratch tree
of the same layers, an include of a higher layer, of a folder beside one, and
(unless --no-cycles) a module cycle.
usage: layer_check_test.py CHECK_SCRIPT PROGRAM_DIR [--no-cycles] LAYER..."""
import os
import subprocess
import sys
import tempfile

check, program = sys.argv[1], sys.argv[2]
layers = sys.argv[3:]
flags = [a for a in layers if a.startswith("--")]
layers = [a for a in layers if not a.startswith("--")]


def run(root):
    return subprocess.run([sys.executable, check] + flags + [root] + layers, capture_output=True, text=True)


def tree(files):
    root = tempfile.mkdtemp(prefix="layers")
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


failures = []
good = run(program)
if good.returncode != 0:
    failures.append(f"{program} fails the check:\n" + good.stdout + good.stderr)

low, high = layers[0].split(",")[0], layers[-1].split(",")[0]
upward = run(tree({
    f"{low}/base.h": "#pragma once\n",
    f"{low}/base.cpp": '#include "base.h"\n#include "top.h"\n',
    f"{high}/top.h": '#pragma once\n#include "base.h"\n',
}))
if upward.returncode == 0 or f"{low}/base.cpp" not in upward.stdout or "higher layer" not in upward.stdout:
    failures.append("an upward include passed:\n" + upward.stdout)

for level in layers:
    folders = level.split(",")
    if len(folders) < 2:
        continue
    beside = run(tree({
        f"{folders[0]}/left.h": "#pragma once\n",
        f"{folders[0]}/left.cpp": '#include "left.h"\n#include "right.h"\n',
        f"{folders[1]}/right.h": "#pragma once\n",
    }))
    if beside.returncode == 0 or "a layer beside" not in beside.stdout:
        failures.append(f"an include between {folders[0]}/ and {folders[1]}/ passed:\n" + beside.stdout)

if "--no-cycles" not in flags:
    cycle = run(tree({
        f"{high}/a.h": '#pragma once\n',
        f"{high}/a.cpp": '#include "a.h"\n#include "b.h"\n',
        f"{high}/b.h": '#pragma once\n',
        f"{high}/b.cpp": '#include "b.h"\n#include "a.h"\n',
    }))
    if cycle.returncode == 0 or "include cycle" not in cycle.stdout:
        failures.append("a module cycle passed:\n" + cycle.stdout)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
