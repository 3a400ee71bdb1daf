#!/usr/bin/env python3
"""The git pre-commit hook and the pre-commit framework hooks, run in scratch repositories.

    hooks_test.py --tool build/test/eolmorph [--inplace build/test/eolmorph-inplace]
                  [unittest arguments]

The built programs are put first on PATH, as an installed eolmorph would be found. The
tests need git and eolmorph-inplace, and the pre-commit framework tests the `pre-commit`
program too; they are skipped, saying which is missing, without them.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import tool_tests

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HOOK = os.path.join(ROOT, "contrib", "git-pre-commit")
HOOKS_YAML = os.path.join(ROOT, ".pre-commit-hooks.yaml")
TOOL = None
INPLACE = None
GIT = shutil.which("git")

# A PNG's first bytes: CR LF and a lone LF, and NULs further on.
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00"


class Scratch(unittest.TestCase):
    """A private HOME and a scratch repository per test, the built tools first on PATH."""

    def setUp(self):
        if not GIT:
            self.skipTest("git is not installed (Debian package git)")
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        bindir = os.path.join(self.tmp, "bin")
        os.mkdir(bindir)
        for program in filter(None, (TOOL, INPLACE)):
            os.symlink(program, os.path.join(bindir, os.path.basename(program)))
        self.env = dict(os.environ)
        for var in [v for v in self.env if v.startswith("GIT_")] + ["EOLMORPH", "EOLMORPH_INPLACE"]:
            self.env.pop(var, None)
        self.env.update(
            HOME=home, GIT_CONFIG_NOSYSTEM="1", PATH=bindir + os.pathsep + os.environ["PATH"],
            GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
            GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org",
            PRE_COMMIT_HOME=os.path.join(self.tmp, "pre-commit-cache"))
        self.repo = os.path.join(self.tmp, "repo")
        self.git("init", "-q", self.repo, cwd=self.tmp)

    def run_in(self, args, cwd=None, env=None, check=False):
        r = subprocess.run(args, cwd=cwd or self.repo, env=env or self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if check and r.returncode != 0:
            self.fail(f"{args} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
        return r

    def git(self, *args, cwd=None):
        return self.run_in([GIT, *args], cwd=cwd, check=True).stdout

    def write(self, name, data):
        path = os.path.join(self.repo, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.repo, name), "rb") as f:
            return f.read()

    def stage(self, files):
        for name, data in files.items():
            self.write(name, data)
        self.git("add", "-f", "--", *files)

    def head(self):
        r = self.run_in([GIT, "rev-parse", "--verify", "-q", "HEAD"])
        return r.stdout.strip()


class GitHook(Scratch):
    def setUp(self):
        if not INPLACE:
            self.skipTest("eolmorph-inplace was not built (no --inplace given)")
        super().setUp()
        shutil.copy(HOOK, os.path.join(self.repo, ".git", "hooks", "pre-commit"))

    def commit(self):
        """`git commit` with the hook: (status, stderr)."""
        before = self.head()
        r = self.run_in([GIT, "commit", "-q", "-m", "change"])
        committed = self.head() != before
        self.assertEqual(committed, r.returncode == 0, r.stderr)
        return r.returncode, r.stderr.decode(errors="replace")

    def words(self, quoted):
        """Shell words as bash reads them back."""
        if not quoted:
            return []
        r = self.run_in(["bash", "-c", "printf '%s\\0' " + " ".join(quoted)], check=True)
        return r.stdout.decode().split("\0")[:-1]

    def assert_refused(self, status, err, refused):
        """The commit refused, listing exactly these (path, word) pairs, sorted by path,
        and suggesting one command that names the same paths."""
        self.assertNotEqual(status, 0, err)
        listed = re.findall(r"^git-pre-commit: (.*) has (\w+) line endings", err, re.M)
        paths = self.words([q for q, _ in listed])
        self.assertEqual(list(zip(paths, [w for _, w in listed])),
                         sorted(refused, key=lambda r: r[0].encode()), err)
        command = re.findall(r"^  eolmorph-inplace -[udm] --policy -- (.*) && git add -- (.*)$",
                             err, re.M)
        self.assertEqual(len(command), 1, err)
        self.assertEqual(command[0][0], command[0][1])
        self.assertEqual(self.words([command[0][0]]), paths)
        self.assertTrue(err.endswith("git-pre-commit: commit refused\n"), err)

    def test_wanted_form(self):
        # (eolmorph.eol, staged files, [(refused file, what it holds)])
        unix, dos, mac, mixed, norc = b"a\nb\n", b"a\r\nb\r\n", b"a\rb\r", b"a\r\nb\n", b"ab"
        cases = [
            (None, {"u": unix, "n": norc, "e": b""}, []),
            (None, {"u": unix, "d": dos, "m": mac, "x": mixed},
             [("d", "DOS"), ("m", "MAC"), ("x", "MIXED")]),
            ("lf", {"m": mac}, [("m", "MAC")]),
            ("crlf", {"d": dos, "n": norc, "u": unix, "x": mixed},
             [("u", "UNIX"), ("x", "MIXED")]),
            ("CRLF", {"d": dos}, []),
            ("cr", {"m": mac, "d": dos}, [("d", "DOS")]),
        ]
        for eol, files, refused in cases:
            with self.subTest(eol=eol, files=sorted(files)):
                self.setUp()
                if eol:
                    self.git("config", "eolmorph.eol", eol)
                self.stage(files)
                status, err = self.commit()
                if refused:
                    self.assert_refused(status, err, refused)
                    self.assertIn("eolmorph-inplace", err)
                else:
                    self.assertEqual(status, 0, err)

    def test_crlf_wanted_where_git_stores_lf(self):
        """Where git itself turns CR LF into LF on staging (the text or eol attribute, or
        core.autocrlf), the staged LF is what the repository wants, whatever eolmorph.eol
        asks of the other files."""
        attributes = {".gitattributes": b"*.txt text eol=crlf\r\n", "b.bin": b"x\r\n"}
        for setting, files in (("attribute", attributes), ("core.autocrlf", {})):
            with self.subTest(setting=setting):
                self.setUp()
                self.git("config", "eolmorph.eol", "crlf")
                if setting == "core.autocrlf":
                    self.git("config", "core.autocrlf", "true")
                self.stage(dict(files, **{"a.txt": b"one\r\n"}))
                self.assertEqual(self.git("show", ":a.txt"), b"one\n")
                self.assertEqual(self.commit(), (0, ""))

    def test_rules_give_each_file_its_form(self):
        """.gitattributes (as staged) and .editorconfig give each file its own wanted form;
        where they disagree the commit is refused, naming both rules."""
        # -text keeps a file's bytes as they are, whatever .editorconfig says of it.
        self.stage({".gitattributes": b"*.bat -text\n*.sh eol=lf\n",
                    ".editorconfig": b"root = true\n[*.{bat,cmd}]\nend_of_line = crlf\n"
                                     b"[*.sh]\nend_of_line = crlf\n",
                    "run.cmd": b"@echo off\n", "ok.cmd": b"@echo on\r\n", "b.sh": b"x\n",
                    "kept.bat": b"@echo\n", "u.txt": b"u\n"})
        status, err = self.commit()
        self.assert_refused(status, err, [("run.cmd", "UNIX")])
        self.assertIn("'run.cmd' has UNIX line endings (LF); it wants crlf "
                      f"(end_of_line = crlf from {self.repo}/.editorconfig)", err)
        self.assertIn("eolmorph-inplace: b.sh: rules disagree (eol=lf from .gitattributes, but "
                      f"end_of_line = crlf from {self.repo}/.editorconfig); left alone", err)
        self.assertIn("git-pre-commit: mend the rules named above in .gitattributes or "
                      ".editorconfig", err)

    def test_bad_setting_refuses(self):
        self.git("config", "eolmorph.eol", "unix")
        self.stage({"u": b"a\n"})
        status, err = self.commit()
        self.assertNotEqual(status, 0)
        self.assertIn("eolmorph.eol is 'unix'; it must be lf, crlf or cr", err)

    def test_checks_what_is_staged_not_the_work_tree(self):
        self.stage({"kept.txt": b"a\n", "changed.txt": b"a\n"})
        self.assertEqual(self.commit()[0], 0)
        # Staged with CR LF, then mended in the work tree only: still refused.
        self.stage({"changed.txt": b"a\r\nb\r\n"})
        self.write("changed.txt", b"a\nb\n")
        self.write("kept.txt", b"a\r\n")  # not staged: not looked at
        self.assert_refused(*self.commit(), [("changed.txt", "DOS")])
        # Staged mended, with CR LF back in the work tree: passes.
        self.git("add", "changed.txt")
        self.write("changed.txt", b"a\r\n")
        self.assertEqual(self.commit()[0], 0)
        self.assertEqual(self.git("show", "HEAD:changed.txt"), b"a\nb\n")
        # commit -a stages through an index of its own, which the hook reads.
        r = self.run_in([GIT, "commit", "-q", "-a", "-m", "all"])
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"'changed.txt' has DOS", r.stderr)

    def test_staged_bytes_not_their_checkout(self):
        # The attributes convert on checkout (to CR LF, through a filter that would fail);
        # the hook looks at the blobs as committed, which hold LF.
        self.stage({".gitattributes": b"*.txt text eol=crlf\n*.f filter=broken\n",
                    "a.txt": b"one\ntwo\n", "b.f": b"x\n"})
        self.git("config", "filter.broken.clean", "cat")
        self.git("config", "filter.broken.smudge", "false")
        self.git("config", "filter.broken.required", "true")
        self.git("config", "core.autocrlf", "true")
        self.assertEqual(self.commit(), (0, ""))

    def test_binary_and_special_entries_skipped(self):
        # -text: git keeps the bytes as they are (CR LF kept for .bat files, say).
        self.stage({"image.png": PNG, ".gitattributes": b"*.bin binary\n*.bat -text\n",
                    "blob.bin": b"no nul, but \r\n binary by attribute\r",
                    "run.bat": b"@echo off\r\n", "text.txt": b"a\r\n"})
        os.symlink("target\r", os.path.join(self.repo, "link"))
        self.git("add", "link")
        self.assert_refused(*self.commit(), [("text.txt", "DOS")])
        self.git("rm", "-q", "--cached", "text.txt")
        self.assertEqual(self.commit()[0], 0)

    def test_repository_layouts(self):
        """A linked worktree, and a repository named by --git-dir and --work-tree (as for a
        bare repository of dotfiles), which git passes on to the hook in its environment."""
        self.stage({"a.txt": b"a\n"})
        self.assertEqual(self.commit()[0], 0)
        linked = os.path.join(self.tmp, "linked")
        self.git("worktree", "add", "-q", linked)
        bare = os.path.join(self.tmp, "bare.git")
        work = os.path.join(self.tmp, "work")
        os.mkdir(work)
        self.git("init", "-q", "--bare", bare, cwd=self.tmp)
        shutil.copy(HOOK, os.path.join(bare, "hooks", "pre-commit"))
        for where, git in ((linked, [GIT]),
                           (work, [GIT, "--git-dir=" + bare, "--work-tree=" + work])):
            with self.subTest(where=os.path.basename(where)):
                for data, committed in ((b"b\r\n", False), (b"b\n", True)):
                    with open(os.path.join(where, "b.txt"), "wb") as f:
                        f.write(data)
                    self.run_in(git + ["add", "b.txt"], cwd=where, check=True)
                    r = self.run_in(git + ["commit", "-q", "-m", "b"], cwd=where)
                    self.assertEqual(r.returncode == 0, committed, r.stderr)
                    if not committed:
                        self.assertIn(b"'b.txt' has DOS", r.stderr)

    def test_readme_install_lines(self):
        """The README's lines install the hook where git runs it: in .git/hooks, in the
        folder core.hooksPath names, and from a linked worktree."""
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            recipe = re.search(r"<!-- recipe: hook -->\n```sh\n(.*?)```", f.read(), re.S)
        self.assertIsNotNone(recipe, "no hook recipe in the README")
        recipe = recipe.group(1).replace("/usr/share/eolmorph/git-pre-commit", HOOK)
        for layout in ("plain", "core.hooksPath", "linked worktree"):
            with self.subTest(layout=layout):
                self.setUp()
                os.remove(os.path.join(self.repo, ".git", "hooks", "pre-commit"))
                where = self.repo
                if layout == "core.hooksPath":
                    os.mkdir(os.path.join(self.repo, "githooks"))
                    self.git("config", "core.hooksPath", "githooks")
                elif layout == "linked worktree":
                    self.stage({"a.txt": b"a\n"})
                    self.git("commit", "-q", "-m", "a")
                    where = os.path.join(self.tmp, "linked")
                    self.git("worktree", "add", "-q", where)
                self.run_in(["sh", "-c", recipe], cwd=where, check=True)
                with open(os.path.join(where, "d.txt"), "wb") as f:
                    f.write(b"a\r\n")
                self.run_in([GIT, "add", "d.txt"], cwd=where, check=True)
                r = self.run_in([GIT, "commit", "-q", "-m", "d"], cwd=where)
                self.assertNotEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"'d.txt' has DOS", r.stderr)

    NAMES = ["with space.txt", "new\nline.txt", "-dash.txt", "tab\there", "esc\x1b[31m",
             "dir/sub dir/ünï.txt", "quote'\"$(false).txt", "[glob]*", "~tilde", "=eq"]

    def test_names(self):
        self.stage({name: b"x\r\n" for name in self.NAMES})
        status, err = self.commit()
        self.assert_refused(status, err, [(name, "DOS") for name in self.NAMES])
        self.assertNotIn("\x1b", err)  # shown as an escape sequence, not sent to the terminal

    def test_suggested_command_mends_the_commit(self):
        """The command the message suggests, pasted into a shell at the top of the work tree,
        converts and stages exactly the files refused."""
        if not INPLACE:
            self.skipTest("eolmorph-inplace was not built (no --inplace given)")
        for eol, data in (("lf", b"x\r\n"), ("crlf", b"x\n"), ("cr", b"x\r\n")):
            with self.subTest(eol=eol):
                self.setUp()
                self.git("config", "eolmorph.eol", eol)
                self.stage({name: data for name in self.NAMES})
                self.write("unstaged.txt", data)
                status, err = self.commit()
                self.assertNotEqual(status, 0, err)
                command = re.search(r"^  (eolmorph-inplace .*)$", err, re.M).group(1)
                for shell in filter(shutil.which, ("bash", "zsh", "ksh")):
                    self.run_in([shell, "-c", command], check=True)
                self.assertEqual(self.commit(), (0, ""))
                self.assertEqual(self.git("status", "--porcelain", "-z"), b"?? unstaged.txt\0")

    def test_many_files_one_run(self):
        # More names than one command line holds, as xargs splits them.
        self.stage({f"d/{'n' * 200}{i:05}": b"a\n" for i in range(2000)})
        self.stage({"d/last": b"a\r"})
        self.assert_refused(*self.commit(), [("d/last", "MAC")])

    def test_program_named_by_eolmorph(self):
        # A path relative to the top of the work tree, where git runs the hook; a program
        # that ends its check-result lines with CR LF, as the Windows build does.
        for tool in ("tools/checker", "crlf-checker"):
            with self.subTest(tool=tool):
                self.setUp()
                os.mkdir(os.path.join(self.repo, "tools"))
                os.symlink(INPLACE, os.path.join(self.repo, "tools", "checker"))
                crlf = os.path.join(self.tmp, "crlf-checker")
                with open(crlf, "w") as f:
                    f.write(f'#!/bin/sh\nout=$(mktemp) || exit 2\n{INPLACE} "$@" >"$out"\n'
                            f'status=$?\nsed "s/\\$/$(printf \'\\r\')/" "$out" && rm "$out"\n'
                            f'exit $status\n')
                os.chmod(crlf, 0o755)
                env = dict(self.env, PATH="/usr/bin:/bin",
                           EOLMORPH_INPLACE=crlf if tool == "crlf-checker" else tool)
                self.stage({"d.txt": b"a\r\n", "u.txt": b"a\n"})
                r = self.run_in([GIT, "commit", "-q", "-m", "d"], env=env)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(b"'d.txt' has DOS", r.stderr)
                self.assertEqual(r.stderr.count(b"' has "), 1, r.stderr)
                self.stage({"d.txt": b"a\n"})
                r = self.run_in([GIT, "commit", "-q", "-m", "d"], env=env)
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_failures_refuse_the_commit(self):
        """Whatever fails, git or eolmorph, the commit is refused with a message."""
        self.stage({"d.txt": b"a\r\n", "u.txt": b"a\n"})
        bindir = os.path.join(self.tmp, "fake")
        os.mkdir(bindir)
        fake_git = os.path.join(bindir, "git")
        with open(fake_git, "w") as f:
            f.write('#!/bin/sh\nfor a; do [ "$a" = "$FAIL" ] && { echo "fatal: $a broke" >&2;'
                    f' exit 128; }}; done\nexec {GIT} "$@"\n')
        os.chmod(fake_git, 0o755)
        # The git commands of the hook and of eolmorph-inplace; programs that fail, or say
        # there are files to refuse without naming them.
        cases = [("diff-index", None), ("--numstat", None), ("ls-files", None),
                 ("check-attr", None), ("cat-file", None), ("--show-toplevel", None),
                 (None, "false"), (None, "no-such-program")]
        for fail, tool in cases:
            with self.subTest(fail=fail, tool=tool):
                env = dict(self.env, PATH=bindir + os.pathsep + self.env["PATH"])
                if fail:
                    env["FAIL"] = fail
                if tool:
                    env["EOLMORPH_INPLACE"] = tool
                self.stage({"d.txt": b"a\n"})  # nothing to refuse: only a failure stops it
                r = self.run_in([HOOK], env=env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"commit refused", r.stderr)
        # A broken configuration file stops git config.
        with open(os.path.join(self.repo, ".git", "config"), "a") as f:
            f.write("[broken\n")
        r = self.run_in([HOOK])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"could not read eolmorph.eol; commit refused", r.stderr)


class PreCommitFramework(Scratch):
    """.pre-commit-hooks.yaml, used from a hook repository made of a copy of it."""

    def setUp(self):
        if not shutil.which("pre-commit"):
            self.skipTest("pre-commit is not installed (Debian package pre-commit)")
        if not INPLACE:
            self.skipTest("eolmorph-inplace was not built (no --inplace given)")
        super().setUp()
        hooks = os.path.join(self.tmp, "hooks")
        os.mkdir(hooks)
        shutil.copy(HOOKS_YAML, hooks)
        self.git("init", "-q", hooks, cwd=self.tmp)
        self.git("add", ".pre-commit-hooks.yaml", cwd=hooks)
        self.git("commit", "-q", "-m", "hooks", cwd=hooks)
        self.hooks = hooks
        self.rev = self.git("rev-parse", "HEAD", cwd=hooks).decode().strip()

    def use(self, *hook_ids, args=None):
        lines = ["repos:", f"  - repo: {self.hooks}", f"    rev: {self.rev}", "    hooks:"]
        for hook_id in hook_ids:
            lines.append(f"      - id: {hook_id}")
            if args:
                lines.append(f"        args: {args}")
        self.write(".pre-commit-config.yaml", "\n".join(lines).encode() + b"\n")
        self.git("add", ".pre-commit-config.yaml")
        self.run_in(["pre-commit", "install"], check=True)

    def commit(self):
        r = self.run_in([GIT, "commit", "-q", "-m", "change"])
        return r.returncode, (r.stdout + r.stderr).decode(errors="replace")

    def test_fixing_hook_fails_the_commit_and_fixes_the_file(self):
        self.use("eolmorph-fix")
        self.stage({"notes.txt": b"one\r\ntwo\r\n", "image.png": PNG, "plain.txt": b"ok\n"})
        status, out = self.commit()
        self.assertNotEqual(status, 0, out)
        self.assertIn("notes.txt:\tconverted from DOS", out)  # what it did, not a complaint
        self.assertNotIn("plain.txt", out)
        self.assertEqual(self.head(), b"")  # no commit made
        self.assertEqual(self.read("notes.txt"), b"one\ntwo\n")
        self.assertEqual(self.read("image.png"), PNG)
        self.assertEqual(self.read("plain.txt"), b"ok\n")
        self.git("add", "notes.txt")
        status, out = self.commit()
        self.assertEqual(status, 0, out)

    def test_readme_configurations(self):
        """The README's .pre-commit-config.yaml lines as written, the hook repository's
        address replaced by the local one, after the README's pre-commit commands."""
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            found = dict(re.findall(r"<!-- recipe: (pre-commit[\w-]*) -->\n```yaml\n(.*?)```",
                                    f.read(), re.S))
        self.assertEqual(sorted(found), ["pre-commit", "pre-commit-local"])
        for name, config in sorted(found.items()):
            with self.subTest(config=name):
                self.setUp()
                config = re.sub(r"repo: https://\S+", "repo: " + self.hooks, config)
                self.write(".pre-commit-config.yaml", config.encode())
                self.git("add", ".pre-commit-config.yaml")
                if name == "pre-commit":
                    self.run_in(["pre-commit", "autoupdate"], check=True)
                    self.git("add", ".pre-commit-config.yaml")
                self.run_in(["pre-commit", "install"], check=True)
                self.stage({"notes.txt": b"one\r\ntwo\r\n", "image.png": PNG})
                status, out = self.commit()
                self.assertNotEqual(status, 0, out)
                self.assertNotIn("[WARNING]", out)
                self.assertEqual(self.read("notes.txt"), b"one\ntwo\n")
                self.assertEqual(self.read("image.png"), PNG)
                self.git("add", "notes.txt")
                self.assertEqual(self.commit()[0], 0)

    def test_fixing_hook_to_crlf(self):
        self.use("eolmorph-fix", args="[-d, --]")
        self.stage({"build.bat": b"@echo off\necho hi\n", "image.png": PNG})
        self.assertNotEqual(self.commit()[0], 0)
        self.assertEqual(self.read("build.bat"), b"@echo off\r\necho hi\r\n")
        self.assertEqual(self.read("image.png"), PNG)

    def test_checking_hook_fails_and_changes_nothing(self):
        self.use("eolmorph-check")
        self.stage({"notes.txt": b"one\r\ntwo\r\n", "image.png": PNG})
        status, out = self.commit()
        self.assertNotEqual(status, 0, out)
        self.assertIn("notes.txt:\tDOS", out)
        self.assertNotIn("image.png", out)
        self.assertEqual(self.read("notes.txt"), b"one\r\ntwo\r\n")
        self.stage({"notes.txt": b"one\ntwo\n"})
        self.assertEqual(self.commit()[0], 0)

    def test_policy_hook_judges_what_is_staged_by_the_rules(self):
        """The rules give each staged file its form; a clone with core.autocrlf=true (CR LF
        in the work tree, LF staged) passes, and a conflict of rules fails."""
        self.use("eolmorph-policy")
        self.git("config", "core.autocrlf", "true")
        self.stage({".gitattributes": b"*.png binary\n*.sh eol=lf\n",
                    ".editorconfig": b"root = true\n[*.cmd]\nend_of_line = crlf\n",
                    "notes.txt": b"one\r\ntwo\r\n", "image.png": PNG, "run.cmd": b"x\r\n"})
        self.assertEqual(self.read("notes.txt"), b"one\r\ntwo\r\n")  # git stages it with LF
        status, out = self.commit()
        self.assertEqual(status, 0, out)
        self.git("config", "core.autocrlf", "false")
        self.stage({"bad.cmd": b"x\n", "b.sh": b"y\n", "plain.txt": b"z\r\n",
                    ".editorconfig": b"root = true\n[*.{cmd,sh}]\nend_of_line = crlf\n"})
        status, out = self.commit()
        self.assertNotEqual(status, 0, out)
        self.assertIn("bad.cmd:\tUNIX\twants crlf (end_of_line = crlf from ", out)
        self.assertIn("b.sh: rules disagree (eol=lf from .gitattributes", out)
        # No rule covers it: its target is the one the hook's arguments give.
        self.assertIn("plain.txt:\tDOS\twants lf (the hook's arguments)", out)
        self.assertNotIn("notes.txt", out)
        self.assertEqual(self.read("bad.cmd"), b"x\n")


