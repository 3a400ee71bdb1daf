#!/usr/bin/env python3
"""The shell recipes of the README and of eolmorph(1), run as written.

    recipes_test.py --tool build/test/eolmorph [unittest arguments]

Each recipe is marked in its document (`<!-- recipe: NAME -->` before a code block in the
README, `.\\" recipe: NAME` before an .nf block in the manual page) and taken from there,
so that what a user copies is what is tested. The built eolmorph comes first on PATH.
"""

import argparse
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import tool_tests

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TOOL = None
INPLACE = None


def readme_recipes():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    return dict(re.findall(r"<!-- recipe: (\w+) -->\n```sh\n(.*?)```", text, re.S))


def man_recipes():
    with open(os.path.join(ROOT, "man", "eolmorph.1"), encoding="utf-8") as f:
        text = f.read()
    found = {}
    for name, body in re.findall(r'\.\\" recipe: (\w+)\n(?:\.RS\n)?\.nf\n(.*?)\.fi\n', text, re.S):
        for roff, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\")):
            body = body.replace(roff, plain)
        found[name] = body
    return found


RECIPES = {"README.md": readme_recipes(), "eolmorph.1": man_recipes()}


def readme_example(name):
    """The lines of the README's code block marked `<!-- example: NAME -->`."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"<!-- example: " + re.escape(name) + r" -->\n```\n(.*?)```", text, re.S)
    assert found, f"no example '{name}' in the README"
    return found.group(1).splitlines()


class Recipes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        os.chmod(self.tmp, 0o777)
        bindir = os.path.join(self.tmp, "bin")
        os.mkdir(bindir)
        # A copy, which a user the test switches to can run wherever the build is.
        shutil.copy2(TOOL, os.path.join(bindir, "eolmorph"))
        if INPLACE:
            shutil.copy2(INPLACE, os.path.join(bindir, "eolmorph-inplace"))
        self.env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])
        # stdbuf preloads its library ahead of a sanitized build's runtime, which is fine.
        asan = self.env.get("ASAN_OPTIONS")
        self.env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"

    def recipes(self, name):
        """(document, recipe text) for each document that has the recipe."""
        found = [(doc, recipes[name]) for doc, recipes in RECIPES.items() if name in recipes]
        self.assertTrue(found, f"no recipe '{name}' in the README or the manual page")
        return found

    def shell(self, script, cwd, shell="sh", user=None):
        cmd = [shell, "-c", script]
        if user is not None:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + cmd
        return subprocess.run(cmd, cwd=cwd, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def test_replace_only_after_a_conversion(self):
        # (case, what is done to the recipe, notes.txt before (None: missing), replaced,
        #  what eolmorph said on standard error)
        usage, not_found = b"usage:", b"eolmorph: err: file notes.txt not found!!"
        cases = [
            ("converts", lambda r: r, b"a\r\nb\r\n", True, b"notes.txt:\tDOS"),
            ("mistyped option", lambda r: r.replace("-u --", "-U --"), b"a\r\nb\r\n", False,
             usage),
            ("joined options", lambda r: r.replace("-u --", "-uc --"), b"a\r\n", False, usage),
            ("missing file", lambda r: r, None, False, not_found),
            ("unreadable file", lambda r: r, b"a\r\nb\r\n", False, not_found),
        ]
        for doc, recipe in self.recipes("replace"):
            for case, edit, before, replaced, said in cases:
                with self.subTest(doc=doc, case=case):
                    work = tempfile.mkdtemp(dir=self.tmp)
                    os.chmod(work, 0o777)
                    path = os.path.join(work, "notes.txt")
                    user = None
                    if before is not None:
                        with open(path, "wb") as f:
                            f.write(before)
                    if case == "unreadable file":
                        os.chmod(path, 0)
                        if os.geteuid() == 0:
                            if not shutil.which("setpriv"):
                                self.skipTest("running as root without setpriv")
                            user = 65534
                    r = self.shell(edit(recipe), work, user=user)
                    self.assertIn(said, r.stderr)
                    self.assertEqual(sorted(os.listdir(work)),
                                     ["notes.txt"] if before is not None else [])
                    if replaced:
                        self.assertEqual(r.returncode, 0, r.stderr)
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), b"a\nb\n")
                        continue
                    self.assertNotEqual(r.returncode, 0)
                    if before is None:
                        self.assertFalse(os.path.exists(path))
                    else:
                        os.chmod(path, 0o644)
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), before)

    def test_policy_example_prints_what_the_readme_shows(self):
        # The README's two rule files side by side, made in a repository with the files its
        # check names; the check's output, both streams in one, is the README's, line for
        # line, with the repository for /src/app.
        if not (INPLACE and shutil.which("git")):
            self.skipTest("needs git and eolmorph-inplace")
        rules = readme_example("policy rules")
        column = rules[0].index("# .editorconfig")
        repo = os.path.join(self.tmp, "app")
        os.mkdir(repo)
        with open(os.path.join(repo, ".gitattributes"), "w") as f:
            f.write("".join(line[:column].rstrip() + "\n" for line in rules[1:]
                            if line[:column].strip()))
        with open(os.path.join(repo, ".editorconfig"), "w") as f:
            f.write("".join(line[column:] + "\n" for line in rules[1:] if line[column:]))
        command, *expected = readme_example("policy check")
        contents = {"UNIX": b"a\n", "DOS": b"a\r\n"}
        for line in expected:
            # "NAME:<TAB>KIND<TAB>..." on standard output, "eolmorph-inplace: NAME: ..." on
            # standard error.
            fields = line.split(":")
            name = fields[1].strip() if line.startswith("eolmorph-inplace:") else fields[0]
            kind = line.split("\t")[1] if "\t" in line else "UNIX"
            with open(os.path.join(repo, name), "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n\0" if name.endswith(".png") else contents[kind])
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@example.org",
               "-c", "core.autocrlf=false"]
        for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "files"]):
            subprocess.run(git + args, cwd=repo, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.assertTrue(command.startswith("$ "))
        r = subprocess.run(["sh", "-c", command[2:] + " 2>&1"], cwd=repo, env=self.env,
                           stdout=subprocess.PIPE, timeout=120)
        out = r.stdout.decode().replace(os.path.realpath(repo), "/src/app")
        if "cannot read .editorconfig files" in out:
            self.skipTest("this build has no EditorConfig library")
        self.assertEqual((r.returncode, out.splitlines()), (1, expected))

    def test_find_files_not_unix(self):
        src = os.path.join(self.tmp, "src")
        files = {"u.txt": b"a\n", "n.txt": b"abc", "e.txt": b"", "d.txt": b"a\r\n",
                 "m.txt": b"a\r", "x.txt": b"a\r\nb\n", "sp ace/-dash": b"a\r\n"}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        expected = {"src/d.txt:\tDOS", "src/m.txt:\tMAC", "src/x.txt:\tMIXED",
                    "src/sp ace/-dash:\tDOS"}
        for doc, recipe in self.recipes("find"):
            with self.subTest(doc=doc):
                # The README's pattern needs bash's $'...'; the manual page's is POSIX.
                r = self.shell(recipe, self.tmp, shell="bash" if "$'" in recipe else "sh")
                self.assertEqual(set(r.stdout.decode().splitlines()), expected, r.stderr)

    def test_parallel_check_keeps_lines_whole(self):
        src = os.path.join(self.tmp, "src")
        os.mkdir(src)
        # Enough names for many xargs batches, so that the runs overlap and their output
        # would tear if it were block-buffered.
        expected = set()
        for i in range(20000):
            name = f"file{i:05}-with-a-name-long-enough-to-fill-lines.txt"
            with open(os.path.join(src, name), "wb") as f:
                f.write(b"a\r\n" if i % 2 else b"a\n")
            expected.add(f"src/{name}:\t{'DOS' if i % 2 else 'UNIX'}")
        for doc, recipe in self.recipes("parallel"):
            with self.subTest(doc=doc):
                r = self.shell(recipe, self.tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.decode().splitlines()
                self.assertEqual(len(lines), len(expected))
                self.assertEqual(set(lines) - expected, set())

    def test_parallel_check_of_an_empty_tree_says_nothing(self):
        # Not one run with no names, which would check standard input.
        os.mkdir(os.path.join(self.tmp, "src"))
        for doc, recipe in self.recipes("parallel"):
            with self.subTest(doc=doc):
                r = self.shell(recipe, self.tmp)
                self.assertEqual((r.returncode, r.stdout), (0, b""), r.stderr)

    def test_shards_add_up_to_one_run(self):
        missing = [p for p in ("git", "parallel") if not shutil.which(p)]
        if missing or not INPLACE:
            self.skipTest("needs " + (" and ".join(missing) or "eolmorph-inplace"))
        tree = os.path.join(self.tmp, "tree")
        os.mkdir(tree)
        names = []
        for i in range(3000):
            name = os.path.join(f"d{i % 7}", f"f {i}.txt" if i % 11 else f"new\nline {i}")
            names.append(name)
            os.makedirs(os.path.join(tree, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write([b"a\r\n", b"a\n", b"a\r\nb\n", b"\0bin\r\n"][i % 4])
        self.shell("git init -q . && git add -A", tree)
        (recipe,) = [r for _, r in self.recipes("shards")]
        r = self.shell(recipe, tree)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(tree, "results.jsonl"), encoding="utf-8",
                  errors="surrogateescape") as f:
            records = [json.loads(line) for line in f]
        files = [x for x in records if x["type"] == "file"]
        self.assertGreater(len(records) - len(files), 1)  # more than one shard ran
        self.assertEqual(sorted(os.fsencode(x["path"]) for x in files),
                         sorted(os.fsencode(n) for n in names))
        total = json.loads(r.stdout.decode().splitlines()[-1])
        self.assertEqual((total["files"], total["listed"], total["unchanged"],
                          total["skipped.binary"], total["kinds.DOS"], total["kinds.MIXED"]),
                         (3000, 1500, 750, 750, 750, 750))

    def test_parts_of_one_file_are_one_pass(self):
        """parallel --pipe-part, in small blocks: one pass's bytes and check-result line,
        converting and checking; a file without an LF goes whole to one job."""
        if not shutil.which("parallel"):
            self.skipTest("needs GNU parallel")
        (recipe,) = [r for _, r in self.recipes("parts")]
        recipe = recipe.replace("--block 64M", "--block 64k")
        check = recipe.replace("eolmorph -u > big.unix.log 2> checks.txt",
                               "eolmorph -c > checks.txt")
        self.assertNotEqual(check, recipe)
        dos = b"".join(b"line %d\r\n" % i for i in range(40000))
        inputs = [
            ("mixed", dos + b"lone\rcr\r\r\n\nunix\n" * 30000 + dos),
            ("DOS, but the last line", dos + b"last\r"),
            ("lone CRs only", b"cr\r" * 50000),
            ("empty", b""),
        ]
        for case, data in inputs:
            with self.subTest(case=case):
                work = tempfile.mkdtemp(dir=self.tmp)
                path = os.path.join(work, "big.log")
                with open(path, "wb") as f:
                    f.write(data)
                one = subprocess.run([TOOL, "-u", "big.log"], cwd=work, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, check=True)
                for script in (recipe, check):
                    r = self.shell(script, work)
                    self.assertEqual((r.returncode, r.stdout), (0, one.stderr), r.stderr)
                with open(os.path.join(work, "big.unix.log"), "rb") as f:
                    self.assertEqual(f.read(), one.stdout)
                with open(os.path.join(work, "checks.txt"), "rb") as f:
                    jobs = len(f.read().splitlines())
                self.assertEqual(jobs > 1, b"\n" in data[:-1], jobs)

    def test_stdbuf_hands_on_each_line(self):
        """Into a pipe: each line as it comes with stdbuf -oL, in blocks without it."""
        for command, at_once in ((["stdbuf", "-oL", TOOL, "-u"], True), ([TOOL, "-u"], False)):
            with self.subTest(command=command[0]):
                p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=self.env)
                try:
                    p.stdin.write(b"first\r\n")
                    p.stdin.flush()
                    ready, _, _ = select.select([p.stdout], [], [], 2 if at_once else 0.5)
                    got = os.read(p.stdout.fileno(), 100) if ready else b""
                    self.assertEqual(got, b"first\n" if at_once else b"")
                finally:
                    p.stdin.close()
                    rest = p.stdout.read()
                    p.stdout.close()
                    p.wait()
                self.assertEqual(got + rest, b"first\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--inplace")
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    INPLACE = args.inplace and os.path.abspath(args.inplace)
    sys.exit(tool_tests.run_unittests(rest))
