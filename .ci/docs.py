#!/usr/bin/env python3
"""The documents as readers see them rendered: the manual pages and the README.

    docs.py BUILD-FOLDER

- Every option a program's own help prints is an entry (a tag) of its manual page's
  OPTIONS list as groff renders it, not words inside another option's entry.
- Every .RS of a manual page is closed by an .RE in its section, so that what follows is
  not indented under it.
- The manual pages have nothing to say to `mandoc -Tlint`, style included.
- The README, rendered by cmark (CommonMark): every line that looks like a code fence
  opens or closes a code block, so that no fence is left open to swallow the text after
  it, headings included.

Exits 1, saying what is wrong, when any of this fails.
"""

import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# An option word of a help text: -x, --word, or the lone "--".
OPTION = re.compile(r"(?<![\w-])(--[A-Za-z0-9][A-Za-z0-9-]*|-[A-Za-z0-9]|--)(?![\w-])")
# A line that opens or closes a Markdown code block.
FENCE = r"\s*(```|~~~)"
# Each program, the arguments that print its help, and its manual page.
PROGRAMS = [("eolmorph", ["-h"], "man/eolmorph.1"),
            ("eolmorph-inplace", ["--help"], "man/eolmorph-inplace.1")]


def help_options(program, args):
    """The option words of the program's help text (whatever its exit status)."""
    out = subprocess.run([program] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=False).stdout.decode()
    if not out:
        sys.exit(f"docs: {program} {' '.join(args)} printed no help")
    return set(OPTION.findall(out))


def rendered_option_tags(page):
    """The option words of the tags of the OPTIONS section, as groff renders the page: a
    tag stands at the section's indent (seven columns), and ends where two blanks set it
    apart from the entry's text on the same line."""
    out = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", page],
                         stdout=subprocess.PIPE, check=True,
                         env=dict(os.environ, LC_ALL="C.UTF-8")).stdout.decode()
    out = out.replace("\u2212", "-").replace("\u2010", "-")
    section = re.search(r"^OPTIONS\n(.*?)^\S", out, re.S | re.M)
    if not section:
        sys.exit(f"docs: {page} renders no OPTIONS section")
    tags = set()
    for line in section.group(1).splitlines():
        if re.match(r" {7}-", line):
            tags.update(OPTION.findall(re.split(r"\s{2,}", line.strip())[0]))
    return tags


def unclosed_indents(page):
    """The .RS requests of the page left open at the end of their section."""
    problems = []
    opened = []
    with open(page, encoding="utf-8") as f:
        lines = f.read().splitlines() + [".SH"]
    for number, line in enumerate(lines, 1):
        request = line.split()[0] if line.startswith(".") and line.split() else ""
        if request in (".SH", ".SS"):
            problems += [f"{page}:{n}: .RS not closed by .RE before the next section"
                         for n in opened]
            opened = []
        elif request == ".RS":
            opened.append(number)
        elif request == ".RE":
            if not opened:
                problems.append(f"{page}:{number}: .RE without an .RS")
            else:
                opened.pop()
    return problems


def open_fences(readme):
    """The lines of the README that look like code fences but are not read as one by
    cmark: a fence left open takes the next fence for its end, and turns each fence after
    it inside out, the headings between them with it."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    xml = subprocess.run(["cmark", "--sourcepos", "-t", "xml", readme],
                         stdout=subprocess.PIPE, check=True).stdout
    fences, problems = set(), []
    for node in ET.fromstring(xml).iter("{http://commonmark.org/xml/1.0}code_block"):
        start, end = (int(part.split(":")[0]) for part in node.get("sourcepos").split("-"))
        if re.match(FENCE, lines[start - 1]):
            fences.update((start, end))
            if end == start or not re.match(FENCE, lines[end - 1]):
                problems.append(f"{readme}:{start}: this code fence is never closed")
    problems += [f"{readme}:{number}: a code fence that cmark does not read as one (the "
                 "fence before it left open?)"
                 for number, line in enumerate(lines, 1)
                 if re.match(FENCE, line) and number not in fences]
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    for program in ("groff", "mandoc", "cmark"):
        if not shutil.which(program):
            sys.exit(f"docs: {program} is not installed (Debian package "
                     f"{'groff-base' if program == 'groff' else program})")
    problems = []
    for name, args, page in PROGRAMS:
        page = os.path.join(ROOT, page)
        missing = help_options(os.path.join(build, name), args) - rendered_option_tags(page)
        problems += [f"{page}: {option} (in {name}'s help) is no entry of OPTIONS"
                     for option in sorted(missing)]
        problems += unclosed_indents(page)
        lint = subprocess.run(["mandoc", "-Tlint", "-Wstyle", page], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
        if lint.returncode != 0:
            problems.append(lint.stdout.decode().rstrip() or f"mandoc -Tlint failed on {page}")
    problems += open_fences(os.path.join(ROOT, "README.md"))
    for problem in problems:
        print("docs:", problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("docs: the manual pages and the README render as written")


if __name__ == "__main__":
    main()
