#!/usr/bin/env python3
"""Writes every quoted include of a project file by its path from the
repository root ("server/http/reply.h"), the only include folder the build
gives project targets.

usage: include_paths.py [--check] [--build DIR] [FILE...]   (default: every tracked file)

A bare or relative include is resolved as the compiler resolved it under the
old per-folder include paths: the including file's own folder first, then
the include folders its compile command names (with --build, a build folder
whose compile_commands.json and ninja's dependency log say which sources a
header is compiled into), then the one file of that name in the tree, then,
among several, the one nearest the including file. Includes of files the tree does not hold (generated headers,
the system's) are left as they are, as are the module interface headers in
server/include/ and the example module built against them: once installed
they stand together in one folder and include each other by name.
--check changes nothing, prints each include it would change and exits 1 if
there is one. Exits 2 where an include could name two files equally.
"""
import json
import os
import re
import shlex
import subprocess
import sys

INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(".*)$')
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c", ".def", ".inc")
# What module authors build with: it must work from the installed folder.
STANDALONE = ("server/include/", "server/tests/modules/")


def repo_root():
    here = os.path.dirname(os.path.abspath(__file__))
    return subprocess.run(["git", "-C", here, "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                          check=True).stdout.strip()


def tree_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard"], capture_output=True,
                         text=True, check=True).stdout.split("\n")
    return sorted(f for f in out if f and os.path.isfile(os.path.join(root, f)) and not f.startswith("build/"))


def common_depth(a, b):
    n = 0
    for x, y in zip(a.split("/")[:-1], b.split("/")[:-1]):
        if x != y:
            break
        n += 1
    return n


def compile_folders(build, root):
    """Each compiled file's include folders, in their order, from a build folder:
    a source's own, and for a header those of a source it is compiled into."""
    folders = {}
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    by_object = {}
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        found = []
        for i, a in enumerate(args):
            if a.startswith("-I"):
                d = os.path.relpath(os.path.normpath(a[2:] or args[i + 1]), root)
                if not d.startswith(".."):
                    found.append("" if d == "." else d)
            if a == "-o":
                by_object[os.path.normpath(os.path.join(e["directory"], args[i + 1]))] = found
        folders[os.path.relpath(os.path.abspath(e["file"]), root)] = found
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
    current = None
    for line in deps.split("\n"):
        if line and not line.startswith(" "):
            obj = os.path.normpath(os.path.join(os.path.abspath(build), line.split(":")[0]))
            current = by_object.get(obj)
        elif line.strip() and current is not None:
            header = os.path.relpath(os.path.normpath(os.path.join(os.path.abspath(build), line.strip())), root)
            folders.setdefault(header, current)
    return folders


def folders_of(path, folders):
    """A source file's include folders; a header takes those of the nearest source."""
    if not folders:
        return ()
    if path in folders:
        return folders[path]
    best = max(folders, key=lambda f: (common_depth(path, f), f.endswith(".cpp")), default=None)
    return folders[best] if best is not None and common_depth(path, best) > 0 else ()


def resolve(path, target, files, by_name, folders=None):
    """The tree's file an include in PATH names, None if the tree has none."""
    here = os.path.dirname(path)
    local = os.path.normpath(os.path.join(here, target))
    if local in files:
        return local
    for d in folders_of(path, folders):
        hit = os.path.normpath(os.path.join(d, target))
        if hit in files:
            return hit
    if target in files:
        return target
    clean = os.path.normpath(target)
    if clean.startswith(".."):
        return None
    hits = [f for f in by_name.get(os.path.basename(clean), ()) if f == clean or f.endswith("/" + clean)]
    if len(hits) <= 1:
        return hits[0] if hits else None
    depths = sorted(((common_depth(path, h), h) for h in hits), reverse=True)
    if depths[0][0] == depths[1][0]:
        raise ValueError(f"{path}: \"{target}\" may be any of {', '.join(h for _, h in depths)}")
    return depths[0][1]


def main(argv):
    args = argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    build = None
    if "--build" in args:
        i = args.index("--build")
        build = args[i + 1]
        del args[i:i + 2]
    names = args
    root = repo_root()
    folders = compile_folders(build, root) if build else None
    all_files = tree_files(root)
    files = set(all_files)
    by_name = {}
    for f in all_files:
        by_name.setdefault(os.path.basename(f), []).append(f)
    todo = [os.path.relpath(os.path.abspath(n), root) for n in names] if names else all_files
    changes = 0
    ambiguous = 0
    for path in todo:
        if not path.endswith(SOURCES) or path.startswith(STANDALONE):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().split("\n")
        changed = False
        for i, line in enumerate(lines):
            m = INCLUDE.match(line)
            if not m:
                continue
            try:
                found = resolve(path, m.group(2), files, by_name, folders)
            except ValueError as e:
                print(e, file=sys.stderr)
                ambiguous += 1
                continue
            if found is None or found == m.group(2):
                continue
            changes += 1
            if check:
                print(f"{path}:{i + 1}: \"{m.group(2)}\" is \"{found}\"")
            else:
                lines[i] = m.group(1) + found + m.group(3)
                changed = True
        if changed:
            with open(os.path.join(root, path), "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write("\n".join(lines))
    if ambiguous:
        return 2
    return 1 if check and changes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
