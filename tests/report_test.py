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
    # Every byte above ASCII, alone or after another, valid or not.
    (bytes(range(0x80, 0xc0)), b"a\n"),
    (bytes(range(0xc0, 0x100)), b"a\n"),
    (b"".join(bytes([b, 0x80 | (b & 0x3f)]) for b in range(0xc0, 0xf8)), b"a\n"),
]

# The documented syntax of a workflow command: ::NAME PROPERTY=VALUE,...::MESSAGE, where a
# property's value escapes %, CR, LF, ':' and ',', and the message %, CR and LF. Every other
# control byte is percent-encoded too (the runner shows those escapes as they are), and
# none is left raw.
GITHUB_LINE = re.compile(
    rb"^::(error|warning|notice)"
    rb"(?: ((?:file|line|col|endLine|endColumn|title)=(?:[^%\r\n:,\x00-\x1f\x7f]|%[0-9A-F]{2})*"
    rb"(?:,(?:file|line|col|endLine|endColumn|title)=(?:[^%\r\n:,\x00-\x1f\x7f]|%[0-9A-F]{2})*"
    rb")*))?::((?:[^%\r\n\x00-\x1f\x7f]|%[0-9A-F]{2})*)$")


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


class ReportTest(tool_tests.ScratchTest):
    def setUp(self):
        super().setUp()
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

    def annotations(self, args):
        """The lines of a run in the github format, checked against the syntax; and the
        annotated files, each with its command and properties."""
        proc = self.run_tool(["-c", "-u", "--format", "github"] + args + ["--"]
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
        return lines, annotated

    def test_github_annotations_follow_the_documented_syntax(self):
        # Skips are annotated only when asked for.
        _, annotated = self.annotations([])
        self.assertNotIn(b"logo.png", annotated)
        lines, annotated = self.annotations(["--summary", "--show-skipped"])
        self.assertEqual(set(annotated), {b"dos.txt", b"mac.txt", b"mixed.txt", b"logo.png",
                                          b"gone", b"sp ace, comma: colon 100%.txt"}
                         | ({b"bad-\xff\xfe-utf8.txt", b"new\nline.txt", b"esc-%1B[31m-\\.txt"}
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
        proc = self.run_tool(["-c", "-u", "--format", "gcc", "--summary", "--"] + self.names)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"listed: ", proc.stderr)  # the totals are no places to go to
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
                      if not POSIX_TOOL else b"kinds: UNIX 5, DOS 5, MAC 1, MIXED 1, NORC 2",
                      lines)
        self.assertIn(b"skipped: 1 (binary 1)", lines)


class CountsTest(tool_tests.ScratchTest):
    """What a file holds, counted, and where its first ending out of place is."""

    def run_tool(self, args):
        return subprocess.run(TOOL + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def records(self, args):
        proc = self.run_tool(["--format", "json"] + args)
        records = [json.loads(line) for line in lines_of(proc.stdout)]
        return proc, {r["path"]: r for r in records if r["type"] == "file"}

    @staticmethod
    def expected(data, target):
        """The counts of data, and its first ending not in target's form (line, offset,
        column), as a reader would count them by hand."""
        want = {"UNIX": b"\n", "DOS": b"\r\n", "MAC": b"\r"}[target]
        counts = {"lone_cr": 0, "lone_lf": 0, "crlf": 0}
        first = (None, None, None)
        line, start, i = 1, 0, 0
        while i < len(data):
            if data[i:i + 2] == b"\r\n":
                ending, key = b"\r\n", "crlf"
            elif data[i:i + 1] in (b"\r", b"\n"):
                ending = data[i:i + 1]
                key = "lone_cr" if ending == b"\r" else "lone_lf"
            else:
                i += 1
                continue
            counts[key] += 1
            if ending != want and first[0] is None:
                first = (line, i, i - start + 1)
            i += len(ending)
            line, start = line + 1, i
        return counts, first

    def test_counts_and_the_first_ending_out_of_place(self):
        block = 128 * 1024
        cases = {
            "mixed.txt": b"one\ntwo\r\nthree\n",
            "late.txt": b"x" * 100 + b"\n" * 3 + (b"a" * 70 + b"\n") * 4000 + b"tail\r\nend",
            # The first CR LF out of place split between the kernels' blocks, after a line
            # longer than a block.
            "split.txt": b"\n" + b"y" * (2 * block - 2) + b"\r\n" + b"z\r",
            "crlast.txt": b"a\nb\nc\r",
            "unix.txt": b"a\nb\n",
        }
        for name, data in cases.items():
            self.write(name, data)
        for target, option in (("UNIX", "-u"), ("DOS", "-d"), ("MAC", "-m")):
            proc, got = self.records(["-c", option, "--"] + list(cases))
            self.assertEqual(proc.stderr, b"")
            for name, data in cases.items():
                with self.subTest(target=target, name=name):
                    counts, first = self.expected(data, target)
                    r = got[name]
                    self.assertEqual({k: r[k] for k in counts}, counts)
                    self.assertEqual(r["bytes"], len(data))
                    self.assertEqual((r["first_line"], r["first_offset"], r["first_column"]),
                                     first)
                    self.assertEqual(r["action"], "unchanged" if first[0] is None else "listed")
        # The same place in the formats that point at it.
        proc = self.run_tool(["-c", "-u", "--format", "gcc", "late.txt"])
        line, _, column = self.expected(cases["late.txt"], "UNIX")[1]
        self.assertTrue(proc.stdout.startswith(f"late.txt:{line}:{column}: error: ".encode()),
                        proc.stdout)
        proc = self.run_tool(["-c", "-u", "--format", "github", "split.txt"])
        line, _, column = self.expected(cases["split.txt"], "UNIX")[1]
        self.assertTrue(proc.stdout.startswith(
            f"::error file=split.txt,line={line},col={column},".encode()), proc.stdout)

    def test_majority(self):
        # (content, what -o auto makes of it; None: left alone)
        cases = {
            "lf-most": (b"a\nb\nc\r\n", b"a\nb\nc\n"),
            "crlf-most": (b"a\r\nb\r\nc\n", b"a\r\nb\r\nc\r\n"),
            "cr-most": (b"a\rb\rc\n", b"a\rb\rc\r"),
            "tie-lf-crlf": (b"a\r\nb\n", b"a\nb\n"),
            "tie-crlf-cr": (b"a\rb\r\n", b"a\r\nb\r\n"),
            "tie-all": (b"a\rb\r\nc\n", b"a\nb\nc\n"),
            "dos-only": (b"a\r\nb\r\n", None),
            "mac-only": (b"a\r", None),
            "norc": (b"abc", None),
        }
        for name, (data, _) in cases.items():
            self.write(name, data)
        mixed = [n for n, (_, after) in cases.items() if after is not None]
        proc = self.run_tool(["-c", "-o", "auto", "--"] + list(cases))
        self.assertEqual((proc.returncode, proc.stderr), (1, b""))
        targets = {"lf-most": "lf", "crlf-most": "crlf", "cr-most": "cr",
                   "tie-lf-crlf": "lf", "tie-crlf-cr": "crlf", "tie-all": "lf"}
        self.assertEqual(lines_of(proc.stdout),
                         [f"{n}:\tMIXED\twants {targets[n]} (-o auto)".encode() for n in mixed])
        self.assertEqual({n: self.read(n) for n in cases}, {n: d for n, (d, _) in cases.items()})

        proc, got = self.records(["-o", "auto", "--"] + list(cases))
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        for name, (data, after) in cases.items():
            with self.subTest(name=name):
                self.assertEqual(self.read(name), after if after is not None else data)
                r = got[name]
                self.assertEqual(r["action"], "converted" if after is not None else "unchanged")
                if after is not None:
                    target = {b"\n": "UNIX", b"\r\n": "DOS", b"\r": "MAC"}[
                        after[1:3] if after[1:3] == b"\r\n" else after[1:2]]
                    self.assertEqual((r["target"], r["rule"]), (target, "-o auto"))
                    first = self.expected(data, target)[1]
                    self.assertEqual((r["first_line"], r["first_offset"], r["first_column"]),
                                     first)
        proc = self.run_tool(["-c", "-o", "auto", "--"] + list(cases))
        self.assertEqual((proc.returncode, proc.stdout), (0, b""))

    @unittest.skipUnless(POSIX_TOOL, "hard links are made by this POSIX host")
    def test_check_and_fix_agree_on_hard_links(self):
        self.write("dos", b"a\r\n")
        self.write("unix", b"a\n")
        for name in ("dos", "unix"):
            os.link(os.path.join(self.dir, name), os.path.join(self.dir, name + "-link"))
        check = self.run_tool(["-c", "-u", "dos", "unix"])
        self.assertEqual((check.returncode, lines_of(check.stdout)), (1, [b"dos:\tDOS"]))
        fix = self.run_tool(["-u", "dos", "unix"])
        self.assertEqual((fix.returncode, fix.stdout), (1, b""))
        self.assertEqual(lines_of(fix.stderr), [
            b"eolmorph-inplace: dos: is not in the target form, but has more than one hard "
            b"link, which a replacement would split; left as it was"])
        self.assertEqual((self.read("dos"), self.read("unix")), (b"a\r\n", b"a\n"))
        self.assertEqual(self.run_tool(["-q", "-u", "dos"]).returncode, 1)  # not a mere skip
        proc, got = self.records(["-u", "dos"])
        self.assertEqual((got["dos"]["action"], got["dos"]["reason"]), ("refused", "hard-links"))


class ExcludeTest(tool_tests.ScratchTest):
    def setUp(self):
        super().setUp()
        for name in ("a.txt", "app.min.js", "build/out.txt", "src/build", "src/gen/g.txt",
                     "src/keep.txt", "lib/src/gen/deep.txt", "a b [1].txt"):
            self.write(os.path.join(*name.split("/")), b"x\r\n")

    def listed(self, args, data=None):
        proc = subprocess.run(TOOL + args, cwd=self.dir, input=data or b"",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertIn(proc.returncode, (0, 1), proc.stderr)
        return sorted(line.split(b":\t")[0].decode().replace("\\", "/")
                      for line in lines_of(proc.stdout))

    def test_patterns_prune_the_walk(self):
        everything = self.listed(["-c", "-u", "-r", "."])
        self.assertEqual(len(everything), 8)
        cases = [
            (["--exclude", "build"], ["./build/out.txt", "./src/build"]),
            (["--exclude=*.min.js"], ["./app.min.js"]),
            (["--exclude", "src/gen"], ["./src/gen/g.txt"]),  # a path, from the top only
            (["--exclude", "./src/gen/"], ["./src/gen/g.txt"]),
            (["--exclude", "gen"], ["./lib/src/gen/deep.txt", "./src/gen/g.txt"]),
            (["--exclude", "src"], ["./lib/src/gen/deep.txt", "./src/build",
                                    "./src/gen/g.txt", "./src/keep.txt"]),
            (["--exclude", "a b \\[1].txt", "--exclude", "[ab].txt"],
             ["./a b [1].txt", "./a.txt"]),
            (["--exclude", "*"], everything),
        ]
        for args, left_out in cases:
            with self.subTest(args=args):
                self.assertEqual(self.listed(["-c", "-u", "-r"] + args + ["."]),
                                 sorted(set(everything) - set(left_out)))

    def test_named_and_listed_paths_too(self):
        self.assertEqual(self.listed(["-c", "-u", "--exclude", "*.js", "a.txt", "app.min.js"]),
                         ["a.txt"])
        self.assertEqual(self.listed(["-c", "-u", "--exclude", "*.js", "--files-from", "-"],
                                     b"app.min.js\nsrc/keep.txt\n"), ["src/keep.txt"])


class FilesFromTest(tool_tests.ScratchTest):
    def setUp(self):
        super().setUp()
        for name in ("a.txt", "b c.txt", os.path.join("sub", "d.txt")):
            self.write(name, b"x\r\n")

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
