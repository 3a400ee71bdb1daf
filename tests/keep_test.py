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
import itertools
import os
import shlex
import shutil
import stat
import subprocess
import sys
import threading
import unittest

import tool_tests
from tool_tests import text

TOOL = []
INPLACE = []
EOL = b"\n"
# A program of this POSIX host, not a Windows build under wine.
POSIX_TOOL = os.name == "posix"
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
TEMP_PREFIX = ".eolm-"
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]



def run(command, args, cwd, **kw):
    kw.setdefault("timeout", 120)
    return subprocess.run(command + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class KeepTest(tool_tests.ScratchTest):
    def tool(self, *args, **kw):
        return run(TOOL, args, self.dir, **kw)

    def inplace(self, *args, **kw):
        return run(INPLACE, args, self.dir, **kw)

    def need(self, condition, reason):
        if not condition:
            self.skipTest(reason)

    def need_linux(self):
        self.need(POSIX_TOOL and sys.platform.startswith("linux"),
                  "needs a Linux program: ACLs, extended attributes, leases, address-space limits")

    def leftovers(self):
        found = []
        for _, dirs, files in os.walk(self.dir):
            found += [n for n in files + dirs if n.startswith(TEMP_PREFIX)]
        return found

    def attributes(self, name):
        """The file's extended attributes, ACLs among them, as the kernel keeps them."""
        p = self.path(name)
        return {a: os.getxattr(p, a) for a in sorted(os.listxattr(p))}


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


class AttributesTest(KeepTest):
    """A replaced file keeps its ACL and its extended attributes, or is refused."""

    def setUp(self):
        super().setUp()
        self.need_linux()
        self.need(shutil.which("setfacl") and shutil.which("getfacl"),
                  "needs setfacl and getfacl (Debian package acl)")
        probe = self.write("probe", b"")
        try:
            os.setxattr(self.path(probe), "user.probe", b"1")
            subprocess.run(["setfacl", "-m", "u:nobody:r", self.path(probe)], check=True,
                           stderr=subprocess.DEVNULL)
        except (OSError, subprocess.CalledProcessError):
            self.skipTest("the temporary directory keeps no ACLs or user attributes")
        os.unlink(self.path(probe))

    def acl(self, name):
        return subprocess.run(["getfacl", "-c", "-n", self.path(name)], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    def setfacl(self, *args):
        subprocess.run(["setfacl"] + [a if a.startswith("-") or ":" in a else self.path(a)
                                      for a in args], check=True)

    def test_acl_and_attributes_are_kept(self):
        # One user shut out; one let write by the mask, which the group bits show: carried
        # over as permission bits alone, the mask would let the whole group write.
        self.write("shut", b"a\r\n")
        self.setfacl("-m", "u:nobody:---", "shut")
        self.write("masked", b"b\r\n")
        os.chmod(self.path("masked"), 0o640)
        self.setfacl("-m", "u:nobody:rw", "masked")
        self.write("noted", b"c\r\n")
        os.setxattr(self.path("noted"), "user.origin", b"scanner 3")
        names = ["shut", "masked", "noted"]
        before = {n: (self.acl(n), self.attributes(n), os.stat(self.path(n)).st_mode)
                  for n in names}
        self.assertEqual(stat.S_IMODE(before["masked"][2]), 0o660)
        proc = self.inplace("-u", "--", *names)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        for n in names:
            with self.subTest(name=n):
                self.assertEqual(self.read(n)[-1:], b"\n")
                self.assertNotIn(b"\r", self.read(n))
                self.assertEqual((self.acl(n), self.attributes(n), os.stat(self.path(n)).st_mode),
                                 before[n])
        self.assertIn(b"group::r--", self.acl("masked"))

    def test_a_directorys_default_acl_is_not_taken(self):
        os.mkdir(self.path("d"))
        self.write("d/f", b"a\r\n")
        os.chmod(self.path("d/f"), 0o644)
        self.setfacl("-d", "-m", "u:nobody:rwx,g::rwx,o::rwx", "d")
        proc = self.inplace("-u", "--", "d/f")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(self.read("d/f"), b"a\n")
        self.assertNotIn("system.posix_acl_access", self.attributes("d/f"))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("d/f")).st_mode), 0o644)

    def test_an_attribute_that_cannot_be_kept_refuses_the_file(self):
        self.need(IS_ROOT and shutil.which("setpriv"), "needs root and setpriv to switch users")
        import grp
        import pwd
        nobody, nogroup = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        os.chmod(self.dir, 0o777)
        for name in ("secured", "plain"):
            self.write(name, b"a\r\n")
            os.chown(self.path(name), nobody, nogroup)
        # Only a privileged process may set an attribute of the security namespace.
        os.setxattr(self.path("secured"), "security.eolmorph-test", b"label")
        proc = subprocess.run(AS_NOBODY + INPLACE + ["-u", "--", "secured", "plain"],
                              cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"secured: cannot give the new file its extended attribute "
                      b"security.eolmorph-test: Operation not permitted; left as it was",
                      proc.stderr)
        self.assertEqual(self.read("secured"), b"a\r\n")
        self.assertEqual(self.read("plain"), b"a\n")
        self.assertEqual(self.leftovers(), [])


