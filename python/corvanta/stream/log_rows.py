"""A query log's rows as the stream reads them, through the workload reader
(`corvanta.workload.read_query_log`) in one pass: per row its place in the
file, its group, the ids of the table sets it reads and writes (each
distinct cell parsed once, by the reader), its arrival time, query type and
fingerprint.

Each batch of rows the reader keeps is turned at once into small integer
arrays (ids into growing lists of distinct values, times as int64
microseconds), so that a log of many millions of rows is held as a few
NumPy arrays."""

from __future__ import annotations

import os
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any

from corvanta.errors import LogError, StreamError
from corvanta.workload.log_reader import KnownValues

__all__ = ["LogColumns", "LogRows", "RowBatch", "log_rows"]

_MICROS = 1_000_000


@dataclass(frozen=True)
class LogColumns:
    """The columns the stream reads: tables read, and optionally tables
    written, arrival time, query type (a name, or names to look for, the
    first the log holds), fingerprint and group columns (None: the log has
    no such column). `required` names the optional roles that must be there
    (given by the caller rather than by default)."""

    reads: str
    writes: str | None = None
    arrival: str | None = None
    kind: str | tuple[str, ...] | None = None
    fingerprint: str | None = None
    group: tuple[str, ...] | None = None
    required: frozenset[str] = frozenset()

    @property
    def group_label(self) -> str:
        return ",".join(self.group or ())


@dataclass
class RowBatch:
    """Rows (NumPy arrays of equal length): `source_row` (int64, 0-based over
    every row of the file), `reads` and `writes` (int32 ids into
    LogRows.table_sets), `arrival_us` (int64 microseconds since the epoch,
    or since 0 for numeric times), `kind` (int32 ids into LogRows.kinds, -1
    without a type column), `fingerprint` (int32 ids into
    LogRows.fingerprints, -1 where empty) and `group` (int32 ids into
    LogRows.groups)."""

    source_row: Any
    reads: Any
    writes: Any
    arrival_us: Any
    kind: Any
    fingerprint: Any
    group: Any


@dataclass
class LogRows:
    """The distinct values the ids of a RowBatch index: table sets (sorted
    tuples of workload table names; id 0 is the empty set), query types
    (lower-cased; "" where empty), fingerprints and group keys (as the
    reader writes them: values joined by "\x1f"). `present` maps each role
    the file holds to its column; `kind_counts` the reader's rows of each
    query type read and kept (None without a type column)."""

    path: str
    columns: LogColumns
    table_sets: list[tuple[str, ...]] = field(default_factory=lambda: [()])
    kinds: list[str] = field(default_factory=list)
    fingerprints: list[str] = field(default_factory=list)
    groups: list[str] = field(default_factory=list)
    present: dict[str, str] = field(default_factory=dict)
    numeric_times: bool = False
    rows_read: int = 0
    kind_counts: Any = None


def log_header(path: str, fmt: str) -> list[str]:
    """The column names of the CSV or Parquet log `path`."""
    import pyarrow as pa

    from corvanta.input_files import shown_path

    try:
        if fmt == "parquet":
            import pyarrow.parquet as pq

            return list(pq.read_schema(path).names)
        from corvanta.workload.log_reader import _csv_header

        return _csv_header(path, "\t" if path.lower().endswith(".tsv") else ",")
    except OSError as error:
        raise LogError(f"cannot read {shown_path(path)}: {getattr(error, 'strerror', None) or error}") from None
    except pa.ArrowException as error:
        raise LogError(f"{shown_path(path)} is not a readable {fmt} file: {error}") from None


