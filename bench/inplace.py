#!/usr/bin/env python3
"""Benchmark of in-place conversion: eolmorph-inplace against its peers on the same files.

    bench/inplace.py [--build build/release] [--runs 5] [--big-mib 1024] [--dir DIR]

Prints a Markdown table: for each case the median wall time of --runs runs (each on a fresh
copy of its input where the command changes it) and the ratio to the peer it is held to.
  - 3,000 small CR LF files in one call: eolmorph-inplace -u with --no-sync, and synced,
    against dos2unix;
  - the same 3,000 files of 1 KiB on a tmpfs (--tmpfs, /dev/shm unless said; where the
    file system costs little, so that the program's own work shows): eolmorph-inplace
    -u -q --no-sync -j1 against dos2unix -q, which converts in place too, each run of one
    paired with a run of the other on a fresh tree, in µs a file (target: 2 × dos2unix), and
    the system calls a file as strace -f -c counts them (target: at most 15), where strace
    is installed; --small-tmpfs runs only this case;
  - 60,000 LF files, checked: eolmorph-inplace -c -r -u over the tree against eolmorph -c
    over the same files through xargs (the list made beforehand, so its walk is not timed);
  - one CR LF file of --big-mib MiB: eolmorph-inplace -u against `cat f > new && mv new f`
    (which, as it, writes a new file and lets the old one go), on its threads and on one, and
    against cp of it, with and without flushing to the disk (--large-only runs only this);
  - with --utf16 (runs only this): one UTF-16LE file of --utf16-mib MiB (256), with its mark
    and CR LF units, in the page cache: the check (eolmorph-inplace -c -d, in its form)
    against `cat f | cat`, and the conversion to LF units in place against
    `cat f > new && mv new f`, each run paired with its peer;
  - with --before OLD_BUILD: the counting check (every file's counts, and where its first
    ending out of place is, as --format json reports) over the 60,000 files and over the
    large file, against the check of OLD_BUILD's eolmorph-inplace, which only classified.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SMALL_FILE = b"a short line of text, as in a source file\r\n" * 24  # about 1 KiB


def timed(cmd, cwd, stdin=None):
    start = time.perf_counter()
    proc = subprocess.run(cmd, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode not in (0, 1):
        sys.exit(f"{cmd[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}")
    return elapsed


def make_small_files(root, count, data, per_dir=500):
    names = []
    for i in range(count):
        d = os.path.join(root, f"d{i // per_dir:03}")
        if i % per_dir == 0:
            os.makedirs(d, exist_ok=True)
        name = os.path.join(d, f"f{i:05}.txt")
        with open(name, "wb") as f:
            f.write(data)
        names.append(os.path.relpath(name, root))
    return names


def median_fresh(runs, prepare, cmd, cwd):
    """Median time of cmd, each run after prepare() made its input afresh."""
    times = []
    for _ in range(runs):
        prepare()
        os.sync()
        times.append(timed(cmd, cwd))
    return statistics.median(times)


def small_files_case(work, tools, runs):
    root = os.path.join(work, "small")
    rows = []
    names = []

    def prepare():
        nonlocal names
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        names = make_small_files(root, 3000, SMALL_FILE)

    prepare()
    listed = list(names)
    peer = median_fresh(runs, prepare, ["dos2unix", "-q"] + listed, root)
    fast = median_fresh(runs, prepare, [tools["inplace"], "-u", "-q", "--no-sync", "--"] + listed,
                        root)
    synced = median_fresh(runs, prepare, [tools["inplace"], "-u", "-q", "--"] + listed, root)
    rows.append(("3,000 small CR LF files", "`dos2unix` (peer)", peer, 1.0, ""))
    rows.append(("", "`eolmorph-inplace -u --no-sync`", fast, peer / fast,
                 "met" if peer / fast >= 2 else "NOT met"))
    rows.append(("", "`eolmorph-inplace -u` (synced)", synced, peer / synced, ""))
    shutil.rmtree(root)
    return rows


SMALL_TMPFS_FILES = 3000


def tmpfs_directory(path):
    """path, resolved, when it is a directory on a tmpfs mount; else None."""
    if not path or not os.path.isdir(path):
        return None
    real = os.path.realpath(path)
    mounts = []
    try:
        with open("/proc/mounts", encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 3:
                    mounts.append((fields[1].replace("\\040", " "), fields[2]))
    except OSError:
        return None
    inside = [m for m in mounts if real == m[0] or real.startswith(m[0].rstrip("/") + "/")]
    if not inside:
        return None
    return real if max(inside, key=lambda m: len(m[0]))[1] == "tmpfs" else None


def calls_a_file(cmd, cwd, files):
    """The system calls of cmd over files files, a file, as strace -f -c counts them (all of
    the run's, its start included); None where strace is missing or fails."""
    if not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile(mode="r", suffix=".strace") as out:
        proc = subprocess.run(["strace", "-f", "-c", "-o", out.name] + cmd, cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if proc.returncode not in (0, 1):
            return None
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total" and len(fields) >= 5:
                return int(fields[3]) / files
    return None


def small_files_tmpfs_case(tmpfs, tools, runs):
    """3,000 files of 1 KiB on a tmpfs, one at a time, paired run by run with dos2unix."""
    root = os.path.join(tmpfs, "eolm-bench-small")
    names = []

    def prepare():
        nonlocal names
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        names = make_small_files(root, SMALL_TMPFS_FILES, SMALL_FILE)

    ours = [tools["inplace"], "-u", "-q", "--no-sync", "-j1", "--"]
    peer = ["dos2unix", "-q"]
    times = {"peer": [], "ours": []}
    try:
        for run in range(runs):
            # Paired, each first in turn: a neighbour's burst falls on both alike.
            order = ("peer", "ours") if run % 2 == 0 else ("ours", "peer")
            for which in order:
                prepare()
                times[which].append(timed((peer if which == "peer" else ours) + names, root))
        prepare()
        calls = calls_a_file(ours + names, root, SMALL_TMPFS_FILES)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    ratio = statistics.median(p / o for p, o in zip(times["peer"], times["ours"]))
    per_file = {k: statistics.median(v) / SMALL_TMPFS_FILES * 1e6 for k, v in times.items()}
    case = "3,000 files of 1 KiB on tmpfs, one at a time"
    rows = [(case, f"`dos2unix -q` (peer): {per_file['peer']:.1f} µs a file",
             statistics.median(times["peer"]), 1.0, ""),
            ("", f"`eolmorph-inplace -u -q --no-sync -j1`: {per_file['ours']:.1f} µs a file",
             statistics.median(times["ours"]), ratio,
             ("met" if ratio >= 2 else "NOT met") + " (≥ 2 × the peer)")]
    if calls is None:
        rows.append(("", "system calls a file: not counted (strace not installed)", "", "", ""))
    else:
        rows.append(("", f"system calls a file (`strace -f -c`): {calls:.1f}", "", "",
                     ("met" if calls <= 15 else "NOT met") + " (≤ 15)"))
    return rows


def check_tree_case(work, tools, runs):
    root = os.path.join(work, "tree")
    os.makedirs(root)
    names = make_small_files(root, 60000, SMALL_FILE.replace(b"\r\n", b"\n"))
    listing = os.path.join(work, "list")
    with open(listing, "wb") as f:
        f.write(b"\0".join(n.encode() for n in names) + b"\0")
    os.sync()  # no write-back of the new tree while it is being read
    peer_times, ours = [], []
    for _ in range(runs):
        with open(listing, "rb") as f:
            peer_times.append(timed(["xargs", "-0", tools["eolmorph"], "-c"], root, stdin=f))
        ours.append(timed([tools["inplace"], "-c", "-r", "-u", "."], root))
    peer, mine = statistics.median(peer_times), statistics.median(ours)
    shutil.rmtree(root)
    os.remove(listing)
    return [("60,000 LF files, check", "`xargs -0 eolmorph -c` (peer)", peer, 1.0, ""),
            ("", "`eolmorph-inplace -c -r -u .`", mine, peer / mine,
             "met" if mine <= peer else "NOT met")]


def big_file_case(work, tools, runs, mib):
    src = os.path.join(work, "big.src")
    block = b"a line of ordinary length, ended the DOS way\r\n" * 20000
    with open(src, "wb") as f:
        for _ in range(mib * 2**20 // len(block)):
            f.write(block)
    big = os.path.join(work, "big")
    copy = os.path.join(work, "big.copy")

    def prepare():
        for p in (big, copy):
            if os.path.exists(p):
                os.remove(p)
        shutil.copyfile(src, big)

    cat_mv = median_fresh(runs, prepare, ["sh", "-c", f"cat {big} > {copy} && mv {copy} {big}"],
                          work)
    cp = median_fresh(runs, prepare, ["cp", big, copy], work)
    cp_sync = median_fresh(runs, prepare, ["sh", "-c", f"cp {big} {copy} && sync {copy}"], work)
    fast = median_fresh(runs, prepare, [tools["inplace"], "-u", "--no-sync", big], work)
    one = median_fresh(runs, prepare, ["env", "EOLMORPH_THREADS=1", tools["inplace"], "-u",
                                       "--no-sync", big], work)
    synced = median_fresh(runs, prepare, [tools["inplace"], "-u", big], work)
    for p in (big, copy, src):
        if os.path.exists(p):
            os.remove(p)
    return [(f"one {mib} MiB CR LF file", "`cat f > new && mv new f` (peer)", cat_mv, 1.0, ""),
            ("", "`eolmorph-inplace -u --no-sync`", fast, cat_mv / fast,
             "met" if fast <= cat_mv else "NOT met"),
            ("", "`EOLMORPH_THREADS=1 eolmorph-inplace -u --no-sync`", one, cat_mv / one, ""),
            ("", "`cp` (peer)", cp, 1.0, ""),
            ("", "`eolmorph-inplace -u --no-sync`", fast, cp / fast,
             "met" if fast <= 2 * cp else "NOT met"),
            ("", "`cp && sync FILE` (peer, synced)", cp_sync, 1.0, ""),
            ("", "`eolmorph-inplace -u` (synced)", synced, cp_sync / synced,
             "met" if synced <= 2 * cp_sync else "NOT met")]


def utf16_case(work, tools, runs, mib):
    """A UTF-16LE file checked and converted in place, each run paired with its peer's."""
    src = os.path.join(work, "u16.src")
    block = ("a line of ordinary length, ended the DOS way \u00e9\r\n" * 20000).encode("utf-16-le")
    with open(src, "wb") as f:
        f.write(b"\xff\xfe")
        for _ in range(mib * 2**20 // len(block)):
            f.write(block)
    big = os.path.join(work, "big")
    new = os.path.join(work, "big.new")
    shutil.copyfile(src, big)
    timed(["cat", big], work)  # into the page cache
    checks, cats = [], []
    for _ in range(runs):
        cats.append(timed(["sh", "-c", f"cat {big} | cat > /dev/null"], work))
        checks.append(timed([tools["inplace"], "-c", "-d", big], work))
    ratios, moves, converts = [], [], []
    for _ in range(runs):  # each on a fresh copy, after a sync, as the other cases
        shutil.copyfile(src, big)
        os.sync()
        moves.append(timed(["sh", "-c", f"cat {big} > {new} && mv {new} {big}"], work))
        shutil.copyfile(src, big)
        os.sync()
        converts.append(timed([tools["inplace"], "-u", "--no-sync", big], work))
        ratios.append(converts[-1] / moves[-1])
    check_ratio = statistics.median(c / k for c, k in zip(checks, cats))
    convert_ratio = statistics.median(ratios)
    for p in (big, new, src):
        if os.path.exists(p):
            os.remove(p)
    return [(f"one {mib} MiB UTF-16LE file", "`cat f | cat` (peer)", statistics.median(cats),
             1.0, ""),
            ("", "`eolmorph-inplace -c -d`", statistics.median(checks), 1 / check_ratio,
             "met" if check_ratio <= 0.8 else "NOT met"),
            ("", "`cat f > new && mv new f` (peer)", statistics.median(moves), 1.0, ""),
            ("", "`eolmorph-inplace -u --no-sync`", statistics.median(converts), 1 / convert_ratio,
             "met" if convert_ratio <= 1.2 else "NOT met")]


def counting_case(work, tools, runs, mib):
    """This build's check, which counts, against the one of the build before."""
    root = os.path.join(work, "tree")
    os.makedirs(root)
    make_small_files(root, 60000, SMALL_FILE.replace(b"\r\n", b"\n"))
    big = os.path.join(work, "big")
    block = b"a line of ordinary length, ended the DOS way\r\n" * 20000
    with open(big, "wb") as f:
        for _ in range(mib * 2**20 // len(block)):
            f.write(block)
    os.sync()
    rows = []
    for case, args, cwd in (("60,000 LF files, check", ["-c", "-r", "-u", "."], root),
                            (f"one {mib} MiB CR LF file, check", ["-c", "-d", big], work)):
        times = {"before": [], "text": [], "json": []}
        for _ in range(runs):  # paired: each run times the three one after another
            times["before"].append(timed([tools["before"]] + args, cwd))
            times["text"].append(timed([tools["inplace"]] + args, cwd))
            times["json"].append(timed([tools["inplace"], "--format", "json"] + args, cwd))
        before = statistics.median(times["before"])
        text = statistics.median(times["text"])
        as_json = statistics.median(times["json"])
        rows.append((case, "`-c` of the build before (peer)", before, 1.0, ""))
        rows.append(("", "`-c`, counting", text, before / text,
                     "met" if text <= 1.2 * before else "NOT met"))
        rows.append(("", "`-c --format json`, counting", as_json, before / as_json,
                     "met" if as_json <= 1.2 * before else "NOT met"))
    shutil.rmtree(root)
    os.remove(big)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--dir", default=None, help="where to make the files (default: a "
                        "temporary directory)")
    parser.add_argument("--before", default=None, help="a build of an earlier version, whose "
                        "check the counting check is held to (runs only that case)")
    parser.add_argument("--large-only", action="store_true", help="run only the large file's "
                        "case")
    parser.add_argument("--utf16", action="store_true", help="run only the UTF-16LE file's case")
    parser.add_argument("--utf16-mib", type=int, default=256)
    parser.add_argument("--tmpfs", default="/dev/shm", help="a directory on a tmpfs, for the "
                        "small files' case there (default: /dev/shm)")
    parser.add_argument("--small-tmpfs", action="store_true", help="run only the case of the "
                        "small files on a tmpfs")
    args = parser.parse_args()
    tools = {"inplace": os.path.abspath(os.path.join(args.build, "eolmorph-inplace")),
             "eolmorph": os.path.abspath(os.path.join(args.build, "eolmorph"))}
    if args.before:
        tools["before"] = os.path.abspath(os.path.join(args.before, "eolmorph-inplace"))
    quick = args.before or args.large_only or args.utf16 or args.small_tmpfs
    for tool in list(tools.values()) + ([] if quick else ["dos2unix"]):
        if not shutil.which(tool):
            sys.exit(f"{tool} not found")
    tmpfs_rows, tmpfs_note = [], ""
    if not (args.before or args.large_only or args.utf16):
        tmpfs = tmpfs_directory(args.tmpfs)
        if not shutil.which("dos2unix"):
            tmpfs_note = "(small files on tmpfs: skipped, dos2unix is not installed)"
        elif tmpfs is None:
            tmpfs_note = f"(small files on tmpfs: skipped, {args.tmpfs} is not on a tmpfs)"
        else:
            tmpfs_rows = small_files_tmpfs_case(tmpfs, tools, args.runs)
    if args.small_tmpfs:
        print(f"Median of {args.runs} paired runs, each on a fresh tree; × peer is the median of "
              "the pairs' ratios, the peer's time over this one's.")
        print_table(tmpfs_rows)
        if tmpfs_note:
            print("\n" + tmpfs_note)
        return
    if args.before:
        with tempfile.TemporaryDirectory(dir=args.dir) as work:
            rows = counting_case(work, tools, args.runs, args.big_mib)
        print(f"Median of {args.runs} paired runs; × peer is the build before's time over "
              "this one's.")
        print_table(rows)
        return
    if args.utf16:
        with tempfile.TemporaryDirectory(dir=args.dir) as work:
            rows = utf16_case(work, tools, args.runs, args.utf16_mib)
        print(f"Median of {args.runs} paired runs, the file in the page cache; × peer is the "
              "peer's time over this one's (the median of the pairs' ratios).")
        print_table(rows)
        return
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        rows = [] if args.large_only else small_files_case(work, tools, args.runs)
        rows += [] if args.large_only else check_tree_case(work, tools, args.runs)
        rows += big_file_case(work, tools, max(1, args.runs // 2 + 1), args.big_mib)
    print(f"Median of {args.runs} runs ({max(1, args.runs // 2 + 1)} for the large file), each on "
          f"fresh copies of its files, after a sync (on tmpfs: paired runs, without the sync); "
          f"× peer is the peer's time over this one's.")
    print_table(rows + tmpfs_rows)
    if tmpfs_note:
        print("\n" + tmpfs_note)


def print_table(rows):
    print()
    print("| case | command | seconds | × peer | target |")
    print("|---|---|---:|---:|---|")
    for case, cmd, seconds, ratio, target in rows:
        seconds = f"{seconds:.3f}" if isinstance(seconds, float) else seconds
        ratio = f"{ratio:.2f}" if isinstance(ratio, float) else ratio
        print(f"| {case} | {cmd} | {seconds} | {ratio} | {target} |")


if __name__ == "__main__":
    main()
