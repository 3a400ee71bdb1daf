#!/usr/bin/env python3
"""End-to-end tests: run the built eolmorph as a user would and check its streams.

    e2e_test.py --tool 'build/test/eolmorph' [--eol crlf] [unittest arguments]

--tool is the command that starts the tool (split like a shell would), --eol the line
ending the platform's text streams write (lf, or crlf where the C runtime translates).
"""

import hashlib
import os
import random
import select
import signal
import subprocess
import sys
import time
import unittest

import tool_tests
from tool_tests import text

TOOL = []
EOL = b"\n"
# Whether the tool is a program of this POSIX host (not, say, a Windows build under wine),
# so that POSIX descriptors, devices and terminals reach it as they are.
POSIX_TOOL = os.name == "posix"

USAGE = (
    b"eolmorph - read file ( or stdin ) and check or convert return code\n"
    b"  version 1.2.1\n"
    b"\n"
    b" usage:\n"
    b"   eolmorph [-m|-u|-d|-o (mac|unix|dos)] [-v] [filename] ...\n"
    b"   eolmorph -c [filename] ...\n"
    b"   eolmorph (-h|--help)\n"
    b" options:\n"
    b"   -m,-u,-d\n"
    b"   -o (mac|unix|dos)\n"
    b"              designate output return code\n"
    b"   -v         print check-result to stderr\n"
    b"   -c         print check-result to stdout and not convert\n"
    b"   -h,--help  print help messave\n"
    b"   --         no more options\n"
)



def result_line(name, kind):
    return text(f"{name}:\t{kind}\n")


def not_found(name):
    return text(f"eolmorph: err: file {name} not found!!\n")


def reference(data, target):
    """The tool's contract, byte by byte: (converted output, classification)."""
    ending = {"mac": b"\r", "unix": b"\n", "dos": b"\r\n"}.get(target)
    out = bytearray()
    pending = saw_cr = saw_lf = saw_crlf = False
    for b in data:
        if b == 0x0D:
            saw_cr |= pending
            pending = True
            out += ending if ending is not None else b"\r"
        elif b == 0x0A:
            if pending:
                saw_crlf = True
                if ending is None:
                    out += b"\n"
            else:
                saw_lf = True
                out += ending if ending is not None else b"\n"
            pending = False
        else:
            saw_cr |= pending
            pending = False
            out.append(b)
    saw_cr |= pending
    seen = [k for k, s in (("MAC", saw_cr), ("UNIX", saw_lf), ("DOS", saw_crlf)) if s]
    kind = "MIXED" if len(seen) > 1 else (seen[0] if seen else "NORC")
    return bytes(out), kind


