#!/usr/bin/env python3
"""The GitHub Action of action.yml, its steps run as a runner runs them.

    action_test.py [unittest arguments]

Each `run:` step of the composite action runs in `bash --noprofile --norc -eo pipefail`,
with the runner's variables (GITHUB_ACTION_PATH, GITHUB_OUTPUT, RUNNER_OS, ...) and the
step's `env:` set, its `${{ }}` expressions replaced by their values, in a scratch
repository as the job's working directory. The action is a copy of this source tree, so
its build step builds the release preset there, as on a runner's first run. The
`uses: actions/cache` step is the runner's own and is not run: the test takes it as a
miss the first time and a hit after (the build it would restore is the one left there). The dependencies step runs too, with a `sudo` on PATH that refuses: where a package
it wants is missing here, the test is skipped, naming it, rather than installing it.
"""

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
GIT = shutil.which("git")
try:
    import yaml
except ImportError:
    yaml = None

# What the fake sudo says; the test looks for it to tell a missing package from a fault.
NO_SUDO = "action_test: the action wants to install packages:"


class Runner:
    """One run of the action's steps: its inputs, and each step's outputs as it leaves them."""

    def __init__(self, action, source, workspace, tmp, inputs, cache_hit=False):
        self.action, self.source, self.workspace, self.tmp = action, source, workspace, tmp
        self.cache_hit = cache_hit
        self.inputs = {name: str(declared.get("default", ""))
                       for name, declared in action.get("inputs", {}).items()}
        for name, value in inputs.items():
            assert name in self.inputs, f"the action has no input {name}"
            self.inputs[name] = value
        self.outputs = {}

    def value(self, expression):
        """The value of one expression of the few forms the action uses."""
        expression = expression.strip()
        m = re.fullmatch(r"inputs\.([\w-]+)", expression)
        if m:
            return self.inputs[m.group(1)]
        m = re.fullmatch(r"steps\.([\w-]+)\.outputs\.([\w-]+)", expression)
        if m:
            return self.outputs.get(m.group(1), {}).get(m.group(2), "")
        known = {"github.action_path": self.source, "github.action_ref": "",
                 "runner.os": "Linux"}
        if expression in known:
            return known[expression]
        m = re.fullmatch(r"(.+?) (==|!=) '([^']*)'", expression)
        if m:
            return (self.value(m.group(1)) == m.group(3)) == (m.group(2) == "==")
        raise AssertionError(f"the test does not know the expression {expression!r}")

    def substitute(self, text):
        return re.sub(r"\$\{\{(.*?)\}\}", lambda m: str(self.value(m.group(1))), str(text))

    def run(self, on_step=None):
        """Runs the steps in order until one fails: that step's process, or the last one's."""
        env = {k: v for k, v in os.environ.items() if not k.startswith(("GIT_", "GITHUB_"))}
        bindir = os.path.join(self.tmp, "fake-bin")
        os.makedirs(bindir, exist_ok=True)
        sudo = os.path.join(bindir, "sudo")
        with open(sudo, "w") as f:
            f.write(f'#!/bin/sh\necho "{NO_SUDO} $*" >&2\nexit 1\n')
        os.chmod(sudo, 0o755)
        env.update(PATH=bindir + os.pathsep + env["PATH"], GITHUB_ACTIONS="true", CI="true",
                   GITHUB_ACTION_PATH=self.source, GITHUB_WORKSPACE=self.workspace,
                   RUNNER_OS="Linux", RUNNER_TEMP=self.tmp, GIT_CONFIG_NOSYSTEM="1",
                   HOME=self.tmp)
        last = None
        for index, step in enumerate(self.action["runs"]["steps"]):
            step_id = step.get("id", str(index))
            if "uses" in step:
                assert step["uses"].startswith("actions/cache@"), step["uses"]
                self.outputs[step_id] = {"cache-hit": "true" if self.cache_hit else "false"}
                continue
            if "if" in step and not self.value(step["if"]):
                continue
            assert step.get("shell") == "bash", step
            output = os.path.join(self.tmp, f"output-{index}")
            open(output, "w").close()
            script = os.path.join(self.tmp, f"step-{index}.sh")
            with open(script, "w") as f:
                f.write(step["run"])
            step_env = dict(env, GITHUB_OUTPUT=output)
            step_env.update({k: self.substitute(v) for k, v in step.get("env", {}).items()})
            last = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", script],
                                  cwd=self.workspace, env=step_env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=900)
            with open(output) as f:
                self.outputs[step_id] = dict(line.split("=", 1) for line in f.read().splitlines()
                                             if "=" in line)
            if on_step:
                on_step(step, last)
            if last.returncode != 0:
                break
        return last