def log_rows(
    path: str | os.PathLike[str],
    columns: LogColumns,
    *,
    format: str | None = None,
    group_value: str | None = None,
    table_names: Mapping[str, str] | None = None,
    fold_qualified: bool = False,
    kinds: Any = None,
    threads: int | None = None,
) -> tuple[LogRows, RowBatch]:
    """The log's distinct values and its rows (of the group `group_value`
    picks, "*" every group; of the query types `kinds` keeps), read by the
    workload reader in one pass. The columns are checked before any row is
    read: a missing required column is a StreamError naming the file's
    columns. `table_names` (numeric id -> name) and `fold_qualified` name
    the tables as `corvanta.workload.read_query_log` does."""
    import warnings

    import numpy as np

    from corvanta.input_files import shown_path
    from corvanta.workload import read_query_log
    from corvanta.workload.querylog import guess_format

    name = os.fspath(path)
    fmt = format or guess_format(name)
    if fmt not in ("csv", "parquet"):
        raise LogError(f"unknown log format {fmt!r}; choose one of csv, parquet")
    if not os.path.isfile(name):
        raise LogError(f"cannot read {shown_path(name)}: " + ("it is not a file" if os.path.exists(name) else "no such file"))
    header = log_header(name, fmt)
    state = LogRows(shown_path(name), columns)
    shown = ", ".join(repr(c) for c in header) or "none"
    kind = columns.kind
    if isinstance(kind, tuple):
        found = next((c for c in kind if c in header), None)
        if found is None and "kind" in columns.required:
            raise StreamError(
                f"{state.path} has no query-type column (looked for {', '.join(kind)}); name it with "
                "--kind-column COL, or stream every row as a select or insert with --no-query-type"
            )
        kind = found
    wanted = {"reads": columns.reads, "writes": columns.writes, "arrival": columns.arrival, "kind": kind,
              "fingerprint": columns.fingerprint}  # fmt: skip
    for role, column in wanted.items():
        if column is None:
            continue
        if column in header:
            state.present[role] = column
        elif role == "reads" or role in columns.required:
            raise StreamError(f"{state.path} has no column {column!r} (its columns: {shown})")
    for column in columns.group or ():
        if column not in header:
            raise StreamError(f"{state.path} has no column {column!r} (its columns: {shown})")
    if kinds is not None and "kind" not in state.present:
        raise StreamError("--kinds picks rows by query type: it needs the log's type column (not --no-query-type)")
    present = state.present
    keep = [present[role] for role in ("arrival", "kind", "fingerprint") if role in present]
    # as text: the times parsed here, the types and fingerprints compared as text
    text = [present[role] for role in ("arrival", "fingerprint") if role in present]
    converter = _Batches(state)
    group = None if columns.group is None else (columns.group[0] if len(columns.group) == 1 else list(columns.group))
    with warnings.catch_warnings():
        # the stream's own errors and summaries say what the reader's warnings would
        warnings.simplefilter("ignore")
        read = read_query_log(
            name, columns.reads, None, group, group_value, format=fmt, table_names=table_names,
            fold_qualified=fold_qualified, threads=threads, kinds=kinds, kind_column=present.get("kind"),
            writes=present.get("writes"), keep=list(dict.fromkeys(keep)), keep_text=text, row_sets=True,
            each=converter,
        )  # fmt: skip
    state.table_sets = list(read.table_sets or [()])
    state.rows_read = int(read.rows_read)
    state.kind_counts = read.kinds
    rows = read.rows
    n = rows.num_rows

    def column(name: str, fill: int) -> Any:
        if name in rows.column_names:
            return np.asarray(rows.column(name).combine_chunks() if rows.column(name).num_chunks != 1
                              else rows.column(name).chunk(0))  # fmt: skip
        return np.full(n, fill, dtype=np.int32)

    batch = RowBatch(
        source_row=column("row", 0).astype(np.int64) - 1,
        reads=column("read_set", 0),
        writes=column("write_set", 0),
        arrival_us=column("arrival_us", 0).astype(np.int64, copy=False),
        kind=column("kind_id", -1),
        fingerprint=column("fingerprint_id", -1),
        group=column("group_id", 0),
    )
    if columns.group is None or not state.groups:
        state.groups = state.groups or [""]
    return state, batch


class _Batches:
    """The reader's batches of kept rows turned into compact columns: times
    as int64 microseconds, types, fingerprints and group keys as int32 ids."""

    def __init__(self, state: LogRows) -> None:
        self.state = state
        self.kind_ids: dict[str, int] = {}
        self.fingerprint_ids: dict[str, int] = {}
        self.group_ids: dict[str, int] = {}
        self.known: dict[int, Any] = {}  # per id table: the KnownValues of its column

    def __call__(self, table: Any) -> Any:
        import numpy as np
        import pyarrow as pa

        state, present = self.state, self.state.present
        rows = np.asarray(table.column("row")).astype(np.int64) - 1
        n = table.num_rows
        out = {"row": table.column("row"), "read_set": table.column("read_set")}
        if "write_set" in table.column_names:
            out["write_set"] = table.column("write_set")
        if "arrival" in present:
            out["arrival_us"] = pa.array(self._times(table.column(present["arrival"]), rows))
        if "kind" in present:
            from corvanta.workload.log_reader import kind_text

            out["kind_id"] = pa.array(self._texts(kind_text(table.column(present["kind"])), self.kind_ids,
                                                  state.kinds, ""))  # fmt: skip
        if "fingerprint" in present:
            out["fingerprint_id"] = pa.array(
                self._texts(table.column(present["fingerprint"]), self.fingerprint_ids, state.fingerprints, None)
            )
        if "group_key" in table.column_names:
            out["group_id"] = pa.array(self._texts(table.column("group_key"), self.group_ids, state.groups, "",
                                                   strip=False))  # fmt: skip
        elif n:
            self._text_id("", self.group_ids, state.groups)
        return pa.table(out)

    def _texts(self, column: Any, ids: dict[str, int], values_out: list[str], empty: str | None,
               strip: bool = True) -> Any:  # fmt: skip
        """Per row the id of its text (-1 for an empty one when `empty` is None)."""
        import numpy as np
        import pyarrow as pa
        import pyarrow.compute as pc

        if isinstance(column, pa.ChunkedArray):
            column = column.combine_chunks()
        if pa.types.is_dictionary(column.type):
            column = column.dictionary_decode()
        if not (pa.types.is_string(column.type) or pa.types.is_large_string(column.type)):
            column = pc.cast(column, pa.string())
        encoded = pc.dictionary_encode(column)
        n = len(encoded.dictionary)
        indices = np.asarray(encoded.indices.fill_null(n)).astype(np.int64, copy=False)

        def new_id(_: int, value: Any) -> int:
            text = "" if value is None else (str(value).strip() if strip else str(value))
            return -1 if (empty is None and not text) else self._text_id(text, ids, values_out)

        lookup = np.empty(n + 1, dtype=np.int32)
        lookup[-1] = -1 if empty is None else self._text_id("", ids, values_out)
        lookup[:-1] = self.known.setdefault(id(ids), KnownValues()).lookup(encoded.dictionary, new_id)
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
