#!/usr/bin/env python3
"""End-to-end tests of eolmorph-inplace: run the built program as a user would, on files in a
temporary directory, and check the files, the streams and the status.

    inplace_test.py --tool 'build/test/eolmorph-inplace' [--eol crlf] [unittest arguments]

--tool is the command that starts the program (split like a shell would), --eol the line
ending the platform's text streams write (crlf for a Windows build, which runs under wine).
"""

import functools
import gzip
import hashlib
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import tool_tests
from tool_tests import text

TOOL = []
EOL = b"\n"
# A program of this POSIX host, not a Windows build under wine: owners, signals, FIFOs and
# symbolic links reach it as they are.
POSIX_TOOL = os.name == "posix"
SEP = "/"
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0

USAGE_START = b"usage: eolmorph-inplace "
TEMP_PREFIX = ".eolm-"



def line(name, kind):
    """What a check lists for a file that is not in the target form."""
    return text(f"{name}:\t{kind}\n")


def converted(name, kind):
    return line(name, "converted from " + kind)


def message(name, reason):
    return text(f"eolmorph-inplace: {name}: {reason}\n")


def png():
    """A 1x1 PNG: its signature holds CR LF, LF and 0x1A, its chunks NUL bytes."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\x00")) + chunk(b"IEND", b""))


def run(args, cwd, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run(TOOL + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def needs_posix(test):
    """Skips test (a method, or every test of a class) for a tool under wine."""
    return needs(lambda: POSIX_TOOL, "under wine: no POSIX owners, modes, signals, file-size "
                 "limits, FIFOs or symbolic links to show")(test)


def needs_root(test):
    return needs(lambda: POSIX_TOOL and IS_ROOT and shutil.which("setpriv"),
                 "needs root and setpriv to set owners and switch users")(test)


def needs(condition, reason):
    """A skip decided when the test runs, after the command line was read."""
    def decorate(test):
        if isinstance(test, type):
            setup = test.setUp

            def setUp(self):
                if not condition():
                    self.skipTest(reason)
                setup(self)
            test.setUp = setUp
            return test

        @functools.wraps(test)
        def run_if(self, *args, **kw):
            if not condition():
                self.skipTest(reason)
            return test(self, *args, **kw)
        return run_if
    return decorate


class InplaceTest(tool_tests.ScratchTest):
    def age(self, name):
        """Sets the file's times a day back, so that any rewrite shows in them."""
        old = time.time() - 86400
        os.utime(self.path(name), (old, old))
        st = os.stat(self.path(name))
        return (st.st_ino, st.st_mtime_ns, st.st_size)

    def identity(self, name):
        st = os.stat(self.path(name))
        return (st.st_ino, st.st_mtime_ns, st.st_size)

    def leftovers(self):
        found = []
        for root, dirs, files in os.walk(self.dir):
            found += [n for n in files + dirs if n.startswith(TEMP_PREFIX)]
        return found

    def inplace(self, args, **kw):
        return run(args, self.dir, **kw)

    def assertRun(self, proc, stdout, stderr, status):
        self.assertEqual(proc.stderr, stderr)
        self.assertEqual(proc.stdout, stdout)
        self.assertEqual(proc.returncode, status)


class UsageTest(InplaceTest):
    def test_bad_or_missing_target_touches_nothing(self):
        self.write("f", b"a\r\n")
        before = self.age("f")
        for args in (["-o", "UNIX", "f"], ["-oUnix", "f"], ["-o", "", "f"], ["-o", "-u", "f"],
                     ["-o=mac", "f"], ["-o"], ["f"], ["-r", "f"], ["-u"], ["-u", "--"],
                     ["-u", "--cached", "f"], ["-c", "-0", "f"], ["-c", "--format", "xml", "f"],
                     ["-x", "-u", "f"], ["-ur", "f"], ["-u", "-j", "0", "f"], []):
            with self.subTest(args=args):
                proc = self.inplace(args)
                self.assertEqual((proc.returncode, proc.stdout), (2, b""))
                self.assertTrue(proc.stderr.startswith(b"eolmorph-inplace: "), proc.stderr)
                self.assertIn(USAGE_START, proc.stderr)
                self.assertEqual((self.read("f"), self.identity("f")), (b"a\r\n", before))

    def test_help_and_version(self):
        for args in (["-h"], ["--help"], ["-u", "--help", "f"]):
            with self.subTest(args=args):
                proc = self.inplace(args)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertTrue(proc.stdout.startswith(USAGE_START))
        self.assertRun(self.inplace(["--version"]), text("eolmorph-inplace 1.4.0\n"), b"", 0)