class Action(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.source = os.path.join(cls.tmp, "action")
        shutil.copytree(ROOT, cls.source, symlinks=True, ignore=shutil.ignore_patterns(
            "build", ".git", "__pycache__", "obj-*"))
        with open(os.path.join(ROOT, "action.yml")) as f:
            cls.action = yaml.safe_load(f) if yaml else None
        cls.built = False

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        if not GIT:
            self.skipTest("git is not installed (Debian package git)")
        if not yaml:
            self.skipTest("PyYAML is not installed (Debian package python3-yaml)")
        self.workspace = tempfile.mkdtemp(dir=self.tmp)
        env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=self.tmp)
        for var in [v for v in env if v.startswith("GIT_") and v != "GIT_CONFIG_NOSYSTEM"]:
            env.pop(var)

        def git(*args):
            subprocess.run([GIT, "-c", "user.name=t", "-c", "user.email=t@example.org", *args],
                           cwd=self.workspace, env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        git("init", "-q")
        files = {".gitattributes": b"* text=auto\n*.txt eol=lf\n*.bat eol=crlf\n",
                 "docs/wrong.txt": b"one\r\ntwo\r\n", "right.txt": b"one\ntwo\n",
                 "run.bat": b"@echo off\r\n"}
        for name, data in files.items():
            path = os.path.join(self.workspace, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        git("add", "--", *files)
        git("commit", "-q", "-m", "files")

    def run_action(self, **inputs):
        """The last step's process; the build runs once for the class, the first time."""
        def skip_if_installing(step, process):
            if NO_SUDO in process.stderr.decode(errors="replace"):
                self.skipTest(process.stderr.decode(errors="replace").strip())
        # After the first run the cache holds what its build step left: a hit.
        runner = Runner(self.action, self.source, self.workspace, self.tmp, inputs,
                        cache_hit=type(self).built)
        process = runner.run(skip_if_installing)
        type(self).built = True
        return process

    def test_annotations_and_status(self):
        # (inputs, exit status, annotated files)
        cases = [
            ({}, 1, ["docs/wrong.txt"]),
            ({"paths": "right.txt\nrun.bat\n"}, 0, []),
            ({"paths": "docs"}, 1, ["docs/wrong.txt"]),
            ({"args": "-c --policy --git --format github --summary", "paths": "right.txt"}, 0,
             []),
            ({"paths": "missing.txt"}, 2, []),
            ({"args": "-c --no-such-option"}, 2, []),
        ]
        for inputs, status, annotated in cases:
            with self.subTest(inputs=inputs):
                r = self.run_action(**inputs)
                out = r.stdout.decode(errors="replace")
                self.assertEqual(r.returncode, status, out + r.stderr.decode(errors="replace"))
                self.assertEqual(re.findall(r"^::error file=([^,]*),line=1,col=4,", out, re.M),
                                 annotated, out)
                if "--summary" in inputs.get("args", ""):
                    self.assertRegex(out, r"(?m)^::notice title=eolmorph-inplace summary::")

    def test_steps_are_shellcheck_clean(self):
        shellcheck = shutil.which("shellcheck")
        if not shellcheck:
            self.skipTest("shellcheck is not installed (Debian package shellcheck)")
        for step in self.action["runs"]["steps"]:
            if "run" in step:
                with self.subTest(step=step["name"]):
                    r = subprocess.run([shellcheck, "-s", "bash", "-"], input=step["run"].encode(),
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))

    def test_build_is_cached_by_version(self):
        # The key names the sources' digest: the same for the same tree, another when one
        # source changes.
        def key():
            runner = Runner(self.action, self.source, self.workspace, self.tmp, {})
            version = [s for s in self.action["runs"]["steps"] if s.get("id") == "version"]
            runner.action = dict(self.action, runs={"steps": version})
            self.assertEqual(runner.run().returncode, 0)
            return runner.outputs["version"]["key"]
        first = key()
        self.assertEqual(key(), first)
        with open(os.path.join(self.source, "inplace", "main.cpp"), "a") as f:
            f.write("\n")
        try:
            self.assertNotEqual(key(), first)
        finally:
            with open(os.path.join(self.source, "inplace", "main.cpp"), "rb+") as f:
                f.truncate(os.path.getsize(f.name) - 1)


if __name__ == "__main__":
    sys.exit(tool_tests.run_unittests(sys.argv[1:]))
