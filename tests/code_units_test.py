#!/usr/bin/env python3
"""eolmorph-inplace on UTF-16 and UTF-32 files, run as a user would, against an oracle that
decodes each file with Python's codecs, finds and rewrites its line endings in the decoded
text and encodes it again.

    code_units_test.py --tool "[EMULATOR] build/test/eolmorph-inplace" [--eol lf|crlf]
                       [unittest arguments]
"""

import json
import os
import random
import re
import subprocess
import unittest

import tool_tests

TOOL = []

# Each encoding: the codec without a mark, the mark, the name the program prints and the
# --encoding value that names it.
ENCODINGS = [
    ("utf-16-le", b"\xff\xfe", "UTF-16LE", "utf-16le"),
    ("utf-16-be", b"\xfe\xff", "UTF-16BE", "utf-16be"),
    ("utf-32-le", b"\xff\xfe\x00\x00", "UTF-32LE", "utf-32le"),
    ("utf-32-be", b"\x00\x00\xfe\xff", "UTF-32BE", "utf-32be"),
]

TARGETS = {"-u": "\n", "-d": "\r\n", "-m": "\r"}
ENDING = re.compile("\r\n|\r|\n")

# Characters whose units hold the bytes 0D and 0A without being line endings (U+0D0A and
# U+0A0D look like CR LF and LF CR byte by byte), outside the BMP (surrogate pairs), and
# plain ones.
PIECES = ["\r\n", "\r", "\n", "\u0d0a", "\u0a0d", "\u0d00", "\U0001f600", "\U00010d0a",
          "é", "line", " ", "x" * 70]


def oracle(data, codec):
    """What the file holds, as the codec reads it: (kind, lone CRs, lone LFs, pairs, text)."""
    text = data.decode(codec)
    endings = ENDING.findall(text)
    counts = (endings.count("\r"), endings.count("\n"), endings.count("\r\n"))
    kinds = [k for k, n in zip(("MAC", "UNIX", "DOS"), counts) if n]
    kind = "NORC" if not kinds else kinds[0] if len(kinds) == 1 else "MIXED"
    return kind, counts, text


def converted(data, codec, ending):
    return ENDING.sub(ending, data.decode(codec)).encode(codec)


def random_text(rng, n):
    return "".join(rng.choice(PIECES) for _ in range(n))


def cr_before_each_lf(data):
    """What a conversion of bytes to CR LF (git's checkout under text eol=crlf without
    working-tree-encoding) makes of data: a CR byte before each LF byte that has none."""
    return re.sub(b"(?<!\r)\n", b"\r\n", data)


# Pieces that put U+0A0D, U+0D0A and U+0D00 next to CR and LF units, often and in the
# orders a conversion of bytes leaves them in: sound text that looks most like it.
LOOKALIKES = ["\r", "\n", "\r\n", "\u0a0d", "\u0d0a", "\u0d00", "\r\u0a0d", "\u0a0d\n",
              "\u0d0a\r", "\n\u0d0a", "\u0d00\n", "\u0d00\u0d00\n", "\r\u0a0d\u0d00",
              "\U0001f600", "\U00010d0a", "é", "x", " ", "line"]


