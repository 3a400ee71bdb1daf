#!/usr/bin/env python3
"""Time eolmorph-inplace's policy check over a large git repository against git's own
listing of line endings, `git ls-files --eol`, on the same tree.

    bench/policy.py [--tool build/release/eolmorph-inplace] [--files 50000] [--runs 5]
                    [--no-editorconfig]
    bench/policy.py --memory [--files 300000]

Makes a scratch repository in a temporary directory: FILES small files in 1,000 folders
(sources, scripts, batch files, images), a .gitattributes with eol, binary and text=auto
rules, an .editorconfig at the top with [*] and per-type sections and one in every tenth
folder; commits them, then times each command (page cache warm) and prints the median and
the fastest wall time of the runs. Installs nothing.

--memory measures instead the peak resident size of a policy check and a policy fix of the
whole tree (every file's plan is held before the first is worked on), against git's own
listing; a policy run's target is MEMORY_TARGET_MIB on MEMORY_TARGET_FILES tracked files.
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

KINDS = [  # suffix, bytes
    (".c", b"int f(void) { return 0; }\n" * 30),
    (".h", b"#define X 1\n" * 20),
    (".sh", b"echo line\n" * 15),
    (".bat", b"@echo off\r\necho line\r\n" * 10),
    (".md", b"Some text of a document.\n" * 25),
    (".png", b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(range(256)) * 2),
]


def make_repo(repo, files, env, editorconfig=True):
    subprocess.run(["git", "init", "-q", repo], check=True, env=env)
    with open(os.path.join(repo, ".gitattributes"), "wb") as f:
        f.write(b"* text=auto\n*.bat eol=crlf\n*.sh eol=lf\n*.png binary\n")
    if editorconfig:
        with open(os.path.join(repo, ".editorconfig"), "wb") as f:
            f.write(b"root = true\n[*]\nend_of_line = lf\nindent_style = space\n"
                    b"[*.bat]\nend_of_line = crlf\n[*.{c,h}]\nindent_size = 4\n")
    for i in range(files):
        folder = os.path.join(repo, f"part{i % 50:02}", f"mod{(i // 50) % 20:02}")
        if i < 1000:
            os.makedirs(folder, exist_ok=True)
            if editorconfig and i % 10 == 0:
                with open(os.path.join(folder, ".editorconfig"), "wb") as f:
                    f.write(b"[*.md]\nend_of_line = lf\nmax_line_length = 100\n")
        suffix, data = KINDS[i % len(KINDS)]
        with open(os.path.join(folder, f"file{i:05}{suffix}"), "wb") as f:
            f.write(data)
    subprocess.run(["git", "add", "."], cwd=repo, check=True, env=env)
    subprocess.run(["git", "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-m",
                    "files"], cwd=repo, check=True, env=env)
    # Packed, as a clone's objects are.
    subprocess.run(["git", "gc", "-q"], cwd=repo, check=True, env=env)


def timed(command, repo, env, runs, ok_statuses=(0,)):
    times = []
    for _ in range(runs + 1):  # the first run warms the cache and is not counted
        start = time.perf_counter()
        r = subprocess.run(command, cwd=repo, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if r.returncode not in ok_statuses:
            sys.exit(f"policy.py: {' '.join(command)} exited {r.returncode}: "
                     f"{r.stderr.decode(errors='replace')[:400]}")
    return times[1:]


MEMORY_TARGET_MIB = 100
MEMORY_TARGET_FILES = 300000


def peak_mib(command, repo, env):
    """The peak resident size of command, in MiB (Linux counts ru_maxrss in KiB)."""
    proc = subprocess.Popen(command, cwd=repo, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit(f"policy.py: {' '.join(command)} exited {os.waitstatus_to_exitcode(status)}")
    return usage.ru_maxrss / 1024


def memory_rows(tool, repo, env, files):
    rows = [
        ("git ls-files --eol (peer)", ["git", "ls-files", "--eol"]),
        ("eolmorph-inplace -c -u --policy --git", [tool, "-c", "-u", "--policy", "--git"]),
        ("eolmorph-inplace -u --policy -r .", [tool, "-u", "--policy", "-r", "."]),
    ]
    print(f"{files} tracked files, peak resident size "
          f"(target {MEMORY_TARGET_MIB} MiB on {MEMORY_TARGET_FILES}):")
    over = 0
    for name, command in rows:
        mib = peak_mib(command, repo, env)
        verdict = ""
        if command[0] == tool and files >= MEMORY_TARGET_FILES:
            within = mib <= MEMORY_TARGET_MIB
            over += not within
            verdict = "  within target" if within else "  OVER TARGET"
        print(f"  {name:45} {mib:7.1f} MiB  {mib * 2**20 / files:6.0f} bytes a file{verdict}")
    return over


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "release",
                                                       "eolmorph-inplace"))
    parser.add_argument("--files", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-editorconfig", action="store_true")
    parser.add_argument("--memory", action="store_true",
                        help="peak memory instead of times (--files 300000 unless given)")
    args = parser.parse_args()
    if args.memory and "--files" not in sys.argv:
        args.files = MEMORY_TARGET_FILES
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        sys.exit(f"policy.py: {tool} is not built (cmake --workflow --preset release)")
    tmp = tempfile.mkdtemp()
    try:
        repo = os.path.join(tmp, "repo")
        env = dict(os.environ, HOME=tmp, GIT_CONFIG_NOSYSTEM="1")
        make_repo(repo, args.files, env, not args.no_editorconfig)
        if args.memory:
            sys.exit(1 if memory_rows(tool, repo, env, args.files) else 0)
        commands = [
            ("git ls-files --eol (peer)", ["git", "ls-files", "--eol"]),
            ("eolmorph-inplace -c -u --policy --git", [tool, "-c", "-u", "--policy", "--git"]),
            ("... -c -u --policy --git -j 1", [tool, "-c", "-u", "--policy", "--git", "-j", "1"]),
            ("eolmorph-inplace -c -u --policy --cached",
             [tool, "-c", "-u", "--policy", "--cached"]),
            ("eolmorph-inplace -c -u --git", [tool, "-c", "-u", "--git"]),
            ("eolmorph-inplace -c -u -r .", [tool, "-c", "-u", "-r", "."]),
        ]
        print(f"{args.files} tracked files, median and fastest of {args.runs} runs:")
        peer = None
        for name, command in commands:
            # A plain -u check lists the .bat files (CR LF), so it exits 1.
            times = timed(command, repo, env, args.runs, (0, 1))
            median = statistics.median(times)
            peer = peer or median
            print(f"  {name:45} {median:7.3f} s  fastest {min(times):7.3f} s  "
                  f"x peer {peer / median:5.2f}")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
