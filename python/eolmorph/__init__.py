"""The line-ending engine of eolmorph, for Python.

Counts and converts line endings (CR, LF, CR LF) in any bytes-like object (bytes,
bytearray, memoryview, mmap), read where it lies, with the interpreter's lock released
while it works:

    >>> import eolmorph
    >>> eolmorph.convert(b"one\\r\\ntwo\\r", "unix")
    b'one\\ntwo\\n'
    >>> eolmorph.scan(b"one\\r\\ntwo\\r", "unix")
    Summary(kind='MIXED', lone_cr=1, lone_lf=0, crlf=1, first_line=1, first_column=4, input_bytes=9, output_bytes=8)

Byte ranges of a larger input convert apart and add up to one pass (convert_range,
Summary.merge); eolmorph.parts runs them as Dask tasks.
"""

from eolmorph._eolmorph import (
    Converter,
    Scanner,
    Summary,
    __version__,
    convert,
    convert_range,
    scan,
    scan_range,
)

__all__ = [
    "Converter",
    "Scanner",
    "Summary",
    "__version__",
    "convert",
    "convert_range",
    "merge",
    "scan",
    "scan_range",
]


def merge(summaries, target=None):
    """The summaries of adjacent spans, in order, merged into one (an empty span's for
    target when there are none)."""
    total = None
    for summary in summaries:
        total = summary if total is None else total.merge(summary)
    return Summary(target) if total is None else total
