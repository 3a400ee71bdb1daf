#!/usr/bin/env python3
"""One input, one pass's bytes and summary from every caller of the library: eolmorph.parts
on a Dask LocalCluster of worker processes, a Python session (eolmorph.convert, scan and a
Converter), the README's GNU parallel recipe, and the README's C example built against the
library; each against one pass of the programs: eolmorph's bytes and check-result word,
and eolmorph-inplace's counts and first line ending out of place (its JSON report).

    test_parts.py --tool build/test/eolmorph --inplace build/test/eolmorph-inplace
        [--lib-dir build/test/lib --include lib] [unittest arguments]

(Without --lib-dir the C example is built against the installed libeolmorph-dev.)

The input has a CR LF split across every range boundary, lone CRs, and stretches of one
kind of line ending and of several; the first line ending out of place for DOS is far into
it. By default it is 8 MiB in ranges (and parallel blocks) of 256 KiB;
EOLMORPH_BIG_TESTS=1 makes it 1 GiB in ranges of 64 MiB (a few minutes). The Dask tests
are skipped, saying why, without Dask and distributed (Debian python3-dask,
python3-distributed), the recipe without GNU parallel, the C example without a C compiler.
"""

import argparse
import filecmp
import json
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
TOOL = INPLACE = LIB_DIR = INCLUDE = None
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


def readme(name, language):
    with open(README, encoding="utf-8") as f:
        (text,) = re.findall(rf"<!-- (?:recipe|example): {name} -->\n```{language}\n(.*?)```",
                             f.read(), re.S)
    return text


