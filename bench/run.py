#!/usr/bin/env python3
"""Benchmark eolmorph against the copy limit (cat) and against peer tools.

    bench/run.py [--tool build/release/eolmorph] [--size-mib 256] [--runs 5]
                 [--markdown FILE] [--chart FILE.svg]

Generates its inputs in a temporary directory, reads each once so it is in the page cache,
then runs every command with the input on stdin and stdout on /dev/null, and reports the
median wall time, throughput, the ratio to cat on the same input, the maximum resident size
and, for each target the project has set, whether it is met.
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


def make_lines(rng, count, mean_words):
    lines = []
    for _ in range(count):
        n = max(0, int(rng.expovariate(1 / mean_words)))
        lines.append(" ".join(rng.choice(LINE_WORDS) for _ in range(n)).encode())
    return lines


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
    text = make_lines(rng, 20000, 10)  # about 60 bytes a line
    short = make_lines(rng, 20000, 1)
    long_ = make_lines(rng, 400, 160)
    inputs = {
        "dos": b"\r\n".join(text) + b"\r\n",
        "unix": b"\n".join(text) + b"\n",
        "mac": b"\r".join(text) + b"\r",
        "mixed": b"".join(line + rng.choice((b"\r\n", b"\n", b"\r")) for line in text),
        "dos-short": b"\r\n".join(short) + b"\r\n",
        "dos-long": b"\r\n".join(long_) + b"\r\n",
        "binary": rng.randbytes(1 << 20),
    }
    paths = {}
    for name, chunk in inputs.items():
        paths[name] = os.path.join(directory, name)
        if not (os.path.exists(paths[name]) and os.path.getsize(paths[name]) == size):
            fill(paths[name], size, chunk)
    return paths


def run_once(cmd, path):
    """Wall time in seconds of one run."""
    with open(path, "rb") as src, open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        status = subprocess.call(cmd, stdin=src, stdout=sink, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    if status not in (0, 1):
        raise SystemExit(f"{' '.join(cmd)} failed with status {status}")
    return elapsed


def peak_rss_kib(cmd, path):
    """The high-water mark of the command's resident set while it converts the whole input.

    The input goes through a pipe that stays open until the mark is read, so the process is
    still there to be asked; a fork's own mark would count the parent's memory too.
    """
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


def measure(cmd, path, runs):
    """Median wall time of runs runs."""
    return statistics.median(run_once(cmd, path) for _ in range(runs))


def measure_against_cat(cmd, path, runs):
    """Median wall time of cmd, and the median of its ratios to cat run just before it on the
    same input: pairs taken close together let the machine's drift cancel out."""
    times, ratios = [], []
    for _ in range(runs):
        base = run_once(["cat"], path)
        t = run_once(cmd, path)
        times.append(t)
        ratios.append(t / base)
    return statistics.median(times), statistics.median(ratios)


def ensure_peers():
    if shutil.which("dos2unix"):
        return True
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print("installing dos2unix ...", file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-qq", "dos2unix"], env=env,
                       stdout=subprocess.DEVNULL, check=False)
    return shutil.which("dos2unix") is not None


# (label, input, command after the tool, ratio target to cat or None)
CASES = [
    ("check -c", "dos", ["-c"], 1.5),
    ("keep", "dos", [], 1.5),
    ("-u on UNIX", "unix", ["-u"], 1.5),
    ("-d on DOS", "dos", ["-d"], 1.5),
    ("DOS to UNIX", "dos", ["-u"], 3.0),
    ("UNIX to DOS", "unix", ["-d"], 3.0),
    ("DOS to MAC", "dos", ["-m"], 3.0),
    ("MAC to UNIX", "mac", ["-u"], 3.0),
    ("MIXED to UNIX", "mixed", ["-u"], 3.0),
    ("DOS to UNIX, short lines", "dos-short", ["-u"], None),
    ("DOS to UNIX, long lines", "dos-long", ["-u"], None),
    ("binary to DOS", "binary", ["-d"], None),
]