class OpenWriterTest(KeepTest):
    """Nothing written through a descriptor opened before the replacement is lost."""

    def setUp(self):
        super().setUp()
        self.need_linux()

    def test_a_file_open_elsewhere_is_skipped_even_with_force(self):
        self.write("log", b"one\r\n")
        with open(self.path("log"), "ab", buffering=0) as appender:
            for force in ([], ["-f"]):
                proc = self.inplace(*force, "-u", "--", "log")
                self.assertIn(b"log: is open elsewhere; skipped", proc.stderr)
                self.assertEqual(self.read("log"), b"one\r\n")
            appender.write(b"two\r\n")
        self.assertEqual(self.read("log"), b"one\r\ntwo\r\n")
        self.assertEqual(self.leftovers(), [])
        proc = self.inplace("-u", "--", "log")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(self.read("log"), b"one\ntwo\n")

    def test_lines_appended_while_converting_are_all_kept(self):
        # An appender that opens the log for each line, as a shell's >> does, races a loop of
        # conversions: whatever it opened before a replacement must not be the file replaced.
        self.write("log", b"start\r\n" * 20000)
        count = 2000
        done = threading.Event()

        def append():
            try:
                for i in range(count):
                    with open(self.path("log"), "ab", buffering=0) as f:
                        f.write(b"line %d\r\n" % i)
            finally:
                done.set()
        appender = threading.Thread(target=append)
        appender.start()
        runs = 0
        while not done.is_set() or runs == 0:
            proc = self.inplace("-q", "-u", "--", "log")
            self.assertIn(proc.returncode, (0, 2), proc.stderr)
            runs += 1
        appender.join()
        lines = self.read("log").replace(b"\r\n", b"\n").split(b"\n")
        self.assertEqual(sorted(int(x.split()[1]) for x in lines if x.startswith(b"line")),
                         list(range(count)))
        self.assertEqual(self.leftovers(), [])

    def test_a_leased_file_is_read_by_a_check_and_left_by_a_conversion(self):
        import fcntl
        import signal
        import time
        self.write("leased", b"one\r\n")
        self.write("free", b"two\r\n")
        # The holder is told of a break by SIGIO, which would end this test: it looks instead.
        self.addCleanup(signal.signal, signal.SIGIO, signal.signal(signal.SIGIO, signal.SIG_IGN))
        holder = os.open(self.path("leased"), os.O_RDONLY)
        self.addCleanup(os.close, holder)
        try:
            fcntl.fcntl(holder, fcntl.F_SETLEASE, fcntl.F_WRLCK)
        except OSError as e:
            self.skipTest(f"no lease to be had on {self.dir}: {e}")
        # A conversion leaves the file to its holder, converts the rest and passes.
        proc = self.inplace("-u", "--", "leased", "free")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, text("eolmorph-inplace: leased: is open elsewhere; skipped\n"))
        # (Read through the lease's own descriptor: another open would wait on it.)
        self.assertEqual((os.pread(holder, 64, 0), self.read("free")), (b"one\r\n", b"two\n"))
        # A check waits, as any reader would, until the holder, told of the break, gives the
        # lease up.
        fcntl.fcntl(holder, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        fcntl.fcntl(holder, fcntl.F_SETLEASE, fcntl.F_WRLCK)
        check = subprocess.Popen(INPLACE + ["-c", "-u", "--", "leased", "free"], cwd=self.dir,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while (fcntl.fcntl(holder, fcntl.F_GETLEASE) == fcntl.F_WRLCK and check.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.01)
        fcntl.fcntl(holder, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        out, err = check.communicate(timeout=120)
        self.assertEqual((check.returncode, out, err), (1, text("leased:\tDOS\n"), b""))


class SparseTest(KeepTest):
    def test_holes_stay_holes(self):
        self.need(POSIX_TOOL, "under wine: no sparse files to show")
        hole = 64 << 20
        with open(self.path("sparse"), "wb") as f:
            f.write(b"head\r\n")
            f.seek(hole)
            f.write(b"middle\r\n")
            f.truncate(2 * hole)
        if os.stat(self.path("sparse")).st_blocks * 512 > 1 << 20:
            self.skipTest("the temporary directory keeps no holes")
        proc = self.inplace("-f", "-u", "--", "sparse")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        st = os.stat(self.path("sparse"))
        self.assertEqual(st.st_size, 2 * hole - 2)
        self.assertLess(st.st_blocks * 512, 1 << 20)
        with open(self.path("sparse"), "rb") as f:
            self.assertEqual(f.read(5), b"head\n")
            f.seek(hole - 1)
            self.assertEqual(f.read(7), b"middle\n")


class MemoryTest(KeepTest):
    def limits(self):
        """What starts the program with its address space limited to so many megabytes;
        skips the test where such a limit cannot be shown."""
        self.need_linux()
        self.need(len(INPLACE) == 1, "started through an emulator, whose own address space the "
                  "limit would bound")
        import resource

        def limited(megabytes):
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
            return limit
        if run(INPLACE, ["--version"], self.dir, preexec_fn=limited(400)).returncode != 0:
            self.skipTest("the program cannot start with its address space limited "
                          "(a sanitizer's build?)")
        return limited

    def test_an_address_space_limit_is_each_files_error_never_an_abort(self):
        limited = self.limits()
        names = [f"f{i:03}" for i in range(120)]
        for megabytes in (10, 12, 14, 16, 20, 30, 45, 60, 100, 150, 200, 300):
            with self.subTest(megabytes=megabytes):
                for n in names:
                    self.write(n, b"a\r\nb\r\n")
                proc = run(INPLACE, ["-j", "16", "-u", "--"] + names, self.dir,
                           preexec_fn=limited(megabytes))
                self.assertIn(proc.returncode, (0, 2), proc.stderr[-300:])
                self.assertEqual(self.leftovers(), [])
                contents = [self.read(n) for n in names]
                self.assertEqual(set(contents) - {b"a\r\nb\r\n", b"a\nb\n"}, set())
                kept = [n for n, c in zip(names, contents) if c == b"a\r\nb\r\n"]
                lines = proc.stderr.splitlines()
                if len(lines) == 1 and b"eolmorph-inplace: f" not in lines[0]:
                    self.assertEqual(len(kept), len(names))  # the run could not start
                else:
                    # Each file left as it was says why; with room for one job, none is.
                    self.assertEqual(len(kept), len(lines), proc.stderr[-300:])
                    for n, line in zip(kept, lines):
                        self.assertTrue(line.startswith(f"eolmorph-inplace: {n}: ".encode()),
                                        line)
                if megabytes >= 14:  # the stop watcher and one job fit
                    self.assertEqual((proc.returncode, kept), (0, []))

    def test_memory_running_out_ends_the_run_with_every_line_and_the_summary(self):
        # Many names: what the run keeps of each (to tell a file named twice) outgrows the
        # address space somewhere along the list, the sooner the smaller it is.
        limited = self.limits()
        names = [f"f{i:06}" for i in range(100000)]
        for n in names:
            with open(self.path(n), "wb") as f:
                f.write(b"a\r\n")
        self.write("names", "".join(n + "\n" for n in names).encode())
        for args, megabytes in itertools.product(([], ["--policy"]), (20, 24, 30, 40, 60)):
            with self.subTest(args=args, megabytes=megabytes):
                proc = run(INPLACE, ["-c", "-u", "--summary", *args, "--files-from", "names"],
                           self.dir, preexec_fn=limited(megabytes))
                self.assertIn(proc.returncode, (1, 2), proc.stderr[-300:])
                lines = proc.stdout.decode().splitlines()
                listed = [line.split("\t")[:2] for line in lines if ":\t" in line]
                # The files reported are the first of the list, each once, in order, and the
                # summary counts them all. (Compared whole: a diff of lists this long would
                # take minutes.)
                self.assertTrue(listed == [[f"{n}:", "DOS"] for n in names[:len(listed)]],
                                lines[:3] + lines[-10:])
                if proc.returncode == 1:
                    self.assertEqual((len(listed), proc.stderr), (len(names), b""))
                else:
                    self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr[-300:])
                    self.assertIn(b"eolmorph-inplace: out of memory", proc.stderr)
                if listed:
                    self.assertIn(f"files: {len(listed)}, {3 * len(listed)} bytes read", lines)

    def test_a_large_file_without_room_for_threads_is_converted_on_one(self):
        # Threads and their buffers that cannot be had leave a large file to one thread.
        limited = self.limits()
        dos = b"some text\r\n" * (1 << 20)
        for megabytes in (14, 16, 20, 30, 45):
            with self.subTest(megabytes=megabytes):
                self.write("big", dos)
                proc = run(INPLACE, ["-u", "--", "big"], self.dir, preexec_fn=limited(megabytes))
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertTrue(self.read("big") == dos.replace(b"\r\n", b"\n"))
                self.assertEqual(self.leftovers(), [])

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