def load_edge_cases():
    """The inputs of edge_cases.txt (shared with the unit tests), escapes undone."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "edge_cases.txt")
    cases = []
    with open(path, "rb") as f:
        for line in f.read().split(b"\n")[:-1]:
            if not line.startswith(b"#"):
                cases.append(line.decode("ascii").encode("latin-1").decode("unicode_escape")
                             .encode("latin-1"))
    return cases


# The edge cases every conversion must get right.
CASES = load_edge_cases()

# Every spelling of each target.
TARGET_ARGS = {
    None: [[], ["-v"]],
    "mac": [["-m"], ["-o", "mac"], ["-omac"]],
    "unix": [["-u"], ["-o", "unix"], ["-ounix"], ["-v", "-u"]],
    "dos": [["-d"], ["-o", "dos"], ["-odos"], ["-m", "-d"]],
}


def run(args, stdin=b"", **kw):
    kw.setdefault("timeout", 60)
    if isinstance(stdin, bytes):
        kw["input"] = stdin
    else:
        kw["stdin"] = stdin
    return subprocess.run(TOOL + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class ToolTest(tool_tests.ScratchTest):
    def run_in_dir(self, args, stdin=b"", **kw):
        return run(args, stdin, cwd=self.dir, **kw)

    def assertRun(self, proc, stdout, stderr, status):
        self.assertEqual(proc.stderr, stderr)
        self.assertEqual(proc.stdout, stdout)
        self.assertEqual(proc.returncode, status)


class UsageTest(ToolTest):
    def test_help_goes_to_stdout_with_status_1(self):
        for args in (["-h"], ["--help"], ["-c", "-h"], ["-h", "-c", "-u", "missing.txt"],
                     ["-v", "--help", "--"]):
            with self.subTest(args=args):
                self.assertRun(self.run_in_dir(args), text(USAGE), b"", 1)

    def test_command_line_errors_print_usage_to_stderr_with_status_0(self):
        self.write("a.txt", b"a\r\n")
        for args in (["-x"], ["-"], ["-cv"], ["-mac"], ["--x"], ["-o"], ["-oMAC"],
                     ["-o", "-u"], ["-o", "Dos", "a.txt"], ["-h", "-x"], ["-x", "a.txt"],
                     ["-u", "-", "a.txt"]):
            with self.subTest(args=args):
                self.assertRun(self.run_in_dir(args, b"data\n"), b"", text(USAGE), 0)


class ConvertTest(ToolTest):
    def test_stdin_in_every_target_spelling(self):
        for data in CASES:
            for target, spellings in TARGET_ARGS.items():
                out, kind = reference(data, target)
                for args in spellings:
                    with self.subTest(data=data, args=args):
                        self.assertRun(run(args, data), out, result_line("stdin", kind), 0)

    def test_large_inputs_match_the_reference(self):
        # Dense line endings over several read sizes, so that pairs straddle every boundary
        # the tool may cut its input at, through a pipe and from a file.
        rng = random.Random(20261220)
        alphabet = b"\r\n\r\nab\x00\x1a"
        dense = bytes(rng.choice(alphabet) for _ in range(300_000))
        crlf = b"line of text\r\n" * 40_000 + b"tail\r"
        # Text in one form but for a pair across the 128 KiB mark and a lone CR further on:
        # ranges a read converts as they are, beside ranges that change.
        unix = bytearray(b"line of text\n" * 120_000)
        unix[2**17 - 1:2**17 + 1] = b"\r\n"
        unix[5 * 2**17 + 7] = ord("\r")
        for name, data in (("dense", dense), ("crlf", crlf), ("unix", bytes(unix))):
            self.write(name, data)
            for target, args in ((None, []), ("mac", ["-m"]), ("unix", ["-u"]), ("dos", ["-d"])):
                out, kind = reference(data, target)
                with self.subTest(input=name, target=target):
                    self.assertRun(run(args, data), out, result_line("stdin", kind), 0)
                    self.assertRun(self.run_in_dir(args + [name]), out, result_line(name, kind), 0)

    def test_pair_split_across_pipe_writes(self):
        # The CR arrives in one write and its LF in a later one: still one DOS pair.
        proc = subprocess.Popen(TOOL + ["-u"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        for chunk in (b"a\r", b"\nb\r", b"\n"):
            proc.stdin.write(chunk)
            proc.stdin.flush()
            time.sleep(0.2)
        out, err = proc.communicate(timeout=60)
        self.assertEqual((out, err, proc.returncode), (b"a\nb\n", result_line("stdin", "DOS"), 0))

    def test_verbose_changes_nothing(self):
        names = [self.write("dos", b"a\r\n"), self.write("mac", b"b\r"), "missing"]
        for target in ([], ["-u"], ["-o", "dos"]):
            with self.subTest(target=target):
                plain = self.run_in_dir(target + names)
                verbose = self.run_in_dir(["-v"] + target + names)
                self.assertEqual((plain.stdout, plain.stderr, plain.returncode),
                                 (verbose.stdout, verbose.stderr, verbose.returncode))


class FilesTest(ToolTest):
    def test_check_only_reports_on_stdout_in_order(self):
        self.write("a.txt", b"one\r\ntwo\r\n")
        self.write("b.txt", b"one\ntwo")
        self.assertRun(self.run_in_dir(["-c", "a.txt", "b.txt"]),
                       result_line("a.txt", "DOS") + result_line("b.txt", "UNIX"), b"", 0)

    def test_check_only_stdin(self):
        self.assertRun(run(["-c"], b"x\ry\r"), result_line("stdin", "MAC"), b"", 0)
        self.assertRun(run(["-u", "-c"], b"x"), result_line("stdin", "NORC"), b"", 0)

    def test_each_file_is_classified_afresh_and_copied_in_order(self):
        self.write("dos", b"a\r\n")
        self.write("unix", b"b\n")
        self.write("ends-cr", b"c\r")
        self.write("lf-first", b"\nd")
        # With -v standard output goes back to text mode after each input, where the
        # platform translates line endings: the data written must not be touched by that.
        for verbose in ([], ["-v"]):
            with self.subTest(verbose=verbose):
                self.assertRun(
                    self.run_in_dir(verbose + ["-d", "dos", "unix", "ends-cr", "lf-first", "dos"]),
                    b"a\r\nb\r\nc\r\n\r\nd" + b"a\r\n",
                    result_line("dos", "DOS") + result_line("unix", "UNIX")
                    + result_line("ends-cr", "MAC") + result_line("lf-first", "UNIX")
                    + result_line("dos", "DOS"), 0)

    def test_missing_file_is_reported_and_the_others_processed(self):
        self.write("a", b"a\n")
        self.write("c", b"c\r\n")
        self.assertRun(self.run_in_dir(["a", "nothere", "c"]), b"a\nc\r\n",
                       result_line("a", "UNIX") + not_found("nothere") + result_line("c", "DOS"), 0)
        self.assertRun(self.run_in_dir(["-c", "a", "nothere", "c"]),
                       result_line("a", "UNIX") + result_line("c", "DOS"), not_found("nothere"), 0)

    def test_every_file_missing_still_exits_0(self):
        self.assertRun(self.run_in_dir(["-u", "x", "y"]), b"", not_found("x") + not_found("y"), 0)
        self.assertRun(self.run_in_dir(["", "*.txt"]), b"", not_found("") + not_found("*.txt"), 0)

    def test_wildcards_are_not_expanded(self):
        self.write("a.txt", b"a\r\n")
        self.assertRun(self.run_in_dir(["-c", "*.txt", "a.txt"]), result_line("a.txt", "DOS"),
                       not_found("*.txt"), 0)

    def test_directory_is_not_an_input(self):
        os.mkdir(os.path.join(self.dir, "sub"))
        self.write("a", b"a\r")
        self.assertRun(self.run_in_dir(["-c", "sub", "a"]), result_line("a", "MAC"),
                       not_found("sub"), 0)

    def test_names_after_the_options_end(self):
        self.write("-c", b"dash c\r\n")
        self.write("-u", b"dash u\n")
        self.write("a", b"a\r")
        self.assertRun(self.run_in_dir(["--", "-c"]), b"dash c\r\n", result_line("-c", "DOS"), 0)
        self.assertRun(self.run_in_dir(["a", "-u"]), b"a\rdash u\n",
                       result_line("a", "MAC") + result_line("-u", "UNIX"), 0)
        # "--" as the last argument leaves stdin to be read.
        self.assertRun(self.run_in_dir(["-d", "--"], b"s\n"), b"s\r\n",
                       result_line("stdin", "UNIX"), 0)


class FailureTest(ToolTest):
    def setUp(self):
        if not POSIX_TOOL:
            self.skipTest("needs a POSIX tool: descriptors and devices")
        super().setUp()

    def test_stdin_that_is_a_directory_is_a_read_error(self):
        fd = os.open(self.dir, os.O_RDONLY)
        try:
            proc = run(["-u"], fd)
        finally:
            os.close(fd)
        self.assertRun(proc, b"", text("eolmorph: err: read error on stdin: Is a directory\n"), 2)

    def test_stdin_open_only_for_writing_is_a_read_error(self):
        fd = os.open(os.path.join(self.dir, "w"), os.O_WRONLY | os.O_CREAT)
        try:
            proc = run(["-c"], fd)
        finally:
            os.close(fd)
        self.assertRun(proc, b"", text("eolmorph: err: read error on stdin: Bad file descriptor\n"),
                       2)

    @unittest.skipUnless(os.path.exists("/proc/self/mem"), "needs Linux /proc")
    def test_read_error_keeps_what_was_written_and_goes_on(self):
        # Reading /proc/self/mem from offset 0 fails with EIO; the next file is still done.
        self.write("b", b"b\r\n")
        proc = self.run_in_dir(["-u", "/proc/self/mem", "b"])
        self.assertRun(proc, b"b\n",
                       text("eolmorph: err: read error on /proc/self/mem: Input/output error\n")
                       + result_line("b", "DOS"), 2)

    def test_full_disk_is_reported(self):
        # Output small enough to wait in the buffer fails only at the final flush, after the
        # check-result lines; a large one fails at once, before its input is reported.
        self.write("a", b"a\r\n")
        full = text("eolmorph: err: write error on stdout: No space left on device\n")
        dos = result_line("a", "DOS")
        for args, stdin, stderr in ((["-u"], b"small\r\n", result_line("stdin", "DOS") + full),
                                    ([], b"x" * 1_000_000, full),
                                    (["-d", "a", "a"], b"", dos + dos + full),
                                    (["-c", "a"], b"", full),
                                    (["-h"], b"", full)):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as out:
                    proc = subprocess.run(TOOL + args, input=stdin, stdout=out,
                                          stderr=subprocess.PIPE, cwd=self.dir, timeout=60)
                self.assertEqual((proc.stderr, proc.returncode), (stderr, 2))

    def test_output_failure_is_reported_once_and_ends_the_run(self):
        # The first large input fails at once; the second is not read, the missing third
        # not looked for.
        self.write("big1", b"x\r\n" * 300_000)
        self.write("big2", b"y\r\n" * 300_000)
        with open("/dev/full", "wb") as out:
            proc = subprocess.run(TOOL + ["-u", "big1", "big2", "nothere"], stdout=out,
                                  stderr=subprocess.PIPE, cwd=self.dir, timeout=60)
        self.assertEqual((proc.stderr, proc.returncode),
                         (b"eolmorph: err: write error on stdout: No space left on device\n", 2))

    def test_input_that_is_the_output_file_is_refused(self):
        self.write("a", b"a\r\n")
        self.write("b", b"b\n")
        refused = b"eolmorph: err: input file a is output file\n"
        for args, stdin, stderr, appended in (
                (["-d", "a", "b"], None, refused + result_line("b", "UNIX"), b"b\r\n"),
                (["-u", "b", "a"], None, result_line("b", "UNIX") + refused, b"b\n"),
                (["-u"], "a", text("eolmorph: err: input file stdin is output file\n"), b"")):
            with self.subTest(args=args, stdin=stdin):
                self.write("a", b"a\r\n")
                with open(os.path.join(self.dir, "a"), "ab") as out:
                    src = open(os.path.join(self.dir, stdin), "rb") if stdin else subprocess.DEVNULL
                    proc = subprocess.run(TOOL + args, stdin=src, stdout=out,
                                          stderr=subprocess.PIPE, cwd=self.dir, timeout=60)
                    if stdin:
                        src.close()
                self.assertEqual((proc.stderr, proc.returncode), (stderr, 2))
                with open(os.path.join(self.dir, "a"), "rb") as f:
                    self.assertEqual(f.read(), b"a\r\n" + appended)
        # Checking only reads: the same file is no harm.
        with open(os.path.join(self.dir, "a"), "ab") as out:
            proc = subprocess.run(TOOL + ["-c", "a"], stdout=out, stderr=subprocess.PIPE,
                                  cwd=self.dir, timeout=60)
        self.assertEqual((proc.stderr, proc.returncode), (b"", 0))
        with open(os.path.join(self.dir, "a"), "rb") as f:
            self.assertEqual(f.read(), b"a\r\n" + result_line("a", "DOS"))

    def test_closed_standard_streams(self):
        # A file opened while a standard descriptor is closed must not take its number: an
        # input in stdout's place would pass for the output file.
        self.write("a", b"a\r\n")
        self.write("big", b"b\r\n" * 100_000)
        badf = b"eolmorph: err: write error on stdout: Bad file descriptor\n"
        for closed, args, stdout, stderr, status in (
                (1, ["-u", "a"], b"", result_line("a", "DOS") + badf, 2),
                (1, ["-u", "big", "a"], b"", badf, 2),
                (1, ["-c", "a"], b"", badf, 2),
                (0, ["-u", "a"], b"a\n", result_line("a", "DOS"), 0),
                (0, ["-c"], b"", b"eolmorph: err: read error on stdin: Bad file descriptor\n", 2)):
            with self.subTest(closed=closed, args=args):
                proc = subprocess.run(TOOL + args, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      cwd=self.dir, timeout=60,
                                      preexec_fn=lambda fd=closed: os.close(fd))
                self.assertRun(proc, stdout, stderr, status)

    def test_small_stack_is_enough(self):
        proc = subprocess.run(["sh", "-c", 'ulimit -s 256 && exec "$@"', "sh"] + TOOL + ["-d"],
                              input=b"a\n" * 100_000, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((proc.stdout, proc.stderr, proc.returncode),
                         (b"a\r\n" * 100_000, result_line("stdin", "UNIX"), 0))

    @unittest.skipUnless(sys.platform.startswith("linux"), "pipe sizes are Linux's")
    def test_output_pipe_is_enlarged(self):
        import fcntl
        get_pipe_size = getattr(fcntl, "F_GETPIPE_SZ", 1032)
        proc = subprocess.Popen(TOOL + ["-u"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        proc.wait(timeout=60)
        try:
            self.assertEqual(fcntl.fcntl(proc.stdout.fileno(), get_pipe_size), 1 << 20)
        finally:
            proc.stdout.close()

    def test_endless_input_to_a_full_disk_stops_at_once(self):
        with open("/dev/zero", "rb") as zero, open("/dev/full", "wb") as out:
            proc = subprocess.run(TOOL + ["-u"], stdin=zero, stdout=out, stderr=subprocess.PIPE,
                                  timeout=20)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"write error on stdout", proc.stderr)

    def test_closed_pipe_ends_the_run_by_signal(self):
        with open("/dev/zero", "rb") as zero:
            proc = subprocess.Popen(TOOL + ["-d"], stdin=zero, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        proc.stdout.read(10)
        proc.stdout.close()
        err = proc.stderr.read()
        self.assertEqual(proc.wait(timeout=20), -signal.SIGPIPE)
        self.assertEqual(err, b"")


def one_pass(data, target):
    """What one pass gives for data, fast enough for inputs of megabytes: (output, kind)."""
    pairs = data.count(b"\r\n")
    lone_cr, lone_lf = data.count(b"\r") - pairs, data.count(b"\n") - pairs
    unix = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    out = {None: data, "unix": unix, "dos": unix.replace(b"\n", b"\r\n"),
           "mac": data.replace(b"\r\n", b"\r").replace(b"\n", b"\r")}[target]
    seen = [k for k, n in (("MAC", lone_cr), ("UNIX", lone_lf), ("DOS", pairs)) if n]
    return out, "MIXED" if len(seen) > 1 else (seen[0] if seen else "NORC")


class LargeFileTest(ToolTest):
    """Regular files of 8 MiB and more are read on several threads: everything the user sees
    is what one thread (EOLMORPH_THREADS=1) gives."""

    SIZE = 9 * 2**20 + 12345

    @classmethod
    def setUpClass(cls):
        rng = random.Random(14)
        text = bytearray(rng.choice(b"abc \r\n\r\n") for _ in range(cls.SIZE))
        # A CR, an LF or another byte on each side of every 16 KiB boundary, in turn, so
        # that line endings straddle the boundaries of any chunk size that divides it.
        around = [(a, b) for a in b"\rx\n" for b in b"\ny\r"]
        for i, at in enumerate(range(16384, cls.SIZE, 16384)):
            text[at - 1], text[at] = around[i % len(around)]
        cls.inputs = {"dense": bytes(text), "dos": b"line of text\r\n" * (cls.SIZE // 14) + b"\r"}

    def run_both(self, args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE):
        """The tool's run with its default threads and with one, each as (stdout, stderr,
        status); stdin, when a file, starts each run where it was."""
        results = []
        start = os.lseek(stdin.fileno(), 0, os.SEEK_CUR) if hasattr(stdin, "fileno") else None
        for threads in (None, "1"):
            env = dict(os.environ)
            env.pop("EOLMORPH_THREADS", None)
            if threads:
                env["EOLMORPH_THREADS"] = threads
            if start is not None:
                os.lseek(stdin.fileno(), start, os.SEEK_SET)
            proc = subprocess.run(TOOL + args, stdin=stdin, stdout=stdout,
                                  stderr=subprocess.PIPE, cwd=self.dir, env=env, timeout=120)
            results.append((proc.stdout, proc.stderr, proc.returncode))
        self.assertEqual(results[0], results[1], "several threads and one differ")
        return results[0]

    def test_every_mode_as_one_pass_gives(self):
        for name, data in self.inputs.items():
            self.write(name, data)
            self.write("small", b"s\n")
            for target, args in ((None, []), ("mac", ["-m"]), ("unix", ["-u"]), ("dos", ["-d"])):
                out, kind = one_pass(data, target)
                with self.subTest(input=name, target=target):
                    self.assertEqual(self.run_both(args + [name, "small"]),
                                     (out + one_pass(b"s\n", target)[0],
                                      result_line(name, kind) + result_line("small", "UNIX"), 0))
                    with open(os.path.join(self.dir, name), "rb") as f:
                        self.assertEqual(self.run_both(args, f),
                                         (out, result_line("stdin", kind), 0))
            with self.subTest(input=name, check=True):
                self.assertEqual(self.run_both(["-c", name]),
                                 (result_line(name, one_pass(data, None)[1]), b"", 0))

    def test_output_to_a_file_and_to_a_full_disk(self):
        # Into a file the workers convert; into a pipe (the other tests) the writing thread
        # converts what they read: every mode both ways.
        data = self.inputs["dense"]
        self.write("big", data)
        target = os.path.join(self.dir, "out")
        for to, args in ((None, []), ("mac", ["-m"]), ("unix", ["-u"]), ("dos", ["-d"])):
            with self.subTest(target=to):
                with open(target, "wb") as out:
                    self.assertEqual(self.run_both(args + ["big"], stdout=out)[1:],
                                     (result_line("big", one_pass(data, None)[1]), 0))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), one_pass(data, to)[0] * 2)
        if POSIX_TOOL:
            with open("/dev/full", "wb") as out:
                self.assertEqual(
                    self.run_both(["-d", "big", "big"], stdout=out)[1:],
                    (text("eolmorph: err: write error on stdout: No space left on device\n"), 2))

    def test_memory_for_one_thread_only(self):
        # Where the threads' buffers cannot be had but one pass's can, one pass converts the
        # file: every limit gives what one thread gives, converted or failing alike.
        if not (POSIX_TOOL and sys.platform.startswith("linux") and len(TOOL) == 1):
            self.skipTest("needs Linux's address-space limit on the tool itself, not on an "
                          "emulator")
        import resource

        def limited(kib):
            return lambda: resource.setrlimit(resource.RLIMIT_AS, (kib << 10, kib << 10))
        if subprocess.run(TOOL + ["-c", "/dev/null"], preexec_fn=limited(400 << 10),
                          capture_output=True).returncode != 0:
            self.skipTest("the tool cannot start with its address space limited "
                          "(a sanitizer's build?)")
        self.write("big", self.inputs["dos"])
        for kib in range(3 << 10, 16 << 10, 512):
            with self.subTest(kib=kib):
                results = []
                for threads in (None, "1"):
                    env = dict(os.environ)
                    env.pop("EOLMORPH_THREADS", None)
                    if threads:
                        env["EOLMORPH_THREADS"] = threads
                    proc = subprocess.run(TOOL + ["-u", "big"], cwd=self.dir, env=env,
                                          capture_output=True, preexec_fn=limited(kib),
                                          timeout=120)
                    results.append((hashlib.sha256(proc.stdout).hexdigest(), proc.stderr,
                                    proc.returncode))
                self.assertEqual(results[0], results[1], "several threads and one differ")

    @unittest.skipUnless(POSIX_TOOL, "needs a POSIX tool: a shared file offset")
    def test_input_read_partly_before(self):
        # eolmorph < f after something read part of f: it starts where f was left, and
        # leaves it at its end, as one read after another would.
        data = self.inputs["dense"]
        self.write("big", data)
        start = 1_000_003
        with open(os.path.join(self.dir, "big"), "rb") as f:
            f.seek(start)
            out, kind = one_pass(data[start:], "dos")
            self.assertEqual(self.run_both(["-d"], f), (out, result_line("stdin", kind), 0))
            self.assertEqual(os.lseek(f.fileno(), 0, os.SEEK_CUR), len(data))


class StreamingTest(ToolTest):
    def setUp(self):
        if not POSIX_TOOL:
            self.skipTest("needs a POSIX tool: a pseudo-terminal")
        super().setUp()

    def test_each_line_reaches_a_terminal_as_it_comes(self):
        import pty
        import tty

        master, slave = pty.openpty()
        tty.setraw(slave)  # no newline translation between the tool and this test
        proc = subprocess.Popen(TOOL + ["-u"], stdin=subprocess.PIPE, stdout=slave,
                                stderr=subprocess.PIPE)
        os.close(slave)
        try:
            for line in (b"first\r\n", b"second\r\n", b"third\r\n"):
                proc.stdin.write(line)
                proc.stdin.flush()
                got = b""
                deadline = time.monotonic() + 20
                while len(got) < len(line) - 1 and time.monotonic() < deadline:
                    ready, _, _ = select.select([master], [], [], 0.5)
                    if ready:
                        got += os.read(master, 100)
                self.assertEqual(got, line[:-2] + b"\n")
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=20), 0)
            self.assertEqual(proc.stderr.read(), result_line("stdin", "DOS"))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
            os.close(master)


def main():
    global TOOL, EOL, POSIX_TOOL
    TOOL, EOL, rest = tool_tests.parse_arguments()
    if EOL == b"\r\n":
        POSIX_TOOL = False
    tool_tests.run_tests(TOOL, ["-h"], rest)


if __name__ == "__main__":
    main()