class ConvertTest(InplaceTest):
    def test_every_target_spelling(self):
        cases = [
            (["-u"], b"one\r\ntwo\r\n", b"one\ntwo\n", "DOS"),
            (["-o", "unix"], b"a\rb\r", b"a\nb\n", "MAC"),
            (["-m"], b"a\r\nb\n", b"a\rb\r", "MIXED"),
            (["-omac"], b"a\n", b"a\r", "UNIX"),
            (["-d"], b"a\nb\rc\r\n", b"a\r\nb\r\nc\r\n", "MIXED"),
            (["-o", "dos"], b"x\r", b"x\r\n", "MAC"),
            (["-u", "-d"], b"\n\r", b"\r\n\r\n", "MIXED"),
        ]
        for args, data, after, kind in cases:
            with self.subTest(args=args, data=data):
                self.write("f", data)
                self.assertRun(self.inplace(args + ["f"]), converted("f", kind), b"", 0)
                self.assertEqual(self.read("f"), after)
        self.assertEqual(self.leftovers(), [])

    def test_files_in_the_target_form_or_without_line_endings_are_not_rewritten(self):
        cases = [("-u", b"a\nb\n"), ("-d", b"a\r\n"), ("-m", b"a\r"), ("-u", b""),
                 ("-d", b"no line ending"), ("-m", b"\x1a\x7f\xff")]
        for target, data in cases:
            with self.subTest(target=target, data=data):
                self.write("f", data)
                before = self.age("f")
                self.assertRun(self.inplace([target, "f"]), b"", b"", 0)
                self.assertRun(self.inplace([target, "-c", "f"]), b"", b"", 0)
                self.assertEqual((self.read("f"), self.identity("f")), (data, before))

    def test_binary_files_are_skipped_unless_forced(self):
        # A self-extracting installer: shell text, then the archive it unpacks.
        installer = (b"#!/bin/sh\r\n" + b"# installer text\r\n" * 450 + b"exit 0\r\n"
                     + gzip.compress(b"payload\n" * 1000, mtime=0))
        cases = [("picture.png", png()),
                 ("has-nul", b"text\r\nwith a \x00 in it\r\n"),
                 ("late-nul", b"a\r\n" * 1990 + b"\x00"),
                 ("nul-at-8000", b"a\r\n" * 2666 + b"aa\x00\r\n"),
                 ("installer.sh", installer),
                 # Past the first blocks read: found while the new file is being written.
                 ("nul-in-the-conversion", b"a\r\n" * 200_000 + b"\x00\r\n"),
                 ("nul-in-unix-text", b"a\n" * 200_000 + b"\x00\n")]
        for name, data in cases:
            with self.subTest(name=name):
                self.write(name, data)
                before = self.age(name)
                self.assertRun(self.inplace(["-u", name]), b"",
                               message(name, "looks binary; skipped (-f converts it)"), 0)
                self.assertEqual((self.read(name), self.identity(name)), (data, before))
                proc = self.inplace(["-u", "-f", name])
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertEqual(self.read(name), data.replace(b"\r\n", b"\n").replace(b"\r", b"\n"))
        self.assertEqual(self.leftovers(), [])

    def test_check_lists_what_would_change(self):
        self.write("dos", b"a\r\n")
        self.write("unix", b"a\n")
        self.write("mixed", b"a\r\nb\n")
        self.write("norc", b"a")
        before = {n: self.age(n) for n in ("dos", "unix", "mixed", "norc")}
        names = ["dos", "unix", "mixed", "norc"]
        self.assertRun(self.inplace(["-c", "-u"] + names),
                       line("dos", "DOS") + line("mixed", "MIXED"), b"", 1)
        self.assertRun(self.inplace(["--check", "-d"] + names),
                       line("unix", "UNIX") + line("mixed", "MIXED"), b"", 1)
        self.assertRun(self.inplace(["-c", "-q", "-d"] + names), b"", b"", 1)
        self.assertRun(self.inplace(["-c", "-u", "unix", "norc"]), b"", b"", 0)
        self.assertEqual({n: self.identity(n) for n in names}, before)

    def test_keep_date(self):
        self.write("kept", b"a\r\n")
        self.write("new", b"a\r\n")
        old = time.time() - 86400 * 10
        for name in ("kept", "new"):
            os.utime(self.path(name), (old, old))
        self.assertRun(self.inplace(["-u", "-k", "kept"]), converted("kept", "DOS"), b"", 0)
        self.assertRun(self.inplace(["-u", "new"]), converted("new", "DOS"), b"", 0)
        self.assertAlmostEqual(os.stat(self.path("kept")).st_mtime, old, delta=0.01)
        if POSIX_TOOL:  # wine sets the access time of the file it replaced with on its own
            self.assertAlmostEqual(os.stat(self.path("kept")).st_atime, old, delta=0.01)
        self.assertGreater(os.stat(self.path("new")).st_mtime, old + 86400)

    def test_quiet_and_errors(self):
        # Every file is tried: a missing one is an error (status 2), a skip is not. -q
        # silences the skips with the rest, errors apart; --show-skipped brings them back.
        self.write("a", b"a\r\n")
        self.write("c", b"c\r\n")
        self.write("bin", b"\x00\r\n")
        os.mkdir(self.path("dir"))
        skips = (message("bin", "looks binary; skipped (-f converts it)")
                 + message("dir", "is a directory; skipped (-r walks it)"))
        proc = self.inplace(["-q", "-u", "a", "gone", "bin", "dir", "c"])
        self.assertEqual((proc.returncode, proc.stdout), (2, b""))
        self.assertTrue(proc.stderr.startswith(text("eolmorph-inplace: gone: ")), proc.stderr)
        self.assertEqual(proc.stderr.count(b"\n"), 1, proc.stderr)
        self.assertEqual((self.read("a"), self.read("c"), self.read("bin")),
                         (b"a\n", b"c\n", b"\x00\r\n"))
        self.write("a", b"a\r\n")
        self.assertRun(self.inplace(["-q", "--show-skipped", "-u", "a", "bin", "dir"]), b"",
                       skips, 0)
        self.assertEqual(self.read("a"), b"a\n")
        self.assertRun(self.inplace(["-u", "bin", "dir"]), b"",
                       message("bin", "looks binary; skipped (-f converts it)")
                       + message("dir", "is a directory; skipped (-r walks it)"), 0)

    def test_both_streams_to_one_place_keep_the_order(self):
        self.write("a", b"a\r\n")
        self.write("bin", b"\x00\r\n")
        self.write("c", b"c\r\n")
        proc = subprocess.run(TOOL + ["-u", "a", "bin", "c"], cwd=self.dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(proc.stdout, converted("a", "DOS")
                         + message("bin", "looks binary; skipped (-f converts it)")
                         + converted("c", "DOS"))

    def test_output_follows_the_arguments_whatever_the_jobs(self):
        names = [f"f{i:03}" for i in range(300)]
        names.reverse()
        for jobs in ("1", "7", "64"):
            with self.subTest(jobs=jobs):
                for i, n in enumerate(names):
                    self.write(n, b"line\r\n" * (i % 50) + (b"\n" if i % 3 else b"\r"))
                proc = self.inplace(["-d", "-j", jobs, "--no-sync"] + names)
                expected = b"".join(converted(n, "MIXED" if i % 50 else "UNIX" if i % 3 else "MAC")
                                    for i, n in enumerate(names))
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertEqual(proc.stdout, expected)

    def test_names(self):
        names = ["-u", "--", "with space", "ünïcødé 名前", "x" * 255, "é" * 127 + "x"]
        if POSIX_TOOL:
            names.append("new\nline")
        for n in names:
            self.write(n, b"a\r\n")
        proc = self.inplace(["-u", "--"] + names)
        # A name's control bytes are escaped: it cannot forge a line of its own.
        self.assertRun(proc, b"".join(converted(n.replace("\n", "\\n"), "DOS") for n in names),
                       b"", 0)
        for n in names:
            self.assertEqual(self.read(n), b"a\n", n)
        self.assertEqual(self.leftovers(), [])
        # Given through a path, the new file is made beside the file, not in the current
        # directory.
        os.mkdir(self.path("sub"))
        self.write(os.path.join("sub", "y" * 255), b"b\r")
        proc = self.inplace(["-d", self.path(os.path.join("sub", "y" * 255))])
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(self.read(os.path.join("sub", "y" * 255)), b"b\r\n")


class WalkTest(InplaceTest):
    def test_recursive_walk_is_sorted_and_skips_stores(self):
        tree = {
            "b.txt": b"b\r\n", "A.txt": b"A\r\n", "a/z": b"z\r\n", "a/b/c": b"c\r\n",
            "a-b": b"ab\r\n", "unix": b"u\n", ".hidden": b"h\r\n",
            ".git/config": b"c\r\n", ".hg/x": b"x\r\n", "a/.svn/y": b"y\r\n", "sub/.git": b"g\r\n",
            "img.png": png(),
        }
        for name, data in tree.items():
            self.write(name, data)
        os.mkdir(self.path("empty"))
        walked = [".hidden", "A.txt", "a/b/c", "a/z", "a-b", "b.txt"]
        here = "." + SEP

        def shown(name):
            return here + name.replace("/", SEP)

        proc = self.inplace(["-r", "-u", "."])
        self.assertRun(proc, b"".join(converted(shown(n), "DOS") for n in walked),
                       message(shown("img.png"), "looks binary; skipped (-f converts it)"), 0)
        for name, data in tree.items():
            walked_into = name in walked
            self.assertEqual(self.read(name), data.replace(b"\r\n", b"\n") if walked_into else data,
                             name)
        # A file named is converted, directories named are walked, each in its turn.
        self.write("a/z", b"z\r")
        proc = self.inplace(["--recursive", "-d", "a" + SEP + "z", "a", "b.txt"])
        self.assertRun(proc, converted("a" + SEP + "z", "MAC")
                       + converted(shown("a/b/c")[2:], "UNIX") + converted("b.txt", "UNIX"),
                       b"", 0)

    def test_names_of_the_programs_new_files_are_told_of_never_passed_over(self):
        # A file of the user's, or one a killed run left: skipped, in every format.
        self.write("d/.eolm-abc123", b"u\r\n")
        self.write("d/a.txt", b"a\r\n")
        temp = "d" + SEP + ".eolm-abc123"
        told = message(temp, "is named as this program's new files are (one a killed run "
                             "left?); skipped")
        self.assertRun(self.inplace(["-r", "-u", "-q", "--show-skipped", "d"]), b"", told, 0)
        self.assertEqual(self.read("d/.eolm-abc123"), b"u\r\n")
        proc = self.inplace(["-r", "-c", "-u", "--format", "json", "d"])
        self.assertIn(b'"reason":"temp-name"', proc.stdout)
        # This run's own, of a file named before its directory, being written while the
        # directory is listed (after a walk of empty directories, while one job converts
        # the large file and the others wait for the walk): gone by its turn, never told of.
        os.remove(self.path("d/.eolm-abc123"))
        for i in range(300):
            os.makedirs(self.path(f"empty/{i}"))
        fillers = [self.write(f"f{i}", b"f\r\n") for i in range(3)]  # the rest of a job's batch
        for _ in range(3):
            self.write("d/big", b"x\r\n" * (16 << 20))
            proc = self.inplace(["-r", "-u", "-q", "--show-skipped", "-j", "3", "d/big"] + fillers
                                + ["empty", "d"])
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))

    def test_a_file_named_twice_is_converted_once(self):
        # Under any spelling: converted twice at once, one conversion would find the other's
        # result in place of its original and report a change.
        big = b"a line\r\n" * 400_000
        self.write("f", big)
        self.write("d/g", big)
        self.write("d/h", big)
        d = "d" + SEP
        cases = [(["-u", "f", "." + SEP + "f", d + ".." + SEP + "f"], ["f"]),
                 (["-u", d + "g", "." + SEP + "d" + SEP + SEP + "g", "d/./g"], [d + "g"]),
                 (["-u", "-r", "d", "." + SEP + "d" + SEP, d + "h"], [d + "g", d + "h"])]
        for args, once in cases:
            with self.subTest(args=args):
                for name in ("f", "d/g", "d/h"):
                    self.write(name, big)
                proc = self.inplace(["-j", "4", "--no-sync"] + args)
                self.assertRun(proc, b"".join(converted(n, "DOS") for n in once), b"", 0)

    @needs(lambda: POSIX_TOOL, "under wine: a standard handle redirected to a file cannot "
           "be described like the file")
    def test_the_file_output_goes_to_is_left_alone(self):
        # "eolmorph-inplace -r -d . > list" with list in the tree: replaced, it would take
        # the lines written after it with the old file.
        names = [f"f{i:03}" for i in range(500)]
        for n in names:
            self.write(n, b"a\n")
        with open(self.path("zz-list"), "wb") as out:
            proc = subprocess.run(TOOL + ["-r", "-d", "--no-sync", "."], cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.PIPE, timeout=120)
        here = "." + SEP
        self.assertEqual(proc.stderr, message(here + "zz-list", "is where this program's "
                                              "output goes; skipped"))
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(self.read("zz-list"),
                         b"".join(converted(here + n, "UNIX") for n in names))

    @needs_posix
    def test_walk_does_not_follow_symbolic_links(self):
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        with open(os.path.join(outside.name, "o"), "wb") as f:
            f.write(b"o\r\n")
        os.mkdir(self.path("t"))
        os.symlink(outside.name, self.path("t/dirlink"))
        os.symlink("f", self.path("t/filelink"))
        self.write("t/f", b"f\r\n")
        proc = self.inplace(["-r", "-u", "t"])
        self.assertRun(proc, converted("t/f", "DOS"),
                       message("t/dirlink", "is a symbolic link; skipped")
                       + message("t/filelink", "is a symbolic link; skipped"), 0)
        with open(os.path.join(outside.name, "o"), "rb") as f:
            self.assertEqual(f.read(), b"o\r\n")
        self.assertTrue(os.path.islink(self.path("t/filelink")))

    @needs_posix
    def test_unreadable_directory_is_an_error(self):
        if IS_ROOT and not shutil.which("setpriv"):
            self.skipTest("root reads every directory; setpriv is needed to be someone else")
        os.chmod(self.dir, 0o755)
        self.write("d/f", b"f\r\n")
        os.chmod(self.path("d"), 0o777)
        if IS_ROOT:
            os.chown(self.path("d/f"), 65534, 65534)
        os.mkdir(self.path("d/closed"))
        os.chmod(self.path("d/closed"), 0)
        self.addCleanup(os.chmod, self.path("d/closed"), 0o755)
        proc = subprocess.run(AS_NOBODY + TOOL + ["-r", "-u", "d"], cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertRun(proc, converted("d/f", "DOS"),
                       message("d/closed", "cannot read the directory: Permission denied"), 2)

    @needs_posix
    def test_links_on_the_way_to_a_name_given(self):
        # A linked project directory, as $PWD or a CI workspace may be: followed when it is
        # the user's own or root's; another user's is refused, and that is an error.
        self.write("real/f.txt", b"a\r\n")
        os.symlink("real", self.path("proj"))
        self.assertRun(self.inplace(["-c", "-u", "proj/f.txt"]), line("proj/f.txt", "DOS"),
                       b"", 1)
        self.assertRun(self.inplace(["-c", "-u", "-r", "proj/"]), line("proj/f.txt", "DOS"),
                       b"", 1)
        full = self.path("proj") + "/"
        self.assertRun(self.inplace(["-u", "-r", full]), converted(full + "f.txt", "DOS"), b"", 0)
        # The link itself, named, is not followed.
        self.assertRun(self.inplace(["-d", "-r", "proj"]), b"",
                       message("proj", "is a symbolic link; skipped"), 0)
        if IS_ROOT:
            os.lchown(self.path("proj"), 65534, 65534)
            self.assertRun(self.inplace(["-d", "proj/f.txt"]), b"",
                           message("proj/f.txt", "has a symbolic link on its path that is not "
                                   "followed; left as it was"), 2)
        self.assertEqual(self.read("real/f.txt"), b"a\n")

    @needs_posix
    def test_trees_deeper_than_the_longest_path(self):
        # 24 levels of 200-byte names: the file's path is longer than any the system resolves.
        top = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        fds = [top]
        os.mkdir("deep", dir_fd=top)
        fds.append(os.open("deep", os.O_RDONLY | os.O_DIRECTORY, dir_fd=top))
        names = ["deep"]
        for i in range(24):
            name = f"{i:02}" + "d" * 198
            os.mkdir(name, dir_fd=fds[-1])
            fds.append(os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fds[-1]))
            names.append(name)
        self.addCleanup(lambda: [os.close(f) for f in fds])
        f = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fds[-1])
        os.write(f, b"deep\r\n")
        os.close(f)
        path = SEP.join(names + ["f"])
        self.assertGreater(len(path), 4096)

        def content():
            g = os.open("f", os.O_RDONLY, dir_fd=fds[-1])
            try:
                return os.read(g, 100)
            finally:
                os.close(g)
        self.assertRun(self.inplace(["-r", "-u", "deep"]), converted(path, "DOS"), b"", 0)
        self.assertEqual(content(), b"deep\n")
        self.assertRun(self.inplace(["-d", path]), converted(path, "UNIX"), b"", 0)
        self.assertEqual(content(), b"deep\r\n")