class OnePass(unittest.TestCase):
    """What every caller is checked against, made once per target."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.input = os.path.join(cls.tmp, "big.log")
        write_input(cls.input)
        cls.made = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def one_pass(self, target):
        """(file of eolmorph's output, its check-result word, eolmorph-inplace's report)."""
        if target not in self.made:
            out = os.path.join(self.tmp, f"expected.{target}")
            with open(out, "wb") as f:
                r = subprocess.run([TOOL, OPTION[target], self.input], stdout=f,
                                   stderr=subprocess.PIPE, check=True)
            report = subprocess.run([INPLACE, "-c", OPTION[target], "--format", "json",
                                     self.input], stdout=subprocess.PIPE)
            (record,) = [json.loads(line) for line in report.stdout.splitlines()
                         if json.loads(line)["type"] == "file"]
            self.made[target] = (out, r.stderr.decode().split("\t")[-1].strip(), record)
        return self.made[target]

    def assertOnePass(self, summary, target):
        _, word, record = self.one_pass(target)
        self.assertEqual(summary.kind, word)
        got = {k: getattr(summary, k) for k in ("kind", "lone_cr", "lone_lf", "crlf",
                                                 "first_line", "first_offset", "first_column")}
        self.assertEqual(got, {k: record[k] for k in got})
        self.assertEqual(summary.input_bytes, SIZE)

    def assertSameFile(self, path, target):
        expected, _, _ = self.one_pass(target)
        self.assertTrue(filecmp.cmp(path, expected, shallow=False), f"{path} differs")


class Session(OnePass):
    def test_python_session(self):
        with open(self.input, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            for target in ("unix", "dos"):
                with self.subTest(target=target):
                    out = os.path.join(self.tmp, "session")
                    with open(out, "wb") as o:
                        o.write(eolmorph.convert(m, target))
                    self.assertSameFile(out, target)
                    self.assertOnePass(eolmorph.scan(m, target), target)
                    converter = eolmorph.Converter(target)
                    with open(out, "wb") as o:
                        for at in range(0, SIZE, BLOCK + 1):
                            o.write(converter.feed(memoryview(m)[at:at + BLOCK + 1]))
                    self.assertSameFile(out, target)
                    self.assertOnePass(converter.finish(), target)

    def test_gnu_parallel_recipe(self):
        if not shutil.which("parallel"):
            self.skipTest("needs GNU parallel")
        recipe = readme("parts", "sh").replace("--block 64M", f"--block {BLOCK >> 10}k")
        r = subprocess.run(["sh", "-c", recipe], cwd=self.tmp, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=dict(os.environ, PATH=os.path.dirname(TOOL)
                                                           + os.pathsep + os.environ["PATH"]))
        self.assertEqual(r.returncode, 0, r.stderr)
        _, word, _ = self.one_pass("unix")
        self.assertEqual(r.stdout.decode(), f"big.log:\t{word}\n")
        self.assertSameFile(os.path.join(self.tmp, "big.unix.log"), "unix")

    def test_c_example(self):
        # Against the build's library, or without --lib-dir the installed one (pkg-config).
        cc = shutil.which("cc")
        if LIB_DIR:
            flags = ["-I" + INCLUDE, "-L" + LIB_DIR, "-leolmorph", "-Wl,-rpath," + LIB_DIR]
        elif shutil.which("pkg-config") and subprocess.run(["pkg-config", "--exists",
                                                            "eolmorph"]).returncode == 0:
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "eolmorph"], check=True,
                                   stdout=subprocess.PIPE).stdout.decode().split()
        else:
            flags = None
        if not cc or not flags:
            self.skipTest("needs a C compiler and the library")
        source, program = os.path.join(self.tmp, "to-unix.c"), os.path.join(self.tmp, "to-unix")
        with open(source, "w", encoding="utf-8") as f:
            f.write(readme("c", "c"))
        subprocess.run([cc, "-Wall", "-Wextra", "-Werror", "-o", program, source] + flags,
                       check=True)
        out = os.path.join(self.tmp, "from-c")
        with open(self.input, "rb") as i, open(out, "wb") as o:
            r = subprocess.run([program], stdin=i, stdout=o, stderr=subprocess.PIPE, check=True)
        self.assertSameFile(out, "unix")
        _, word, record = self.one_pass("unix")
        self.assertEqual(r.stderr.decode(),
                         f"{word}: {record['lone_cr']} lone CR, {record['lone_lf']} lone LF, "
                         f"{record['crlf']} CR LF; first not UNIX: line {record['first_line']}, "
                         f"column {record['first_column']}\n")


@unittest.skipIf(distributed is None, "needs Dask and distributed (python3-dask, python3-distributed)")
class Parts(OnePass):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
        cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        super().tearDownClass()

    def test_conversions_are_one_pass(self):
        for target in ("unix", "dos", "mac"):
            with self.subTest(target=target):
                folder = os.path.join(self.tmp, f"parts.{target}")
                out = os.path.join(self.tmp, f"out.{target}")
                summary = parts.convert_file(self.input, folder, target, blocksize=BLOCK)
                self.assertEqual(len(os.listdir(folder)), SIZE // BLOCK)
                parts.join_parts(folder, out)
                shutil.rmtree(folder)
                self.assertSameFile(out, target)
                os.remove(out)
                self.assertOnePass(summary, target)
                self.assertGreater(summary.crlf, SIZE // CHUNK)
        # The first line ending that is not CR LF lies past the first quarter's lines.
        summary = parts.check_file(self.input, "dos", BLOCK)
        self.assertOnePass(summary, "dos")
        self.assertGreater(summary.first_line, SIZE // 64)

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

    def test_urls_through_fsspec(self):
        url, folder = "file://" + self.input, os.path.join(self.tmp, "url-parts")
        summary = parts.convert_file(url, "file://" + folder, "unix", blocksize=BLOCK)
        self.assertOnePass(summary, "unix")
        self.assertEqual(parts.check_file(url, "unix", BLOCK), summary)
        out = os.path.join(self.tmp, "from-url")
        parts.join_parts(folder, out)
        shutil.rmtree(folder)
        self.assertSameFile(out, "unix")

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
        recipe = readme("dask", "python").replace("LocalCluster(n_workers=4", "LocalCluster(n_workers=2")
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
    parser.add_argument("--inplace", required=True)
    parser.add_argument("--lib-dir")
    parser.add_argument("--include")
    args, rest = parser.parse_known_args()
    TOOL, INPLACE = os.path.abspath(args.tool), os.path.abspath(args.inplace)
    LIB_DIR = args.lib_dir and os.path.abspath(args.lib_dir)
    INCLUDE = args.include and os.path.abspath(args.include)
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    for test, reason in result.skipped:
        print(f"skipped: {test.id()}: {reason}")
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and len(result.skipped) == result.testsRun else 0)
