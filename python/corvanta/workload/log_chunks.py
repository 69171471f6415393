"""A CSV or Parquet log cut into pieces that threads of our own parse at
once: a CSV file into byte ranges cut after a newline where the quotes
before it pair up (a guess, which a stray quote can mislead: the parse of
each piece confirms it, see `CsvPieces`), a Parquet file into its row
groups. Arrow's kernels release the GIL, so the pieces are parsed and
tallied in parallel."""

from __future__ import annotations

import os
from collections.abc import Iterator
from typing import Any

__all__ = ["SENTINEL", "CsvPieces", "PieceFault", "parquet_pieces", "parsed", "sentinel_line", "usable_cores", "with_sentinel"]

_NEWLINE = b"\n"
# A piece grown this many times its size with no cut found is read in one stream instead.
_LONGEST = 16


class PieceFault(Exception):
    """A piece that does not end where a record ends (a stray quote misled
    the cut), or no cut found: the file is read in one stream instead."""


def usable_cores() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # pragma: no cover - not on Linux
        return os.cpu_count() or 1


class CsvPieces:
    """The bytes of a CSV file as its header line and pieces of about
    `size` bytes, each cut just after a newline where the quotes before it
    pair up (or at the end of the file) and followed by the line `after`,
    read one after the other.

    Where records end is guessed from the quotes alone; Arrow ends a quoted
    cell the same way, but a quote inside an unquoted cell is text to it.
    So each piece is parsed with a line of `sentinel` cells after it: the
    cut was where a record ends exactly when that line comes back as the
    last row (else Arrow read it as part of a quoted cell left open).
    `sentinel_line` is that line for a header; `parsed` checks it and
    takes it off.

    Each piece is read into a buffer once and handed on as a view; a buffer
    given back by `release` once its piece is parsed holds a later piece
    (a fresh one would be zeroed and its pages faulted in again)."""

    def __init__(self, path: str, size: int, after: bytes = b"") -> None:
        self.path, self.size, self.after = path, size, after
        self._free: list[bytearray] = []

    def release(self, piece: memoryview) -> None:
        """`piece`'s buffer taken back for a later piece, unless anything
        still holds a view of it (then it is left to be freed)."""
        buffer = piece.obj
        try:
            piece.release()
            buffer.append(0)  # refused while any view of the buffer is held
        except BufferError:
            return
        buffer.pop()
        self._free.append(buffer)

    def __iter__(self) -> Iterator[tuple[memoryview, str]]:
        """("header", its bytes), then each piece's bytes and the line after
        them with "piece" or "last"; each read once into a buffer after the
        part of the one before that followed its cut."""
        with open(self.path, "rb") as file:
            data = _read_after(file, b"", self.size)
            header = _first_record_end(data)
            while header is None:  # a header longer than a piece
                more = _read_after(file, data, self.size)
                if len(more) == len(data):
                    header = len(data)
                    break
                data = more
                header = _first_record_end(data)
                if len(data) > _LONGEST * self.size:
                    raise PieceFault
            yield memoryview(data)[:header], "header"
            carry = bytes(data[header:])
            del data
            after = self.after
            while True:
                data, end = self._filled(file, carry)
                if end == len(carry):
                    if end:
                        if data[end - 1 : end] != _NEWLINE:
                            data[end : end + 1] = _NEWLINE
                            end += 1
                        data[end : end + len(after)] = after
                        yield memoryview(data)[: end + len(after)], "last"
                    return
                cut = _last_record_end(data, end)
                if cut is None:  # no record ends in it: read on
                    if end > _LONGEST * self.size:
                        raise PieceFault
                    carry = bytes(data[:end])
                    self._free.append(data)
                    continue
                carry = bytes(data[cut:end])
                data[cut : cut + len(after)] = after
                yield memoryview(data)[: cut + len(after)], "piece"

    def _filled(self, file: Any, carry: bytes) -> tuple[bytearray, int]:
        """A buffer holding `carry` and up to `size` more bytes of `file`
        (room left for the line after them), and where those end."""
        room = len(carry) + self.size + len(self.after) + 1
        data = self._free.pop() if self._free else bytearray(room)
        if len(data) < room:
            data = bytearray(room)
        data[: len(carry)] = carry
        with memoryview(data) as view:
            read = file.readinto(view[len(carry) : len(carry) + self.size])
        return data, len(carry) + read


def _read_after(file: Any, carry: bytes | bytearray, size: int) -> bytearray:
    """`carry` and up to `size` more bytes of `file`, read into one new buffer."""
    data = bytearray(len(carry) + size)
    data[: len(carry)] = carry
    with memoryview(data) as view:
        read = file.readinto(view[len(carry) :])
    del data[len(carry) + read :]
    return data


SENTINEL = "\x1ecorvanta-end-of-piece\x1e"
"""The text of each cell of the line after a piece (no log holds it)."""


def sentinel_line(header: list[str], text: set[str], delimiter: str) -> bytes:
    """The line put after each piece: the sentinel in the columns read as
    text, nothing in the others (null, whatever their type)."""
    return (delimiter.join(SENTINEL if name in text else "" for name in header) + "\n").encode()


def with_sentinel(data: bytes | memoryview, line: bytes) -> bytes:
    return b"".join((data, line) if data[-1:] == _NEWLINE else (data, _NEWLINE, line))


def parsed(table: Any, column: str) -> Any:
    """`table` parsed from a piece and its sentinel line, without that line;
    PieceFault where it did not come back as the last row."""
    last = table.num_rows - 1
    if last < 0 or table.column(column)[last].as_py() != SENTINEL:
        raise PieceFault
    return table.slice(0, last)


def _first_record_end(data: bytes) -> int | None:
    """The position after the first newline of `data` outside quotes."""
    start, inside = 0, False
    while True:
        newline = data.find(_NEWLINE, start)
        if newline < 0:
            return None
        inside ^= bool(data.count(b'"', start, newline) & 1)
        if not inside:
            return newline + 1
        start = newline + 1


def _last_record_end(data: bytes | bytearray, end: int | None = None) -> int | None:
    """The position after the last newline of `data[:end]` outside quotes
    (the data starting outside them)."""
    end = len(data) if end is None else end
    total = _quotes(data, end)
    newline, counted_from, after = data.rfind(_NEWLINE, 0, end), end, 0
    while newline >= 0:
        after += data.count(b'"', newline, counted_from)
        counted_from = newline
        if (total - after) % 2 == 0:
            return newline + 1
        newline = data.rfind(_NEWLINE, 0, newline)
    return None


def _quotes(data: bytes | bytearray, end: int) -> int:
    """The quotes in `data[:end]`, counted by NumPy (a quarter of bytes.count's time)."""
    import numpy as np

    return int(np.count_nonzero(np.frombuffer(data, np.uint8, count=end) == _QUOTE))


_QUOTE = ord('"')


def parquet_pieces(path: str) -> list[tuple[int, int]]:
    """(row group, its first row's offset) of each row group of a Parquet file."""
    import pyarrow.parquet as pq

    metadata = pq.ParquetFile(path).metadata
    pieces, offset = [], 0
    for index in range(metadata.num_row_groups):
        pieces.append((index, offset))
        offset += metadata.row_group(index).num_rows
    return pieces
