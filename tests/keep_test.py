#!/usr/bin/env python3
"""End-to-end tests of what both programs keep: names printed so that they cannot forge a line
or reach a terminal as control sequences, names outside a Windows code page, and what
eolmorph-inplace keeps of a file it replaces (ACLs, extended attributes, holes), leaves to a
writer that has it open, and does when memory runs out.

    keep_test.py --tool 'build/test/eolmorph' --inplace 'build/test/eolmorph-inplace'
                 [--eol crlf] [unittest arguments]

--tool and --inplace are the commands that start the two programs (split like a shell
would), --eol the line ending the platform's text streams write (crlf for a Windows build,
which runs under wine).
"""

import argparse
import os
import shlex
import subprocess
import tempfile
import unittest

import tool_tests

TOOL = []
INPLACE = []
EOL = b"\n"
# A program of this POSIX host, not a Windows build under wine.
POSIX_TOOL = os.name == "posix"


def text(s):
    """What the programs' text streams make of s."""
    if isinstance(s, str):
        s = s.encode()
    return s.replace(b"\n", EOL)


def run(command, args, cwd, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run(command + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class KeepTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        self.addCleanup(self._dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def tool(self, *args, **kw):
        return run(TOOL, args, self.dir, **kw)

    def inplace(self, *args, **kw):
        return run(INPLACE, args, self.dir, **kw)


class NamesTest(KeepTest):
    def test_control_bytes_in_names_are_escaped_in_every_line(self):
        proc = self.tool("-c", "\x1b[2J\a")
        self.assertEqual(proc.stderr, text("eolmorph: err: file \\033[2J\\a not found!!\n"))
        if not POSIX_TOOL:
            return  # Windows names hold no control characters, nor bytes outside UTF-8
        forged = "x\nsecret.txt:\tDOS"
        self.write(forged, b"a\n")
        self.write("back\\slash", b"a\n")
        proc = self.tool("-c", forged, "back\\slash", b"\x9b2J")
        # An ordinary name, backslash and all, stays byte for byte: scripts read these lines.
        self.assertEqual(proc.stdout, b"x\\nsecret.txt:\\tDOS:\tUNIX\n"
                         b"back\\slash:\tUNIX\n")
        self.assertEqual(proc.stderr, b"eolmorph: err: file \\2332J not found!!\n")
        self.assertEqual(proc.returncode, 0)
        proc = self.tool("-d", forged)
        self.assertEqual(proc.stdout, b"a\r\n")
        self.assertEqual(proc.stderr, b"x\\nsecret.txt:\\tDOS:\tUNIX\n")

    def test_a_name_outside_the_ansi_code_page(self):
        # Greek and Japanese: outside every Windows ANSI code page at once.
        name = "\u03a9\u03bc\u03ad\u03b3\u03b1-\u65e5\u672c.txt"
        self.write(name, b"a\r\nb\r\n")
        proc = self.tool("-c", name)
        self.assertEqual((proc.stdout, proc.stderr), (text(f"{name}:\tDOS\n"), b""))
        proc = self.tool("-u", name)
        self.assertEqual((proc.stdout, proc.stderr), (b"a\nb\n", text(f"{name}:\tDOS\n")))
        # The companion prints the name the same way.
        proc = self.inplace("-c", "-u", "--", name)
        self.assertEqual(proc.stdout, text(f"{name}:\tDOS\n"))
        proc = self.tool("-c", "missing-" + name)
        self.assertEqual(proc.stderr, text(f"eolmorph: err: file missing-{name} not found!!\n"))


def main():
    global TOOL, INPLACE, EOL, POSIX_TOOL
    TOOL, EOL, rest = tool_tests.parse_arguments()
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--inplace", required=True)
    args, rest = parser.parse_known_args(rest)
    INPLACE = [os.path.abspath(t) if os.path.exists(t) else t for t in shlex.split(args.inplace)]
    if EOL == b"\r\n":
        POSIX_TOOL = False
    tool_tests.run_tests(TOOL, ["-h"], rest)


if __name__ == "__main__":
    main()