# The command that runs what follows as nobody:nogroup, with no other groups, when this is root.
AS_NOBODY = (["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
             if IS_ROOT else [])


@needs(lambda: POSIX_TOOL, "under wine: its runs start too slowly to overlap as they race")
class ConcurrentRunsTest(InplaceTest):
    """Two runs at once on one tree, or a run beside a program that replaces files whole as an
    editor does, end as one run would. The race cannot be forced from outside: each round gives
    it hundreds of files to be lost on, and without a second look at a file replaced between
    the look and the open it was lost in every round; the rounds are bounded."""
    ROUNDS = 3
    DOS = b"a\r\nb\n" * 50

    def tree(self):
        shutil.rmtree(self.path("T"), ignore_errors=True)
        for i in range(300):
            self.write(f"T/f{i}.txt", self.DOS)

    def test_two_runs_at_once(self):
        unix = self.DOS.replace(b"\r\n", b"\n")
        for first, second, statuses in [
                (["-u", "-r", "T"], ["-u", "-q", "-c", "-r", "T"], (0, 1)),
                (["-u", "-r", "T"], ["-u", "-r", "T"], (0,))]:
            for _ in range(self.ROUNDS):
                with self.subTest(first=first, second=second):
                    self.tree()
                    other = subprocess.Popen(TOOL + first, cwd=self.dir, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    proc = self.inplace(second)
                    _, other_err = other.communicate(timeout=120)
                    self.assertIn(proc.returncode, statuses, proc.stderr)
                    self.assertEqual(other.returncode, 0, other_err)
                    # Whichever run took a file, it is whole: as it was or converted.
                    for i in range(300):
                        self.assertIn(self.read(f"T/f{i}.txt"), (self.DOS, unix))
                    self.assertEqual(self.leftovers(), [])

    def test_a_check_beside_a_program_replacing_a_file(self):
        # It writes a new version beside the file and renames it over the file, again and
        # again: the check reads whichever whole version it opens, and a new version's name,
        # gone by the time it is looked at, is no error.
        self.tree()
        stop = threading.Event()

        def replace():
            n = 0
            while not stop.is_set():
                n += 1
                with open(self.path("T/.new"), "wb") as f:
                    f.write(self.DOS if n % 2 else self.DOS.replace(b"\r\n", b"\n"))
                os.replace(self.path("T/.new"), self.path("T/f0.txt"))

        writer = threading.Thread(target=replace)
        writer.start()
        try:
            for _ in range(10 * self.ROUNDS):
                proc = self.inplace(["-u", "-q", "-c", "-r", "T"])
                self.assertEqual((proc.returncode, proc.stderr), (1, b""))
        finally:
            stop.set()
            writer.join()


class RefusalTest(InplaceTest):
    def test_hard_links_are_refused(self):
        self.write("f", b"a\r\n")
        os.link(self.path("f"), self.path("g"))
        before = self.identity("f")
        # Refused, and the run fails as a check would: the file is not in its target form.
        self.assertRun(self.inplace(["-u", "f"]), b"",
                       message("f", "is not in the target form, but has more than one hard "
                               "link, which a replacement would split; left as it was"), 1)
        self.assertEqual((self.read("g"), self.identity("f")), (b"a\r\n", before))
        # A check replaces nothing, so it looks at such a file too.
        self.assertRun(self.inplace(["-c", "-u", "f"]), b"f:\tDOS" + EOL, b"", 1)
        # One already in the target form needs nothing.
        self.assertRun(self.inplace(["-d", "f"]), b"", b"", 0)

    @needs(lambda: not POSIX_TOOL, "POSIX devices are among the special files below")
    def test_the_null_device_is_skipped(self):
        self.assertRun(self.inplace(["-u", "NUL"], timeout=60), b"",
                       message("NUL", "is not a regular file; skipped"), 0)

    @needs_posix
    def test_links_and_special_files_are_refused(self):
        self.write("target", b"a\r\n")
        os.symlink("target", self.path("link"))
        os.symlink("nowhere", self.path("dangling"))
        os.mkfifo(self.path("fifo"))
        cases = [("link", "is a symbolic link; skipped"),
                 ("dangling", "is a symbolic link; skipped"),
                 ("fifo", "is not a regular file; skipped"),
                 ("/dev/null", "is not a regular file; skipped")]
        for name, reason in cases:
            with self.subTest(name=name):
                self.assertRun(self.inplace(["-u", name], timeout=20), b"",
                               message(name, reason), 0)
        self.assertEqual(self.read("target"), b"a\r\n")
        self.assertTrue(os.path.islink(self.path("link")))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))


