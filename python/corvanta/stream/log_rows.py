"""A query log's rows as the stream reads them: per row its place in the
file, the tables it reads and writes, its arrival time, query type and
fingerprint, streamed from a CSV or Parquet file in Arrow batches.

Cells are read once per distinct value of a batch (dictionary-encoded) and
their table lists parsed once per distinct cell; each row then carries small
integer ids into the reader's growing lists of distinct values, so that a log
of many millions of rows is held as a few NumPy arrays."""

from __future__ import annotations

import os
from collections.abc import Iterator, Mapping
from dataclasses import dataclass, field
from typing import Any

from corvanta.errors import LogError, StreamError
from corvanta.workload.log_cells import CellError, cell_tables, fold_name

__all__ = ["LogColumns", "LogRows", "RowBatch", "log_rows"]

BATCH_ROWS = 1 << 20
CSV_BLOCK_BYTES = 64 << 20
_LIST_SEPARATOR = "\x1f"
_MICROS = 1_000_000


@dataclass(frozen=True)
class LogColumns:
    """The columns the stream reads: tables read, and optionally tables
    written, arrival time, query type, fingerprint and group (None: the log
    has no such column). `required` names the optional columns that must be
    there (given by the caller rather than by default)."""

    reads: str
    writes: str | None = None
    arrival: str | None = None
    kind: str | None = None
    fingerprint: str | None = None
    group: str | None = None
    required: frozenset[str] = frozenset()


@dataclass
class RowBatch:
    """One batch of rows (NumPy arrays of equal length): `source_row` (int64,
    0-based over every row of the file), `reads` and `writes` (int32 ids into
    LogRows.table_sets), `arrival_us` (int64 microseconds since the epoch, or
    since 0 for numeric times), `kind` (int32 ids into LogRows.kinds),
    `fingerprint` (int32 ids into LogRows.fingerprints, -1 where empty) and
    `group` (int32 ids into LogRows.groups)."""

    source_row: Any
    reads: Any
    writes: Any
    arrival_us: Any
    kind: Any
    fingerprint: Any
    group: Any


@dataclass
class LogRows:
    """The reader's distinct values, which the ids of each RowBatch index:
    table sets (sorted tuples of workload table names; id 0 is the empty
    set), query types (lower-cased; "" where empty), fingerprints and group
    values (as text). `present` lists the optional columns the file holds."""

    path: str
    columns: LogColumns
    table_sets: list[tuple[str, ...]] = field(default_factory=lambda: [()])
    kinds: list[str] = field(default_factory=list)
    fingerprints: list[str] = field(default_factory=list)
    groups: list[str] = field(default_factory=list)
    present: dict[str, str] = field(default_factory=dict)
    numeric_times: bool = False
    rows_read: int = 0
    unnamed: set[str] = field(default_factory=set)


def log_rows(
    path: str | os.PathLike[str],
    columns: LogColumns,
    *,
    format: str | None = None,
    group_value: str | None = None,
    table_names: Mapping[str, str] | None = None,
    fold_qualified: bool = False,
    batch_rows: int = BATCH_ROWS,
) -> tuple[LogRows, Iterator[RowBatch]]:
    """The log's distinct values and an iterator of its batches. The columns
    are checked at once (before any row is read): a missing required column
    is a StreamError naming the file's columns. With `group_value` (not
    "*"), only the rows whose group cell equals it as text come out.
    `table_names` (numeric id -> name) and `fold_qualified` name the tables
    as `corvanta.workload.from_query_log` does."""
    from corvanta.input_files import shown_path
    from corvanta.workload.querylog import guess_format

    try:
        import pyarrow  # noqa: F401
    except ImportError:
        raise LogError("reading a query log needs pyarrow: pip install pyarrow") from None
    name = os.fspath(path)
    fmt = format or guess_format(name)
    if fmt not in ("csv", "parquet"):
        raise LogError(f"unknown log format {fmt!r}; choose one of csv, parquet")
    if not os.path.isfile(name):
        raise LogError(f"cannot read {shown_path(name)}: " + ("it is not a file" if os.path.exists(name) else "no such file"))
    header, open_batches = _open(name, fmt)
    state = LogRows(shown_path(name), columns)
    wanted = {"reads": columns.reads, "writes": columns.writes, "arrival": columns.arrival,
              "kind": columns.kind, "fingerprint": columns.fingerprint, "group": columns.group}  # fmt: skip
    for role, column in wanted.items():
        if column is None:
            continue
        if column in header:
            state.present[role] = column
        elif role == "reads" or role == "group" or role in columns.required:
            shown = ", ".join(repr(c) for c in header) or "none"
            raise StreamError(f"{state.path} has no column {column!r} (its columns: {shown})")
    reader = _BatchReader(state, group_value, table_names, fold_qualified)
    return state, reader.batches(open_batches(list(dict.fromkeys(state.present.values())), batch_rows), fmt)


