#!/usr/bin/env python3
"""The library's figures: eolmorph.convert in memory against Python's fastest plain
alternative, and the Dask recipe (eolmorph.parts) on several local workers against one.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/library.py [--size-mib 256]
        [--dask-mib 1024] [--runs 7] [--ci]

The module must be importable (a release build's python/ on PYTHONPATH), under an
interpreter with Dask and distributed for the Dask rows (Debian's /usr/bin/python3).

In memory: a DOS text of --size-mib MiB (lines of 20 to 80 bytes), converted to UNIX by
eolmorph.convert and by data.replace(b"\\r\\n", b"\\n") (which leaves lone CRs as they
are: wrong for MAC and MIXED inputs, but the fastest thing Python has), in paired runs;
the figure is the median of the runs' ratios, on the default threads and on one. Dask: a --dask-mib MiB file of the same
text with lone CRs and LFs among it, in the page cache, converted to UNIX by
parts.convert_file on a LocalCluster of 4 worker processes and of 1 (one thread each),
paired, the clusters started before the clock: the tasks write the parts, the client
merges the summaries (joining the parts, after the clock, checks them). Every output is checked against one pass
of eolmorph.convert. --ci times 64 MiB and 256 MiB and exits 1 only when the module is not
faster than replace at all or 4 workers not faster than 1: limits that only a real fault
crosses, on a busy machine too.
"""

import argparse
import os
import platform
import random
import shutil
import statistics
import sys
import tempfile
import time

import eolmorph


def cpu_name():
    """The CPU's name, family and model, and its widest vector instructions."""
    fields = {}
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        return platform.processor() or platform.machine()
    flags = fields.get("flags", "").split()
    vectors = "AVX-512" if "avx512f" in flags else "AVX2" if "avx2" in flags else "no AVX2"
    return (f"{fields.get('model name', '?')} (family {fields.get('cpu family', '?')} model "
            f"{fields.get('model', '?')}), {vectors}")


def dos_text(size, rng, lone=False):
    """size bytes of CR LF lines (and with lone, a lone CR or LF now and then)."""
    lines = []
    for _ in range(4096):
        line = b"x" * rng.randrange(18, 78)
        end = b"\r\n"
        if lone and rng.random() < 0.05:
            end = rng.choice([b"\r", b"\n"])
        lines.append(line + end)
    block = b"".join(lines)
    return (block * (size // len(block) + 1))[:size]


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def in_memory(size, runs, threads=0):
    data = dos_text(size, random.Random(1))
    ratios, ours, theirs = [], [], []
    for _ in range(runs):
        t_ours, out = timed(lambda: eolmorph.convert(data, "unix", threads=threads))
        t_theirs, plain = timed(lambda: data.replace(b"\r\n", b"\n"))
        if out != plain:  # (equal here: the text has no lone CR)
            sys.exit("eolmorph.convert and replace differ on a DOS text")
        del out, plain
        ratios.append(t_theirs / t_ours)
        ours.append(t_ours)
        theirs.append(t_theirs)
    mib = size / (1 << 20)
    on = "default threads" if threads == 0 else f"{threads} thread" + "s" * (threads > 1)
    print(f"in memory, {mib:.0f} MiB DOS to UNIX, {on}: eolmorph.convert "
          f"{mib / statistics.median(ours):.0f} MiB/s, replace "
          f"{mib / statistics.median(theirs):.0f} MiB/s; convert is "
          f"{statistics.median(ratios):.2f} x faster (median of {runs} paired runs, "
          f"{min(ratios):.2f}-{max(ratios):.2f})")
    return statistics.median(ratios)


def dask_rows(size, runs, workers=4):
    import dask
    import distributed
    from eolmorph import parts

    tmp = tempfile.mkdtemp()
    path, out = os.path.join(tmp, "big.log"), os.path.join(tmp, "big.unix")
    joined = os.path.join(tmp, "big.unix.log")
    data = dos_text(size, random.Random(2), lone=True)
    with open(path, "wb") as f:
        f.write(data)
    expected = eolmorph.convert(data, "unix")
    one_pass = eolmorph.scan(data, "unix")
    del data
    clusters = {n: distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                            dashboard_address=None) for n in (workers, 1)}
    clients = {n: distributed.Client(c, set_as_default=False) for n, c in clusters.items()}
    times = {n: [] for n in clusters}
    try:
        for _ in range(runs):
            for n, client in clients.items():
                with dask.config.set(scheduler=client):
                    t, summary = timed(lambda: parts.convert_file(path, out, "unix"))
                times[n].append(t)
                if summary != one_pass:
                    sys.exit(f"the Dask summary on {n} workers differs from one pass")
                parts.join_parts(out, joined)
                with open(joined, "rb") as f:
                    if f.read() != expected:
                        sys.exit(f"the Dask output on {n} workers differs from one pass")
                shutil.rmtree(out)
                os.remove(joined)
    finally:
        for client in clients.values():
            client.close()
        for cluster in clusters.values():
            cluster.close()
        os.remove(path)
        os.rmdir(tmp)
    ratios = [one / many for one, many in zip(times[1], times[workers])]
    mib = size / (1 << 20)
    print(f"Dask, {mib:.0f} MiB page-cached, 64 MiB ranges: {workers} workers "
          f"{statistics.median(times[workers]):.2f} s, 1 worker {statistics.median(times[1]):.2f} s; "
          f"{statistics.median(ratios):.2f} x faster (median of {runs} paired runs, "
          f"{min(ratios):.2f}-{max(ratios):.2f})")
    return statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--dask-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--ci", action="store_true")
    args = parser.parse_args()
    print(f"CPU: {cpu_name()}, {os.cpu_count()} CPUs; Python {platform.python_version()}")
    if args.ci:
        ok = in_memory(64 << 20, 5) > 1.0
        try:
            import distributed  # noqa: F401
        except ImportError:
            print("Dask rows skipped: no distributed")
            return 0 if ok else 1
        ok = dask_rows(256 << 20, 2) > 1.0 and ok
        return 0 if ok else 1
    in_memory(args.size_mib << 20, args.runs)
    in_memory(args.size_mib << 20, args.runs, threads=1)
    dask_rows(args.dask_mib << 20, max(3, args.runs // 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
