from typing import Iterable, Optional

from eolmorph._eolmorph import (
    Converter as Converter,
    Scanner as Scanner,
    Summary as Summary,
    __version__ as __version__,
    convert as convert,
    convert_range as convert_range,
    scan as scan,
    scan_range as scan_range,
)

def merge(summaries: Iterable[Summary], target: Optional[str] = None) -> Summary: ...
