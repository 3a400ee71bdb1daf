#!/usr/bin/env python3
"""The bash completion, typed at an interactive bash on a terminal as a user would.

    completion_test.py [--script contrib/eolmorph.bash-completion] [unittest arguments]

Each case types a command line and a TAB and checks what bash put on the line; it runs
with the completion alone and, where it is installed, on top of bash-completion.
"""

import argparse
import os
import pty
import select
import shutil
import sys
import tempfile
import time
import unittest

import tool_tests

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "contrib", "eolmorph.bash-completion")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# (typed before the TAB, what the TAB adds)
CASES = [
    (b"eolmorph -u wi", b"th\\ space.txt "),
    (b"eolmorph -u with\\ s", b"pace.txt "),
    (b'eolmorph -c "wi', b'th space.txt" '),
    (b"eolmorph -c -- -da", b"sh.txt "),
    (b"eolmorph -o u", b"nix "),
    (b"eolmorph -c note.txt --he", b"lp.txt "),  # a file name: options end
    (b"eolmorph-inplace -u a", b"\\ dir/"),
    (b"eolmorph-inplace -j 4 -u wi", b"th\\ space.txt "),
    (b"eolmorph-inplace --no-s", b"ync "),
    (b"eolmorph-inplace -o d", b"os "),
    (b"eolmorph-inplace -o a", b"uto "),
    (b"eolmorph-inplace -c --format gi", b"thub "),
    (b"eolmorph-inplace --files-from wi", b"th\\ space.txt "),
    (b"eolmorph-inplace --exclude wi --files-f", b"rom "),
    (b"eolmorph-inplace --show-s", b"kipped "),
]


def type_line(rcfile, cwd, typed, expect):
    """What an interactive bash echoes after `typed`, TAB: waits until it shows `expect`
    after what was typed, or for 5 s."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.environ["TERM"] = "dumb"
        os.execvp("bash", ["bash", "--noprofile", "--rcfile", rcfile, "-i"])
    out = bytearray()

    def read_until(pred, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end and not pred():
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    out.extend(os.read(fd, 65536))
                except OSError:
                    return

    read_until(lambda: b"READY> " in out, 10)
    start = len(out)
    os.write(fd, typed + b"\t")
    read_until(lambda: typed + expect in out[start:], 5)
    echoed = bytes(out[start:])
    os.write(fd, b"\x15exit\n")
    read_until(lambda: False, 0.2)
    os.close(fd)
    os.waitpid(pid, 0)
    return echoed.split(typed, 1)[1] if typed in echoed else echoed


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.files = os.path.join(cls.tmp, "files")
        os.mkdir(cls.files)
        for name in ("with space.txt", "-dash.txt", "--help.txt"):
            open(os.path.join(cls.files, name), "w").close()
        os.mkdir(os.path.join(cls.files, "a dir"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def rcfile(self, with_bash_completion):
        path = os.path.join(self.tmp, f"rc{int(with_bash_completion)}")
        with open(path, "w") as f:
            f.write("PS1='READY> '\nbind 'set bell-style none' 2>/dev/null\n")
            if with_bash_completion:
                f.write(f"source {BASH_COMPLETION}\n")
            f.write(f"source '{SCRIPT}'\n")
        return path

    def check(self, with_bash_completion):
        rc = self.rcfile(with_bash_completion)
        for typed, added in CASES:
            with self.subTest(typed=typed):
                got = type_line(rc, self.files, typed, added)
                self.assertTrue(got.startswith(added), f"{typed!r}<TAB> added {got!r}")

    def test_alone(self):
        self.check(False)

    @unittest.skipUnless(os.path.exists(BASH_COMPLETION), "bash-completion not installed")
    def test_with_bash_completion(self):
        self.check(True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", default=SCRIPT)
    args, rest = parser.parse_known_args()
    SCRIPT = os.path.abspath(args.script)
    sys.exit(tool_tests.run_unittests(rest))
