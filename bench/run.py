#!/usr/bin/env python3
"""Benchmark eolmorph against the copy limit (cat) and against peer tools.

    bench/run.py [--tool build/release/eolmorph] [--size-mib 256] [--runs 11]
                 [--threads N] [--also avx2] [--markdown FILE] [--chart FILE.svg]
                 [--install-peers] [--check | --ci]

Builds the benchmark programs beside the tool (the kernel microbenchmark, and the tool
with one kernel fixed, for the --also columns), generates its inputs in a temporary
directory, reads each once so it is in the page cache, then runs every command with the
input on stdin and stdout on /dev/null (or into a pipe, for the pipe rows), and reports
the median wall time, throughput, the ratio to cat on the same input, the maximum
resident size and, for each target the project has set, whether it is met. Prints its
tables and exits 0; with --check, exits 1 when a target is missed. --threads sets
EOLMORPH_THREADS for the tool (1: one thread, whose targets depend on its kernel).
Peers (dos2unix and friends) are measured when installed; --install-peers installs them.
Rows of their own, each with its target: the start-up (eolmorph -c on empty input against
cat), -c on two CPUs (under taskset, the default threads against one thread: never
slower) and the tool's kernel alone (kernel_bench, bytes per cycle).

--ci is the check CI runs on whatever machine it has: no peers and no --also columns, and
limits wide enough that only a real regression crosses them on a busy machine (every
kernel, one thread or several: copies and checks within 2 x cat, conversions within 3 x).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LINE_WORDS = ("the quick brown fox jumps over a lazy dog while seven wizards quietly "
              "hex every jolly buffalo near the old stone bridge").split()

# Ratio targets to cat, as (conversions, copies and checks): on one thread by the kernel
# the tool runs, and on the default threads whatever the kernel.
RATIO_TARGETS = {"avx512vbmi2": (1.25, 1.15), "avx2": (2.6, 1.2)}
PARALLEL_TARGETS = (1.2, 0.8)
# Into a pipe, on the default threads: DOS to UNIX against cat < input | cat.
PIPE_TARGET = 0.9
# The kernel alone, bytes per cycle on data in cache: (conversions, the -c scan).
KERNEL_TARGETS = {"avx2": (2.2, 8.0)}
# Start-up: a run on empty input, against cat's.
STARTUP_TARGET = 1.2
# -c on two CPUs (taskset -c 0,1), default threads against one thread: never slower.
TWO_CPU_TARGET = 1.0
# What --ci holds every machine to.
CI_LIMITS = (3.0, 2.0)
CI_RSS_LIMIT_KIB = 8192
PEER_SPEEDUP = 10
RSS_LIMIT_KIB = 4096


def lines_of(rng, length, ending, count=20000):
    """count lines of exactly length bytes, line ending included."""
    body = length - len(ending)
    out = []
    for _ in range(count):
        words = []
        while sum(len(w) + 1 for w in words) < body:
            words.append(rng.choice(LINE_WORDS))
        out.append(" ".join(words).encode()[:body] + ending)
    return b"".join(out)


def fill(path, size, chunk):
    with open(path, "wb") as f:
        written = 0
        while written < size:
            part = chunk[: size - written]
            f.write(part)
            written += len(part)


def generate(directory, size):
    """Writes the inputs into directory, unless they are there already; returns their paths."""
    rng = random.Random(1)
    inputs = {}
    for length in (7, 40, 1000):
        count = 20000 if length < 1000 else 2000
        inputs[f"dos-{length}"] = lines_of(rng, length, b"\r\n", count)
        inputs[f"unix-{length}"] = lines_of(rng, length, b"\n", count)
    inputs["mac-40"] = lines_of(rng, 40, b"\r")
    inputs["mixed-40"] = b"".join(lines_of(rng, 40, rng.choice((b"\r\n", b"\n", b"\r")), 1)
                                  for _ in range(20000))
    inputs["binary"] = rng.randbytes(1 << 20)
    paths = {}
    for name, chunk in inputs.items():
        paths[name] = os.path.join(directory, name)
        if not (os.path.exists(paths[name]) and os.path.getsize(paths[name]) == size):
            fill(paths[name], size, chunk)
    return paths


# The environment of the tool's runs: EOLMORPH_THREADS as --threads sets it, or unset.
TOOL_ENV = None


def run_once(cmd, path, consumer=None):
    """Wall time in seconds of one run, output to /dev/null or through a pipe to consumer."""
    env = TOOL_ENV if cmd[0] != "cat" else None
    with open(path, "rb") as src, open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        if consumer is None:
            status = subprocess.call(cmd, stdin=src, stdout=sink, stderr=subprocess.DEVNULL,
                                     env=env)
        else:
            proc = subprocess.Popen(cmd, stdin=src, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, env=env)
            reader = subprocess.Popen(consumer, stdin=proc.stdout, stdout=sink)
            proc.stdout.close()
            reader.wait()
            status = proc.wait()
        elapsed = time.perf_counter() - start
    if status not in (0, 1):
        raise SystemExit(f"{' '.join(cmd)} failed with status {status}")
    return elapsed


def peak_rss_kib(cmd, path, from_file=False):
    """The high-water mark of the command's resident set while it converts the whole input.

    The process must still be there to be asked (a fork's own mark would count the parent's
    memory too). With from_file, eolmorph reads the file itself, as the timed runs do, and
    its check-result line goes into a pipe filled beforehand, so that it waits there at its
    end; otherwise the input goes through a pipe that stays open until the mark is read.
    """
    if from_file:
        return peak_rss_at_end_kib(cmd, path)
    with open(os.devnull, "wb") as sink:
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=sink,
                                stderr=subprocess.DEVNULL)
        with open(path, "rb") as src:
            shutil.copyfileobj(src, proc.stdin, 1 << 20)
        time.sleep(0.2)
        peak = 0
        try:
            with open(f"/proc/{proc.pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = int(line.split()[1])
        except OSError:
            pass
        proc.stdin.close()
        proc.wait()
    return peak


def peak_rss_at_end_kib(cmd, path):
    """peak_rss_kib for eolmorph reading path, asked while it waits to write its last line."""
    import fcntl
    r, w = os.pipe()
    try:
        size = fcntl.fcntl(w, getattr(fcntl, "F_GETPIPE_SZ", 1032))
        os.write(w, b"\0" * size)  # an empty pipe takes exactly its size without waiting
        report_to_stdout = "-c" in cmd
        with open(path, "rb") as src, open(os.devnull, "wb") as sink:
            proc = subprocess.Popen(cmd, stdin=src, stdout=w if report_to_stdout else sink,
                                    stderr=sink if report_to_stdout else w, env=TOOL_ENV)
        os.close(w)
        w = -1
        peak, deadline = 0, time.monotonic() + 120
        while proc.poll() is None and time.monotonic() < deadline:
            try:
                with open(f"/proc/{proc.pid}/wchan") as f:
                    waiting = "pipe_write" in f.read()
                with open(f"/proc/{proc.pid}/status") as status:
                    for line in status:
                        if line.startswith("VmHWM:"):
                            peak = int(line.split()[1])
            except OSError:
                break
            if waiting:
                break
            time.sleep(0.002)
        while os.read(r, 1 << 16):
            pass
        proc.wait()
        return peak
    finally:
        if w >= 0:
            os.close(w)
        os.close(r)


def measure(cmd, path, runs):
    """Median wall time of runs runs."""
    return statistics.median(run_once(cmd, path) for _ in range(runs))


def measure_against_cat(cmd, path, runs, consumer=None):
    """Median wall time of cmd, and the median of its ratios to cat run just before it on the
    same input (into the same consumer): pairs taken close together let the machine's drift
    cancel out."""
    times, ratios = [], []
    for _ in range(runs):
        base = run_once(["cat"], path, consumer)
        t = run_once(cmd, path, consumer)
        times.append(t)
        ratios.append(t / base)
    return statistics.median(times), statistics.median(ratios)


def run_with(cmd, path, env, prefix=()):
    """Wall time in seconds of one run of cmd under env (None: this process's), stdin from
    path, stdout to /dev/null, started through prefix (taskset, say)."""
    with open(path, "rb") as src, open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        status = subprocess.call(list(prefix) + cmd, stdin=src, stdout=sink,
                                 stderr=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
    if status not in (0, 1):
        raise SystemExit(f"{' '.join(cmd)} failed with status {status}")
    return elapsed


def paired_ratio(a, b, runs):
    """The median of the ratios a() / b(), each pair taken one after the other."""
    ratios = []
    for _ in range(runs):
        ta, tb = a(), b()
        ratios.append(ta / tb)
    return statistics.median(ratios)


def kernel_figures(kernel_bench, kernel):
    """kernel_bench's bytes per cycle for kernel, case by case; {} when it cannot run."""
    out = subprocess.run([kernel_bench, kernel], capture_output=True, text=True,
                         check=False).stdout
    figures = {}
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 2:
            try:
                figures[cells[0]] = float(cells[1])
            except ValueError:
                pass
    return figures


def two_cpus():
    """The CPUs for the two-CPU row ("0,1"), or None where taskset or two CPUs are missing."""
    if not shutil.which("taskset") or not hasattr(os, "sched_getaffinity"):
        return None
    cpus = sorted(os.sched_getaffinity(0))
    return f"{cpus[0]},{cpus[1]}" if len(cpus) >= 2 else None


def install_peers():
    if shutil.which("dos2unix"):
        return
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        print("--install-peers: needs root and apt-get", file=sys.stderr)
        return
    print("installing dos2unix ...", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "dos2unix"],
                   env=env, stdout=subprocess.DEVNULL, check=False)


