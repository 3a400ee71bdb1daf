#!/usr/bin/env python3
"""Time contrib/git-pre-commit on a commit that stages many small files.

    bench/hook.py [--tool build/release/eolmorph-inplace] [--files 3000] [--runs 5]

Makes a scratch repository in a temporary directory, stages the files (LF text, so the
hook checks every one and passes), runs the hook as git would, and prints the median and
the fastest wall time of the runs. Installs nothing.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "release",
                                                       "eolmorph-inplace"))
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        sys.exit(f"hook.py: {tool} is not built (cmake --workflow --preset release)")

    tmp = tempfile.mkdtemp()
    try:
        repo = os.path.join(tmp, "repo")
        env = dict(os.environ, EOLMORPH_INPLACE=tool, HOME=tmp, GIT_CONFIG_NOSYSTEM="1")
        subprocess.run(["git", "init", "-q", repo], check=True, env=env)
        for i in range(args.files):
            path = os.path.join(repo, f"src/d{i % 30:02}/file{i:05}.txt")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"line %d of a small source file\n" % i * 20)
        subprocess.run(["git", "add", "."], cwd=repo, check=True, env=env)
        hook = os.path.join(ROOT, "contrib", "git-pre-commit")
        times = []
        for _ in range(args.runs):
            start = time.perf_counter()
            r = subprocess.run([hook], cwd=repo, env=env, stderr=subprocess.PIPE)
            times.append(time.perf_counter() - start)
            if r.returncode != 0:
                sys.exit(f"hook.py: the hook failed: {r.stderr.decode(errors='replace')}")
        print(f"git-pre-commit, {args.files} staged files: median {statistics.median(times):.3f} s, "
              f"fastest {min(times):.3f} s over {args.runs} runs")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
