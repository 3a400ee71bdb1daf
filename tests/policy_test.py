#!/usr/bin/env python3
"""eolmorph-inplace's per-path targets (--policy) and git's file set (--git, --cached), run
as a user would on scratch trees with real .gitattributes and .editorconfig files.

    policy_test.py --tool "[EMULATOR] build/test/eolmorph-inplace" [--eol lf|crlf]
                   [--editorconfig 0|1] [unittest arguments]

--editorconfig says whether the build reads .editorconfig files (it was built with the
EditorConfig library). The tests in git repositories need git, and a program that can start
it: they are skipped, saying why, without git, and for a Windows build under wine.
"""

import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest

from tool_tests import parse_arguments, run_tests

TOOL, EOL, REST = parse_arguments()
_extra = argparse.ArgumentParser(add_help=False)
_extra.add_argument("--editorconfig", type=int, default=1)
_known, REST = _extra.parse_known_args(REST)
EDITORCONFIG = _known.editorconfig
UNDER_WINE = os.path.basename(TOOL[0]).startswith("wine")
GIT = shutil.which("git")


class Tree(unittest.TestCase):
    """A scratch folder, a private HOME and a clean git environment for each test."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        if not UNDER_WINE:  # (wine keeps its prefix in HOME)
            home = os.path.join(self.tmp, "home")
            os.mkdir(home)
            self.env["HOME"] = home
        self.env.update(GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="t",
                        GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t",
                        GIT_COMMITTER_EMAIL="t@example.org")
        self.top = os.path.join(self.tmp, "top")
        os.mkdir(self.top)
        # The top as the program names it: a Windows build under wine sees this machine's
        # root as drive Z:.
        self.shown_top = "Z:" + self.top if UNDER_WINE else self.top

    def write(self, files, root=None):
        for name, data in files.items():
            path = os.path.join(root or self.top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def read(self, name, root=None):
        with open(os.path.join(root or self.top, name), "rb") as f:
            return f.read()

    def run_tool(self, *args, cwd=None, env=None, timeout=300):
        r = subprocess.run(TOOL + list(args), cwd=cwd or self.top, env=env or self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
        out = r.stdout.replace(EOL, b"\n").decode("utf-8", "surrogateescape")
        err = r.stderr.replace(EOL, b"\n").decode("utf-8", "surrogateescape")
        return r.returncode, out.splitlines(), err.splitlines()

    def git(self, *args, cwd=None, env=None):
        subprocess.run(["git"] + list(args), cwd=cwd or self.top, env=env or self.env,
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)


class Repo(Tree):
    """A scratch git repository at self.top."""

    def setUp(self):
        if not GIT:
            self.skipTest("git is not installed (Debian package git)")
        if UNDER_WINE:
            self.skipTest("a Windows build under wine cannot start this machine's git")
        super().setUp()
        self.git("init", "-q", "-b", "main")

    def commit_all(self, cwd=None):
        self.git("add", "-A", cwd=cwd)
        self.git("commit", "-q", "-m", "files", cwd=cwd)

    def records(self, *args, cwd=None):
        """The JSON records of a run, by path (./ dropped), and its exit status."""
        status, out, _ = self.run_tool("--format", "json", *args, cwd=cwd)
        files = [json.loads(line) for line in out]
        return status, {f["path"].removeprefix("./"): f for f in files if f["type"] == "file"}


# A tree with rules from both sources: nested .gitattributes, the binary macro, -text, an
# .editorconfig with nested files, unset and root = true, and a conflict. For each file: its
# bytes, and what a policy check with -u says of it (None: nothing, it is in its form).
GITATTRIBUTES = {
    ".gitattributes": b"*.bat eol=crlf\n*.png binary\n*.dat -text\n*.sh eol=lf\n*.txt text\n",
    "sub/.gitattributes": b"*.bat eol=lf\n",
}
EDITORCONFIG_FILES = {
    ".editorconfig": b"root = true\n[*.md]\nend_of_line = crlf\n[*.sh]\nend_of_line = crlf\n"
                     b"[*.c]\nend_of_line = CRLF\n",
    "docs/.editorconfig": b"[*.md]\nend_of_line = unset\n",
    "vendor/.editorconfig": b"root = true\n[*.h]\nend_of_line = cr\n",
}
FILES = {
    "run.bat": b"a\nb\n",
    "sub/make.bat": b"a\r\nb\r\n",
    "logo.png": b"a\r\nb\n",
    "table.dat": b"a\r\nb\n",
    "notes.md": b"a\nb\n",
    "docs/keep.md": b"a\r\nb\r\n",
    "with space [1].txt": b"a\r\nb\r\n",
    "build.sh": b"a\nb\n",
    "plain.c": b"a\r\nb\r\n",
    "vendor/lib.c": b"a\r\nb\r\n",
    "vendor/lib.h": b"a\nb\n",
}
# path: (what it holds, its target, the rule), for the files a -u check lists.
LISTED = {
    "run.bat": ("UNIX", "crlf", "eol=crlf from .gitattributes"),
    "sub/make.bat": ("DOS", "lf", "eol=lf from .gitattributes"),
    "docs/keep.md": ("DOS", "lf", "the command line"),
    "with space [1].txt": ("DOS", "lf", "text from .gitattributes without eol: the command line's lf"),
    "vendor/lib.c": ("DOS", "lf", "the command line"),
    "vendor/lib.h": ("UNIX", "cr", "end_of_line = cr from {top}/vendor/.editorconfig"),
    "notes.md": ("UNIX", "crlf", "end_of_line = crlf from {top}/.editorconfig"),
}
LEFT_ALONE = {"logo.png": "binary", "table.dat": "-text"}


@unittest.skipUnless(EDITORCONFIG, "this build reads no .editorconfig files")
class PolicyTables(Repo):
    def setUp(self):
        super().setUp()
        self.write({**GITATTRIBUTES, **EDITORCONFIG_FILES, **FILES})
        self.commit_all()

    def expected_lines(self, checking):
        lines = []
        for path, (kind, target, rule) in LISTED.items():
            rule = rule.format(top=self.top)
            if checking:
                lines.append(f"./{path}:\t{kind}\twants {target} ({rule})")
            else:
                lines.append(f"./{path}:\tconverted from {kind}\tto {target} ({rule})")
        return sorted(lines)

    def test_each_file_is_checked_and_converted_to_its_own_target(self):
        status, out, err = self.run_tool("-c", "-u", "--policy", "-r", ".")
        self.assertEqual(status, 1)
        self.assertEqual(sorted(out), self.expected_lines(True))
        conflict = (f"eolmorph-inplace: ./build.sh: rules disagree (eol=lf from .gitattributes, "
                    f"but end_of_line = crlf from {self.top}/.editorconfig); left alone")
        self.assertIn(conflict, err)
        for path, rule in LEFT_ALONE.items():
            self.assertIn(f"eolmorph-inplace: ./{path}: left alone ({rule} from .gitattributes)",
                          err)
        self.assertEqual(len(err), 3, err)

        status, out, err = self.run_tool("-u", "--policy", "-r", ".")
        self.assertEqual(status, 1)  # the conflict is still there: a fix cannot settle it
        self.assertEqual(sorted(out), self.expected_lines(False))
        want = {"run.bat": b"a\r\nb\r\n", "sub/make.bat": b"a\nb\n", "notes.md": b"a\r\nb\r\n",
                "vendor/lib.h": b"a\rb\r", "plain.c": b"a\r\nb\r\n", "vendor/lib.c": b"a\nb\n",
                "with space [1].txt": b"a\nb\n", "docs/keep.md": b"a\nb\n"}
        for path, data in {**FILES, **want}.items():
            self.assertEqual(self.read(path), data, path)

        # Fixed, the check lists only the conflict.
        status, out, err = self.run_tool("-c", "-u", "--policy", "-r", "-q", ".")
        self.assertEqual((status, out), (1, []))
        self.assertEqual(err, [conflict])

    def test_without_a_target_files_no_rule_covers_are_counted_not_listed(self):
        status, out, err = self.run_tool("-c", "--policy", "--git", "-q", "docs", "vendor",
                                         "notes.md")
        self.assertEqual(status, 1)  # notes.md wants crlf
        # A check lists problems: the files no rule gives a target are in the totals and
        # in the JSON records, each with what it holds and why it has no target.
        status, out, _ = self.run_tool("-c", "--policy", "--git", "--summary", "docs", "vendor")
        self.assertEqual(status, 1)
        self.assertEqual(out[0], f"vendor/lib.h:\tUNIX\twants cr (end_of_line = cr from "
                                 f"{self.top}/vendor/.editorconfig)")
        self.assertIn("files: 5, 78 bytes read", out)
        self.assertIn("unchanged: 4", out)
        self.assertEqual(len(out), 8, out)  # the line, and the summary's seven
        status, out, _ = self.run_tool("-c", "--policy", "--git", "--format", "json", "docs")
        self.assertEqual([(r["path"], r["kind"], r["rule"]) for r in map(json.loads, out[:-1])],
                         [("docs/.editorconfig", "UNIX", "no rule"),
                          ("docs/keep.md", "DOS", "no rule")])
        # A fix without a target converts the files that have one, and lists only those.
        status, out, _ = self.run_tool("--policy", "--git", "vendor")
        self.assertEqual(status, 0)
        self.assertEqual(out, [f"vendor/lib.h:\tconverted from UNIX\tto cr (end_of_line = cr "
                               f"from {self.top}/vendor/.editorconfig)"])
        self.assertEqual(self.read("vendor/lib.c"), FILES["vendor/lib.c"])
        self.assertEqual(self.read("vendor/lib.h"), b"a\rb\r")

    def test_an_editorconfig_that_cannot_be_parsed_is_named_and_its_files_left_alone(self):
        self.write({"vendor/.editorconfig": b"root = true\n[*.h]\nend_of_line = cr\n[broken\n"})
        status, out, err = self.run_tool("--policy", "-u", "vendor/lib.h", "plain.c")
        self.assertEqual(status, 2)
        self.assertEqual(err, [f"eolmorph-inplace: vendor/lib.h: cannot read its rules: "
                               f"{self.top}/vendor/.editorconfig:4: cannot be parsed"])
        self.assertEqual(self.read("vendor/lib.h"), FILES["vendor/lib.h"])
        self.assertEqual(self.read("plain.c"), FILES["plain.c"])  # crlf from the top file


# A folder name that would forge a workflow command on a line of its own and retitle a
# terminal, were it printed raw.
HOSTILE = "evil\n::error file=forged.c,line=1::pwned\x1b]0;T\x07\x7f\u009b"
# The control characters no line may hold raw (the text format's tabs are its own).
RAW_CONTROL = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f]")
# A workflow command, its values percent-encoded: ::NAME PROPERTIES::MESSAGE.
GITHUB_LINE = re.compile(r"^::(error|warning|notice) ((?:[^%\r\n:]|%[0-9A-F]{2})*)::"
                         r"((?:[^%\r\n]|%[0-9A-F]{2})*)$")


@unittest.skipUnless(EDITORCONFIG, "this build reads no .editorconfig files")
class BuiltinRules(Repo):
    def test_scripts_and_batch_files_get_the_endings_their_interpreters_need(self):
        self.write({".gitattributes": b"* text=auto\n*.sh eol=crlf\nkeep.bat -text\n",
                    "deploy": b"#!/bin/sh\r\necho deployed\r\n",
                    "run.BAT": b"@echo off\ngoto end\n:end\n",
                    "ok.cmd": b"@echo off\r\n", "ok-script": b"#!/bin/sh\n",
                    "tool.sh": b"#!/bin/sh\n", "keep.bat": b"@echo off\n",
                    "notes.txt": b"a\r\n"})
        self.commit_all()
        shebang = "built-in lf for a file that starts with #!"
        conflict = (f"eolmorph-inplace: tool.sh: rules disagree (text=auto eol=crlf from "
                    f".gitattributes, but {shebang}); left alone")
        status, out, err = self.run_tool("-c", "--builtin-rules", "--git")
        self.assertEqual(status, 1)
        self.assertEqual(sorted(out), ["deploy:\tDOS\twants lf (" + shebang + ")",
                                       "run.BAT:\tUNIX\twants crlf (built-in crlf for *.bat)"])
        self.assertEqual(err, ["eolmorph-inplace: keep.bat: left alone (-text from .gitattributes)",
                               conflict])
        # Without them, git's rules alone: the script wants CR LF, the others nothing.
        self.assertEqual(self.run_tool("-c", "--policy", "--git")[:2], (1, [
            "tool.sh:\tUNIX\twants crlf (text=auto eol=crlf from .gitattributes)"]))

        deploy = os.path.join(self.top, "deploy")
        os.chmod(deploy, 0o755)
        # "bad interpreter": the CR is part of the interpreter's name.
        self.assertRaises(FileNotFoundError, subprocess.run, [deploy])
        status, out, err = self.run_tool("--builtin-rules", "--git", "-q")
        self.assertEqual((status, err), (1, [conflict]))
        self.assertEqual(self.read("deploy"), b"#!/bin/sh\necho deployed\n")
        self.assertEqual(self.read("run.BAT"), b"@echo off\r\ngoto end\r\n:end\r\n")
        for name, data in {"keep.bat": b"@echo off\n", "notes.txt": b"a\r\n",
                           "tool.sh": b"#!/bin/sh\n"}.items():
            self.assertEqual(self.read(name), data, name)
        self.assertEqual(subprocess.run([deploy], stdout=subprocess.PIPE).stdout, b"deployed\n")


class CheckoutTarget(Repo):
    def test_the_form_git_checks_each_file_out_in(self):
        # committed-crlf.txt went in with CR LF before text=auto; no-attr.c has no attribute.
        self.write({"committed-crlf.txt": b"a\r\nb\r\n", "no-attr.c": b"int x;\n"})
        self.commit_all()
        self.write({".gitattributes": b"*.txt text=auto\n*.sh eol=lf\n*.bat eol=crlf\n"
                                      b"*.bin -text\nplain.md text\n",
                    "a.txt": b"a\nb\n", "s.sh": b"#!/bin/sh\n", "r.bat": b"x\n",
                    "b.bin": b"\x00\r\n", "plain.md": b"p\n", "lone-cr.txt": b"a\rb\n"})
        self.commit_all()
        for config in (["core.eol", "crlf"], ["core.eol", "lf"], ["core.autocrlf", "true"],
                       ["core.autocrlf", "input"]):
            with self.subTest(config=config):
                self.git("config", *config)
                for name in os.listdir(self.top):
                    if name != ".git":
                        os.remove(os.path.join(self.top, name))
                self.git("checkout", "--", ".")
                r = subprocess.run(["git", "ls-files", "--eol", "-z"], cwd=self.top, env=self.env,
                                   stdout=subprocess.PIPE, check=True)
                worktree = {}
                for entry in r.stdout.decode().split("\0")[:-1]:
                    fields, path = entry.split("\t", 1)
                    worktree[path] = {"w/lf": "UNIX", "w/crlf": "DOS"}.get(fields.split()[1])
                status, out, err = self.run_tool("-c", "-o", "checkout", "--git", "--format",
                                                 "json")
                self.assertEqual(status, 0, out + err)
                records = {r["path"]: r for r in map(json.loads, out[:-1])}
                self.assertEqual(set(records), set(worktree))
                for path, kind in worktree.items():
                    # Where git converts nothing and the file is text, the target is the
                    # copy as committed; git's own kind of it, then, is the file's.
                    target = records[path]["target"] or records[path]["kind"]
                    if kind:
                        self.assertEqual(target, kind, (path, records[path]))
                self.git("config", "--unset", config[0])
        # A checkout another configuration made is flagged, each file with its reason.
        self.git("config", "core.autocrlf", "true")
        status, out, _ = self.run_tool("-c", "-o", "checkout", "--git")
        self.assertEqual(status, 1)
        self.assertIn("a.txt:\tUNIX\twants crlf (text=auto from .gitattributes and "
                      "core.autocrlf=true: git checks it out with crlf)", out)
        self.assertIn("no-attr.c:\tUNIX\twants crlf (core.autocrlf=true: git checks it out "
                      "with crlf)", out)
        self.assertNotIn("s.sh", "".join(out))
        # Converted to it, the files are what a fresh checkout writes.
        self.assertEqual(self.run_tool("-o", "checkout", "--git", "-q")[0], 0)
        converted = {name: self.read(name) for name in ("a.txt", "no-attr.c", "plain.md")}
        for name in converted:
            os.remove(os.path.join(self.top, name))
        self.git("checkout", "--", ".")
        self.assertEqual({name: self.read(name) for name in converted}, converted)
        self.assertEqual(converted["a.txt"], b"a\r\nb\r\n")

    def test_needs_the_files_git_tracks(self):
        for args in (["-c", "-o", "checkout", "."], ["-c", "-o", "checkout", "--cached"]):
            status, _, err = self.run_tool(*args)
            self.assertEqual(status, 2)
            self.assertIn("-o checkout needs --git", err[0])


class WideText(Repo):
    """UTF-16 files under git's rules: working-tree-encoding names their units, a mark
    against it is a conflict, text=auto leaves them as git's own test does (binary), and a
    checkout that converts their bytes as text damages them."""

    def test_working_tree_encoding_names_the_units(self):
        self.write({".gitattributes": b"*.sql text eol=crlf working-tree-encoding=UTF-16LE\n"
                                      b"*.reg text eol=crlf working-tree-encoding=utf-16le-bom\n",
                    "query.sql": "select 1;\nselect 2;\n".encode("utf-16-le"),
                    "ok.sql": "select 1;\r\n".encode("utf-16-le"),
                    "export.reg": b"\xff\xfe" + "[HKEY]\r\n\"a\"=\"\u0d0a\"\r\n".encode("utf-16-le")})
        self.commit_all()
        status, records = self.records("-c", "--policy", "--git")
        self.assertEqual(status, 1)
        self.assertEqual({p: (r["action"], r["encoding"]) for p, r in records.items()
                          if p != ".gitattributes"},
                         {"query.sql": ("listed", "UTF-16LE"), "ok.sql": ("unchanged", "UTF-16LE"),
                          "export.reg": ("unchanged", "UTF-16LE")})
        status, _, err = self.run_tool("--policy", "--git")
        self.assertEqual((status, err), (0, []))
        self.assertEqual(self.read("query.sql"), "select 1;\r\nselect 2;\r\n".encode("utf-16-le"))
        # A mark that says otherwise (git would not add such a file): left alone, named.
        wrong = b"\xfe\xff" + "select 3;\n".encode("utf-16-be")
        self.write({"wrong.sql": wrong})
        status, records = self.records("-c", "--policy", "wrong.sql")
        self.assertEqual((status, records["wrong.sql"]["reason"]), (1, "mark-conflict"))
        self.assertIn("UTF-16BE", records["wrong.sql"]["message"])
        self.assertIn("UTF-16LE", records["wrong.sql"]["message"])
        self.assertEqual(self.read("wrong.sql"), wrong)

    @unittest.skipUnless(EDITORCONFIG, "this build reads no .editorconfig files")
    def test_cached_reads_a_copy_without_a_mark_as_its_charset_says(self):
        # git stores the bytes a charset names as they are (working-tree-encoding's as UTF-8).
        self.write({".editorconfig": b"root = true\n[*.reg]\ncharset = utf-16le\n",
                    "a.reg": "[HKEY]\r\n\"a\"=\"\u0d0a\"\n".encode("utf-16-le")})
        self.commit_all()
        for args in (["--git"], ["--cached"]):
            status, records = self.records("-c", "-d", "--policy", *args)
            r = records["a.reg"]
            self.assertEqual((status, r["kind"], r["encoding"], r["lone_lf"], r["crlf"]),
                             (1, "MIXED", "UTF-16LE", 1, 1), args)

    def test_text_auto_leaves_utf16_alone_as_binary(self):
        data = b"\xff\xfe" + "a\nb\n".encode("utf-16-le")
        self.write({".gitattributes": b"* text=auto\n", "a.ps1": data})
        self.commit_all()
        status, records = self.records("-u", "-c", "--policy", "--git")
        self.assertEqual((status, records["a.ps1"]["action"], records["a.ps1"]["reason"]),
                         (0, "skipped", "rule"))

    def test_cached_judges_what_git_stores_as_utf8(self):
        # git itself turns the UTF-16 of the work tree into UTF-8 in the index.
        self.write({".gitattributes": b"*.txt text eol=lf working-tree-encoding=UTF-16\n",
                    "a.txt": "\ufeffa\r\nb\r\n".encode("utf-16-be")})
        self.git("add", "-A")
        status, records = self.records("-c", "--cached", "--policy")
        self.assertEqual((status, records["a.txt"]["kind"], records["a.txt"]["encoding"]),
                         (0, "UNIX", None))
        status, records = self.records("-c", "--policy", "--git")
        self.assertEqual((status, records["a.txt"]["kind"], records["a.txt"]["encoding"]),
                         (1, "DOS", "UTF-16BE"))

    def test_a_checkout_that_converts_bytes_damages_utf16(self):
        # Committed as it is (git takes it for binary), then "text eol=crlf" without
        # working-tree-encoding: a fresh checkout puts a CR before every 0a byte.
        # Three lines make an odd length; four an even one, whose units are whole.
        rc = b"\xff\xfe" + "1 ICON\r\n2 ICON\r\n3 ICON\r\n".encode("utf-16-le")
        even = b"\xff\xfe" + "#pragma once\r\n\r\n// set the macro\r\n#x\r\n".encode("utf-16-le")
        self.write({"res.rc": rc, "targetver.h": even})
        self.commit_all()
        self.write({".gitattributes": b"*.rc text eol=crlf\n*.h text eol=crlf\n"})
        self.commit_all()
        os.remove(os.path.join(self.top, "res.rc"))
        os.remove(os.path.join(self.top, "targetver.h"))
        self.git("checkout", "--", "res.rc", "targetver.h")
        self.assertEqual(self.read("res.rc"), rc.replace(b"\n", b"\r\n"))
        self.assertEqual(self.read("targetver.h"), even.replace(b"\n", b"\r\n"))
        status, records = self.records("-c", "--policy", "--git")
        self.assertEqual((status, records["res.rc"]["reason"], records["targetver.h"]["reason"]),
                         (2, "damaged", "damaged"))
        self.assertIn("a CR byte before each of its 4 LF bytes", records["targetver.h"]["message"])
        status, _, _ = self.run_tool("--policy", "--git")
        self.assertEqual(status, 2)
        self.assertEqual(self.read("targetver.h"), even.replace(b"\n", b"\r\n"))  # not mended
        # The staged copies are sound: CR LF units, read as such.
        _, staged = self.records("-c", "--cached", "--policy")
        self.assertEqual({p: (r["kind"], r["encoding"], r["crlf"], r["reason"])
                          for p, r in staged.items() if p != ".gitattributes"},
                         {"res.rc": ("DOS", "UTF-16LE", 3, None),
                          "targetver.h": ("DOS", "UTF-16LE", 4, None)})
        # Damaged in the index too, it is refused there.
        self.git("update-index", "--add", "--cacheinfo",
                 "100644," + subprocess.run(["git", "hash-object", "-w", "--no-filters", "res.rc"], cwd=self.top,
                                            env=self.env, capture_output=True,
                                            check=True).stdout.decode().strip() + ",res.rc")
        status, records = self.records("-c", "--cached", "--policy")
        self.assertEqual((status, records["res.rc"]["reason"]), (2, "damaged"))
class Doctor(Repo):
    """Each situation users meet, built with git; the doctor's command, run, resolves it."""

    def fresh_checkout(self):
        for name in os.listdir(self.top):
            if name != ".git":
                path = os.path.join(self.top, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        self.git("checkout", "--", ".")

    def doctor(self, *paths):
        status, out, err = self.run_tool("--doctor", "--format", "json", *paths)
        records = [json.loads(line) for line in out]
        self.assertEqual(records[0]["type"], "git_settings", out)
        return status, {r["path"]: r for r in records[1:]}, err

    def test_each_situation_is_diagnosed_and_its_command_resolves_it(self):
        utf16 = "\ufeffone\r\ntwo\r\n".encode("utf-16-le")

        def committed_crlf_then(rule):
            def setup():
                self.write({"f.txt": b"a\r\nb\r\n"})
                self.commit_all()
                self.write({".gitattributes": rule})
                self.git("add", ".gitattributes")  # f.txt as it was committed
                self.git("commit", "-q", "-m", "rules")
            return setup

        def autocrlf_on_linux():
            self.write({"f.txt": b"a\nb\n"})
            self.commit_all()
            self.git("config", "--global", "core.autocrlf", "true")
            self.fresh_checkout()

        def batch_file_forced_to_lf():
            self.write({".gitattributes": b"*.bat eol=lf\n", "f.bat": b"@echo off\r\n"})
            self.commit_all()
            self.fresh_checkout()

        def editor_saved_crlf():
            self.write({".gitattributes": b"* text=auto eol=lf\n", "f.txt": b"a\nb\n"})
            self.commit_all()
            self.write({"f.txt": b"a\r\nb\r\n"})

        def rules_contradict():
            self.write({".gitattributes": b"*.txt eol=lf\n", "f.txt": b"a\nb\n",
                        ".editorconfig": b"root = true\n[*.txt]\nend_of_line = crlf\n"})
            self.commit_all()

        def utf16_under_crlf():
            self.write({".gitattributes": b"*.txt text eol=crlf\n", "f.txt": utf16})
            self.commit_all()
            self.fresh_checkout()  # git's LF to CR LF splits the UTF-16 characters

        # (situation, its file, what the diagnosis says)
        cases = [
            (committed_crlf_then(b"* text=auto\n"), "f.txt",
             "committed with CR LF before `text=auto` was added"),
            (committed_crlf_then(b"*.txt eol=lf\n"), "f.txt",
             "committed with CR LF before `text eol=lf` was added"),
            (autocrlf_on_linux, "f.txt", "core.autocrlf=true (file:"),
            (batch_file_forced_to_lf, "f.bat", "a batch file that git checks out with LF"),
            (editor_saved_crlf, "f.txt", "the work tree is CR LF but git writes LF here"),
            (rules_contradict, "f.txt", "`.editorconfig` ("),
            (utf16_under_crlf, "f.txt", "UTF-16 under `text eol=crlf` without "
                                        "working-tree-encoding"),
        ]
        bindir = os.path.join(self.tmp, "bin")
        os.mkdir(bindir)
        # The program as the tests run it, through an emulator too where there is one.
        wrapper = os.path.join(bindir, "eolmorph-inplace")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join(shlex.quote(a) for a in TOOL) + ' "$@"\n')
        os.chmod(wrapper, 0o755)
        env = dict(self.env, PATH=bindir + os.pathsep + self.env["PATH"])
        for setup, name, why in cases:
            if setup is rules_contradict and not EDITORCONFIG:
                continue
            with self.subTest(why=why):
                shutil.rmtree(os.path.join(self.top, ".git"))
                for entry in os.listdir(self.top):
                    os.remove(os.path.join(self.top, entry))
                subprocess.run(["git", "config", "--global", "--unset-all", "core.autocrlf"],
                               cwd=self.top, env=self.env)
                self.git("init", "-q", "-b", "main")
                setup()
                status, records, err = self.doctor()
                self.assertEqual(status, 1, (records, err))
                self.assertEqual(list(records), [name], records)
                record = records[name]
                self.assertTrue(record["disagrees"])
                self.assertIn(why, record["diagnosis"])
                r = subprocess.run(["sh", "-c", record["command"]], cwd=self.top, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(r.returncode, 0, (record["command"], r.stdout))
                status, records, err = self.doctor()
                self.assertEqual((status, records, err), (0, {}, []),
                                 (record["command"], r.stdout))
                status, records, _ = self.doctor(name)  # named, it is reported all the same
                self.assertEqual((status, records[name]["disagrees"]), (0, False))
                if setup is utf16_under_crlf:
                    self.assertEqual(self.read(name), utf16)

    def test_text_report_and_errors(self):
        self.write({"f.txt": b"a\r\n", "g.txt": b"b\n"})
        self.commit_all()
        self.write({".gitattributes": b"*.txt eol=lf\n"})
        self.git("add", ".gitattributes")
        self.git("commit", "-q", "-m", "rules")
        # Git looks at a file's bytes again only where its times differ from the index's
        # (or are as new as the index): a later time makes git status show the change.
        f = os.path.join(self.top, "f.txt")
        st = os.stat(f)
        os.utime(f, ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10**9))
        status, out, err = self.run_tool("--doctor")
        self.assertEqual((status, err), (1, []))
        self.assertEqual(out[0], "git: core.autocrlf not set, core.eol not set, "
                                 "core.safecrlf not set")
        self.assertEqual(out[1], "f.txt: index crlf, work tree crlf, .gitattributes text eol=lf, "
                                 ".editorconfig none, checkout crlf, git status modified by "
                                 "line endings only")
        self.assertTrue(out[2].startswith("  committed with CR LF before `text eol=lf` was added: "
                                          "git add --renormalize -- 'f.txt'"), out[2])
        self.assertEqual(len(out), 3, out)
        for args in (["--doctor", "--format", "github"], ["--doctor", "-u"],
                     ["--doctor", "-c", "--cached"]):
            status, _, err = self.run_tool(*args)
            self.assertEqual(status, 2, args)
            self.assertIn("--doctor", err[0])