@needs_root
class OwnershipTest(InplaceTest):
    def setUp(self):
        super().setUp()
        import grp
        import pwd
        self.nobody = pwd.getpwnam("nobody").pw_uid
        self.nogroup = grp.getgrnam("nogroup").gr_gid
        os.chmod(self.dir, 0o777)

    def run_as_nobody(self, args):
        return subprocess.run(AS_NOBODY + TOOL + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def test_owner_group_and_mode_bits_are_kept(self):
        # Among them a setgid directory, whose group a new file would take.
        os.mkdir(self.path("shared"))
        os.chown(self.path("shared"), 0, self.nogroup)
        os.chmod(self.path("shared"), 0o2775)
        cases = [("plain", self.nobody, self.nogroup, 0o640),
                 ("setuid", self.nobody, self.nogroup, 0o4755),
                 ("setgid", 0, self.nogroup, 0o2755),
                 ("sticky", self.nobody, 0, 0o1644),
                 ("all", self.nobody, self.nogroup, 0o7777),
                 ("read-only", 0, 0, 0o444),
                 ("shared/root", 0, 0, 0o664),
                 ("shared/nobody", self.nobody, self.nobody, 0o600)]
        for name, uid, gid, mode in cases:
            self.write(name, b"a\r\n")
            os.chown(self.path(name), uid, gid)
            os.chmod(self.path(name), mode)
        names = [c[0] for c in cases]
        self.assertRun(self.inplace(["-u"] + names), b"".join(converted(n, "DOS") for n in names),
                       b"", 0)
        for name, uid, gid, mode in cases:
            st = os.stat(self.path(name))
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (uid, gid, mode),
                             name)
            self.assertEqual(self.read(name), b"a\n")

    def test_a_user_converts_only_what_can_keep_its_owner(self):
        os.mkdir(self.path("closed"))
        self.write("closed/f", b"c\r\n")
        os.chown(self.path("closed/f"), self.nobody, self.nogroup)
        refused = [
            # Someone else's file in a directory the user may write.
            ("root-file", 0, 0, 0o666, "cannot give the new file its owner and group: "
             "Operation not permitted; left as it was"),
            # The user's own file, of a group the user is not in.
            ("other-group", self.nobody, 0, 0o664, "cannot give the new file its owner and "
             "group: Operation not permitted; left as it was"),
            # A directory the user may not write.
            ("closed/f", self.nobody, self.nogroup, 0o644, "cannot create a new file beside "
             "it: Permission denied; left as it was"),
        ]
        for name, uid, gid, mode, reason in refused:
            if name != "closed/f":
                self.write(name, b"a\r\n")
            os.chown(self.path(name), uid, gid)
            os.chmod(self.path(name), mode)
        self.write("own-read-only", b"r\r\n")
        os.chown(self.path("own-read-only"), self.nobody, self.nogroup)
        os.chmod(self.path("own-read-only"), 0o444)
        before = {r[0]: (self.identity(r[0]), self.read(r[0])) for r in refused}
        names = [r[0] for r in refused] + ["own-read-only"]
        proc = self.run_as_nobody(["-u"] + names)
        self.assertRun(proc, converted("own-read-only", "DOS"),
                       b"".join(message(n, reason) for n, _, _, _, reason in refused), 2)
        self.assertEqual({n: (self.identity(n), self.read(n)) for n in before}, before)
        st = os.stat(self.path("own-read-only"))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (self.nobody, 0o444))
        self.assertEqual(self.read("own-read-only"), b"r\n")
        self.assertEqual(self.leftovers(), [])


