#!/usr/bin/env python3
"""End-to-end tests of what eolmorph-inplace reports: its formats read back as their readers
would (JSON lines with Python's json, GitHub workflow commands against their documented
syntax, compiler-style lines as an editor's quickfix list reads them), --summary, and the
lists of files it takes.

    report_test.py --tool 'build/test/eolmorph-inplace' [--eol crlf] [unittest arguments]
"""

import json
import os
import re
import subprocess
import tempfile
import unittest

import tool_tests

TOOL = []
EOL = b"\n"
POSIX_TOOL = os.name == "posix"

# (name, content): every kind, a name to escape in each format, a binary file.
FILES = [
    (b"dos.txt", b"a\r\nb\r\n"),
    (b"unix.txt", b"a\nb\n"),
    (b"mac.txt", b"a\rb\r"),
    (b"mixed.txt", b"one\ntwo\r\nthree\n"),
    (b"norc.txt", b"no ending"),
    (b"empty", b""),
    (b"sp ace, comma: colon 100%.txt", b"x\r\n"),
    (b"logo.png", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"),
]
# Names only a POSIX system can hold: not valid UTF-8, a line feed, control bytes.
POSIX_FILES = [
    (b"bad-\xff\xfe-utf8.txt", b"a\r\n"),
    (b"caf\xc3\xa9-\xed\xa0\x80.txt", b"a\n"),
    (b"new\nline.txt", b"a\r\n"),
    (b"esc-\x1b[31m-\\.txt", b"a\r\n"),
]

# The documented syntax of a workflow command: ::NAME PROPERTY=VALUE,...::MESSAGE, where a
# property's value escapes %, CR, LF, ':' and ',', and the message %, CR and LF.
GITHUB_LINE = re.compile(
    rb"^::(error|warning|notice)"
    rb"(?: ((?:file|line|col|endLine|endColumn|title)=(?:[^%\r\n:,]|%25|%0D|%0A|%3A|%2C)*"
    rb"(?:,(?:file|line|col|endLine|endColumn|title)=(?:[^%\r\n:,]|%25|%0D|%0A|%3A|%2C)*)*))?"
    rb"::((?:[^%\r\n]|%25|%0D|%0A)*)$")


def github_unescape(value):
    for escaped, plain in ((b"%0D", b"\r"), (b"%0A", b"\n"), (b"%3A", b":"), (b"%2C", b","),
                           (b"%25", b"%")):
        value = value.replace(escaped, plain)
    return value


def lines_of(out):
    """The lines of a text stream, each without its ending."""
    text = out.replace(EOL, b"\n")
    assert text.endswith(b"\n") or not text, text
    return text.split(b"\n")[:-1]


class ReportTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        self.addCleanup(self._dir.cleanup)
        self.files = FILES + (POSIX_FILES if POSIX_TOOL else [])
        for name, data in self.files:
            with open(os.path.join(os.fsencode(self.dir), name), "wb") as f:
                f.write(data)
        self.names = [name for name, _ in self.files]

    def run_tool(self, args):
        return subprocess.run(TOOL + list(args), cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def json_records(self, proc):
        records = [json.loads(line) for line in lines_of(proc.stdout)]
        self.assertEqual(records[-1]["type"], "summary")
        self.assertTrue(all(r["type"] == "file" for r in records[:-1]))
        return records[:-1], records[-1]

    def test_json_lines_read_back_every_name_and_record(self):
        proc = self.run_tool(["-c", "-u", "--format", "json", "--"] + self.names + [b"gone"])
        self.assertEqual((proc.returncode, proc.stderr), (2, b""))
        files, summary = self.json_records(proc)
        by_name = {os.fsencode(r["path"]): r for r in files}
        self.assertEqual(list(by_name), self.names + [b"gone"])  # in order, each name whole
        expected = {b"dos.txt": ("listed", "DOS"), b"unix.txt": ("unchanged", "UNIX"),
                    b"mac.txt": ("listed", "MAC"), b"mixed.txt": ("listed", "MIXED"),
                    b"norc.txt": ("unchanged", "NORC"), b"empty": ("unchanged", "NORC"),
                    b"logo.png": ("skipped", None), b"gone": ("refused", None)}
        for name, (action, kind) in expected.items():
            with self.subTest(name=name):
                self.assertEqual((by_name[name]["action"], by_name[name]["kind"]), (action, kind))
                self.assertEqual(by_name[name]["target"], "UNIX")
        self.assertEqual(by_name[b"logo.png"]["reason"], "binary")
        self.assertEqual(by_name[b"gone"]["reason"], "stat")
        self.assertTrue(by_name[b"gone"]["message"])
        self.assertEqual(summary["files"], len(files))
        actions = [r["action"] for r in files]
        for action in ("unchanged", "listed", "converted", "refused"):
            self.assertEqual(summary[action], actions.count(action), action)
        self.assertEqual(summary["skipped"], {"binary": 1})
        self.assertEqual(sum(summary["kinds"].values()), sum(1 for r in files if r["kind"]))
        # Nothing changed.
        for name, data in self.files:
            with open(os.path.join(os.fsencode(self.dir), name), "rb") as f:
                self.assertEqual(f.read(), data)

    def test_json_lines_of_a_conversion(self):
        proc = self.run_tool(["-d", "--format=json", "-q", "--"] + self.names)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        files, summary = self.json_records(proc)
        converted = [os.fsencode(r["path"]) for r in files if r["action"] == "converted"]
        lone = {n: d.replace(b"\r\n", b"") for n, d in self.files if n != b"logo.png"}
        self.assertEqual(converted, [n for n, d in lone.items() if b"\r" in d or b"\n" in d])
        self.assertEqual(summary["converted"], len(converted))
        with open(os.path.join(self.dir, "mixed.txt"), "rb") as f:
            self.assertEqual(f.read(), b"one\r\ntwo\r\nthree\r\n")

    def test_github_annotations_follow_the_documented_syntax(self):
        proc = self.run_tool(["-c", "-u", "--format", "github", "--summary", "--"]
                             + self.names + [b"gone"])
        self.assertEqual((proc.returncode, proc.stderr), (2, b""))
        lines = lines_of(proc.stdout)
        annotated = {}
        for line in lines:
            m = GITHUB_LINE.match(line)
            self.assertTrue(m, line)
            props = dict(p.split(b"=", 1) for p in m.group(2).split(b",")) if m.group(2) else {}
            if b"file" in props:
                annotated[github_unescape(props[b"file"])] = (m.group(1), props)
        self.assertEqual(set(annotated), {b"dos.txt", b"mac.txt", b"mixed.txt", b"logo.png",
                                          b"gone", b"sp ace, comma: colon 100%.txt"}
                         | ({b"bad-\xff\xfe-utf8.txt", b"new\nline.txt", b"esc-\x1b[31m-\\.txt"}
                            if POSIX_TOOL else set()))
        self.assertEqual(annotated[b"mixed.txt"][0], b"error")
        self.assertEqual(annotated[b"logo.png"][0], b"notice")
        self.assertEqual(annotated[b"gone"][0], b"error")
        for kind, props in annotated.values():
            self.assertRegex(props[b"line"], rb"^[1-9][0-9]*$")
        summary = GITHUB_LINE.match(lines[-1])
        self.assertEqual(summary.group(1), b"notice")
        self.assertIn(b"listed: ", github_unescape(summary.group(3)))

    def test_gcc_lines_as_a_quickfix_list_reads_them(self):
        proc = self.run_tool(["-c", "-u", "--format", "gcc", "--"] + self.names)
        self.assertEqual(proc.returncode, 1)
        quickfix = re.compile(rb"^(.+?):([1-9][0-9]*):(?:([1-9][0-9]*):)? (error|warning|note): ")
        found = {}
        for line in lines_of(proc.stdout):
            m = quickfix.match(line)
            self.assertTrue(m, line)
            found[m.group(1)] = m.group(4)
        self.assertEqual(found[b"mixed.txt"], b"error")
        self.assertEqual(found[b"logo.png"], b"note")
        if POSIX_TOOL:  # the name's line feed cannot start a line of its own
            self.assertEqual(found[b"new\\nline.txt"], b"error")

    def test_summary_and_inventory(self):
        proc = self.run_tool(["-c", "--summary", "--"] + self.names)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b"logo.png: looks binary", proc.stderr)
        lines = lines_of(proc.stdout)
        listed = [line.split(b":\t")[0] for line in lines if b":\t" in line]
        self.assertEqual(listed[:6], [b"dos.txt", b"unix.txt", b"mac.txt", b"mixed.txt",
                                      b"norc.txt", b"empty"])
        self.assertIn(b"kinds: UNIX 1, DOS 2, MAC 1, MIXED 1, NORC 2"
                      if not POSIX_TOOL else b"kinds: UNIX 2, DOS 5, MAC 1, MIXED 1, NORC 2",
                      lines)
        self.assertIn(b"skipped: 1 (binary 1)", lines)


class FilesFromTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        self.addCleanup(self._dir.cleanup)
        os.mkdir(os.path.join(self.dir, "sub"))
        for name in ("a.txt", "b c.txt", os.path.join("sub", "d.txt")):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(b"x\r\n")

    def run_tool(self, args, data):
        return subprocess.run(TOOL + args, cwd=self.dir, input=data or b"",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def test_names_from_a_file_or_standard_input(self):
        with open(os.path.join(self.dir, "list"), "wb") as f:
            f.write(b"a.txt\r\nb c.txt\n\n")
        # The PATHs first, then the list's names; a list written on Windows reads the same.
        proc = self.run_tool(["-c", "-u", "--files-from", "list", "sub"], None)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(lines_of(proc.stdout), [b"a.txt:\tDOS", b"b c.txt:\tDOS"])
        self.assertIn(b"sub: is a directory", proc.stderr)
        proc = self.run_tool(["-c", "-u", "-r", "--files-from=-", "-0"],
                             b"a.txt\0sub\0b c.txt")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual([line.split(b":\t")[0] for line in lines_of(proc.stdout)],
                         [b"a.txt", os.path.join(b"sub", b"d.txt") if POSIX_TOOL
                          else b"sub\\d.txt", b"b c.txt"])

    def test_an_unreadable_list_changes_nothing(self):
        proc = self.run_tool(["-u", "--files-from", "missing", "a.txt"], None)
        self.assertEqual((proc.returncode, proc.stdout), (2, b""))
        self.assertIn(b"missing", proc.stderr)
        with open(os.path.join(self.dir, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"x\r\n")


def main():
    global TOOL, EOL, POSIX_TOOL
    TOOL, EOL, rest = tool_tests.parse_arguments()
    if EOL == b"\r\n":
        POSIX_TOOL = False
    tool_tests.run_tests(TOOL, ["--version"], rest)


if __name__ == "__main__":
    main()
