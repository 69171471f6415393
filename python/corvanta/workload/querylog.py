"""Query logs -> (tables read, count) per query: rows from a CSV file, a
Parquet file (pyarrow) or an iterable of dicts, one row per query, with a
tables column, an optional count column and an optional group column."""

from __future__ import annotations

import csv
import operator
import os
from collections import Counter
from collections.abc import Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from corvanta.arguments import ArgumentTypeError, ArgumentValueError
from corvanta.errors import LogError

__all__ = ["LogError", "LogRow", "guess_format", "read_log"]

FORMATS = ("csv", "parquet")
_SUFFIXES = {".csv": "csv", ".tsv": "csv", ".parquet": "parquet", ".pq": "parquet"}
_UINT64_LIMIT = 2**64


@dataclass(frozen=True)
class LogRow:
    """One query of the log: where it stands ("line 7" of a CSV file, "row 3"
    otherwise), the table names it reads (numeric ids as their digits) and
    its count."""

    where: str
    tables: list[str]
    count: int


def guess_format(path: str | os.PathLike[str]) -> str:
    """"csv" or "parquet" from the file name's suffix."""
    suffix = Path(path).suffix.lower()
    if suffix not in _SUFFIXES:
        known = ", ".join(sorted(_SUFFIXES))
        raise LogError(f"cannot tell the format of {os.fspath(path)} from its name (known: {known}); name it")
    return _SUFFIXES[suffix]


def read_log(
    source: str | os.PathLike[str] | Iterable[Mapping[str, Any]],
    tables: str,
    count: str | None = None,
    group: str | None = None,
    group_value: object = None,
    format: str | None = None,
) -> list[LogRow]:
    """The queries of the log `source`, in log order, with the group's rows
    only when `group` is given. Group values compare as text, so 42 and "42"
    pick the same group; without `group_value` the log must hold one group.
    Raises LogError naming the file, the row and the column of a fault."""
    rows: Iterable[tuple[str, Mapping[str, Any]]]
    if isinstance(source, (str, os.PathLike)):
        fmt = format or guess_format(source)
        if fmt not in FORMATS:
            raise LogError(f"unknown log format {fmt!r}; choose one of {', '.join(FORMATS)}")
        name = os.fspath(source)
        columns = [column for column in (tables, count, group) if column is not None]
        rows = _csv_rows(name, columns) if fmt == "csv" else _parquet_rows(name, columns)
    else:
        name = "the log"
        rows = _dict_rows(source, tables, count, group)
    if group is not None:
        rows = _pick_group(list(rows), name, group, group_value)
    return [
        LogRow(where, _table_names(where, tables, row.get(tables)), _count(where, count, row))
        for where, row in rows
    ]


def _csv_rows(path: str, columns: list[str]) -> Iterator[tuple[str, Mapping[str, Any]]]:
    delimiter = "\t" if path.lower().endswith(".tsv") else ","
    try:
        # utf-8-sig: spreadsheet exports start with a byte-order mark.
        with open(path, newline="", encoding="utf-8-sig") as file:
            reader = csv.DictReader(file, delimiter=delimiter)
            header = reader.fieldnames or []
            _check_columns(path, columns, header)
            line = reader.line_num
            for row in reader:
                # A row starts on the line after the previous row ended
                # (quoted cells may span lines).
                yield f"line {line + 1}", row
                line = reader.line_num
    except OSError as error:
        raise LogError(f"cannot read {path}: {error.strerror or error}") from None
    except UnicodeDecodeError as error:
        raise LogError(f"{path} is not UTF-8 text: {error.reason}") from None
    except csv.Error as error:
        raise LogError(f"{path} is not valid CSV: {error}") from None


def _parquet_rows(path: str, columns: list[str]) -> Iterator[tuple[str, Mapping[str, Any]]]:
    try:
        import pyarrow.parquet as pq
    except ImportError:
        raise LogError("reading Parquet needs pyarrow: pip install pyarrow") from None
    import pyarrow as pa

    try:
        _check_columns(path, columns, pq.read_schema(path).names)
        table = pq.read_table(path, columns=list(dict.fromkeys(columns)))
    except OSError as error:
        raise LogError(f"cannot read {path}: {getattr(error, 'strerror', None) or error}") from None
    except pa.ArrowException as error:
        raise LogError(f"{path} is not a readable Parquet file: {error}") from None
    for i, row in enumerate(table.to_pylist(), start=1):
        yield f"row {i}", row


def _dict_rows(
    rows: Iterable[Mapping[str, Any]], tables: str, count: str | None, group: str | None
) -> Iterator[tuple[str, Mapping[str, Any]]]:
    if isinstance(rows, (bytes, Mapping)) or not isinstance(rows, Iterable):
        raise TypeError(
            f"the log must be a file name or an iterable of dicts, not {type(rows).__name__}"
        )
    for i, row in enumerate(rows, start=1):
        if not isinstance(row, Mapping):
            raise LogError(f"row {i} of the log is a {type(row).__name__}, not a dict")
        for column in (tables, count, group):
            if column is not None and column not in row:
                raise LogError(f"row {i} of the log has no column {column!r}")
        yield f"row {i}", row


def _check_columns(path: str, wanted: list[str], header: Sequence[str]) -> None:
    for column in wanted:
        if column not in header:
            shown = ", ".join(repr(name) for name in header) or "none"
            raise LogError(f"{path} has no column {column!r} (its columns: {shown})")


def _pick_group(
    rows: list[tuple[str, Mapping[str, Any]]], name: str, group: str, value: object
) -> list[tuple[str, Mapping[str, Any]]]:
    def text(cell: object) -> str:
        return "" if cell is None else str(cell)

    if value is None:
        sizes = Counter(text(row[group]) for _, row in rows)
        if len(sizes) > 1:
            shown = ", ".join(f"{key!r} ({n} {'row' if n == 1 else 'rows'})" for key, n in sizes.most_common(10))
            more = f" and {len(sizes) - 10} more" if len(sizes) > 10 else ""
            raise LogError(
                f"{name} holds {len(sizes)} groups in column {group!r}: {shown}{more}; pick one"
            )
        return rows
    wanted = text(value)
    picked = [(where, row) for where, row in rows if text(row[group]) == wanted]
    if not picked:
        raise LogError(f"{name} has no row with {group} = {wanted!r}")
    return picked


def _table_names(where: str, column: str, cell: object) -> list[str]:
    """The tables of one cell, as corvanta.workload.log_cells reads them."""
    from corvanta.workload.log_cells import CellError, cell_tables

    try:
        return list(cell_tables(cell))
    except CellError as error:
        raise LogError(f"{where}: column {column!r} holds {error}") from None


def _count(where: str, column: str | None, row: Mapping[str, Any]) -> int:
    if column is None:
        return 1
    cell = row[column]
    if isinstance(cell, str) and cell.strip().isascii() and cell.strip().isdigit():
        number = int(cell.strip())
    else:
        try:
            if isinstance(cell, (bool, str)):
                raise TypeError
            number = operator.index(cell)
        except TypeError:
            raise LogError(f"{where}: count {column!r} is {cell!r}, not a whole number") from None
    if not 0 <= number < _UINT64_LIMIT:
        raise LogError(f"{where}: count {column!r} is {cell!r}, not a whole number in 0..2**64-1")
    return number