class CodeUnitsTest(tool_tests.ScratchTest):
    def inplace(self, args):
        return subprocess.run(TOOL + list(args), cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)

    def records(self, args):
        proc = self.inplace(["--format", "json"] + args)
        lines = [json.loads(line) for line in proc.stdout.splitlines()]
        return proc.returncode, {r["path"]: r for r in lines if r["type"] == "file"}

    def test_checks_and_conversions_agree_with_the_codecs(self):
        # Every encoding with and without its mark (then named by --encoding), random text,
        # one file ending in a CR; each checked, then converted to each target.
        rng = random.Random(23)
        for codec, mark, name, option in ENCODINGS:
            for marked in (1, 0):
                for i, text in enumerate([random_text(rng, 300), random_text(rng, 40) + "\r",
                                          "one line, no ending \U0001f600", "a\r\nb\r\n"]):
                    data = (mark if marked else b"") + text.encode(codec)
                    encoding = [] if marked else ["--encoding", option]
                    for target, ending in TARGETS.items():
                        where = f"{name} marked {marked}, text {i}, {target}"
                        self.write("f", data)
                        kind, counts, _ = oracle(data, codec)
                        status, records = self.records(encoding + ["-c", target, "f"])
                        r = records["f"]
                        self.assertEqual((r["kind"], r["encoding"]), (kind, name), where)
                        self.assertEqual((r["lone_cr"], r["lone_lf"], r["crlf"]), counts, where)
                        want = converted(data, codec, ending)
                        self.assertEqual(status, int(want != data), where)
                        proc = self.inplace(encoding + [target, "f"])
                        self.assertEqual(proc.returncode, 0, where)
                        self.assertEqual(self.read("f"), want, where)

    def test_the_first_offending_ending_in_bytes_and_units(self):
        # Line and byte offset as for bytes; the column in code units, the mark one of them.
        for codec, mark, name, option in ENCODINGS:
            data = mark + "a\U0001f600b\nc\u0d0ad\r\n".encode(codec)
            width = len("a".encode(codec))
            self.write("f", data)
            status, records = self.records(["-c", "-u", "f"])
            r = records["f"]
            self.assertEqual(status, 1, name)
            offset = len(mark + "a\U0001f600b\nc\u0d0ad".encode(codec))
            self.assertEqual((r["first_line"], r["first_offset"], r["first_column"]),
                             (2, offset, 4), name)
            self.assertEqual(r["first_offset"] % width, 0, name)

    def test_damaged_and_binary_files_are_left_alone(self):
        # A byte-level tool's CR before each 0a byte (three of them: an odd length), a
        # cut-off unit, lone surrogates, a U+0000 unit: never converted, each with its reason.
        crlf = "a\r\nb\r\nc\r\n".encode("utf-16-le")
        cases = [
            ("crlf-by-bytes.rc", b"\xff\xfe" + crlf.replace(b"\n", b"\r\n"), "damaged", 2),
            ("cut.reg", b"\xff\xfe" + "a\r\n".encode("utf-16-le") + b"b", "damaged", 2),
            ("lone-high.sql", b"\xfe\xff" + "a\r\n".encode("utf-16-be") + b"\xd8\x3d\x00a",
             "damaged", 2),
            ("lone-low.ps1", b"\xff\xfe" + b"\x00\xde" + "\r\n".encode("utf-16-le"),
             "damaged", 2),
            ("high-at-end.txt", b"\xff\xfe" + "a\r\n".encode("utf-16-le") + b"\x3d\xd8",
             "damaged", 2),
            ("past-unicode.txt", b"\xff\xfe\x00\x00" + "a\r\n".encode("utf-32-le")
             + b"\x00\x00\x11\x00", "damaged", 2),
            ("nul-unit.txt", b"\xff\xfe" + "a\r\n\x00b\r\n".encode("utf-16-le"), "binary", 0),
            # Four lines: an even length, whole units, and the same damage.
            ("even-crlf.rc", cr_before_each_lf(b"\xff\xfe" + "// a\r\n\r\n// b\r\n#x\r\n"
                                                .encode("utf-16-le")), "damaged", 2),
            ("even-lf.sql", cr_before_each_lf(b"\xfe\xff" + "select 1\ngo\nselect 2\ngo\n"
                                              .encode("utf-16-be")), "damaged", 2),
        ]
        for name, data, reason, status in cases:
            with self.subTest(name=name):
                self.write(name, data)
                for args in (["-u", name], ["-c", "-u", name]):
                    got, records = self.records(args)
                    self.assertEqual((got, records[name]["reason"]), (status, reason), args)
                    self.assertEqual(self.read(name), data)
                if reason == "damaged":
                    self.assertIn("a byte-level tool may have broken it",
                                  records[name]["message"])
        self.assertIn("a CR byte before each of its 4 LF bytes from byte ",
                      records["even-lf.sql"]["message"])

    def test_sound_text_that_looks_like_crlf_by_bytes_is_never_damaged(self):
        # Thousands of sound texts, short and long, of the pieces most like what a conversion
        # of bytes leaves (the image of a blank CR LF line is U+000D U+0A0D U+0D00 U+0D00
        # U+000A), each encoding with and without its mark, a final CR or not: none is
        # damaged, and each is counted as the codecs count it.
        rng = random.Random(1009)
        files = {}
        for i in range(6000):
            codec, mark, name, option = ENCODINGS[i % 2]
            n = rng.choice([rng.randint(1, 6), rng.randint(1, 12), rng.randint(1, 40)])
            text = "".join(rng.choice(LOOKALIKES) for _ in range(n)) + rng.choice(["", "\r"])
            files[f"{i}.{option}"] = (b"" if i % 4 < 2 else mark) + text.encode(codec)
        os.mkdir(self.path("lookalikes"))
        for name, data in files.items():
            self.write(os.path.join("lookalikes", name), data)
        for option in ("utf-16le", "utf-16be"):
            status, records = self.records(["-c", "-r", "--encoding", option, "lookalikes"])
            for path, r in records.items():
                name = re.split(r"[\\/]", path)[-1]  # (a Windows build joins names with a backslash)
                if not name.endswith(option):
                    continue
                codec = ENCODINGS[0 if option == "utf-16le" else 1][0]
                self.assertIsNone(r["reason"], (name, r["message"]))
                data = files[name]
                data = data[2:] if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data
                kind, counts, _ = oracle(data, codec)
                self.assertEqual((r["kind"], (r["lone_cr"], r["lone_lf"], r["crlf"])),
                                 (kind, counts), name)

    def test_a_mark_outranks_the_default_and_utf8_stays_bytes(self):
        # --encoding is for files without a mark; UTF-8's mark leaves a file bytes.
        be = b"\xfe\xff" + "a\r\nb\r\n".encode("utf-16-be")
        utf8 = b"\xef\xbb\xbfa\r\nb\r\n"
        self.write("be", be)
        self.write("utf8", utf8)
        status, records = self.records(["--encoding", "utf-16le", "-u", "be"])
        self.assertEqual((status, records["be"]["encoding"]), (0, "UTF-16BE"))
        self.assertEqual(self.read("be"), b"\xfe\xff" + "a\nb\n".encode("utf-16-be"))
        status, records = self.records(["-u", "utf8"])
        self.assertEqual((status, records["utf8"]["encoding"]), (0, None))
        self.assertEqual(self.read("utf8"), b"\xef\xbb\xbfa\nb\n")
        proc = self.inplace(["--encoding", "utf-8", "-u", "utf8"])
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"unknown encoding 'utf-8'", proc.stderr)

    def test_a_large_file_on_several_threads(self):
        # Past the size the conversion takes on several threads: chunks cut at whole units.
        rng = random.Random(5)
        line = "".join(rng.choice(PIECES[3:]) for _ in range(30))
        text = "".join(line + rng.choice(["\r\n", "\r\n", "\n", "\r"]) for _ in range(150_000))
        data = b"\xff\xfe" + text.encode("utf-16-le")
        self.assertGreater(len(data), 9 << 20)
        self.write("big.txt", data)
        kind, counts, _ = oracle(data, "utf-16-le")
        status, records = self.records(["-c", "-u", "big.txt"])
        self.assertEqual((records["big.txt"]["lone_cr"], records["big.txt"]["lone_lf"],
                          records["big.txt"]["crlf"]), counts)
        proc = self.inplace(["-u", "big.txt"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(self.read("big.txt"), converted(data, "utf-16-le", "\n"))

    def test_the_summary_counts_files_by_encoding(self):
        self.write("a", b"\xff\xfe" + "x\r\n".encode("utf-16-le"))
        self.write("b", b"\x00\x00\xfe\xff" + "x\n".encode("utf-32-be"))
        self.write("c", b"x\n")
        proc = self.inplace(["-c", "--summary", "a", "b", "c"])
        self.assertIn(tool_tests.text("encodings: bytes 1, UTF-16LE 1, UTF-16BE 0, UTF-32LE 0, "
                                      "UTF-32BE 1\n"), proc.stdout)


def main():
    global TOOL
    TOOL, _, rest = tool_tests.parse_arguments()
    tool_tests.run_tests(TOOL, ["--version"], rest)


if __name__ == "__main__":
    main()