class SuggestedGitattributes(Repo):
    def test_the_suggestion_makes_a_real_repository_pass_but_for_the_outliers_it_names(self):
        # A real repository: this project's own files, without its .gitattributes, and a few
        # that hold otherwise than their kind.
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        r = subprocess.run(["git", "-C", root, "ls-files", "-z"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            self.skipTest("the source tree is not a git work tree to copy")
        for name in r.stdout.decode("utf-8", "surrogateescape").split("\0")[:-1]:
            if name != ".gitattributes" and os.path.isfile(os.path.join(root, name)):
                os.makedirs(os.path.dirname(os.path.join(self.top, name)), exist_ok=True)
                shutil.copy(os.path.join(root, name), os.path.join(self.top, name))
        self.write({"notes/odd.md": b"a\r\nb\r\n", "run.bat": b"@echo off\n",
                    "tools/deploy": b"#!/bin/sh\r\necho\r\n", "art/a.png": b"\x89PNG\r\n\x00",
                    "data/x.json": b"\x00\x01binary\n"})
        self.commit_all()
        status, out, err = self.run_tool("--suggest-gitattributes")
        self.assertEqual((status, err), (0, []))
        self.assertEqual(out[2], "* text=auto")
        for rule in ("*.cpp eol=lf", "*.bat eol=crlf", "*.png binary", "/data/x.json binary",
                     "/tools/deploy eol=lf", "/.ci/run eol=lf"):
            self.assertIn(rule, out)
        outliers = {m.group(1) for m in map(re.compile(r"^#   (.*): ").match, out) if m}
        self.assertEqual(outliers, {"notes/odd.md", "run.bat", "tools/deploy"})
        self.write({".gitattributes": "".join(line + "\n" for line in out).encode()})
        self.git("add", ".gitattributes")
        self.git("commit", "-q", "-m", "rules")
        status, out, err = self.run_tool("-c", "--policy", "--git")
        self.assertEqual(status, 1)
        # Listed, or left as git keeps them: committed with CR LF.
        refused = {line.split(":\t")[0] for line in out}
        refused |= {line.split(": ")[1] for line in err if "committed with CR LF" in line}
        self.assertEqual(refused, outliers, (out, err))
        excludes = [arg for name in outliers for arg in ("--exclude", name)]
        self.assertEqual(self.run_tool("-c", "--policy", "--git", *excludes)[0], 0)


class HostileRuleFiles(Repo):
    """Rule files in folders with hostile names, named in every place a rule or a message
    names them, in every format."""

    def setUp(self):
        if os.name != "posix" or UNDER_WINE:
            self.skipTest("only a POSIX file system holds such names")
        super().setUp()
        section = b"root = true\n[*.c]\nend_of_line = crlf\n"
        files = {"ok/.editorconfig": section, "ok/x.c": b"a\n",
                 "broken/.editorconfig": section + b"[broken\n", "broken/y.c": b"a\n",
                 "clash/.editorconfig": section,
                 # git warns of the second line, naming the file
                 "clash/.gitattributes": b"*.c eol=lf\n*.c in@valid\n",
                 "clash/z.c": b"a\n"}
        self.write({os.path.join(HOSTILE, name): data for name, data in files.items()})
        self.commit_all()

    def test_every_format_escapes_rule_paths_and_messages(self):
        folder = os.path.join(self.top, HOSTILE)
        for fmt in ("text", "gcc", "github", "json"):
            with self.subTest(format=fmt):
                status, out, err = self.run_tool("-c", "-u", "--policy", "--git", "--format", fmt)
                self.assertEqual(status, 2)
                for line in out + err:
                    self.assertIsNone(RAW_CONTROL.search(line), line)
                    self.assertFalse(line.startswith("::") and fmt != "github", line)
                if fmt == "json":
                    rules = {json.loads(line).get("path"): json.loads(line) for line in out}
                    self.assertEqual(rules[os.path.join(HOSTILE, "ok", "x.c")]["rule"],
                                     f"end_of_line = crlf from {folder}/ok/.editorconfig")
                    continue
                if fmt == "github":
                    for line in out:
                        self.assertRegex(line, GITHUB_LINE)
                    shown = HOSTILE.encode().replace(b"\n", b"%0A").replace(b"\x1b", b"%1B")
                    shown = shown.replace(b"\x07", b"%07").replace(b"\x7f", b"%7F")
                    shown = shown.replace(b"\xc2\x9b", b"%C2%9B").decode()
                else:
                    shown = (HOSTILE.replace("\n", "\\n").replace("\x1b", "\\033")
                             .replace("\x07", "\\a").replace("\x7f", "\\177")
                             .replace("\u009b", "\\302\\233"))
                # Each of the three rule files is named where its files are told of.
                said = "\n".join(out + err)
                for rule_file in ("ok", "broken", "clash"):
                    self.assertIn(f"{self.top}/{shown}/{rule_file}/.editorconfig", said)

    def test_problems_that_end_the_run_are_escaped(self):
        # (arguments, what the one line says): git's words, a list's name, an option's value.
        cases = [(["--git", os.path.join(HOSTILE, "no.c")],
                  "git ls-files failed (exit status 1): error: pathspec 'evil\\n::error"),
                 (["--files-from", HOSTILE], "cannot read the list of files evil\\n::error"),
                 (["--format", HOSTILE], "evil\\n::error")]
        for args, said in cases:
            with self.subTest(args=args[0]):
                status, out, err = self.run_tool("-c", "-u", *args)
                self.assertEqual((status, out), (2, []))
                for line in err:
                    self.assertIsNone(RAW_CONTROL.search(line), line)
                self.assertIn(said, err[0])


class GitFileSet(Repo):
    def test_tracked_files_only_from_subfolders_worktrees_and_git_dir(self):
        self.write({".gitignore": b"*.log\n", "src/a.c": b"a\r\n", "src/b [x].c": b"b\r\n",
                    "top.txt": b"t\r\n"})
        self.commit_all()
        self.write({"src/new.c": b"n\r\n", "src/build.log": b"l\r\n", "src/gen/out.c": b"o\r\n"})
        want = ["a.c:\tDOS", "b [x].c:\tDOS"]
        status, out, _ = self.run_tool("-c", "-u", "--git", cwd=os.path.join(self.top, "src"))
        self.assertEqual((status, out), (1, want))
        # A linked worktree of the repository, from a subfolder of it.
        linked = os.path.join(self.tmp, "linked")
        self.git("worktree", "add", "-q", linked)
        status, out, _ = self.run_tool("-c", "-u", "--git", ".", cwd=os.path.join(linked, "src"))
        self.assertEqual((status, out), (1, want))
        # GIT_DIR and GIT_WORK_TREE set, run from elsewhere, paths named from there.
        env = dict(self.env, GIT_DIR=os.path.join(self.top, ".git"), GIT_WORK_TREE=self.top)
        status, out, _ = self.run_tool("-c", "-u", "--git", "--", "src", cwd=self.top, env=env)
        self.assertEqual((status, out), (1, ["src/a.c:\tDOS", "src/b [x].c:\tDOS"]))
        # From outside the work tree that GIT_WORK_TREE names, its files are opened there.
        status, out, _ = self.run_tool("-c", "-u", "--git", cwd=self.tmp, env=env)
        self.assertEqual((status, out), (1, [f"{self.top}/src/a.c:\tDOS",
                                             f"{self.top}/src/b [x].c:\tDOS",
                                             f"{self.top}/top.txt:\tDOS"]))
        # A bare repository has no files to check: an error, not a pass.
        bare = os.path.join(self.tmp, "bare.git")
        self.git("clone", "-q", "--bare", self.top, bare, cwd=self.tmp)
        for args in (["--git"], ["--cached"], ["--git", "--policy"]):
            status, out, err = self.run_tool("-c", "-u", *args, cwd=bare)
            self.assertEqual((status, out), (2, []), args)
            self.assertIn("not in a git work tree", err[-1])
        # A name git does not track is an error, and nothing is done.
        status, out, err = self.run_tool("-u", "--git", "src/new.c", "top.txt")
        self.assertEqual((status, out), (2, []))
        self.assertIn("nothing done", err[-1])
        self.assertEqual(self.read("top.txt"), b"t\r\n")

    def test_annotations_name_files_from_the_top_of_the_work_tree(self):
        self.write({"src/a.c": b"a\r\n", "src/deep/b.c": b"b\r\n"})
        self.commit_all()
        src = os.path.join(self.top, "src")
        env = dict(self.env, GIT_DIR=os.path.join(self.top, ".git"), GIT_WORK_TREE=self.top)
        for cwd, args, env in ((src, ["-r", "."], None), (src, ["--git"], None),
                               (os.path.join(src, "deep"), ["-r", "..", "../a.c"], None),
                               (self.tmp, ["--git"], env)):
            with self.subTest(cwd=cwd, args=args):
                status, out, _ = self.run_tool("-c", "-u", "--format", "github", *args,
                                               cwd=cwd, env=env)
                self.assertEqual(status, 1)
                self.assertEqual([line.split(",")[0] for line in out],
                                 ["::error file=src/a.c", "::error file=src/deep/b.c"])

    def test_no_program_the_repository_names_is_started(self):
        marker = os.path.join(self.tmp, "fsmonitor-ran")
        self.write({"a.txt": b"a\r\n"})
        self.commit_all()
        self.git("config", "core.fsmonitor", "touch '%s'; false" % marker)
        for args in (["--git"], ["--cached"], ["--policy", "--git"]):
            status, out, _ = self.run_tool("-c", "-u", *args)
            self.assertEqual((status, [line.split("\t")[:2] for line in out]),
                             (1, [["a.txt:", "DOS"]]), args)
        self.assertFalse(os.path.exists(marker))

    def test_cached_judges_what_is_staged(self):
        self.write({"a.txt": b"staged\r\n", "b.txt": b"fine\n", "p.bin": b"\x00\r\n\n"})
        self.git("add", "-A")
        self.write({"a.txt": b"fixed in the work tree only\n", "b.txt": b"broken\r\n"})
        status, out, err = self.run_tool("-c", "-u", "--cached")
        self.assertEqual((status, out), (1, ["a.txt:\tDOS"]))
        self.assertEqual(err, ["eolmorph-inplace: p.bin: looks binary; skipped (-f converts it)"])
        status, out, _ = self.run_tool("-c", "-u", "--cached", "-f")
        self.assertEqual((status, sorted(out)), (1, ["a.txt:\tDOS", "p.bin:\tMIXED"]))
        self.assertEqual(self.read("a.txt"), b"fixed in the work tree only\n")

    def test_autocrlf_checkout_passes_cached_and_the_work_tree_check_follows_the_policy(self):
        self.write({".gitattributes": b"*.bat eol=crlf\n", "a.txt": b"one\ntwo\n",
                    "run.bat": b"x\ny\n", "sub/b.c": b"b\n"})
        self.commit_all()
        # A Windows-style clone: the work tree checked out with CR LF, the index with LF.
        clone = os.path.join(self.tmp, "clone")
        self.git("-c", "core.autocrlf=true", "clone", "-q", self.top, clone, cwd=self.tmp)
        self.git("config", "core.autocrlf", "true", cwd=clone)
        self.assertEqual(self.read("a.txt", clone), b"one\r\ntwo\r\n")
        for args in (["-u"], ["-u", "--policy"], ["--policy"], ["-d", "--policy"]):
            status, out, err = self.run_tool("-c", "--cached", *args, cwd=clone)
            self.assertEqual((status, out, err), (0, [], []), args)
        # The work tree holds CR LF: the policy for LF lists every file but the .bat.
        status, out, _ = self.run_tool("-c", "-u", "--policy", "--git", cwd=clone)
        self.assertEqual(status, 1)
        self.assertEqual(sorted(out), [
            ".gitattributes:\tDOS\twants lf (the command line)",
            "a.txt:\tDOS\twants lf (the command line)",
            "sub/b.c:\tDOS\twants lf (the command line)",
        ])

    def test_text_auto_leaves_what_git_leaves_in_every_mode(self):
        # Committed before "* text=auto": git keeps the CR LF of those (and its binary
        # files) as they are, and says so in ls-files --eol's i/ column.
        files = {"crlf.txt": b"a\r\nb\r\n", "mixed.txt": b"a\r\nb\n", "lonecr.txt": b"a\rb\r\n",
                 "nul.txt": b"a\0\r\n", "lf.txt": b"a\nb\n", "sub/rule.md": b"x\r\ny\r\n"}
        self.write(files)
        self.commit_all()
        self.write({".gitattributes": b"* text=auto\n"})
        if EDITORCONFIG:
            self.write({".editorconfig": b"root = true\n[*.md]\nend_of_line = lf\n"})
        self.commit_all()
        git_sees = subprocess.run(["git", "ls-files", "--eol"], cwd=self.top, env=self.env,
                                  check=True, stdout=subprocess.PIPE).stdout.decode()
        index = {line.split("\t")[1]: line.split()[0] for line in git_sees.splitlines()}
        self.assertEqual([index[p] for p in files],
                         ["i/crlf", "i/mixed", "i/-text", "i/-text", "i/lf", "i/crlf"])
        want = {"crlf.txt": ("skipped", "committed-crlf"), "mixed.txt": ("skipped", "committed-crlf"),
                "lonecr.txt": ("skipped", "rule"), "nul.txt": ("skipped", "rule"),
                "lf.txt": ("unchanged", None),
                # An .editorconfig's target stands: git converts the file neither way.
                "sub/rule.md": ("listed", None) if EDITORCONFIG else ("skipped", "committed-crlf")}
        by_mode = {}
        for mode in (["--cached"], ["--git"], ["-r", "."]):
            status, got = self.records("-c", "-u", "--policy", *mode)
            self.assertEqual(status, 1 if EDITORCONFIG else 0, mode)
            self.assertEqual({p: (got[p]["action"], got[p]["reason"]) for p in files}, want, mode)
            by_mode[mode[0]] = got
        self.assertIn("git add --renormalize", by_mode["--cached"]["crlf.txt"]["message"])
        # The staged copy's record is the work tree's, counts and first ending included (the
        # rule aside: git stores lf.txt with LF, and the command line wants it in the work tree).
        for path in ("lf.txt", "sub/rule.md"):
            cached, work_tree = (dict(by_mode[m][path], rule=None) for m in ("--cached", "--git"))
            self.assertEqual(cached, work_tree, path)
        if EDITORCONFIG:
            self.assertEqual([by_mode["--cached"]["sub/rule.md"][k] for k in
                              ("crlf", "bytes", "first_line", "first_column")], [2, 6, 1, 2])
        status, out, _ = self.run_tool("-c", "-u", "--policy", "--cached", "--summary")
        self.assertIn("skipped: 4 (committed-crlf 2, rule 2)" if EDITORCONFIG else
                      "skipped: 5 (committed-crlf 3, rule 2)", out)
        # Renormalized as git's message says, the index holds LF, and the check passes.
        self.git("add", "--renormalize", ".")
        status, got = self.records("-c", "-u", "--policy", "--cached")
        self.assertEqual(status, 0)
        self.assertEqual(got["crlf.txt"]["action"], "unchanged")

    @unittest.skipUnless(EDITORCONFIG, "this build reads no .editorconfig files")
    def test_cached_reads_the_staged_editorconfig_files(self):
        self.write({".editorconfig": b"[*.bat]\nend_of_line = crlf\n",
                    "sub/.editorconfig": b"[*.txt]\nend_of_line = crlf\n",
                    "run.bat": b"a\r\n", "sub/x.txt": b"a\n", "a.md": b"a\n"})
        self.git("add", "-A")
        # Above the work tree, from the disk, with a pattern that names the path from there.
        self.write({".editorconfig": b"root = true\n[top/*.md]\nend_of_line = crlf\n"},
                   root=self.tmp)
        # The work tree's rules move on; what is staged keeps the staged ones.
        self.write({".editorconfig": b"root = true\n"})
        os.unlink(os.path.join(self.top, "sub/.editorconfig"))
        temp = os.path.join(self.tmp, "temp")
        os.mkdir(temp)
        env = dict(self.env, TMPDIR=temp)
        staged = [f"a.md:\tUNIX\twants crlf (end_of_line = crlf from {self.tmp}/.editorconfig)",
                  f"sub/x.txt:\tUNIX\twants crlf (end_of_line = crlf from {self.top}/sub/.editorconfig)"]
        status, out, _ = self.run_tool("-c", "-u", "--policy", "--cached", env=env)
        self.assertEqual((status, out), (1, staged))
        status, out, _ = self.run_tool("-c", "-u", "--policy", "--git", "run.bat", env=env)
        self.assertEqual((status, out), (1, ["run.bat:\tDOS\twants lf (the command line)"]))
        self.assertEqual(os.listdir(temp), [])  # the staged copies are gone
        # An index that names what no work tree can hold is refused, and nothing is left.
        blob = subprocess.run(["git", "hash-object", "-w", "--stdin"], input=b"root = true\n",
                              cwd=self.top, env=self.env, check=True,
                              stdout=subprocess.PIPE).stdout.decode().strip()
        deep = "/".join(["d" * 200] * 30) + "/.editorconfig"
        many = "".join(f"100644 {blob}\tmany/{i}/.editorconfig\n" for i in range(10001))
        for entries, said in ((f"120000 {blob}\tlink/.editorconfig\n", "is a symbolic link"),
                              (f"100644 {blob}\t{deep}\n", "cannot write the staged"),
                              (many, "more than 10000 .editorconfig files")):
            subprocess.run(["git", "update-index", "--index-info"], input=entries.encode(),
                           cwd=self.top, env=self.env, check=True)
            status, out, err = self.run_tool("-c", "-u", "--policy", "--cached", env=env)
            self.assertEqual((status, out), (2, []), said)
            self.assertIn(said, err[-1])
            self.assertTrue(err[-1].endswith("; nothing done"), err)
            self.assertEqual(os.listdir(temp), [], said)
            self.git("read-tree", "--empty")
            self.git("add", "run.bat", "sub/x.txt", "a.md")

    def test_core_autocrlf_input_normalizes_as_true_does(self):
        # Staged with CR LF before core.autocrlf was set: git keeps that one as it is; a
        # new file with CR LF is staged with LF. (Git reads any number but 0 as true.)
        self.write({"old.txt": b"a\r\n"})
        self.commit_all()
        for setting, status, old in (("input", 0, "committed-crlf"), ("true", 0, "committed-crlf"),
                                     ("false", 1, None), ("2", 0, "committed-crlf")):
            self.git("config", "core.autocrlf", setting)
            self.write({"new.txt": b"n\r\n"})
            self.git("add", "new.txt")
            got_status, got = self.records("-c", "-u", "--policy", "--cached")
            self.assertEqual((got_status, got["old.txt"]["reason"]), (status, old), setting)
            self.assertEqual(got["new.txt"]["action"], "listed" if status else "unchanged",
                             setting)
            self.git("rm", "-q", "--cached", "new.txt")

    @unittest.skipUnless(hasattr(os, "mkfifo"), "no FIFOs on this system")
    def test_a_rule_file_that_is_not_a_regular_file_is_refused_not_waited_on(self):
        self.write({"a.txt": b"a\r\n", "sub/b.txt": b"b\r\n"})
        self.commit_all()
        for rule_file, where in ((".gitattributes", "sub"), (".editorconfig", "sub")):
            fifo = os.path.join(self.top, where, rule_file)
            os.mkfifo(fifo)
            try:
                status, out, err = self.run_tool("-c", "-u", "--policy", "-r", ".", timeout=20)
            finally:
                os.unlink(fifo)
            self.assertEqual(status, 2, rule_file)
            self.assertTrue(any(f"{fifo} is not a regular file" in line for line in err), err)


@unittest.skipUnless(EDITORCONFIG, "this build reads no .editorconfig files")
class EditorconfigTree(Tree):
    """The .editorconfig files alone, outside any repository: run for every build that reads
    them, a Windows build under wine among them."""

    # path: (what it holds, its target, the rule), for the files a -u check lists.
    LISTED = {
        "notes.md": ("UNIX", "crlf", "end_of_line = crlf from {top}/.editorconfig"),
        "build.sh": ("UNIX", "crlf", "end_of_line = crlf from {top}/.editorconfig"),
        "docs/keep.md": ("DOS", "lf", "the command line"),  # unset
        "vendor/lib.c": ("DOS", "lf", "the command line"),  # below a root = true
        "vendor/lib.h": ("UNIX", "cr", "end_of_line = cr from {top}/vendor/.editorconfig"),
    }
    CONVERTED = {"notes.md": b"a\r\nb\r\n", "build.sh": b"a\r\nb\r\n", "docs/keep.md": b"a\nb\n",
                 "vendor/lib.c": b"a\nb\n", "vendor/lib.h": b"a\rb\r"}

    def setUp(self):
        super().setUp()
        self.files = {p: FILES[p] for p in (*self.LISTED, "plain.c")}
        self.write({**EDITORCONFIG_FILES, **self.files})

    def test_each_file_is_checked_and_converted_to_its_own_target(self):
        sep = "\\" if UNDER_WINE else "/"  # the Windows build joins names with a backslash

        def lines(verb):
            return sorted(f".{sep}{p.replace('/', sep)}:\t{verb.format(kind=kind)}{target} "
                          f"({rule.format(top=self.shown_top)})"
                          for p, (kind, target, rule) in self.LISTED.items())

        status, out, err = self.run_tool("-c", "-u", "--policy", "-r", ".")
        self.assertEqual((status, sorted(out), err), (1, lines("{kind}\twants "), []))
        status, out, err = self.run_tool("-u", "--policy", "-r", ".")
        self.assertEqual((status, sorted(out), err),
                         (0, lines("converted from {kind}\tto "), []))
        for path, data in {**self.files, **self.CONVERTED}.items():
            self.assertEqual(self.read(path), data, path)
        self.assertEqual(self.run_tool("-c", "-u", "--policy", "-r", "-q", "."), (0, [], []))

    def test_an_editorconfig_that_cannot_be_parsed_is_named_and_its_files_left_alone(self):
        self.write({"vendor/.editorconfig": b"root = true\n[*.h]\nend_of_line = cr\n[broken\n"})
        status, out, err = self.run_tool("--policy", "-u", "vendor/lib.h", "plain.c")
        self.assertEqual((status, out), (2, []))
        self.assertEqual(err, [f"eolmorph-inplace: vendor/lib.h: cannot read its rules: "
                               f"{self.shown_top}/vendor/.editorconfig:4: cannot be parsed"])
        self.assertEqual(self.read("vendor/lib.h"), FILES["vendor/lib.h"])
        self.assertEqual(self.read("plain.c"), FILES["plain.c"])  # crlf from the top file

    def test_charset_names_the_code_units_and_a_mark_against_it_is_a_conflict(self):
        # charset = utf-16le or utf-16be names the units of a file without a mark; any
        # other charset makes it bytes (--encoding is not for it) and gives way to a mark.
        le, be = "utf-16-le", "utf-16-be"
        files = {
            "enc/.editorconfig": b"root = true\n[*]\ncharset = utf-8\nend_of_line = crlf\n"
                                 b"[*.reg]\ncharset = utf-16le\n[*.sql]\ncharset = UTF-16BE\n",
            "enc/export.reg": "a\n\u0a0db\n".encode(le),
            "enc/marked.reg": b"\xff\xfe" + "a\nb\n".encode(le),
            "enc/wrong.reg": b"\xfe\xff" + "a\nb\n".encode(be),
            "enc/utf8.reg": b"\xef\xbb\xbfa\nb\n",
            "enc/q.sql": "select\r\n\u0d0a\r\n".encode(be),
            "enc/marked.txt": b"\xff\xfe" + "a\nb\n".encode(le),
            "enc/ascii.txt": b"a\nb\n",
        }
        self.write(files)
        rule = f"charset = utf-16le from {self.shown_top}/enc/.editorconfig"
        status, out, err = self.run_tool("--format", "json", "-c", "--policy", "-r",
                                         "--encoding", "utf-16le", "enc")
        records = {r["path"].replace("\\", "/"): r for r in map(json.loads, out)
                   if r["type"] == "file"}
        got = {p: (r["action"], r["kind"], r["encoding"], r["encoding_rule"], r["reason"])
               for p, r in records.items() if not p.endswith(".editorconfig")}
        sql_rule = f"charset = utf-16be from {self.shown_top}/enc/.editorconfig"
        self.assertEqual(got, {
            "enc/export.reg": ("listed", "UNIX", "UTF-16LE", rule, None),
            "enc/marked.reg": ("listed", "UNIX", "UTF-16LE", rule, None),
            "enc/wrong.reg": ("refused", None, "UTF-16BE", rule, "mark-conflict"),
            "enc/utf8.reg": ("refused", None, None, rule, "mark-conflict"),
            "enc/q.sql": ("unchanged", "DOS", "UTF-16BE", sql_rule, None),
            "enc/marked.txt": ("listed", "UNIX", "UTF-16LE", None, None),
            "enc/ascii.txt": ("listed", "UNIX", None, None, None),
        })
        self.assertEqual(status, 1)
        self.assertEqual(records["enc/wrong.reg"]["message"],
                         f"has a byte-order mark of UTF-16BE, which its rule contradicts ({rule}); "
                         "left alone")
        self.assertIn("has UTF-8's byte-order mark, which its rule contradicts",
                      records["enc/utf8.reg"]["message"])
        status, _, err = self.run_tool("--policy", "-r", "--encoding", "utf-16le", "enc")
        self.assertEqual(status, 1, err)  # the conflicts
        converted = {
            "enc/export.reg": "a\r\n\u0a0db\r\n".encode(le),
            "enc/marked.reg": b"\xff\xfe" + "a\r\nb\r\n".encode(le),
            "enc/marked.txt": b"\xff\xfe" + "a\r\nb\r\n".encode(le),
            "enc/ascii.txt": b"a\r\nb\r\n",
            "enc/.editorconfig": files["enc/.editorconfig"].replace(b"\n", b"\r\n"),
        }
        for name, data in {**files, **converted}.items():
            self.assertEqual(self.read(name), data, name)


def add_index_entries(index, names):
    """Adds to the git index file index an entry for each of names, staged as its first
    entry is: the bytes of an index handed over, which git itself would refuse to write."""
    with open(index, "rb") as f:
        data = f.read()
    version, count = struct.unpack(">II", data[4:12])
    assert data[:4] == b"DIRC" and version == 2, "an index of version 2"
    entries, at = [], 12
    for _ in range(count):
        fixed = data[at:at + 62]
        length = struct.unpack(">H", fixed[60:62])[0] & 0xFFF
        entries.append((data[at + 62:at + 62 + length], fixed))
        at += (62 + length + 8) // 8 * 8
    entries += [(n, entries[0][1][:60] + struct.pack(">H", len(n))) for n in names]
    out = b"DIRC" + struct.pack(">II", 2, len(entries))
    for name, fixed in sorted(entries):
        entry = fixed + name
        out += entry + b"\0" * (8 - len(entry) % 8)
    with open(index, "wb") as f:
        f.write(out + hashlib.sha1(out).digest())


class UntrustedPaths(Repo):
    """Paths from git are a repository's, which may be anyone's (a tarball, a CI cache)."""

    def test_paths_git_never_checks_out_are_refused_and_nothing_outside_opened(self):
        victim = os.path.join(self.tmp, "victim")
        self.write({"v.txt": b"v\r\n", "abs.txt": b"a\r\n"}, root=victim)
        self.write({"a.txt": b"a\r\n"})
        self.commit_all()
        description = self.read(".git/description")
        crafted = [b"../victim/v.txt", os.fsencode(victim) + b"/abs.txt", b".git/description",
                   b"sub/.GIT/x", b".git./config"]
        add_index_entries(os.path.join(self.top, ".git", "index"), crafted)
        for args in (["-u", "--git"], ["-u", "--policy", "--git"], ["-c", "-u", "--cached"]):
            status, out, err = self.run_tool(*args)
            self.assertEqual(status, 2, args)
            self.assertEqual(sorted(line.split(": is a path git never checks out")[0]
                                    for line in err if "never checks out" in line),
                             sorted("eolmorph-inplace: " + os.fsdecode(n) for n in crafted), err)
            self.assertEqual(len(err), len(crafted), err)
        self.assertEqual(self.read("a.txt"), b"a\n")  # the file git does check out
        self.assertEqual(self.read("v.txt", victim), b"v\r\n")
        self.assertEqual(self.read("abs.txt", victim), b"a\r\n")
        self.assertEqual(self.read(".git/description"), description)

    def test_nothing_beyond_a_symbolic_link_that_replaced_a_tracked_directory(self):
        outside = os.path.join(self.tmp, "outside")
        self.write({"v.txt": b"v\r\n"}, root=outside)
        self.write({"vendor/v.txt": b"t\r\n", "a.txt": b"a\r\n"})
        self.commit_all()
        shutil.rmtree(os.path.join(self.top, "vendor"))
        os.symlink(os.path.join("..", "outside"), os.path.join(self.top, "vendor"))
        skip = "eolmorph-inplace: vendor/v.txt: is beyond a symbolic link, which is not " \
               "followed (nor by git); skipped"
        status, out, err = self.run_tool("-u", "--git")
        self.assertEqual((status, out, err), (0, ["a.txt:\tconverted from DOS"], [skip]))
        # The manual's recipe, a list from git: its relative names are taken as git's.
        listing = subprocess.run(["git", "ls-files", "-z"], cwd=self.top, env=self.env,
                                 check=True, stdout=subprocess.PIPE).stdout
        r = subprocess.run(TOOL + ["-u", "--files-from", "-", "-0"], cwd=self.top, env=self.env,
                           input=listing, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((r.returncode, r.stderr.decode()), (0, skip + "\n"))
        self.assertEqual(self.read("v.txt", outside), b"v\r\n")
        # A name on the command line goes on through the user's own link, as other programs do.
        status, out, err = self.run_tool("-u", "vendor/v.txt")
        self.assertEqual((status, err, self.read("v.txt", outside)), (0, [], b"v\n"))

    def test_a_tracked_file_deleted_from_the_work_tree_is_skipped(self):
        self.write({"gone.txt": b"g\r\n", "dir/gone.c": b"c\r\n", "kept.txt": b"k\r\n"})
        self.commit_all()
        os.remove(os.path.join(self.top, "gone.txt"))
        shutil.rmtree(os.path.join(self.top, "dir"))
        status, out, err = self.run_tool("-c", "-u", "--git")
        self.assertEqual((status, out), (1, ["kept.txt:\tDOS"]))
        self.assertEqual(err, ["eolmorph-inplace: %s: is not in the work tree (deleted); "
                               "skipped" % n for n in ("dir/gone.c", "gone.txt")])

    def test_exclude_leaves_out_what_is_in_a_directory_it_matches_in_every_mode(self):
        self.write({"src/gen/deep/out.c": b"o\r\n", "src/a.c": b"a\r\n",
                    "gen.c": b"g\r\n"})
        self.commit_all()
        listed = "src/gen/deep/out.c\nsrc/a.c\ngen.c\n"
        for pattern in ("gen", "src/gen", "src/*/deep"):
            for args in (["-r", "."], ["--git"], ["--cached"], ["--files-from", "list"]):
                self.write({"list": listed.encode()}, root=self.tmp)
                args = [a if a != "list" else os.path.join(self.tmp, "list") for a in args]
                status, out, _ = self.run_tool("-c", "-u", "--exclude", pattern, *args)
                self.assertEqual(sorted(line.split(":")[0].replace("./", "") for line in out),
                                 ["gen.c", "src/a.c"], (pattern, args))


class Trouble(Tree):
    @unittest.skipIf(UNDER_WINE, "wine itself is found through PATH")
    def test_git_missing(self):
        os.mkdir(os.path.join(self.top, ".git"))
        self.write({"a.txt": b"a\r\n"})
        # A PATH with no git on it, but the emulator that runs the program, if any.
        bindir = os.path.join(self.tmp, "bin")
        os.mkdir(bindir)
        if not os.path.isabs(TOOL[0]):
            os.symlink(shutil.which(TOOL[0]), os.path.join(bindir, TOOL[0]))
        env = dict(self.env, PATH=bindir)
        for args in (["--policy"], ["--git"]):
            status, out, err = self.run_tool("-u", *args, "a.txt", env=env)
            self.assertEqual((status, out), (2, []), args)
            self.assertIn("cannot run git: it is not installed, or not on PATH", err[0])
            self.assertNotIn("not in a git work tree", err[0])
            self.assertTrue(err[0].endswith("; nothing done"), err)
        self.assertEqual(self.read("a.txt"), b"a\r\n")

    @unittest.skipIf(UNDER_WINE or os.name != "posix", "deep paths made through POSIX handles")
    def test_an_editorconfig_deeper_than_the_longest_path_is_not_passed_over(self):
        # 24 levels of 200-byte names: the nearer .editorconfig, which says crlf, lies at a
        # path longer than any the system resolves.
        self.write({".editorconfig": b"root = true\n[*]\nend_of_line = lf\n"})
        fds = [os.open(self.top, os.O_RDONLY | os.O_DIRECTORY)]
        self.addCleanup(lambda: [os.close(f) for f in fds])
        for i in range(24):
            name = f"{i:02}" + "d" * 198
            os.mkdir(name, dir_fd=fds[-1])
            fds.append(os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fds[-1]))
        for name, data in ((".editorconfig", b"[*]\nend_of_line = crlf\n"), ("f", b"lf\n")):
            f = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fds[-1])
            os.write(f, data)
            os.close(f)
        status, out, err = self.run_tool("-c", "--policy", "-r", ".")
        self.assertEqual((status, out), (2, []))
        # Both files under it (it among them) are refused, naming it.
        self.assertEqual(len(err), 2)
        for line, name in zip(sorted(err), (".editorconfig", "f")):
            self.assertTrue(f"d/{name}: cannot read its rules: {self.top}/" in line, line[:200])
            self.assertTrue(line.endswith("d/.editorconfig cannot be read: File name too long"),
                            line[-200:])

    def test_editorconfig_outside_a_repository(self):
        # Runs for every build: one without the library must say so, naming the file.
        self.write({".editorconfig": b"root = true\n[*.bat]\nend_of_line = crlf\n",
                    "run.bat": b"a\n", "other.txt": b"b\r\n"})
        status, out, err = self.run_tool("-c", "-u", "--policy", "run.bat", "other.txt")
        if EDITORCONFIG:
            self.assertEqual(status, 1)
            self.assertEqual(out, [
                f"run.bat:\tUNIX\twants crlf (end_of_line = crlf from {self.shown_top}/.editorconfig)",
                "other.txt:\tDOS\twants lf (the command line)"])
        else:
            # Which files a section governs is the library's to say: without it, every file
            # under an .editorconfig that names end_of_line is refused.
            self.assertEqual((status, out), (2, []))
            self.assertEqual(len(err), 2, err)
            for name, line in zip(("run.bat", "other.txt"), err):
                self.assertIn(f"{name}: cannot read its rules: ", line)
                self.assertIn("/.editorconfig: this build cannot read .editorconfig files", line)
            self.assertEqual(self.read("other.txt"), b"b\r\n")


if __name__ == "__main__":
    run_tests(TOOL, ["--version"], REST)