def _open(path: str, fmt: str) -> tuple[list[str], Any]:
    import pyarrow as pa

    try:
        if fmt == "parquet":
            import pyarrow.parquet as pq

            file = pq.ParquetFile(path)
            return list(file.schema_arrow.names), lambda cols, size: file.iter_batches(batch_size=size, columns=cols)
        import pyarrow.csv as pacsv

        from corvanta.workload.log_reader import _csv_header

        delimiter = "\t" if path.lower().endswith(".tsv") else ","
        header = _csv_header(path, delimiter)
    except OSError as error:
        raise LogError(f"cannot read {path}: {getattr(error, 'strerror', None) or error}") from None
    except pa.ArrowException as error:
        raise LogError(f"{path} is not a readable {fmt} file: {error}") from None

    def batches(cols: list[str], size: int) -> Iterator[Any]:
        reader = pacsv.open_csv(
            path,
            read_options=pacsv.ReadOptions(block_size=CSV_BLOCK_BYTES),
            parse_options=pacsv.ParseOptions(delimiter=delimiter, newlines_in_values=True),
            convert_options=pacsv.ConvertOptions(include_columns=cols, column_types={c: pa.string() for c in cols}),
        )
        yield from reader

    return header, batches


class _BatchReader:
    def __init__(self, state: LogRows, group_value: str | None, catalogue: Mapping[str, str] | None, fold: bool):
        self.state, self.group_value, self.fold = state, group_value, fold
        self.catalogue = None if catalogue is None else {str(int(k)): v for k, v in catalogue.items()}
        self.set_ids: dict[tuple[str, ...], int] = {(): 0}
        self.cell_ids: dict[object, int] = {}
        self.kind_ids: dict[str, int] = {}
        self.fingerprint_ids: dict[str, int] = {}
        self.group_ids: dict[str, int] = {}

    def batches(self, source: Iterator[Any], fmt: str) -> Iterator[RowBatch]:
        import numpy as np
        import pyarrow as pa

        state = self.state
        offset = 0
        try:
            for batch in source:
                n = batch.num_rows
                if n == 0:
                    continue
                rows = np.arange(offset, offset + n, dtype=np.int64)
                offset += n
                state.rows_read = offset
                present = state.present
                group = np.zeros(n, dtype=np.int32)
                if "group" in present:
                    values = self._texts(batch.column(present["group"]), self.group_ids, state.groups, "")
                    if self.group_value is not None and self.group_value != "*":
                        wanted = self.group_ids.get(self.group_value)
                        keep = values == (-2 if wanted is None else wanted)
                        if not keep.any():
                            continue
                        batch = batch.filter(pa.array(keep))
                        rows, values = rows[keep], values[keep]
                        n = batch.num_rows
                    group = values
                reads = self._sets(batch.column(present["reads"]), rows, present["reads"])
                writes = (
                    self._sets(batch.column(present["writes"]), rows, present["writes"])
                    if "writes" in present
                    else np.zeros(n, dtype=np.int32)
                )
                arrival = (
                    self._times(batch.column(present["arrival"]), rows)
                    if "arrival" in present
                    else np.zeros(n, dtype=np.int64)
                )
                kind = (
                    self._texts(batch.column(present["kind"]), self.kind_ids, state.kinds, "", lower=True)
                    if "kind" in present
                    else np.full(n, -1, dtype=np.int32)
                )
                fingerprint = (
                    self._texts(batch.column(present["fingerprint"]), self.fingerprint_ids, state.fingerprints, None)
                    if "fingerprint" in present
                    else np.full(n, -1, dtype=np.int32)
                )
                yield RowBatch(rows, reads, writes, arrival, kind, fingerprint, group)
        except OSError as error:
            raise LogError(f"cannot read {state.path}: {getattr(error, 'strerror', None) or error}") from None
        except pa.ArrowInvalid as error:
            text = str(error).splitlines()[0] if str(error) else "unreadable"
            kind = "CSV" if fmt == "csv" else "a readable Parquet file"
            raise LogError(f"{state.path} is not {kind}: {text}") from None

    def _encoded(self, column: Any) -> tuple[Any, list[Any]]:
        """Per row the index of its value among the batch's distinct values
        (-1 for null), and those values as Python objects."""
        import numpy as np
        import pyarrow as pa
        import pyarrow.compute as pc

        if isinstance(column, pa.ChunkedArray):
            column = column.combine_chunks()
        kind = column.type
        if pa.types.is_list(kind) or pa.types.is_large_list(kind):
            joined = pc.binary_join(pc.cast(column, pa.list_(pa.string())), _LIST_SEPARATOR)
            encoded = pc.dictionary_encode(joined)
            values = [("list", v) for v in encoded.dictionary.to_pylist()]
        else:
            if not (pa.types.is_string(kind) or pa.types.is_large_string(kind)):
                column = pc.cast(column, pa.string())
            encoded = pc.dictionary_encode(column)
            values = encoded.dictionary.to_pylist()
        indices = encoded.indices.fill_null(-1).to_numpy(zero_copy_only=False).astype(np.int32, copy=False)
        return indices, values

    def _sets(self, column: Any, rows: Any, name: str) -> Any:
        import numpy as np

        indices, values = self._encoded(column)
        lookup = np.empty(len(values) + 1, dtype=np.int32)
        lookup[-1] = 0  # null: no table
        first = None
        for i, cell in enumerate(values):
            known = self.cell_ids.get(cell)
            if known is None:
                if first is None:
                    first = {int(v): int(r) for v, r in zip(*np.unique(indices, return_index=True))}
                known = self.cell_ids[cell] = self._set_id(cell, int(rows[first[i]]), name)
            lookup[i] = known
        return lookup[indices]

    def _set_id(self, cell: object, row: int, name: str) -> int:
        try:
            if isinstance(cell, tuple):
                tables = cell_tables(cell[1].split(_LIST_SEPARATOR) if cell[1] else [])
            else:
                tables = cell_tables(cell)
        except CellError as error:
            raise LogError(f"{self.state.path}, row {row + 1}: column {name!r} holds {error}") from None
        names = tuple(sorted({self._rename(t) for t in tables}))
        known = self.set_ids.get(names)
        if known is None:
            known = self.set_ids[names] = len(self.state.table_sets)
            self.state.table_sets.append(names)
        return known

    def _rename(self, name: str) -> str:
        if self.catalogue is not None and name.isascii() and name.isdigit():
            if name in self.catalogue:
                name = self.catalogue[name]
            else:
                self.state.unnamed.add(name)
        return fold_name(name) if self.fold else name

    def _texts(self, column: Any, ids: dict[str, int], values_out: list[str], empty: str | None, lower: bool = False) -> Any:
        import numpy as np

        indices, values = self._encoded(column)
        lookup = np.empty(len(values) + 1, dtype=np.int32)
        lookup[-1] = -1 if empty is None else self._text_id("", ids, values_out)
        for i, value in enumerate(values):
            text = "" if value is None else str(value).strip()
            if lower:
                text = text.lower()
            lookup[i] = -1 if (empty is None and not text) else self._text_id(text, ids, values_out)
        return lookup[indices]

    @staticmethod
    def _text_id(text: str, ids: dict[str, int], values_out: list[str]) -> int:
        known = ids.get(text)
        if known is None:
            known = ids[text] = len(values_out)
            values_out.append(text)
        return known

    def _times(self, column: Any, rows: Any) -> Any:
        """Microseconds (int64) of each row's arrival; an empty cell or one
        that is not a time is a StreamError naming its row."""
        import numpy as np
        import pyarrow as pa
        import pyarrow.compute as pc

        if isinstance(column, pa.ChunkedArray):
            column = column.combine_chunks()
        kind = column.type
        name = self.state.present["arrival"]
        if pa.types.is_timestamp(kind) or pa.types.is_date(kind):
            micros = pc.cast(pc.cast(column, pa.timestamp("us", tz=getattr(kind, "tz", None))), pa.int64())
        elif pa.types.is_integer(kind) or pa.types.is_floating(kind) or pa.types.is_decimal(kind):
            self.state.numeric_times = True
            micros = self._numeric(pc.cast(column, pa.float64()), rows, name)
        elif pa.types.is_string(kind) or pa.types.is_large_string(kind):
            micros = self._parsed(column, rows, name)
        else:
            raise StreamError(f"{self.state.path}: column {name!r} of type {kind} does not hold times")
        if micros.null_count:
            bad = int(np.flatnonzero(micros.is_null().to_numpy(zero_copy_only=False))[0])
            raise StreamError(f"{self.state.path}, row {int(rows[bad]) + 1}: column {name!r} is empty, not a time")
        return micros.to_numpy(zero_copy_only=False).astype(np.int64, copy=False)

    def _numeric(self, seconds: Any, rows: Any, name: str) -> Any:
        import numpy as np
        import pyarrow as pa

        values = seconds.to_numpy(zero_copy_only=False)
        bad = ~np.isfinite(values) & ~seconds.is_null().to_numpy(zero_copy_only=False)
        if bad.any():
            i = int(np.flatnonzero(bad)[0])
            raise StreamError(f"{self.state.path}, row {int(rows[i]) + 1}: column {name!r} is {values[i]!r}, not a time")
        micros = np.round(np.nan_to_num(values) * _MICROS).astype(np.int64)
        return pa.array(micros, mask=seconds.is_null().to_numpy(zero_copy_only=False))

    def _parsed(self, text: Any, rows: Any, name: str) -> Any:
        """Text times: ISO 8601 without an offset (read as UTC) or with one,
        or plain numbers of seconds."""
        import pyarrow as pa
        import pyarrow.compute as pc

        stripped = pc.utf8_trim_whitespace(text)
        stripped = pc.if_else(pc.equal(stripped, ""), pa.scalar(None, pa.string()), stripped)
        for target in (pa.timestamp("us"), pa.timestamp("us", tz="UTC")):
            try:
                return pc.cast(pc.cast(stripped, target), pa.int64())
            except pa.ArrowInvalid:
                pass
        try:
            seconds = pc.cast(stripped, pa.float64())
        except pa.ArrowInvalid:
            seconds = None
        if seconds is not None:
            self.state.numeric_times = True
            return self._numeric(seconds, rows, name)
        # Mixed forms: each cell on its own, to name the first that is no time.
        out = []
        for i, cell in enumerate(stripped.to_pylist()):
            out.append(None if cell is None else self._one_time(cell, int(rows[i]), name))
        return pa.array(out, pa.int64())

    def _one_time(self, cell: str, row: int, name: str) -> int:
        import pyarrow as pa
        import pyarrow.compute as pc

        for target in (pa.timestamp("us"), pa.timestamp("us", tz="UTC")):
            try:
                return int(pc.cast(pc.cast(pa.array([cell]), target), pa.int64())[0].as_py())
            except pa.ArrowInvalid:
                pass
        raise StreamError(f"{self.state.path}, row {row + 1}: column {name!r} is {cell!r}, not a time")