class SkipsAreReported(Scratch):
    def test_without_git_each_test_says_it_was_skipped_and_why(self):
        # This script again, with no git on PATH: every test is skipped, each is named with
        # the reason, and the exit status is the one CTest reports as skipped, not passed.
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        args = [sys.executable, os.path.abspath(__file__), "--tool", TOOL]
        if INPLACE:
            args += ["--inplace", INPLACE]
        r = subprocess.run(args, env=dict(os.environ, PATH=empty), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, tool_tests.ALL_SKIPPED, r.stderr.decode())
        out = r.stdout.decode()
        total = re.search(r"^all (\d+) tests skipped$", out, re.M)
        self.assertTrue(total, out)
        reasons = re.findall(r"^skipped: __main__\.\w+\.test_\w+: (.*)$", out, re.M)
        self.assertEqual(len(reasons), int(total.group(1)), out)
        self.assertIn("git is not installed (Debian package git)", reasons)
        self.assertEqual({r for r in reasons if not r.endswith(" is not installed (Debian "
                                                             "package git)")},
                         {"pre-commit is not installed (Debian package pre-commit)"})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--inplace")
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    if args.inplace and os.path.exists(args.inplace):
        INPLACE = os.path.abspath(args.inplace)
    sys.exit(tool_tests.run_unittests(rest))
