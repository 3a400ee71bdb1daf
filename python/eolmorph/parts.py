"""Files too large for one process, converted or checked as tasks over byte ranges.

Each task reads its range of a file and one byte either side (nothing more: a line ending
belongs to the range that holds its first byte), converts or scans it, and gives the
range's Summary; merged in order, the summaries are exactly one pass's. A conversion
writes each range's output as a part of its own, part-00000, part-00001, ... in a folder:
the parts, joined in the order of their names (join_parts, or cat), are one pass's output.

The tasks are dask.delayed calls, computed on Dask's current scheduler: a
distributed.Client's when one is made (a LocalCluster's, or a cluster's anywhere by its
scheduler's address), else Dask's threads (the engine releases the interpreter's lock).
Local inputs are mapped into memory (nothing is copied on the way to the engine); inputs
whose path has a protocol ("s3://...", "hdfs://...") are read through fsspec, and so are
outputs: the parts' folder may be a URL too, or a folder every worker sees at the same path.

    from distributed import Client
    from eolmorph import parts

    client = Client("tcp://scheduler:8786")   # or Client(LocalCluster(n_workers=4))
    summary = parts.convert_file("big.log", "big.unix.parts", "unix")
    parts.join_parts("big.unix.parts", "big.unix.log")
    summaries = parts.check_files(["a.csv", "b.csv"], "dos")
"""

import mmap
import os
import shutil

import eolmorph

DEFAULT_BLOCKSIZE = 64 << 20
"""Bytes of a range: a task maps this much and holds at most twice as much output."""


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


class _Range:
    """bytes [start, end) of the file at path, the byte before them and the byte after
    them (None at the file's ends): mapped into memory for a local file, else read."""

    def __init__(self, path, start, end):
        first = max(start - 1, 0)
        self._map = None
        if "://" in str(path):
            with _open(path) as f:
                f.seek(first)
                got = f.read(end + 1 - first)
        elif end + 1 - first > 0:
            with open(path, "rb") as f:
                size = os.fstat(f.fileno()).st_size
                at = first - first % mmap.ALLOCATIONGRANULARITY
                length = min(end + 1, size) - at
                got = b""
                if length > 0:
                    self._map = mmap.mmap(f.fileno(), length, offset=at, access=mmap.ACCESS_READ)
                    got = memoryview(self._map)[first - at:]
        else:
            got = b""
        if len(got) < end - first:
            raise OSError(f"{path}: shorter than {end} bytes while read")
        self.before = got[0] if start > 0 else None
        self.after = got[end - first] if len(got) > end - first else None
        self.data = memoryview(got)[start - first:end - first]
        self._view = got

    def close(self):
        self.data.release()
        if self._map is not None:
            self._view.release()
            self._map.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def read_range(path, start, end):
    """(data, before, after): bytes [start, end) of the file at path (a copy), the byte
    before them and the byte after them (None at the file's ends)."""
    with _Range(path, start, end) as r:
        return bytes(r.data), r.before, r.after


def scan_part(path, start, end, target=None):
    """The Summary of bytes [start, end) of the file at path."""
    with _Range(path, start, end) as r:
        return eolmorph.scan_range(r.data, target, r.before, r.after)


def part_name(index):
    """The name of a conversion's index-th part: they sort in the input's order."""
    return f"part-{index:05d}"


def convert_part(path, start, end, target, output):
    """Converts bytes [start, end) of the file at path to target into the file output
    (replaced); returns the range's Summary."""
    with _Range(path, start, end) as r:
        out, summary = eolmorph.convert_range(r.data, target, r.before, r.after)
    if "://" in str(output):
        import fsspec

        with fsspec.open(output, "wb") as f:
            f.write(out)
    else:
        with open(output, "wb") as f:
            f.write(out)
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


def _join(folder, name):
    return folder.rstrip("/") + "/" + name if "://" in str(folder) else os.path.join(folder, name)


def _make_folder(folder):
    if "://" in str(folder):
        import fsspec

        fs, inner = fsspec.core.url_to_fs(folder)
        fs.makedirs(inner, exist_ok=True)
    else:
        os.makedirs(folder, exist_ok=True)


def convert_files(pairs, target, blocksize=DEFAULT_BLOCKSIZE):
    """Converts each (input, folder) pair's input to target into parts in its folder
    (made when missing; parts of the same names replaced); returns {input: Summary}."""
    import dask

    pairs = list(pairs)
    plan = []
    for src, folder in pairs:
        _make_folder(folder)
        for index, (start, end) in enumerate(ranges(_size(src), blocksize)):
            plan.append((src, start, end, _join(folder, part_name(index))))
    convert = dask.delayed(convert_part, pure=False)
    done = _compute([convert(src, start, end, target, out) for src, start, end, out in plan])
    summaries = {}
    for (src, _, _, _), summary in zip(plan, done):
        summaries[src] = summaries[src].merge(summary) if src in summaries else summary
    return summaries


def convert_file(path, folder, target, blocksize=DEFAULT_BLOCKSIZE):
    """Converts one file to target into parts in folder; returns its Summary."""
    return convert_files([(path, folder)], target, blocksize)[path]


def join_parts(folder, output):
    """Writes the parts in folder (local), in the order of their names, into output."""
    names = sorted(n for n in os.listdir(folder) if n.startswith("part-"))
    with open(output, "wb") as out:
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                shutil.copyfileobj(f, out, 1 << 20)
