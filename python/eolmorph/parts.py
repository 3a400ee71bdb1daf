"""Files too large for one process, converted or checked as tasks over byte ranges.

Each task reads its range of a file and one byte either side (nothing more: a line ending
belongs to the range that holds its first byte), and gives the range's Summary; merged
in order, the summaries are exactly one pass's. A conversion first scans the ranges,
which gives each part's length and so its offset in the output, then converts them, each
task writing its part where it belongs in one output file.

The tasks are dask.delayed calls, computed on Dask's current scheduler: a
distributed.Client's when one is made (a LocalCluster's, or a cluster's anywhere by its
scheduler's address), else Dask's threads (the engine releases the interpreter's lock).
Inputs are read through fsspec when their path has a protocol ("s3://...", "hdfs://...")
and directly otherwise; outputs are written with os.pwrite, so they must be on a file
system that every worker sees at the same path (local, for a LocalCluster; NFS or the
like across machines).

    from distributed import Client
    from eolmorph import parts

    client = Client("tcp://scheduler:8786")   # or Client(LocalCluster(n_workers=4))
    summary = parts.convert_file("big.log", "big.unix.log", "unix")
    summaries = parts.check_files(["a.csv", "b.csv"], "dos")
"""

import os

import eolmorph

DEFAULT_BLOCKSIZE = 64 << 20
"""Bytes of a range: a task reads about this much and writes at most twice as much."""


def ranges(size, blocksize=DEFAULT_BLOCKSIZE):
    """[(start, end), ...]: the ranges of a file of size bytes, blocksize bytes each but
    the last."""
    if blocksize <= 0:
        raise ValueError("blocksize must be positive")
    return [(start, min(start + blocksize, size)) for start in range(0, size, blocksize)] or [(0, 0)]


def _open(path):
    if "://" in str(path):
        import fsspec

        return fsspec.open(path, "rb").open()
    return open(path, "rb")


def _size(path):
    if "://" in str(path):
        import fsspec

        fs, inner = fsspec.core.url_to_fs(path)
        return fs.size(inner)
    return os.path.getsize(path)


def read_range(path, start, end):
    """(data, before, after): bytes [start, end) of the file at path, the byte before
    them and the byte after them (None at the file's ends). Reads end - start + 2 bytes."""
    first = max(start - 1, 0)
    with _open(path) as f:
        f.seek(first)
        got = f.read(end + 1 - first)
    if len(got) < end - first:
        raise OSError(f"{path}: shorter than {end} bytes while read")
    before = got[0] if start > 0 else None
    data = memoryview(got)[start - first:end - first]
    after = got[end - first] if len(got) > end - first else None
    return data, before, after


def scan_part(path, start, end, target=None):
    """The Summary of bytes [start, end) of the file at path."""
    data, before, after = read_range(path, start, end)
    return eolmorph.scan_range(data, target, before, after)


def convert_part(path, start, end, target, output, offset):
    """Converts bytes [start, end) of the file at path to target and writes the output
    at offset of the file output (which exists); returns the range's Summary."""
    data, before, after = read_range(path, start, end)
    out, summary = eolmorph.convert_range(data, target, before, after)
    fd = os.open(output, os.O_WRONLY)
    try:
        view = memoryview(out)
        while view:
            put = os.pwrite(fd, view, offset)
            view, offset = view[put:], offset + put
    finally:
        os.close(fd)
    return summary


def _compute(tasks):
    import dask

    return list(dask.compute(*tasks))


def check_files(paths, target=None, blocksize=DEFAULT_BLOCKSIZE):
    """{path: Summary} of each file, from tasks over its ranges, all computed at once."""
    import dask

    plan = [(path, r) for path in paths for r in ranges(_size(path), blocksize)]
    scan = dask.delayed(scan_part, pure=True)
    found = _compute([scan(path, start, end, target) for path, (start, end) in plan])
    summaries = {}
    for (path, _), summary in zip(plan, found):
        summaries[path] = summaries[path].merge(summary) if path in summaries else summary
    return summaries


def check_file(path, target=None, blocksize=DEFAULT_BLOCKSIZE):
    """The Summary of one file, from tasks over its ranges."""
    return check_files([path], target, blocksize)[path]


def convert_files(pairs, target, blocksize=DEFAULT_BLOCKSIZE):
    """Converts each (input, output) pair's input to target into its output, replaced;
    returns {input: Summary}. The outputs must be other files than the inputs."""
    import dask

    pairs = list(pairs)
    plan = [(src, dst, r) for src, dst in pairs for r in ranges(_size(src), blocksize)]
    scan = dask.delayed(scan_part, pure=True)
    scanned = _compute([scan(src, start, end, target) for src, _, (start, end) in plan])
    # Each part's offset in its output: the output lengths of the parts before it.
    offsets, totals = [], {}
    for (src, dst, _), summary in zip(plan, scanned):
        offsets.append(totals.get(dst, 0))
        totals[dst] = offsets[-1] + summary.output_bytes
    for _, dst in pairs:
        with open(dst, "wb") as f:
            f.truncate(totals.get(dst, 0))
    write = dask.delayed(convert_part, pure=False)
    converted = _compute([write(src, start, end, target, dst, offset)
                          for (src, dst, (start, end)), offset in zip(plan, offsets)])
    summaries = {}
    for (src, _, _), before, after in zip(plan, scanned, converted):
        if before != after:
            raise OSError(f"{src} changed while it was converted")
        summaries[src] = summaries[src].merge(after) if src in summaries else after
    return summaries


def convert_file(path, output, target, blocksize=DEFAULT_BLOCKSIZE):
    """Converts one file to target into output; returns its Summary."""
    return convert_files([(path, output)], target, blocksize)[path]
