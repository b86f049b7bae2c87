#!/usr/bin/env python3
"""Checks a program's one-way layers.

usage: check_layers.py [--no-cycles] PROGRAM_DIR LAYER...   (lowest layer first)

A LAYER is a folder below PROGRAM_DIR, or several folders joined by "," that
stand side by side on one level. Every quoted #include of a file in a layer
must name a header of that layer or of a layer below it; a header that only a
higher layer or a folder beside it has is refused. The modules (a header and
its source share a name) must not include each other in a cycle, unless
--no-cycles is given. Exits 1 and names each fault.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(argv):
    cycles = "--no-cycles" not in argv
    argv = [a for a in argv if a != "--no-cycles"]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    levels = [arg.split(",") for arg in argv[2:]]
    layers = [folder for level in levels for folder in level]
    level_of = [i for i, level in enumerate(levels) for _ in level]
    headers = {}  # header name -> layer index
    files = []    # (layer index, module name, path)
    for i, layer in enumerate(layers):
        folder = os.path.join(root, layer)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            path = os.path.join(folder, name)
            base, ext = os.path.splitext(name)
            if ext == ".h":
                if name in headers:
                    print(f"{layer}/{name}: a header of that name is already in {layers[headers[name]]}/")
                    return 1
                headers[name] = i
            if ext in (".h", ".cpp"):
                files.append((i, f"{layer}/{base}", path))
    faults = []
    graph = {}
    for i, module, path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            name = os.path.basename(target)
            if name not in headers:
                continue  # a header from outside the server
            j = headers[name]
            rel = os.path.relpath(path, root)
            if level_of[j] > level_of[i]:
                faults.append(f"{rel}: includes \"{target}\" of {layers[j]}/, a higher layer than {layers[i]}/")
                continue
            if level_of[j] == level_of[i] and j != i:
                faults.append(f"{rel}: includes \"{target}\" of {layers[j]}/, a layer beside {layers[i]}/")
                continue
            other = f"{layers[j]}/{os.path.splitext(name)[0]}"
            if other != module:
                graph.setdefault(module, set()).add(other)
    # Cycles between modules.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                faults.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph) if cycles else ():
        if node not in state:
            visit(node)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
