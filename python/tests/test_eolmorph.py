#!/usr/bin/env python3
"""The Python module against one pass of the built eolmorph.

    test_eolmorph.py --tool build/test/eolmorph [unittest arguments]

eolmorph (the package, with its native part) must be importable: CTest puts the build
tree's python/ on PYTHONPATH.
"""

import argparse
import ast
import mmap
import os
import pickle
import random
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

import eolmorph

TOOL = None
OPTION = {"mac": "-m", "unix": "-u", "dos": "-d"}


def one_pass(data, target):
    """(converted bytes, kind word) from the eolmorph program."""
    args = [TOOL] + ([OPTION[target]] if target in OPTION else [])
    r = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       check=True)
    return r.stdout, r.stderr.decode().rsplit("\t", 1)[-1].split()[0]


def random_input(rng, pieces):
    return b"".join(rng.choice([b"\r\n", b"\r", b"\n", b"ab", b"\r\r", b"\n\r", b"xyz "])
                    for _ in range(pieces))


class Module(unittest.TestCase):
    def test_whole_inputs_as_the_program_converts_them(self):
        rng = random.Random(1)
        inputs = [b"", b"abc", b"a\r\nb\r\n", b"\r", b"a\nb\rc\r\n", random_input(rng, 5000),
                  b"\n" + random_input(rng, 5000) * 900]  # on several threads
        for data in inputs:
            for target in ("mac", "unix", "dos", "keep"):
                with self.subTest(data=data[:20], size=len(data), target=target):
                    expected, kind = one_pass(data, target)
                    self.assertEqual(eolmorph.convert(data, target), expected)
                    self.assertEqual(eolmorph.convert(data, target, threads=3), expected)
                    s = eolmorph.scan(data, target)
                    self.assertEqual(s.kind, kind)
                    self.assertEqual(s.output_bytes, len(expected))
                    self.assertEqual(s.lines, data.count(b"\r") + data.count(b"\n")
                                     - data.count(b"\r\n"))

    def test_first_line_ending_out_of_place(self):
        # (input, target, line, offset, column)
        cases = [
            (b"ab\ncd\r\nef", "unix", 2, 5, 3),
            (b"\r\n", "mac", 1, 0, 1),
            (b"a\r\nb\nc", "dos", 2, 4, 2),
            (b"x\ry", "dos", 1, 1, 2),
            (b"a\nb\n", "unix", None, None, None),
            (b"a\nb\r", None, None, None, None),
        ]
        for data, target, line, offset, column in cases:
            with self.subTest(data=data, target=target):
                s = eolmorph.scan(data, target)
                self.assertEqual((s.first_line, s.first_offset, s.first_column),
                                 (line, offset, column))

    def test_every_buffer_type_read_where_it_lies(self):
        data = b"one\r\ntwo\rthree\n" * 100
        expected = eolmorph.convert(data, "unix")
        with tempfile.TemporaryFile() as f:
            f.write(data)
            f.flush()
            with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                for buffer in (data, bytearray(data), memoryview(data), mapped,
                               memoryview(bytearray(b"??" + data))[2:]):
                    with self.subTest(kind=type(buffer).__name__):
                        self.assertEqual(eolmorph.convert(buffer, "unix"), expected)
                        self.assertEqual(eolmorph.scan(buffer), eolmorph.scan(data))

    def test_ranges_add_up_to_one_pass(self):
        rng = random.Random(2)
        for _ in range(200):
            data = random_input(rng, rng.randrange(1, 40))
            cuts = sorted({0, len(data)} | {i for i in range(1, len(data))
                                            if data[i - 1:i + 1] == b"\r\n" or rng.random() < .2})
            for target in ("mac", "unix", "dos", "keep"):
                parts, summaries = [], []
                for start, end in zip(cuts, cuts[1:]):
                    before = data[start - 1] if start else None
                    after = data[end:end + 1] or None  # a bytes of length 1, or None
                    out, s = eolmorph.convert_range(memoryview(data)[start:end], target,
                                                    before, after)
                    parts.append(out)
                    # A summary travels to wherever the merge is made.
                    summaries.append(pickle.loads(pickle.dumps(s)))
                self.assertEqual(b"".join(parts), eolmorph.convert(data, target), data)
                self.assertEqual(eolmorph.merge(summaries), eolmorph.scan(data, target), data)

    def test_streams_fed_in_pieces(self):
        rng = random.Random(3)
        data = random_input(rng, 3000)
        for target in ("mac", "unix", "dos", "keep"):
            converter, scanner = eolmorph.Converter(target), eolmorph.Scanner(target)
            out, at = [], 0
            while at < len(data):
                n = rng.randrange(0, 7)
                out.append(converter.feed(data[at:at + n]))
                self.assertIsNone(scanner.feed(data[at:at + n]))
                at += n
            whole = eolmorph.scan(data, target)
            self.assertEqual(converter.finish(), whole)
            self.assertEqual(scanner.finish(), whole)
            self.assertEqual(b"".join(out), eolmorph.convert(data, target))
            with self.assertRaisesRegex(ValueError, "finished"):
                converter.feed(b"more")

    def test_large_conversions_release_the_interpreter(self):
        # While one thread converts, another runs Python: the lock is not held throughout.
        # (Were it held, the other thread could run only just after the call starts or
        # once it has returned, never in the middle half of it.)
        data = b"line\r\n" * ((128 << 20) // 6)
        stamps, done = [], threading.Event()

        def stamp():
            while not done.is_set():
                stamps.append(time.monotonic())
                time.sleep(0.001)

        t = threading.Thread(target=stamp)
        t.start()
        start = time.monotonic()
        eolmorph.convert(data, "unix")
        end = time.monotonic()
        done.set()
        t.join()
        quarter = (end - start) / 4
        self.assertGreater(quarter, 0.008, "too fast to tell")
        self.assertTrue(any(start + quarter < s < end - quarter for s in stamps))

    def test_bad_arguments(self):
        summary_dos = eolmorph.Summary("dos")
        cases = [
            (TypeError, "bytes-like", lambda: eolmorph.scan("text")),
            (TypeError, "bytes-like", lambda: eolmorph.convert(memoryview(b"abcd")[::2], "unix")),
            (ValueError, "unknown target 'cr'", lambda: eolmorph.convert(b"", "cr")),
            (ValueError, "needs a target", lambda: eolmorph.convert(b"", None)),
            (ValueError, "not 256", lambda: eolmorph.convert_range(b"", "unix", 256)),
            (ValueError, "one byte, not 2", lambda: eolmorph.convert_range(b"", "unix", None, b"ab")),
            (ValueError, "different targets",
             lambda: eolmorph.Summary("unix").merge(summary_dos)),
            (ValueError, "13 values", lambda: eolmorph.Summary.__new__(eolmorph.Summary).__setstate__(())),
        ]
        for error, message, call in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(error, message):
                    call()

    def test_stubs_name_what_the_module_holds(self):
        here = os.path.dirname(eolmorph.__file__)
        for stub, module in (("_eolmorph.pyi", eolmorph._eolmorph), ("__init__.pyi", eolmorph)):
            with open(os.path.join(here, stub), encoding="utf-8") as f:
                body = ast.parse(f.read()).body
            named = {n.name for n in body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
            named |= {n.target.id for n in body if isinstance(n, ast.AnnAssign)}
            named |= {a.asname for n in body if isinstance(n, ast.ImportFrom)
                      and n.module.startswith("eolmorph") for a in n.names}
            public = {name for name in dir(module) if not name.startswith("_")
                      and not isinstance(getattr(module, name), types.ModuleType)}
            with self.subTest(stub=stub):
                self.assertEqual(named - {"__version__"}, public)
            for cls in (n for n in body if isinstance(n, ast.ClassDef)):
                members = {n.name for n in cls.body if isinstance(n, ast.FunctionDef)}
                present = {m for m in dir(getattr(module, cls.name)) if not m.startswith("_")}
                self.assertEqual(members - {"__init__"}, present, cls.name)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
