#!/usr/bin/env python3
"""Checks that the tree's includes keep its programs apart and their layers one-way.

usage: check_layers.py [--root ROOT] [--may-include PATH]... PROGRAM_DIR LAYER...
       check_layers.py [--root ROOT] --platform PLATFORM_DIR [--tests-may-use LIBRARY]... LIBRARY[=USED,...]...

Every quoted include of a file the tree holds must name it by its path from
ROOT (the repository by default), the one include folder of project targets.
That folder serves <...> as well, so an include of a tree file by <path> is
held to the same rules as a quoted one.

A program's LAYERs are folders below PROGRAM_DIR, lowest first; folders joined
by "," stand side by side on one level. A file of a layer may include headers
of its own layer and the layers below; the program's other files (tests, fuzz
targets, tools) may include anything of their program. Neither may include
another program's files: only platform/ and the PATHs given with
--may-include (a folder of another program, or of this program outside
PROGRAM_DIR). The modules (a header and its source share a name) must not
include each other in a cycle.

The platform form names every library folder below PLATFORM_DIR with the
platform libraries it may use. Its files may include only their own
library's, those it lists, and headers from outside the tree; its tests may
also use the libraries given with --tests-may-use.

Exits 1 and names each fault.
"""
import os
import re
import sys

# The include writer's own rules: which files hold includes, and the module
# interface headers (and the example module) that include each other by name.
from include_paths import SOURCES, STANDALONE

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# The root include folder serves <...> too: a tree header named so is held
# to the same rules.
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)


def take(args, flag, many=False):
    values = []
    while flag in args:
        i = args.index(flag)
        values.append(args[i + 1])
        del args[i:i + 2]
        if not many:
            break
    return values if many else (values[0] if values else None)


class Tree:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.files = set()
        self.names = set()
        for folder, dirs, names in os.walk(self.root):
            dirs[:] = [d for d in dirs if not d.startswith(".") and not (folder == self.root and d == "build")]
            for name in names:
                rel = os.path.relpath(os.path.join(folder, name), self.root)
                self.files.add(rel)
                self.names.add(name)

    def rel(self, path):
        return os.path.relpath(os.path.abspath(path), self.root)

    def includes(self, rel):
        """(target, fault) for each include of a tree file, quoted or by <path from the root>;
        target is the path from the root."""
        with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in ANGLE_INCLUDE.findall(text):
            if target in self.files:
                yield target, None
        for target in INCLUDE.findall(text):
            if target in self.files:
                yield target, None
            elif rel.startswith(STANDALONE):
                continue
            elif os.path.normpath(os.path.join(os.path.dirname(rel), target)) in self.files or \
                    os.path.basename(target) in self.names:
                yield target, f"{rel}: includes \"{target}\", not by its path from the root"

    def sources(self, folder, recursive):
        base = os.path.join(self.root, folder)
        if not os.path.isdir(base):
            return []
        if not recursive:
            return sorted(os.path.join(folder, n) for n in os.listdir(base)
                          if n.endswith(SOURCES) and os.path.isfile(os.path.join(base, n)))
        return sorted(f for f in self.files if f.startswith(folder + "/") and f.endswith(SOURCES))


def under(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def check_program(tree, program_dir, levels, may):
    program = tree.rel(program_dir)
    own = program.split("/")[0]
    layers = [f"{program}/{folder}" for level in levels for folder in level]
    level_of = [i for i, level in enumerate(levels) for _ in level]

    def layer_of(path):
        hits = [i for i, layer in enumerate(layers) if under(os.path.dirname(path), layer)]
        return max(hits, key=lambda i: len(layers[i])) if hits else None

    faults = []
    graph = {}
    for path in tree.sources(program, True):
        if path.startswith(STANDALONE):
            continue
        i = layer_of(path)
        if i is not None and os.path.dirname(path) != layers[i]:
            i = None  # a layer's subfolders (tests, fuzz targets) are not the layer
        testing = i is None
        for target, fault in tree.includes(path):
            if fault:
                faults.append(fault)
                continue
            if any(under(target, m) for m in may) or target.startswith("platform/"):
                continue
            if not under(target, own):
                faults.append(f"{path}: includes \"{target}\", a header of another program")
                continue
            if testing:
                continue
            if not under(target, program):
                faults.append(f"{path}: includes \"{target}\", outside {program}/")
                continue
            j = layer_of(target)
            if j is None or os.path.dirname(target) != layers[j]:
                faults.append(f"{path}: includes \"{target}\", which is in no layer")
                continue
            if level_of[j] > level_of[i]:
                faults.append(f"{path}: includes \"{target}\" of {layers[j]}/, a higher layer than {layers[i]}/")
                continue
            if level_of[j] == level_of[i] and j != i:
                faults.append(f"{path}: includes \"{target}\" of {layers[j]}/, a layer beside {layers[i]}/")
                continue
            mine, other = os.path.splitext(path)[0], os.path.splitext(target)[0]
            if other != mine:
                graph.setdefault(mine, set()).add(other)
    return faults + find_cycles(graph)


def find_cycles(graph):
    faults = []
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                faults.append("include cycle: " + " -> ".join(stack[stack.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return faults


def check_platform(tree, platform_dir, specs, for_tests):
    platform = tree.rel(platform_dir)
    uses = {}
    for spec in specs:
        name, _, used = spec.partition("=")
        uses[name] = {u for u in used.split(",") if u}
    faults = []
    for name in sorted(os.listdir(os.path.join(tree.root, platform))):
        if os.path.isdir(os.path.join(tree.root, platform, name)) and name not in uses:
            faults.append(f"{platform}/{name}/: a library the check does not list")
    for name, used in sorted(uses.items()):
        for u in sorted(used - set(uses)):
            faults.append(f"{platform}/{name}/: uses {u}, which is no platform library")
        for path in tree.sources(f"{platform}/{name}", True):
            for target, fault in tree.includes(path):
                if fault:
                    faults.append(fault)
                    continue
                if not under(target, platform):
                    faults.append(f"{path}: includes \"{target}\"; a platform library sees only the platform")
                    continue
                lib = target[len(platform) + 1:].split("/")[0]
                testing = "/tests/" in path
                if lib != name and lib not in used and not (testing and lib in for_tests):
                    faults.append(f"{path}: includes \"{target}\" of {lib}/, which {name}/ does not list")
    return faults


def main(argv):
    args = argv[1:]
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tree = Tree(take(args, "--root") or here)
    platform = take(args, "--platform")
    may = [m.rstrip("/") for m in take(args, "--may-include", many=True)]
    for_tests = take(args, "--tests-may-use", many=True)
    if platform:
        faults = check_platform(tree, platform, args, for_tests)
    elif len(args) >= 2:
        faults = check_program(tree, args[0], [a.split(",") for a in args[1:]], may)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
