"""A CSV or Parquet log cut into pieces that threads of our own parse at
once: a CSV file into byte ranges that end where a record ends (found by
the parity of the quotes before them, and refused where a quote stands
where it would not in well-formed CSV, so that no range can end inside a
quoted cell), a Parquet file into its row groups. Arrow's kernels release
the GIL, so the pieces are parsed and tallied in parallel."""

from __future__ import annotations

import mmap
import os
from collections.abc import Iterator
from typing import Any

__all__ = ["CsvPieces", "QuoteFault", "parquet_pieces", "usable_cores"]

_QUOTE = ord('"')
_NEWLINE = b"\n"


class QuoteFault(Exception):
    """A quote where well-formed CSV holds none (inside an unquoted cell,
    or right after a closing quote): where records end is then not known
    from the quotes alone, and the file is read in one stream instead."""


def usable_cores() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # pragma: no cover - not on Linux
        return os.cpu_count() or 1


class CsvPieces:
    """The data of a CSV file (after its header line) as byte ranges of
    about `size` bytes, each ending just after a newline outside quotes
    (or at the end of the file)."""

    def __init__(self, path: str, delimiter: str, size: int) -> None:
        import numpy as np

        self.delimiter = ord(delimiter)
        self.size = size
        with open(path, "rb") as file:  # the map keeps a handle of its own
            length = os.fstat(file.fileno()).st_size
            self.map = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) if length else None
        self.bytes = np.frombuffer(self.map, dtype=np.uint8) if self.map is not None else np.zeros(0, np.uint8)
        self.length = length

    def close(self) -> None:
        del self.bytes
        if self.map is not None:
            try:
                self.map.close()
            except BufferError:  # a view still held (by a fault's traceback): closed when it goes
                pass

    def _quotes(self, start: int, end: int) -> int:
        import numpy as np

        return int(np.count_nonzero(self.bytes[start:end] == _QUOTE))

    def _record_end(self, start: int, inside: bool) -> int:
        """The first position after a newline outside quotes at or after
        `start` (where the state is `inside` quotes or not), or the end."""
        assert self.map is not None
        while True:
            newline = self.map.find(_NEWLINE, start)
            if newline < 0:
                return self.length
            inside ^= bool(self._quotes(start, newline) & 1)
            if not inside:
                return newline + 1
            start = newline + 1

    def ranges(self) -> Iterator[tuple[int, int]]:
        """(start, end) of each piece, the header line left out."""
        if self.map is None:
            return
        position = self._record_end(0, False)
        check_quotes(self.bytes[:position], self.delimiter, position == self.length)
        while position < self.length:
            cut = position + self.size
            if cut >= self.length:
                end = self.length
            else:
                end = self._record_end(cut, bool(self._quotes(position, cut) & 1))
            yield position, end
            position = end

    def piece(self, start: int, end: int) -> Any:
        """The bytes of one piece, checked (QuoteFault) so that it starts and
        ends outside quotes, as an Arrow buffer."""
        import pyarrow as pa

        view = self.bytes[start:end]
        check_quotes(view, self.delimiter, end == self.length)
        return pa.py_buffer(view.tobytes())


def check_quotes(data: Any, delimiter: int, at_end: bool) -> None:
    """Raises QuoteFault unless the quotes of `data` (bytes starting at the
    start of a record) pair up as in well-formed CSV: each opening quote at
    the start of a cell or right after a closing one (a doubled quote),
    each closing quote before a delimiter, a line end, a quote, or the end
    of the file; and none left open."""
    import numpy as np

    places = np.flatnonzero(data == _QUOTE)
    if len(places) == 0:
        return
    if len(places) % 2:
        raise QuoteFault
    opening, closing = places[0::2], places[1::2]
    before = data[np.maximum(opening - 1, 0)]
    good = (opening == 0) | (before == delimiter) | (before == 10) | (before == 13) | (before == _QUOTE)
    after_at = closing + 1
    last = after_at >= len(data)
    after = data[np.minimum(after_at, len(data) - 1)]
    fine = (after == delimiter) | (after == 10) | (after == 13) | (after == _QUOTE)
    if not good.all() or not (fine | (last & at_end)).all():
        raise QuoteFault


def parquet_pieces(path: str) -> list[tuple[int, int]]:
    """(row group, its first row's offset) of each row group of a Parquet file."""
    import pyarrow.parquet as pq

    metadata = pq.ParquetFile(path).metadata
    pieces, offset = [], 0
    for index in range(metadata.num_row_groups):
        pieces.append((index, offset))
        offset += metadata.row_group(index).num_rows
    return pieces