def build_helpers(tool, also):
    """Builds kernel_bench and the pinned tools beside the tool when it is a CMake build;
    returns the path of kernel_bench, or None."""
    build = os.path.dirname(tool)
    targets = ["kernel_bench"] + [f"eolmorph-{k}" for k in also]
    if os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--build", build, "--target"] + targets,
                       stdout=subprocess.DEVNULL, check=False)
    bench = os.path.join(build, "kernel_bench")
    return bench if os.access(bench, os.X_OK) else None


def cpu_name():
    """The CPU's model name, vendor, family and model, as /proc/cpuinfo gives them."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key in ("model name", "vendor_id", "cpu family", "model") and key not in fields:
                    fields[key] = value.strip()
                if not line.strip() and fields:
                    break
    except OSError:
        pass
    if "model name" not in fields:
        return "unknown CPU"
    if "vendor_id" in fields:
        return (f"{fields['model name']} ({fields['vendor_id']}, family "
                f"{fields.get('cpu family', '?')} model {fields.get('model', '?')})")
    return fields["model name"]


# (label, input, options, kind of case: "convert" or "copy")
CASES = [
    ("check -c", "dos-40", ["-c"], "copy"),
    ("keep", "dos-40", [], "copy"),
    ("-u on UNIX", "unix-40", ["-u"], "copy"),
    ("-d on DOS", "dos-40", ["-d"], "copy"),
    ("DOS to UNIX, 7-byte lines", "dos-7", ["-u"], "convert"),
    ("DOS to UNIX, 40-byte lines", "dos-40", ["-u"], "convert"),
    ("DOS to UNIX, 1000-byte lines", "dos-1000", ["-u"], "convert"),
    ("UNIX to DOS, 7-byte lines", "unix-7", ["-d"], "convert"),
    ("UNIX to DOS, 40-byte lines", "unix-40", ["-d"], "convert"),
    ("UNIX to DOS, 1000-byte lines", "unix-1000", ["-d"], "convert"),
    ("DOS to MAC, 7-byte lines", "dos-7", ["-m"], "convert"),
    ("DOS to MAC, 40-byte lines", "dos-40", ["-m"], "convert"),
    ("MAC to UNIX", "mac-40", ["-u"], "convert"),
    ("MIXED to UNIX", "mixed-40", ["-u"], "convert"),
    ("binary to DOS", "binary", ["-d"], "convert"),
]

# (label, input, options): into a pipe read by the consumer, against cat into the same.
PIPE_CASES = [
    ("keep", "dos-40", []),
    ("DOS to UNIX", "dos-40", ["-u"]),
    ("UNIX to DOS", "unix-40", ["-d"]),
]
CONSUMER = ["cat"]

# (label, input, command, eolmorph case it is compared with)
PEERS = [
    ("dos2unix", "dos-40", ["dos2unix"], "DOS to UNIX, 40-byte lines"),
    ("unix2dos", "unix-40", ["unix2dos"], "UNIX to DOS, 40-byte lines"),
    ("mac2unix", "mac-40", ["mac2unix"], "MAC to UNIX"),
    ("tr -d '\\r'", "dos-40", ["tr", "-d", "\r"], "DOS to UNIX, 40-byte lines"),
]
# Peers held to the speed-up target: the tools that do what eolmorph does.
PEERS_WITH_TARGET = ("dos2unix", "unix2dos", "mac2unix")


def svg_chart(rows, path):
    """Horizontal bars of throughput, one per row: (label, GB/s)."""
    width, bar_h, left, top = 760, 22, 250, 40
    peak = max(v for _, v in rows) or 1
    scale = (width - left - 80) / peak
    height = top + bar_h * len(rows) + 30
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="13">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="24" font-size="15">throughput, GB/s (higher is better)</text>']
    for i, (label, value) in enumerate(rows):
        y = top + i * bar_h
        colour = "#888" if label.startswith(("cat", "wc", "dos2", "unix2", "mac2", "tr")) \
            else "#2a6fb0"
        out.append(f'<text x="{left - 8}" y="{y + 15}" text-anchor="end">{label}</text>')
        out.append(f'<rect x="{left}" y="{y + 3}" width="{max(1, value * scale):.1f}" '
                   f'height="{bar_h - 6}" fill="{colour}"/>')
        out.append(f'<text x="{left + value * scale + 6:.1f}" y="{y + 15}">{value:.2f}</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default="build/release/eolmorph",
                        help="the tool to time (default: %(default)s)")
    parser.add_argument("--size-mib", type=int, default=256,
                        help="size of each generated input in MiB (default: %(default)s)")
    parser.add_argument("--runs", type=int, default=11,
                        help="timed runs of each case; the median counts (default: %(default)s)")
    parser.add_argument("--peer-runs", type=int, default=3,
                        help="timed runs of each slower peer tool (default: %(default)s)")
    parser.add_argument("--also", default="avx2",
                        help="comma-separated kernels to measure beside the tool's own, "
                             "through the tool built with that kernel fixed")
    parser.add_argument("--markdown", help="also write the tables to this file")
    parser.add_argument("--chart", help="draw throughput as an SVG bar chart to this file")
    parser.add_argument("--data-dir", help="keep the generated inputs here and reuse them")
    parser.add_argument("--install-peers", action="store_true",
                        help="install dos2unix (apt-get, as root) when it is missing")
    parser.add_argument("--threads",
                        help="EOLMORPH_THREADS for the tool's runs (default: unset)")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 when a target is missed")
    parser.add_argument("--ci", action="store_true",
                        help="exit 1 when a CI limit is crossed (no peers, no --also)")
    args = parser.parse_args()
    global TOOL_ENV
    TOOL_ENV = dict(os.environ)
    TOOL_ENV.pop("EOLMORPH_THREADS", None)
    if args.threads:
        TOOL_ENV["EOLMORPH_THREADS"] = args.threads
    one_thread = args.threads == "1"
    if args.ci:
        args.check = True
        args.also = ""
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        raise SystemExit(f"{tool}: not built (cmake --workflow --preset release)")
    size = args.size_mib << 20
    if args.install_peers:
        install_peers()
    have_peers = shutil.which("dos2unix") is not None and not args.ci

    also = [k for k in args.also.split(",") if k]
    kernel_bench = build_helpers(tool, also)
    supported = []
    if kernel_bench:
        supported = subprocess.run([kernel_bench, "--list"], capture_output=True, text=True,
                                   check=False).stdout.split()
    kernel = supported[-1] if supported else "unknown"
    also = [k for k in also if k in supported and k != kernel
            and os.access(os.path.join(os.path.dirname(tool), f"eolmorph-{k}"), os.X_OK)]
    if args.ci:
        targets = CI_LIMITS
    elif one_thread:
        targets = RATIO_TARGETS.get(kernel)
    else:
        targets = PARALLEL_TARGETS
    rss_limit = CI_RSS_LIMIT_KIB if args.ci else RSS_LIMIT_KIB

    with tempfile.TemporaryDirectory(prefix="eolmorph-bench-") as scratch:
        directory = args.data_dir or scratch
        os.makedirs(directory, exist_ok=True)
        paths = generate(directory, size)
        for p in paths.values():
            run_once(["cat"], p)  # into the page cache
        cat = {name: measure(["cat"], p, args.runs) for name, p in paths.items()}
        rows, chart, verdicts, results = [], [], [], {}

        def verdict(ok, text):
            verdicts.append(ok)
            return f"{'met' if ok else 'MISSED'} ({text})"

        def add(label, cmd, t, rss, ratio, extra, target=None):
            gbs = size / t / 1e9
            notes = []
            if target is not None:
                notes.append(verdict(ratio <= target, f"≤ {target} × cat"))
            if rss is not None and cmd.startswith("eolmorph"):
                notes.append(verdict(rss <= rss_limit, f"RSS ≤ {rss_limit // 1024} MiB"))
            cols = "".join(f" {r:.2f} |" if r is not None else " |" for r in extra)
            rss_text = f"{rss / 1024:.1f}" if rss is not None else ""
            rows.append(f"| {label} | `{cmd}` | {t:.3f} | {gbs:.2f} | {ratio:.2f} |{cols} "
                        f"{rss_text} | {'; '.join(notes)} |")
            chart.append((label, gbs))

        blank = [None] * len(also)
        add("cat (copy limit)", "cat", cat["dos-40"], peak_rss_kib(["cat"], paths["dos-40"]),
            1.0, blank)
        t, ratio = measure_against_cat(["wc", "-l"], paths["dos-40"], args.runs)
        add("wc -l", "wc -l", t, None, ratio, blank)
        for label, name, opts, kind in CASES:
            t, ratio = measure_against_cat([tool] + opts, paths[name], args.runs)
            # On CI's busy machine a row over its limit is measured again, twice at most,
            # and its best kept: a regression misses every time, a neighbour's burst not.
            limit = None if targets is None else targets[0 if kind == "convert" else 1]
            for _ in range(2 if args.ci and limit is not None else 0):
                if ratio <= limit:
                    break
                t, ratio = min((t, ratio),
                               measure_against_cat([tool] + opts, paths[name], args.runs),
                               key=lambda measured: measured[1])
            extra = [measure_against_cat([os.path.join(os.path.dirname(tool), f"eolmorph-{k}")]
                                         + opts, paths[name], args.runs)[1] for k in also]
            rss = peak_rss_kib([tool] + opts, paths[name], from_file=True)
            results[label] = t
            target = None if targets is None else targets[0 if kind == "convert" else 1]
            add(label, " ".join(["eolmorph"] + opts) + f" < {name}", t, rss, ratio, extra,
                target)

        pipe_rows = []
        for label, name, opts in PIPE_CASES:
            t, ratio = measure_against_cat([tool] + opts, paths[name], args.runs, CONSUMER)
            note = ""
            if label == "DOS to UNIX" and not one_thread and not args.ci:
                note = verdict(ratio <= PIPE_TARGET, f"≤ {PIPE_TARGET} × cat")
            pipe_rows.append(f"| {label} | `{' '.join(['eolmorph'] + opts)} < {name} \\| "
                             f"{' '.join(CONSUMER)}` | {t:.3f} | {size / t / 1e9:.2f} | "
                             f"{ratio:.2f} | {note} |")

        # Rows of their own: start-up, the scan on two CPUs, the kernel alone.
        extra_rows = []
        one_env = dict(TOOL_ENV, EOLMORPH_THREADS="1")
        empty = os.path.join(directory, "empty")
        open(empty, "wb").close()
        ratio = paired_ratio(lambda: run_with([tool, "-c"], empty, TOOL_ENV),
                             lambda: run_with(["cat"], empty, None), max(args.runs, 101))
        note = "" if args.ci else verdict(ratio <= STARTUP_TARGET, f"≤ {STARTUP_TARGET} × cat")
        extra_rows.append(f"| start-up, empty input | `eolmorph -c < empty` against `cat < empty` "
                          f"| {ratio:.2f} × | {note} |")
        pair = two_cpus()
        if pair and not one_thread:
            taskset = ("taskset", "-c", pair)
            ratio = paired_ratio(
                lambda: run_with([tool, "-c"], paths["dos-40"], TOOL_ENV, taskset),
                lambda: run_with([tool, "-c"], paths["dos-40"], one_env, taskset), args.runs)
            note = "" if args.ci else verdict(ratio <= TWO_CPU_TARGET,
                                              f"≤ {TWO_CPU_TARGET} × one thread")
            extra_rows.append(f"| -c on two CPUs | `taskset -c {pair} eolmorph -c < dos-40`, "
                              f"default threads against EOLMORPH_THREADS=1 | {ratio:.2f} × | "
                              f"{note} |")
        if kernel_bench and kernel in KERNEL_TARGETS and not args.ci:
            # The targets are for text of bytes: not the rows that look for NULs too, nor
            # those of text in code units (UTF-16, UTF-32).
            figures = {k: v for k, v in kernel_figures(kernel_bench, kernel).items()
                       if "NULs" not in k and "UTF-" not in k}
            converting = [v for k, v in figures.items() if " to " in k]
            scanning = [v for k, v in figures.items() if k.startswith("-c scan,")]
            least = KERNEL_TARGETS[kernel]
            if converting and scanning:
                extra_rows.append(
                    f"| the {kernel} kernel alone, conversions | `kernel_bench {kernel}` | "
                    f"{min(converting):.2f}–{max(converting):.2f} bytes/cycle | "
                    f"{verdict(min(converting) >= least[0], f'≥ {least[0]}')} |")
                extra_rows.append(
                    f"| the {kernel} kernel alone, -c scan | `kernel_bench {kernel}` | "
                    f"{min(scanning):.2f}–{max(scanning):.2f} bytes/cycle | "
                    f"{verdict(min(scanning) >= least[1], f'≥ {least[1]}')} |")

        peer_rows = []
        if have_peers:
            for label, name, cmd, against in PEERS:
                t = measure(cmd, paths[name], args.peer_runs)
                rss = peak_rss_kib(cmd, paths[name])
                add(label, " ".join(cmd).replace("\r", "\\r") + f" < {name}", t, rss,
                    t / cat[name], blank)
                speedup = t / results[against]
                note = (verdict(speedup >= PEER_SPEEDUP, f"≥ {PEER_SPEEDUP} ×")
                        if label in PEERS_WITH_TARGET else "")
                peer_rows.append(f"| {against} | {label} | {speedup:.1f} × | {note} |")

    also_head = "".join(f" × cat, {k} |" for k in also)
    also_rule = "---:|" * len(also)
    cat_gbs = size / cat["dos-40"] / 1e9
    threads = ("one thread (EOLMORPH_THREADS=1)" if one_thread else
               f"EOLMORPH_THREADS={args.threads}" if args.threads else "its default threads")
    lines = [f"CPU: {cpu_name()}; the tool runs the {kernel} kernel on {threads}"
             + (f"; the {', '.join(also)} columns run the tool built with that kernel"
                if also else "") + f". cat copies at {cat_gbs:.1f} GB/s.", "",
             f"Inputs of {args.size_mib} MiB from the page cache, output to /dev/null; "
             f"median of {args.runs} runs ({args.peer_runs} for peers); × cat is the median "
             f"ratio to cat run just before on the same input; resident size at its peak, "
             f"reading the input file as the timed runs do.", "",
             f"| case | command | seconds | GB/s | × cat |{also_head} max RSS MiB | target |",
             f"|---|---|---:|---:|---:|{also_rule}---:|---|"] + rows
    lines += ["", f"Output into a pipe read by `{' '.join(CONSUMER)}`; × cat is the ratio to "
              f"`cat < input \\| {' '.join(CONSUMER)}`.", "",
              "| case | command | seconds | GB/s | × cat | target |", "|---|---|---:|---:|---:|---|"]
    lines += pipe_rows
    lines += ["", "| case | command | measured | target |", "|---|---|---:|---|"] + extra_rows
    if peer_rows:
        lines += ["", "| eolmorph case | peer | eolmorph is faster by | target |",
                  "|---|---|---:|---|"] + peer_rows
    else:
        lines += ["", "(dos2unix not installed: peers skipped; --install-peers installs it)"]
    if targets is None:
        lines += ["", f"(no ratio targets for the {kernel} kernel on one thread)"]
    lines += ["", f"targets met: {sum(verdicts)} of {len(verdicts)}"]
    report = "\n".join(lines)
    print(report)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(report + "\n")
    if args.chart:
        svg_chart(chart, args.chart)
    return 1 if args.check and not all(verdicts) else 0


if __name__ == "__main__":
    sys.exit(main())