@needs_posix
class FailureTest(InplaceTest):
    def test_file_size_limit(self):
        import resource
        data = b"line\n" * 200_000  # 1 MB; converted it outgrows the limit
        self.write("big", data)
        self.write("small", b"s\n")

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, 100 * 1024))
        proc = self.inplace(["-d", "big", "small"], preexec_fn=limit)
        self.assertRun(proc, converted("small", "UNIX"),
                       message("big", "write error: File too large; left as it was"), 2)
        self.assertEqual((self.read("big"), self.read("small")), (data, b"s\r\n"))
        self.assertEqual(self.leftovers(), [])

    def test_closed_standard_streams_never_reach_a_file(self):
        # With standard output and error closed, their numbers must not go to the files
        # being converted: a line written then would land in a user's file.
        names = [f"f{i:04}" for i in range(2000)]
        for i, n in enumerate(names):
            self.write(n, b"bin\x00\r\n" if i % 2 else b"text %d\r\n" % i)

        def close_streams():
            os.close(1)
            os.close(2)
        proc = subprocess.run(TOOL + ["-u", "-j", "8", "--no-sync"] + names, cwd=self.dir,
                              stdin=subprocess.DEVNULL, preexec_fn=close_streams, timeout=120)
        self.assertEqual(proc.returncode, 2)  # the lines for the converted files were lost
        for i, n in enumerate(names):
            self.assertEqual(self.read(n), b"bin\x00\r\n" if i % 2 else b"text %d\n" % i, n)

    def test_threads_the_system_refuses_are_done_without(self):
        import resource
        names = [f"f{i:03}" for i in range(300)]
        for n in names:
            self.write(n, b"a\r\n")

        def limit():
            # Room for a few threads' stacks (a thread's is as large as the stack limit), not
            # for a thousand; with one heap, what is left serves the buffers.
            resource.setrlimit(resource.RLIMIT_STACK, (64 * 2**20, 64 * 2**20))
            resource.setrlimit(resource.RLIMIT_AS, (512 * 2**20, 512 * 2**20))
        env = dict(os.environ, MALLOC_ARENA_MAX="1")
        if self.inplace(["--version"], preexec_fn=limit, env=env).returncode != 0:
            self.skipTest("this build cannot start in a limited address space (a sanitizer's)")
        proc = self.inplace(["-u", "-j", "1024", "--no-sync"] + names, preexec_fn=limit, env=env)
        self.assertRun(proc, b"".join(converted(n, "DOS") for n in names), b"", 0)
        self.assertEqual([self.read(n) for n in names], [b"a\n"] * len(names))
        self.assertEqual(self.leftovers(), [])

    def test_jobs_fit_the_open_file_limit(self):
        import resource
        names = [f"f{i:03}" for i in range(200)]
        for n in names:
            self.write(n, b"a\r\n")

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16))
        for jobs in ([], ["-j", "64"]):
            with self.subTest(jobs=jobs):
                for n in names:
                    self.write(n, b"a\r\n")
                proc = self.inplace(["-u", "--no-sync"] + jobs + names, preexec_fn=limit)
                self.assertRun(proc, b"".join(converted(n, "DOS") for n in names), b"", 0)

    @unittest.skipUnless(IS_ROOT and sys.platform.startswith("linux"), "mounts need root")
    def test_full_file_system(self):
        mount = os.path.join(self.dir, "small")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", mount])
        data = b"x\n" * 16_000  # 32 KB, 48 KB converted: both do not fit
        self.write("small/f", data)
        proc = self.inplace(["-d", "small/f"])
        self.assertRun(proc, b"", message("small/f", "write error: No space left on device; "
                                          "left as it was"), 2)
        self.assertEqual(self.read("small/f"), data)
        self.assertEqual(os.listdir(mount), ["f"])