# (label, input, command, eolmorph case it is compared with, speed-up target)
PEERS = [
    ("dos2unix", "dos", ["dos2unix"], "DOS to UNIX", 20),
    ("unix2dos", "unix", ["unix2dos"], "UNIX to DOS", 20),
    ("mac2unix", "mac", ["mac2unix"], "MAC to UNIX", 20),
    ("tr -d '\\r'", "dos", ["tr", "-d", "\r"], "DOS to UNIX", 3),
]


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
    parser.add_argument("--tool", default="build/release/eolmorph")
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--peer-runs", type=int, default=3)
    parser.add_argument("--markdown", help="also write the table to this file")
    parser.add_argument("--chart", help="draw throughput as an SVG bar chart to this file")
    parser.add_argument("--data-dir", help="keep the generated inputs here and reuse them")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        raise SystemExit(f"{tool}: not built (cmake --workflow --preset release)")
    size = args.size_mib << 20
    have_peers = ensure_peers()

    with tempfile.TemporaryDirectory(prefix="eolmorph-bench-") as scratch:
        directory = args.data_dir or scratch
        os.makedirs(directory, exist_ok=True)
        paths = generate(directory, size)
        for p in paths.values():
            run_once(["cat"], p)  # into the page cache
        cat = {name: measure(["cat"], p, args.runs) for name, p in paths.items()}
        rows, chart, verdicts, results = [], [], [], {}

        def add(label, cmd, t, rss, ratio, target=None):
            gbs = size / t / 1e9
            verdict = ""
            if target is not None:
                ok = ratio <= target
                verdict = f"{'met' if ok else 'MISSED'} (≤ {target} × cat)"
                verdicts.append(ok)
            rows.append(f"| {label} | `{cmd}` | {t:.3f} | {gbs:.2f} | {ratio:.2f} | "
                        f"{rss / 1024:.1f} | {verdict} |")
            chart.append((label, gbs))

        add("cat (copy limit)", "cat", cat["dos"], peak_rss_kib(["cat"], paths["dos"]), 1.0)
        t, ratio = measure_against_cat(["wc", "-l"], paths["dos"], args.runs)
        add("wc -l", "wc -l", t, peak_rss_kib(["wc", "-l"], paths["dos"]), ratio)
        for label, name, opts, target in CASES:
            t, ratio = measure_against_cat([tool] + opts, paths[name], args.runs)
            rss = peak_rss_kib([tool] + opts, paths[name])
            results[label] = t
            add(label, " ".join(["eolmorph"] + opts) + f" < {name}", t, rss, ratio, target)
            memory_ok = rss <= 4096
            verdicts.append(memory_ok)
            if not memory_ok:
                rows[-1] = rows[-1][:-2] + " MISSED (RSS > 4 MiB) |"

        peer_rows = []
        if have_peers:
            for label, name, cmd, against, target in PEERS:
                t = measure(cmd, paths[name], args.peer_runs)
                rss = peak_rss_kib(cmd, paths[name])
                add(label, " ".join(cmd).replace("\r", "\\r") + f" < {name}", t, rss,
                    t / cat[name])
                speedup = t / results[against]
                ok = speedup >= target
                verdicts.append(ok)
                peer_rows.append(f"| {against} | {label} | {speedup:.1f} × | "
                                 f"{'met' if ok else 'MISSED'} (≥ {target} ×) |")

    lines = [f"Inputs of {args.size_mib} MiB from the page cache, output to /dev/null; "
             f"median of {args.runs} runs ({args.peer_runs} for peers); × cat is the median "
             f"ratio to cat run just before on the same input; resident size at its peak, "
             f"with the input through a pipe.", "",
             "| case | command | seconds | GB/s | × cat | max RSS MiB | target |",
             "|---|---|---:|---:|---:|---:|---|"] + rows
    if peer_rows:
        lines += ["", "| eolmorph case | peer | eolmorph is faster by | target |",
                  "|---|---|---:|---|"] + peer_rows
    else:
        lines += ["", "(dos2unix not installed: peers skipped)"]
    lines += ["", f"targets met: {sum(verdicts)} of {len(verdicts)}"]
    report = "\n".join(lines)
    print(report)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(report + "\n")
    if args.chart:
        svg_chart(chart, args.chart)
    return 0 if all(verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
