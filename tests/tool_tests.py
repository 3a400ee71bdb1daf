"""What the end-to-end test scripts share: the command line that names the program under
test, and a run of the tests that keeps wine's server up for a Windows build.

A script takes --tool, the command that starts the program (split like a shell would), and
--eol, the line ending the platform's text streams write (lf, or crlf for a Windows build,
which runs under wine); the arguments after them go to unittest.
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

# The line ending of the program's text streams, as parse_arguments read it.
EOL = b"\n"


class ScratchTest(unittest.TestCase):
    """A test in a new temporary directory of its own, self.dir, removed at its end."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        self.addCleanup(self._dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, mode=None):
        """Writes the file name in the directory, and the directories on the way to it;
        returns name."""
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(p, mode)
        return name

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def parse_arguments():
    """The program's command as a list (its paths made absolute, as tests change directory),
    the line ending of its text streams, and the arguments left for unittest."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--eol", choices=("lf", "crlf"), default="lf")
    args, rest = parser.parse_known_args()
    tool = [os.path.abspath(t) if os.path.exists(t) else t for t in shlex.split(args.tool)]
    global EOL
    EOL = b"\r\n" if args.eol == "crlf" else b"\n"
    return tool, EOL, rest


def start_wine_keeper(tool, warm_up):
    """Runs tool with the arguments warm_up once, which sets the wine prefix up before the
    first test, then keeps a wine program alive while the tests run, so that wine's server
    stays up and the tests' programs do not each wait for one of their own."""
    os.environ.setdefault("WINEDEBUG", "-all")
    os.environ.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    subprocess.run(tool + warm_up, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)
    return subprocess.Popen([tool[0], "cmd", "/q", "/k"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# The exit status of a script whose every test was skipped: CTest's SKIP_RETURN_CODE for
# the scripts (tests/CMakeLists.txt), so that it reports the script as skipped, not passed.
ALL_SKIPPED = 77


def text(s):
    """What the program's text-mode streams make of s (str or bytes): each LF as EOL."""
    if isinstance(s, str):
        s = s.encode()
    return s.replace(b"\n", EOL)


def run_unittests(rest):
    """Runs the calling script's tests, each named with its outcome, then every skipped
    test again with why; returns the exit status: 1 when one failed, ALL_SKIPPED when every
    one was skipped, else 0."""
    result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2,
                           exit=False).result
    for test, reason in result.skipped:
        print(f"skipped: {test.id()}: {reason}")
    if not result.wasSuccessful():
        return 1
    if result.skipped and len(result.skipped) == result.testsRun:
        print(f"all {result.testsRun} tests skipped")
        return ALL_SKIPPED
    return 0


def run_tests(tool, warm_up, rest):
    """Runs the calling script's tests (run_unittests) and exits with its status."""
    under_wine = os.path.basename(tool[0]).startswith("wine")
    keeper = start_wine_keeper(tool, warm_up) if under_wine else None
    try:
        status = run_unittests(rest)
    finally:
        if keeper:
            keeper.stdin.close()
            keeper.wait(timeout=60)
    sys.exit(status)