@needs_posix
class LargeFileTest(InplaceTest):
    """A file converted as it is written, watched while it is being converted."""

    CHUNK = b"a line of ordinary length, ended the DOS way\r\n" * 20_000

    def make_big(self, name, megabytes):
        h = hashlib.sha256()
        with open(self.path(name), "wb") as f:
            for _ in range(megabytes * 2**20 // len(self.CHUNK)):
                f.write(self.CHUNK)
                h.update(self.CHUNK)
        return h.hexdigest()

    def digest(self, name):
        h = hashlib.sha256()
        with open(self.path(name), "rb") as f:
            for block in iter(lambda: f.read(2**20), b""):
                h.update(block)
        return h.hexdigest()

    def start_and_wait_for_the_new_file(self, args):
        proc = subprocess.Popen(TOOL + args, cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not self.leftovers() and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.001)
        if not self.leftovers():
            proc.kill()
            proc.communicate()
            self.fail("the conversion ended before its new file was seen")
        return proc

    def test_large_files_reported_as_on_one_thread(self):
        # Large enough for the threads, which read 128 KiB blocks: the report, the status and
        # the file are those of one thread, a write failing part-way (at the file-size limit)
        # included, whose report counts the bytes read up to the block that failed.
        import resource
        block = 128 * 1024
        size = 9 * 2**20 + 12345
        dos = (b"a line of text\r\n" * (size // 16 + 1))[:size]
        split = bytearray(b"x" * size)
        for at in range(block, size, block):
            split[at - 1:at + 1] = b"\r\n"
        nul = bytearray(dos)
        nul[5 * block + 3] = 0

        def limit(size):
            return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        cases = [("DOS to UNIX", dos, ["-u"], None),
                 ("pairs split at every block", bytes(split), ["-u"], None),
                 ("a NUL byte", bytes(nul), ["-u"], None),
                 ("a NUL byte, forced", bytes(nul), ["-f", "-d"], None)]
        cases += [(f"the file-size limit at {n} KiB", dos, ["-u"], limit(n * 1024))
                  for n in (3000, 5100, 7000)]
        # At 3000 KiB the write of block 25 fails, before one thread reads the NUL byte after it.
        for after in (1, 2):
            late_nul = bytearray(dos)
            late_nul[(25 + after) * block + 5] = 0
            cases.append((f"the file-size limit {after} block(s) before a NUL byte",
                          bytes(late_nul), ["-u"], limit(3000 * 1024)))
        for what, data, args, preexec in cases:
            with self.subTest(what):
                runs = []
                for threads in ("1", None):
                    env = dict(os.environ)
                    env.pop("EOLMORPH_THREADS", None)
                    if threads:
                        env["EOLMORPH_THREADS"] = threads
                    self.write("big", data)
                    proc = self.inplace(args + ["--no-sync", "--format", "json", "--summary",
                                                "big"], env=env, preexec_fn=preexec)
                    runs.append((proc.returncode, proc.stdout, proc.stderr,
                                 self.read("big") == data, self.leftovers()))
                self.assertEqual(runs[1], runs[0])

    def test_signal_removes_the_new_file(self):
        digest = self.make_big("big", 256)
        # Every signal that would end it and can be caught: a timer's, a job scheduler's, the
        # CPU-time limit's as well as an interrupt.
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGUSR1,
                      signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU):
            with self.subTest(signal=signo):
                proc = self.start_and_wait_for_the_new_file(["-u", "big"])
                proc.send_signal(signo)
                out, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 128 + signo, err)
                self.assertEqual(out, b"")
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(self.digest("big"), digest)

    def test_file_changed_meanwhile_is_left_to_the_newer_version(self):
        self.make_big("big", 256)
        proc = self.start_and_wait_for_the_new_file(["-u", "big"])
        with open(self.path("big"), "ab") as f:
            f.write(b"saved by an editor\r\n")
        out, err = proc.communicate(timeout=120)
        self.assertEqual((proc.returncode, out), (2, b""))
        self.assertEqual(err, message("big", "changed while it was being converted; "
                                      "left as it was"))
        with open(self.path("big"), "rb") as f:
            f.seek(-len(self.CHUNK) - 20, os.SEEK_END)
            self.assertEqual(f.read(), self.CHUNK + b"saved by an editor\r\n")
        self.assertEqual(self.leftovers(), [])

    def test_file_growing_faster_than_it_is_read_is_not_followed(self):
        # A log written as fast as the system allows: a conversion that read on to its end
        # would never get there, and fill the disk. Both processes are held to a size.
        import resource

        def limit(size):
            return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        with open(self.path("log"), "wb") as out:
            writer = subprocess.Popen(["yes"], stdout=out, stderr=subprocess.DEVNULL,
                                      preexec_fn=limit(2**30))
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        while os.path.getsize(self.path("log")) < 2**20:
            time.sleep(0.001)
        proc = self.inplace(["-d", "--no-sync", "log"], preexec_fn=limit(256 * 2**20))
        if POSIX_TOOL and sys.platform.startswith("linux"):
            # Held open by its writer: the lease that tells so is refused.
            self.assertRun(proc, b"", message("log", "is open elsewhere; skipped"), 0)
        else:
            self.assertRun(proc, b"", message("log", "changed while it was being converted; "
                                              "left as it was"), 2)
        self.assertEqual(self.leftovers(), [])

    @needs_root
    def test_directory_swapped_for_a_link_by_its_owner_is_not_followed(self):
        # Root converts a shared tree; nobody owns tree/user. While root's run works on a
        # large file in tree/user/in, nobody swaps that directory for a link to a directory
        # outside the tree (a stand-in for /etc): the rest of the run must not reach it.
        import pwd
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.dir, 0o755)
        for d in ("tree", "tree/user", "tree/user/in", "outside"):
            os.mkdir(self.path(d))
        self.make_big("tree/user/in/big", 128)
        self.write("tree/user/in/small", b"user's\r\n")
        self.write("outside/small", b"root's\r\n")
        for name in ("tree/user", "tree/user/in", "tree/user/in/big", "tree/user/in/small"):
            os.chown(self.path(name), nobody.pw_uid, nobody.pw_gid)
        proc = self.start_and_wait_for_the_new_file(["-u", "-r", "-j", "1", "tree"])
        swap = subprocess.run(AS_NOBODY + ["sh", "-c", "mv in in.old && ln -s ../../outside in"],
                              cwd=self.path("tree/user"), capture_output=True, timeout=30)
        self.assertEqual(swap.returncode, 0, swap.stderr)
        out, err = proc.communicate(timeout=120)
        self.assertEqual((err, proc.returncode), (b"", 0))
        self.assertEqual(out, converted("tree/user/in/big", "DOS")
                         + converted("tree/user/in/small", "DOS"))
        self.assertEqual(self.read("outside/small"), b"root's\r\n")
        self.assertEqual(os.listdir(self.path("outside")), ["small"])
        self.assertEqual(self.read("tree/user/in.old/small"), b"user's\n")
        st = os.stat(self.path("tree/user/in.old/small"))
        self.assertEqual((st.st_uid, st.st_gid), (nobody.pw_uid, nobody.pw_gid))
        self.assertEqual(self.leftovers(), [])

    def peak_memory(self, *args):
        """The program's peak resident size in KiB, converting args to LF."""
        proc = subprocess.Popen(TOOL + ["-u", "--no-sync", *args], cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(proc.returncode, 0)
        return usage.ru_maxrss  # KiB on Linux

    def test_walk_in_constant_memory(self):
        # The walk hands out files as it finds them, one directory's names at a time: a tree
        # of twenty times as many files takes no more memory.
        for tree, dirs in (("small", 10), ("large", 200)):
            for d in range(dirs):
                sub = self.path(f"{tree}/{d:04}")
                os.makedirs(sub)
                for f in range(200):
                    with open(os.path.join(sub, f"a file with a name of some length {f:04}"),
                              "wb") as out:
                        out.write(b"a\n")
        small = self.high_water("-r", "-j", "4", "small")
        self.assertLess(self.high_water("-r", "-j", "4", "large") - small, 2 * 1024)

    def test_policy_plans_take_little_memory_a_file(self):
        # A policy's plans are held for every file of the tree before the first is worked
        # on: a path's bytes and a few more each, the rule's text once for all.
        for tree, dirs in (("small", 5), ("large", 100)):
            for d in range(dirs):
                sub = self.path(f"{tree}/{d:04}")
                os.makedirs(sub)
                for f in range(400):
                    with open(os.path.join(sub, f"a file with a name of some length {f:04}"),
                              "wb") as out:
                        out.write(b"a\n")
        # On one job, so that what is measured is the plans and not the threads' allocation
        # arenas, which an emulator (qemu-user) grows with the tree.
        small = self.high_water("-j", "1", "--policy", "-r", "small")
        files = 95 * 400
        # (Some 210 bytes a file here, each path's among them; twice that and more when each
        # plan held its own strings.)
        self.assertLess(
            (self.high_water("-j", "1", "--policy", "-r", "large") - small) * 1024 / files, 350)

    def high_water(self, *args):
        """The program's own peak resident size in KiB, converting args to LF: the system's
        high-water mark of the process after it started the program, read until it ends (what
        wait4 tells counts the memory of this test's process it was forked from)."""
        if not os.path.exists(f"/proc/{os.getpid()}/status"):
            self.skipTest("no /proc to read a process's memory from")
        # (An AddressSanitizer build's memory freed is kept from reuse, unless told.)
        env = dict(os.environ,
                   ASAN_OPTIONS="quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
        proc = subprocess.Popen(TOOL + ["-u", "--no-sync", *args], cwd=self.dir, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak = 0
        while proc.poll() is None:
            try:
                # Until the program is started, the process is a copy of this one.
                if os.path.realpath(f"/proc/{proc.pid}/exe") == os.path.realpath(sys.executable):
                    continue
                with open(f"/proc/{proc.pid}/status") as status:
                    for entry in status:
                        if entry.startswith("VmHWM:"):
                            peak = max(peak, int(entry.split()[1]))
            except (FileNotFoundError, ProcessLookupError):
                pass
            time.sleep(0.002)
        self.assertEqual(proc.returncode, 0)
        return peak

    def test_large_file_in_constant_memory(self):
        # Against a small file's conversion: the size a process started from this test's
        # has at the start counts in both.
        self.write("small", self.CHUNK)
        self.make_big("big", 128)
        small = self.peak_memory("small")
        self.assertLess(self.peak_memory("big") - small, 8 * 1024)
        unix = self.CHUNK.replace(b"\r\n", b"\n")
        self.assertEqual(os.path.getsize(self.path("big")),
                         128 * 2**20 // len(self.CHUNK) * len(unix))
        with open(self.path("big"), "rb") as f:
            self.assertEqual(f.read(len(unix)), unix)


@needs_posix
class ProgressTest(InplaceTest):
    """The progress line, on a pseudo-terminal that is both standard output and error."""

    PROGRESS = re.compile(rb"\r\x1b\[K(?:\d+(?: of \d+)? files, [^\r\n]*)?")

    def setUp(self):
        super().setUp()
        for i in range(300):
            self.write(f"d{i % 3}/f{i:03}.txt", b"a\r\n" if i % 100 == 0 else b"a\n")

    def on_terminal(self, *args):
        """What the program wrote to a terminal, as the terminal got it (LF as CR LF), and
        its status."""
        import pty
        master, slave = pty.openpty()
        proc = subprocess.Popen(TOOL + list(args), cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=slave, stderr=slave)
        os.close(slave)
        written = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the program and its terminal are gone
                break
            if not chunk:
                break
            written += chunk
        os.close(master)
        return written, proc.wait(timeout=120)

    def test_shown_on_a_terminal_without_corrupting_lines_and_gone_at_the_end(self):
        written, status = self.on_terminal("-c", "-u", "-r", "--progress", ".")
        self.assertEqual(status, 1)
        drawn = re.findall(rb"\r\x1b\[K(\d+ files, [^\r\n]*)", written)
        self.assertTrue(drawn, written)
        self.assertRegex(drawn[0], rb"^\d+ files, \d+ B, [\d.]+ [KMG]?i?B/s, in \./d\d$")
        # Each drawing is erased before a file's line and at the end: what is left is the
        # lines alone, each whole, and nothing after the last line's end but the erasure.
        lines = self.PROGRESS.sub(b"", written).split(b"\r\n")
        self.assertEqual(lines[-1], b"", written)
        self.assertEqual(sorted(lines[:-1]), sorted(
            f"./d{i % 3}/f{i:03}.txt:\tDOS".encode() for i in (0, 100, 200)))
        last = written.rfind(b" files, ")
        self.assertIn(b"\r\x1b[K", written[last:])

    def test_never_in_a_pipe_machine_formats_a_short_run_or_when_turned_off(self):
        proc = self.inplace(["-c", "-u", "-r", "--progress", "."])
        self.assertNotIn(b"\x1b", proc.stdout + proc.stderr)
        for args in (["--format", "json", "--progress"], ["--format", "github", "--progress"],
                     ["--format", "gcc", "--progress"], ["--no-progress"], []):
            with self.subTest(args=args):
                written, status = self.on_terminal("-c", "-u", "-r", *args, ".")
                self.assertEqual(status, 1)
                self.assertNotIn(b"\x1b", written)


def main():
    global TOOL, EOL, POSIX_TOOL, SEP
    TOOL, EOL, rest = tool_tests.parse_arguments()
    if EOL == b"\r\n":
        POSIX_TOOL = False
        SEP = "\\"
    tool_tests.run_tests(TOOL, ["--version"], rest)


if __name__ == "__main__":
    main()
