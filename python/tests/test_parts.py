#!/usr/bin/env python3
"""eolmorph.parts on a Dask LocalCluster of worker processes, against one pass of the
built eolmorph (the bytes and the check-result word) and of eolmorph.scan (the summary).

    test_parts.py --tool build/test/eolmorph [unittest arguments]

The input has a CR LF split across every range boundary, lone CRs, and stretches of one
kind of line ending and of several; the first line ending out of place for DOS is far into
it. By default it is 8 MiB in ranges of 256 KiB; EOLMORPH_BIG_TESTS=1 makes it 1 GiB in
ranges of 64 MiB (about a minute). Skipped, saying why, without Dask and distributed
(Debian python3-dask, python3-distributed).
"""

import argparse
import filecmp
import mmap
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import eolmorph
from eolmorph import parts

try:
    import dask  # noqa: F401
    import distributed
except ImportError:
    distributed = None

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")
TOOL = None
OPTION = {"mac": "-m", "unix": "-u", "dos": "-d"}
BIG = os.environ.get("EOLMORPH_BIG_TESTS") == "1"
SIZE, BLOCK = ((1 << 30), (64 << 20)) if BIG else ((8 << 20), (256 << 10))
CHUNK = 64 << 10  # every CHUNK bytes, a CR LF split in two


def chunk(rng, pieces):
    """CHUNK bytes of the given pieces, starting with the LF of a CR LF, ending with its CR."""
    body = bytearray(b"\n")
    while len(body) + 16 < CHUNK - 1:
        body += rng.choice(pieces)
    return bytes(body + b"p" * (CHUNK - 1 - len(body))) + b"\r"


def write_input(path):
    """The test input: DOS lines for the first quarter, then chunks of every mixture."""
    rng = random.Random(25)
    dos = [chunk(rng, [b"some text\r\n", b"\r\n", b"x,y,z\r\n"]) for _ in range(4)]
    mixed = [chunk(rng, [b"ab\r\n", b"\r", b"\n", b"cd", b"\r\r\n", b"\n\r"]) for _ in range(4)]
    mixed += [chunk(rng, [b"lone\r", b"\r"]), chunk(rng, [b"unix\n"])]
    count = SIZE // CHUNK
    with open(path, "wb") as f:
        f.write(b"x" + dos[0][1:])  # (no lone LF at the very start)
        for i in range(1, count):
            f.write(rng.choice(dos) if i < count // 4 else rng.choice(mixed))


@unittest.skipIf(distributed is None, "needs Dask and distributed (python3-dask, python3-distributed)")
class Parts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.input = os.path.join(cls.tmp, "big.log")
        write_input(cls.input)
        cls.cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
        cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        shutil.rmtree(cls.tmp)

    def one_pass(self, target):
        """(file of eolmorph's output, its check-result word, eolmorph.scan's Summary)."""
        out = os.path.join(self.tmp, f"expected.{target}")
        with open(out, "wb") as f:
            r = subprocess.run([TOOL, OPTION[target], self.input], stdout=f,
                               stderr=subprocess.PIPE, check=True)
        with open(self.input, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            summary = eolmorph.scan(m, target)
        return out, r.stderr.decode().split("\t")[-1].strip(), summary

    def test_conversions_are_one_pass(self):
        for target in ("unix", "dos", "mac"):
            with self.subTest(target=target):
                expected, word, one = self.one_pass(target)
                folder = os.path.join(self.tmp, f"parts.{target}")
                out = os.path.join(self.tmp, f"out.{target}")
                summary = parts.convert_file(self.input, folder, target, blocksize=BLOCK)
                self.assertEqual(len(os.listdir(folder)), SIZE // BLOCK)
                parts.join_parts(folder, out)
                shutil.rmtree(folder)
                self.assertTrue(filecmp.cmp(out, expected, shallow=False))
                self.assertEqual(summary, one)
                self.assertEqual(summary.kind, word)
                self.assertGreater(summary.crlf, SIZE // CHUNK)
                os.remove(out)
                os.remove(expected)
        # The first line ending that is not CR LF lies past the first quarter's lines.
        self.assertGreater(parts.check_file(self.input, "dos", BLOCK).first_line, SIZE // 64)

    def test_checks_of_several_files(self):
        small = os.path.join(self.tmp, "small.txt")
        with open(small, "wb") as f:
            f.write(b"one\r\ntwo\n")
        empty = os.path.join(self.tmp, "empty.txt")
        open(empty, "wb").close()
        found = parts.check_files([self.input, small, empty], "unix", blocksize=BLOCK)
        for path in (self.input, small, empty):
            with open(path, "rb") as f:
                self.assertEqual(found[path], eolmorph.scan(f.read(), "unix"), path)

    def test_ranges_read_where_they_lie(self):
        # Through a mapping from the page boundary before the range, in the middle of the
        # file and at its ends, and from a file shorter than the range says.
        with open(self.input, "rb") as f:
            data = f.read()
        for start, end in ((0, 0), (0, 5), (1, 70000), (65535, 65537), (SIZE - 3, SIZE)):
            with self.subTest(start=start, end=end):
                self.assertEqual(parts.read_range(self.input, start, end),
                                 (data[start:end], data[start - 1] if start else None,
                                  data[end] if end < SIZE else None))
        with self.assertRaisesRegex(OSError, "shorter than"):
            parts.read_range(self.input, SIZE - 2, SIZE + 10)

    def test_readme_recipe(self):
        with open(README, encoding="utf-8") as f:
            (recipe,) = re.findall(r"<!-- recipe: dask -->\n```python\n(.*?)```", f.read(), re.S)
        recipe = recipe.replace("LocalCluster(n_workers=4", "LocalCluster(n_workers=2")
        work = tempfile.mkdtemp(dir=self.tmp)
        with open(os.path.join(work, "big.log"), "wb") as f:
            f.write(b"a\r\nb\rc\n" * 100000)
        r = subprocess.run([sys.executable, "-c", recipe], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(r.stdout, b"MIXED 100000 100000 100000 1\n")
        parts.join_parts(os.path.join(work, "big.unix"), os.path.join(work, "big.unix.log"))
        with open(os.path.join(work, "big.unix.log"), "rb") as f:
            self.assertEqual(f.read(), b"a\nb\nc\n" * 100000)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    for test, reason in result.skipped:
        print(f"skipped: {test.id()}: {reason}")
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and len(result.skipped) == result.testsRun else 0)
