#!/usr/bin/env python3
"""The manual pages as built: each names the suite's version; each synopsis
names the options its OPTIONS section describes and no other; the pages of
the programs with a usage text (regtool, vexil-page) give its synopsis, its
options and its commands, word for word.

usage: man_test.py BUILD_DIR REGTOOL VEXIL_PAGE
"""
import glob
import os
import re
import subprocess
import sys


def sections(page):
    """The page's sections by name, each a list of its lines."""
    out, name = {}, None
    for line in open(page).read().splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip('"')
            out[name] = []
        elif name:
            out[name].append(line)
    return out


def plain(line):
    """A line of roff as the reader sees it: no macro, no font change."""
    line = re.sub(r"^\.(B|BI|I|BR|RB)\s+", "", line)
    line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-")
    return line.replace('"', "").strip()


def synopsis_forms(page):
    """Each form of the synopsis (forms are separated by .br) as one line."""
    forms, words = [], []
    for line in sections(page)["SYNOPSIS"]:
        if line == ".br":
            forms.append(" ".join(words))
            words = []
        else:
            words.append(plain(line))
    forms.append(" ".join(words))
    return [re.sub(r"\s+", " ", f).replace("[ ", "[").replace(" ]", "]") for f in forms]


def entries(page, section):
    """The entries (.TP headings) of a section, as read."""
    lines = sections(page).get(section, [])
    return [re.sub(r"\s+", " ", plain(lines[i + 1])) for i, line in enumerate(lines[:-1]) if line == ".TP"]


def option_words(text):
    return set(re.findall(r"(?:(?<=[\s\[|(])|^)(--?[a-z][a-z-]*|-r-|/[a-z]+)(?=[\s\]|)]|$)", text))


def usage_lines(program, argument):
    run = subprocess.run([program, argument], capture_output=True, text=True)
    return (run.stdout + run.stderr).splitlines()


def usage_forms(lines):
    return [re.sub(r"^(usage:)?\s+", "", l) for l in lines if re.match(r"^(usage: |       )\S", l)]


def usage_entries(lines):
    """The two-blank indented lines of a usage text, without their description."""
    return [re.split(r"\s{2,}|(?<=\.\.) ", l.strip())[0] for l in lines if re.match(r"^  \S", l)]


def main(build, regtool, vexil_page):
    version = open(os.path.join(build, "CMakeCache.txt")).read().split("CMAKE_PROJECT_VERSION:STATIC=")[1].split()[0]
    pages = glob.glob(os.path.join(build, "packaging/man/*.[18]"))
    assert len(pages) == 7, pages
    for page in pages:
        name = os.path.basename(page)
        head = open(page).readline()
        assert f'"talvern {version}"' in head, f"{name}: {head}"
        forms = synopsis_forms(page)
        described = set()
        for entry in entries(page, "OPTIONS"):
            described |= option_words(entry.split()[0])
        for line in sections(page).get("OPTIONS", []):
            if line.startswith(".BI /") or line.startswith(".B /"):
                described |= option_words(plain(line).split()[0])
        named = set().union(*(option_words(" ".join(f.split()[1:])) for f in forms))
        # /r is the other spelling of -r, described with it.
        assert named == described - {"/r"}, f"{name}: synopsis {sorted(named)}, options {sorted(described)}"

    man = os.path.join(build, "packaging/man")
    # regtool: the synopsis is the usage lines; OPTIONS and COMMANDS its entries.
    lines = usage_lines(regtool, "--help")
    page = os.path.join(man, "regtool.1")
    assert synopsis_forms(page) == usage_forms(lines), (synopsis_forms(page), usage_forms(lines))
    commands = entries(page, "COMMANDS")
    assert commands == usage_entries(lines), (commands, usage_entries(lines))
    assert usage_lines(regtool, "--version") == [f"regtool {version}"]
    # vexil-page: the synopsis and the options of its usage text.
    lines = usage_lines(vexil_page, "-h")
    page = os.path.join(man, "vexil-page.1")
    assert synopsis_forms(page) == usage_forms(lines), (synopsis_forms(page), usage_forms(lines))
    assert entries(page, "OPTIONS") == usage_entries(lines), (entries(page, "OPTIONS"), usage_entries(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
