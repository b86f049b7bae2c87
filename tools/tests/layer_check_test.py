#!/usr/bin/env python3
"""The layer check passes the tree it is given and refuses, in scratch trees,
each kind of include it exists to refuse.

usage: layer_check_test.py CHECK_SCRIPT [CHECK_ARGS...]
CHECK_ARGS, if any, are a real check's arguments (a program and its layers,
or --platform and its libraries), which must pass."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

check = sys.argv[1]
failures = []


def run(args):
    return subprocess.run([sys.executable, check] + args, capture_output=True, text=True)


def tree(files):
    root = tempfile.mkdtemp(prefix="layers")
    atexit.register(shutil.rmtree, root, ignore_errors=True)
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


if len(sys.argv) > 2:
    real = run(sys.argv[2:])
    if real.returncode != 0:
        failures.append(f"the tree fails {' '.join(sys.argv[2:])}:\n" + real.stdout + real.stderr)

# A program "alpha" of layers core < net,disk < ui, a program "beta" beside
# it, and platform libraries low < mid.
BASE = {
    "alpha/core/base.h": "#pragma once\n#include <string>\n#include \"platform/low/low.h\"\n",
    "alpha/core/base.cpp": "#include \"alpha/core/base.h\"\n#include \"generated_by_the_build.h\"\n",
    "alpha/net/wire.h": "#pragma once\n#include \"alpha/core/base.h\"\n",
    "alpha/disk/file.h": "#pragma once\n#include \"alpha/core/base.h\"\n",
    "alpha/ui/window.h": "#pragma once\n#include \"alpha/net/wire.h\"\n#include \"alpha/disk/file.h\"\n",
    "alpha/ui/window.cpp": "#include \"alpha/ui/window.h\"\n",
    "alpha/ui/pane.h": "#pragma once\n",
    "alpha/ui/pane.cpp": "#include \"alpha/ui/pane.h\"\n",
    "alpha/core/tests/base_test.cpp": "#include \"alpha/ui/window.h\"\n#include \"beta/tests/support/peer.h\"\n",
    "beta/core/other.h": "#pragma once\n",
    "beta/tests/support/peer.h": "#pragma once\n",
    "platform/low/low.h": "#pragma once\n",
    "platform/mid/mid.h": "#pragma once\n#include \"platform/low/low.h\"\n",
    "platform/mid/mid.cpp": "#include \"platform/mid/mid.h\"\n",
    "platform/mid/tests/mid_test.cpp": "#include \"platform/mid/mid.h\"\n#include \"platform/kit/kit.h\"\n",
    "platform/kit/kit.h": "#pragma once\n",
}
ALPHA = ["--may-include", "beta/tests/support", "alpha", "core", "net,disk", "ui"]
PLATFORM = ["--platform", "platform", "--tests-may-use", "kit", "low", "mid=low", "kit"]

good = tree(BASE)
for args in (ALPHA, PLATFORM):
    r = run(["--root", good] + [os.path.join(good, a) if a in ("alpha", "platform") else a for a in args])
    if r.returncode != 0:
        failures.append(f"a sound tree fails {' '.join(args)}:\n" + r.stdout + r.stderr)

# (what, the files it changes, the check's words, the name they must give, which check)
CASES = [
    ("an upward include", {"alpha/core/base.cpp": '#include "alpha/ui/window.h"\n'}, "a higher layer",
     "alpha/core/base.cpp", ALPHA),
    ("an upward include by <...>", {"alpha/core/base.cpp": '#include <alpha/ui/window.h>\n'}, "a higher layer",
     "alpha/core/base.cpp", ALPHA),
    ("another program's header by <...>", {"alpha/core/base.cpp": '#include <beta/core/other.h>\n'},
     "another program", "alpha/core/base.cpp", ALPHA),
    ("a program's header by <...> in the platform", {"platform/mid/mid.cpp": '#include <alpha/core/base.h>\n'},
     "sees only the platform", "platform/mid/mid.cpp", PLATFORM),
    ("an include beside", {"alpha/net/wire.h": '#include "alpha/disk/file.h"\n'}, "a layer beside",
     "alpha/net/wire.h", ALPHA),
    ("a module cycle", {"alpha/ui/pane.cpp": '#include "alpha/ui/pane.h"\n#include "alpha/ui/window.h"\n',
                        "alpha/ui/window.cpp": '#include "alpha/ui/window.h"\n#include "alpha/ui/pane.h"\n'},
     "include cycle", "alpha/ui/pane", ALPHA),
    ("another program's header", {"alpha/core/base.cpp": '#include "beta/core/other.h"\n'}, "another program",
     "alpha/core/base.cpp", ALPHA),
    ("another program's header in a test", {"alpha/core/tests/base_test.cpp": '#include "beta/core/other.h"\n'},
     "another program", "alpha/core/tests/base_test.cpp", ALPHA),
    ("a bare include", {"alpha/ui/window.cpp": '#include "window.h"\n'}, "not by its path", "alpha/ui/window.cpp",
     ALPHA),
    ("a relative include", {"alpha/ui/window.cpp": '#include "../core/base.h"\n'}, "not by its path",
     "alpha/ui/window.cpp", ALPHA),
    ("a folder's own include path", {"alpha/ui/window.cpp": '#include "ui/window.h"\n'}, "not by its path",
     "alpha/ui/window.cpp", ALPHA),
    ("a header outside the layers", {"alpha/ui/window.cpp": '#include "alpha/tools/helper.h"\n'}, "in no layer",
     "alpha/ui/window.cpp", ALPHA),
    ("a platform library it does not list", {"platform/low/low.h": '#include "platform/mid/mid.h"\n'},
     "does not list", "platform/low/low.h", PLATFORM),
    ("a platform test beyond its list", {"platform/low/tests/low_test.cpp": '#include "platform/mid/mid.h"\n'},
     "does not list", "platform/low/tests/low_test.cpp", PLATFORM),
    ("a test kit outside a test", {"platform/mid/mid.cpp": '#include "platform/kit/kit.h"\n'}, "does not list",
     "platform/mid/mid.cpp", PLATFORM),
    ("a program's header in the platform", {"platform/mid/mid.cpp": '#include "alpha/core/base.h"\n'},
     "sees only the platform", "platform/mid/mid.cpp", PLATFORM),
    ("an unlisted platform library", {"platform/new/new.h": "#pragma once\n"}, "does not list", "platform/new/",
     PLATFORM),
]
for what, changes, words, named, args in CASES:
    files = dict(BASE)
    files["alpha/tools/helper.h"] = "#pragma once\n"
    files.update(changes)
    root = tree(files)
    r = run(["--root", root] + [os.path.join(root, a) if a in ("alpha", "platform") else a for a in args])
    if r.returncode == 0 or words not in r.stdout or named not in r.stdout:
        failures.append(f"{what} passed or was not named:\n" + r.stdout + r.stderr)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
