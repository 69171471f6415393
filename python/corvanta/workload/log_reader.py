"""Query logs read as columns: a CSV or Parquet file streamed through pyarrow
in batches (a log larger than memory is read in a bounded space; on
several threads in pieces, see `corvanta.workload.log_chunks`), the rows
of one group kept by a column filter, each batch grouped by its tables cell
and summed, and each distinct tables cell parsed once. An iterable of dicts
is read row by row with the same parsing and the same answers.

The answer is a tally per group: scanset (sorted table names) -> summed
count, with the rows that read no table counted and placed."""

from __future__ import annotations

import copy
import csv
import operator
import os
import re
from collections.abc import Callable, Iterable, Iterator, Mapping
from dataclasses import dataclass, field
from typing import Any

from corvanta.arguments import ArgumentTypeError
from corvanta.workload.log_cells import CellError, cell_tables, name_order
from corvanta.workload.log_chunks import CsvPieces, parquet_pieces, parsed, sentinel_line, usable_cores, with_sentinel
from corvanta.workload.querylog import FORMATS, LogError, guess_format

__all__ = [
    "ALL_GROUPS", "BATCH_ROWS", "USUAL_KIND_COLUMNS", "GroupTally", "KindCounts", "LogTally", "RowChoice",
    "enclosing_columns", "group_columns", "tally_log",
]

ALL_GROUPS = "*"
"""The group value that asks for every group, one tally each."""

BATCH_ROWS = 1 << 20
"""Rows per Parquet batch; CSV is read in blocks of about 8 MiB (Arrow reads
ahead of the batch read, and larger blocks held 1.5x the memory for no
less CPU on a 10,000,000-row log)."""
CSV_BLOCK_BYTES = 8 << 20
_UINT64_LIMIT = 2**64
_SHOWN_PLACES = 10
# Distinct values kept of a column that looks like it names databases.
_WATCHED_VALUES = 1000
_LIST_SEPARATOR = "\x1f"

# Columns that name the database, cluster or instance a query ran on: a log
# holding several of them merges unrelated workloads unless a group is picked.
_GROUP_COLUMN = re.compile(
    r"(?i)^(database|db|cluster|instance|warehouse|tenant|account|catalog|server|host)(_?(id|name|key|no))?$"
)


USUAL_KIND_COLUMNS = ("query_type", "statement_type", "query_kind", "command_type", "kind", "type")
"""The names a log's query-type column goes by, looked for in this order."""

# Columns that name what encloses a database (an instance, a cluster, an
# account): databases numbered within each are merged unless it is grouped by.
_ENCLOSING_COLUMN = re.compile(
    r"(?i)^(instance|cluster|account|warehouse|tenant|org|organization|organisation|project|workspace|server|host)"
    r"(_?(id|name|key|no))?$"
)
_ENCLOSING_PAIRS = 1 << 17
# The pieces' pairs held before they are first merged (then: twice what the last merge left).
_MERGE_ROWS = 1 << 22


@dataclass(frozen=True)
class RowChoice:
    """Which rows count and what else is read of them: `kinds` (lower-case
    query types; None keeps every row) of the column `kind_column` (a name,
    or names to look for, the first the log holds), `writes` a column of
    tables written that join each row's tables, `keep` columns returned
    for the rows kept (`keep_text` of them read from CSV as text rather
    than as Arrow infers them). With `sets`, the rows returned also hold
    `group_key` (the group key, when grouped), `read_set` and, with
    `writes`, `write_set`: int32 ids into the read's `table_sets` (each a
    sorted tuple of final table names; id 0 the empty set), each distinct
    cell parsed once; `rename` gives a table name its final name. `each`,
    when given, is applied to every batch of rows returned before it is
    held, and what it returns is held instead (so that a caller can turn
    a batch's columns into compact ones as they come)."""

    kinds: frozenset[str] | None = None
    kind_column: str | tuple[str, ...] | None = None
    writes: str | None = None
    keep: tuple[str, ...] = ()
    keep_text: tuple[str, ...] = ()
    sets: bool = False
    rename: Callable[[str], str] | None = None
    each: Callable[[Any], Any] | None = None

    def resolve(self, name: str, header: Iterable[str]) -> str | None:
        """The query-type column read from the log of `header`, or None."""
        names = list(header)
        if isinstance(self.kind_column, str):
            return self.kind_column
        candidates = self.kind_column or (USUAL_KIND_COLUMNS if self.kinds is not None else ())
        found = next((c for c in candidates if c in names), None)
        if found is None and self.kinds is not None:
            raise LogError(
                f"{name} has no query-type column to pick kinds by (looked for {', '.join(candidates)}); "
                "name it with --kind-column COL"
            )
        return found


@dataclass
class KindCounts:
    """Rows of each query type (lower-case; "" where empty) read and kept,
    in the group or groups picked."""

    column: str
    read: dict[str, int] = field(default_factory=dict)
    kept: dict[str, int] = field(default_factory=dict)


def kind_text(column: Any) -> Any:
    """A query-type column as the kinds compare: trimmed, lower-case, "" for none."""
    import pyarrow as pa
    import pyarrow.compute as pc

    column = _text_column(column)
    if not pa.types.is_string(column.type):
        column = pc.cast(column, pa.string())
    return pc.fill_null(pc.utf8_lower(pc.utf8_trim_whitespace(column)), "")


def _add_counts(counts: dict[str, int], column: Any) -> None:
    import pyarrow.compute as pc

    for item in pc.value_counts(column).to_pylist():
        counts[item["values"]] = counts.get(item["values"], 0) + item["counts"]


@dataclass
class GroupTally:
    """One group's queries: scanset -> summed count (in order of first
    appearance), and the rows that read no table: how many, and where the
    first of them stand."""

    scansets: dict[tuple[str, ...], int] = field(default_factory=dict)
    rows: int = 0
    empty_rows: int = 0
    empty_places: list[tuple[int, str]] = field(default_factory=list)


@dataclass
class LogTally:
    """The tallies by group value ("" when the rows were not grouped), and a
    column that looks like it names databases with the number of values it
    holds, when no group was asked for and it holds several."""

    groups: dict[str, GroupTally]
    mixed: tuple[str, int] | None = None
    extras: Any = None


def group_columns(names: Iterable[str]) -> list[str]:
    """The columns among `names` that look like they name the database,
    cluster or instance of each query (database_id, cluster_id, ...)."""
    return [name for name in names if _GROUP_COLUMN.match(name)]


def enclosing_columns(names: Iterable[str], group: Iterable[str]) -> list[str]:
    """The columns among `names`, apart from the group's, that look like
    they name what encloses a database (instance_id, cluster_id, ...)."""
    taken = set(group)
    return [name for name in names if _ENCLOSING_COLUMN.match(name) and name not in taken]


def tally_log(
    source: str | os.PathLike[str] | Iterable[Mapping[str, Any]],
    tables: str,
    count: str | None = None,
    group: str | Iterable[str] | None = None,
    group_value: object = None,
    format: str | None = None,
    choice: RowChoice | None = None,
) -> LogTally:
    """The tallies of the log `source`. With `group`, only the rows whose
    group cell equals `group_value` (compared as text) count; ALL_GROUPS
    keeps one tally per group; without `group_value` the log must hold one
    group. Raises LogError naming the file, the row and the column of a
    fault."""
    columns = group_list(group)
    if isinstance(source, (str, os.PathLike)):
        name = os.fspath(source)
        fmt = format or guess_format(source)
        if fmt not in FORMATS:
            raise LogError(f"unknown log format {fmt!r}; choose one of {', '.join(FORMATS)}")
        reader = _Columns(name, fmt, tables, count, columns)
    else:
        name = "the log"
        reader = _Rows(source, tables, count, columns)  # type: ignore[assignment]
    reader.choice = choice or RowChoice()
    tally = _Tally(tables, count, columns, group_value, reader.where, reader.place)
    tally.writes = reader.choice.writes
    reader.feed(tally)
    result = tally.result(name, reader.watched_values)
    result.extras = _extras(reader)
    return result


def read_log_groups(
    path: str | os.PathLike[str],
    tables: str,
    count: str | None,
    group: str | Iterable[str] | None,
    group_value: object,
    format: str | None,
    rename: Callable[[str], str],
    is_unnamed: Callable[[str], bool],
    threads: int | None = None,
    choice: RowChoice | None = None,
) -> tuple[dict[str, Any], tuple[str, int] | None, LogExtras]:
    """The groups of the CSV or Parquet log `path` as `GroupArrays` (see
    `corvanta.workload.log_build`), with the selection, the checks and the
    warning column of `tally_log`: the (group, cell) pairs tallied by Arrow
    in one stream (`threads` 1) or in pieces on `threads` threads of our
    own (every core unless set; Arrow's pool is never resized here: its
    plans fail when it is resized between them), their cells parsed once each,
    each group's workload built as arrays. Raises CountsTooLarge when the
    counts might pass 2**64 in Arrow's integers."""
    from corvanta.workload.log_build import build_groups, release_arrow_memory

    columns = group_list(group)
    name = os.fspath(path)
    fmt = format or guess_format(path)
    if fmt not in FORMATS:
        raise LogError(f"unknown log format {fmt!r}; choose one of {', '.join(FORMATS)}")
    reader = _Columns(name, fmt, tables, count, columns)
    reader.partials, reader.threads = [], threads
    reader.choice = choice or RowChoice()
    tally = _Tally(tables, count, columns, group_value, reader.where, reader.place)
    reader.feed(tally)
    release_arrow_memory()
    pairs = reader.text_pairs()
    reader.partials = []  # merged into `pairs`: not held twice
    release_arrow_memory()
    groups = build_groups(
        pairs, _LIST_MARK, _LIST_SEPARATOR, tally.empty_places, reader.where, tables,
        rename, is_unnamed, _SHOWN_PLACES, reader.choice.writes, reader._threads(),
    )
    check_groups(name, columns, tally.wanted, {value: arrays.rows for value, arrays in groups.items()})
    if tally.wanted != ALL_GROUPS and len(groups) == 1:
        groups = {"": next(iter(groups.values()))}
    places = reader.place(sorted({row for arrays in groups.values() for row in arrays.empty_rows_first}))
    for arrays in groups.values():
        arrays.empty_places = [places[row] for row in arrays.empty_rows_first]
    mixed = next(((c, len(values)) for c, values in reader.watched_values.items() if len(values) > 1), None)
    return groups, mixed, _extras(reader)


@dataclass
class Enclosing:
    """A column that looks like it names what encloses a database and holds
    several values within `groups` (group keys) of the groups read: `values`
    distinct values in those groups."""

    column: str
    values: int
    groups: list[str]


@dataclass
class LogExtras:
    """What a read found besides the tallies: the rows of each query type
    (when a type column was read), the kept columns of the rows kept (an
    Arrow table: `row`, the row's number, 1 = the first data row, then the
    columns asked for), and enclosing-id columns."""

    kinds: KindCounts | None = None
    rows: Any = None
    enclosing: list[Enclosing] = field(default_factory=list)
    table_sets: list[tuple[str, ...]] | None = None
    rows_read: int = 0


ROW_SET_COLUMNS = ("group_key", "read_set", "write_set")
"""The columns `RowChoice.sets` adds to the rows returned."""


class KnownValues:
    """The distinct values of a column seen so far (an Arrow array) and the
    id each was given, so that a batch's distinct values are looked up by an
    Arrow kernel and only the values never seen go through Python."""

    def __init__(self) -> None:
        self.values: Any = None
        self.ids: Any = None

    def lookup(self, dictionary: Any, new_id: Callable[[int, Any], int]) -> Any:
        """The id (int32) of each value of `dictionary` (distinct values);
        `new_id(position, value)` gives a value never seen its id."""
        import numpy as np
        import pyarrow as pa
        import pyarrow.compute as pc

        n = len(dictionary)
        if self.values is None or n == 0:
            positions = np.full(n, -1, dtype=np.int64)
        else:
            found = pc.index_in(dictionary, value_set=self.values)
            positions = np.asarray(found.fill_null(-1)).astype(np.int64, copy=False)
        out = np.empty(n, dtype=np.int32)
        hit = positions >= 0
        if self.ids is not None:
            out[hit] = self.ids[positions[hit]]
        missing = np.flatnonzero(~hit)
        if len(missing):
            taken = dictionary.take(pa.array(missing))
            new = np.array([new_id(int(i), v) for i, v in zip(missing, taken.to_pylist())], dtype=np.int32)
            out[missing] = new
            self.values = taken if self.values is None else pa.concat_arrays([self.values, taken])
            self.ids = new if self.ids is None else np.concatenate([self.ids, new])
        return out


class RowSets:
    """Each kept row's table cell as an id into `table_sets`: distinct
    cells (of a batch, then of the whole read) parsed once."""

    def __init__(self, rename: Callable[[str], str] | None) -> None:
        self.rename = rename
        self.table_sets: list[tuple[str, ...]] = [()]
        self.set_ids: dict[tuple[str, ...], int] = {(): 0}
        self.cell_ids: dict[object, int] = {}
        self.known = KnownValues()

    def ids(self, keys: Any, rows: Any, where: Callable[[int], str], column: str) -> Any:
        """The ids of an Arrow column of cell keys (`_cell_keys`), one per
        row; `rows` (row numbers) place a fault."""
        import numpy as np
        import pyarrow.compute as pc

        encoded = pc.dictionary_encode(keys)
        indices = np.asarray(encoded.indices.fill_null(len(encoded.dictionary))).astype(np.int64, copy=False)

        def new_id(i: int, cell: Any) -> int:
            try:
                return self.id_of(_key(cell, None))
            except CellError as error:
                row = rows[int(np.flatnonzero(indices == i)[0])].as_py()
                raise LogError(f"{where(row)}: column {column!r} holds {error}") from None

        lookup = np.zeros(len(encoded.dictionary) + 1, dtype=np.int32)  # the last: null, no table
        lookup[:-1] = self.known.lookup(encoded.dictionary, new_id)
        return lookup[indices]

    def id_of(self, cell: object) -> int:
        """The id of one cell (a `_key`, or a cell of a dict row); raises CellError."""
        if isinstance(cell, tuple) and cell and cell[0] == _JOINED:
            tables = cell_tables(cell[1].split(_LIST_SEPARATOR) if cell[1] else [])
        else:
            tables = cell_tables(cell)
        rename = self.rename
        names = tuple(sorted({rename(t) if rename else t for t in tables}))
        known = self.set_ids.get(names)
        if known is None:
            known = self.set_ids[names] = len(self.table_sets)
            self.table_sets.append(names)
        return known


def _check_kept(choice: RowChoice) -> None:
    if choice.sets:
        taken = [name for name in choice.keep if name in ROW_SET_COLUMNS or name == "row"]
        if taken:
            raise LogError(f"the rows returned hold their own column {taken[0]!r}: it cannot be kept as well")


def _held(reader: Any, kept: Any) -> None:
    """A batch of kept rows, through the caller's `each`, held."""
    each = reader.choice.each
    reader.kept.append(kept if each is None else each(kept))


def _extras(reader: Any) -> LogExtras:
    import pyarrow as pa

    rows = None
    if reader.choice.keep or reader.choice.sets:
        if reader.kept:
            rows = pa.concat_tables(reader.kept, promote_options="permissive").combine_chunks()
        else:
            empty = {"row": pa.array([], pa.int64()), **{name: pa.array([]) for name in reader.choice.keep}}
            if reader.choice.sets:
                empty.update({"read_set": pa.array([], pa.int32()), "write_set": pa.array([], pa.int32())})
            rows = pa.table(empty)
            if reader.choice.each is not None:
                rows = reader.choice.each(rows)
    enclosing = []
    for column, seen in reader.enclosing.items():
        values: dict[str, set[str]] = {}
        for key, value in seen:
            values.setdefault(key, set()).add(value)
        several = sorted(key for key, held in values.items() if len(held) > 1)
        if several:
            distinct = {value for key in several for value in values[key]}
            enclosing.append(Enclosing(column, len(distinct), several))
    sets = reader.row_sets.table_sets if reader.choice.sets else None
    return LogExtras(reader.kind_counts, rows, enclosing, sets, reader.rows_read)


class GroupKeys:
    """The group keys of a read (`group_text` of each group column's value,
    joined by GROUP_SEPARATOR), each numbered when first met, for the
    pieces' threads at once: their pairs are then merged on one small
    integer rather than on the group columns' values."""

    def __init__(self) -> None:
        import threading

        self.texts: list[str] = []
        self._ids: dict[str, int] = {}
        self._lock = threading.Lock()

    def ids(self, columns: list[Any]) -> Any:
        """The number (int32) of each row's group key, of the group columns
        `columns` (arrays, dictionary-encoded or not); each distinct
        combination of their values made text once."""
        import numpy as np
        import pyarrow as pa
        import pyarrow.compute as pc

        codes, sizes, values = [], [], []
        for column in columns:
            if not pa.types.is_dictionary(column.type):
                column = pc.dictionary_encode(column)
            dictionary = column.dictionary
            # a null stands as one more value, after the dictionary's
            codes.append(np.asarray(column.indices.fill_null(len(dictionary))).astype(np.int64))
            sizes.append(len(dictionary) + 1)
            values.append(pa.concat_arrays([dictionary, pa.nulls(1, dictionary.type)]))
        combined = codes[0]
        for code, size in zip(codes[1:], sizes[1:]):
            combined = combined * size + code
        total = int(np.prod(np.array(sizes, dtype=np.float64)))
        if total <= max(4 * len(combined), 1 << 16):  # few combinations: found without a sort
            seen = np.zeros(total, dtype=bool)
            seen[combined] = True
            present = np.flatnonzero(seen)
            inverse = (np.cumsum(seen) - 1)[combined]
        else:
            present, inverse = np.unique(combined, return_inverse=True)
        parts, rest = [], present
        for size, dictionary in zip(reversed(sizes), reversed(values)):
            parts.append(pc.fill_null(dictionary.take(pa.array(rest % size)).cast(pa.string()), ""))
            rest = rest // size
        parts.reverse()
        keys = parts[0] if len(parts) == 1 else pc.binary_join_element_wise(*parts, GROUP_SEPARATOR)
        with self._lock:
            known = self._ids
            numbers = []
            for key in keys.to_pylist():
                number = known.get(key)
                if number is None:
                    number = known[key] = len(self.texts)
                    self.texts.append(key)
                numbers.append(number)
        return np.asarray(numbers, dtype=np.int32)[inverse]


class _Tally:
    """Batches of (tables cells, counts, group cells, row numbers) merged
    into the tallies; each distinct tables cell parsed once."""

    def __init__(
        self, tables: str, count: str | None, group: list[str] | None, value: object, where: Any, place: Any
    ) -> None:
        self.tables, self.count, self.group = tables, count, group
        self.wanted, self.wanted_parts = _wanted(group, value)
        self.typed_wanted: dict[object, str | None] = {}
        self.where, self.place = where, place
        self.parsed: dict[object, tuple[str, ...]] = {}
        self.writes: str | None = None
        # (group value, cell) -> [first row, rows, summed count]
        self.merged: dict[tuple[str, object], list[int]] = {}
        self.empty_places: dict[str, list[int]] = {}

    def keep(self, group_value: str, kinds: tuple[object, ...]) -> bool:
        return self.wanted is None or self.wanted == ALL_GROUPS or group_value == self.wanted_as(kinds)

    def wanted_as(self, kinds: tuple[object, ...]) -> str | None:
        """The group value asked for, written as group cells of the Arrow
        types `kinds` (one per group column; None: text) are written, so
        that "True" picks the boolean true and "1" the float 1.0; None when
        no such cells equal it."""
        if self.wanted_parts is None:
            return self.wanted
        if kinds not in self.typed_wanted:
            parts = [part if kind is None else typed_group_text(part, kind) for part, kind in zip(self.wanted_parts, kinds)]
            self.typed_wanted[kinds] = None if None in parts else GROUP_SEPARATOR.join(parts)  # type: ignore[arg-type]
        return self.typed_wanted[kinds]

    def add(self, group_value: str, cell: object, first_row: int, rows: int, counted: int) -> None:
        key = (group_value, cell)
        entry = self.merged.get(key)
        if entry is None:
            if cell not in self.parsed:
                self.parsed[cell] = self.names(cell, first_row)
            self.merged[key] = [first_row, rows, counted]
        else:
            entry[1] += rows
            entry[2] += counted

    def names(self, cell: object, row: int) -> tuple[str, ...]:
        if isinstance(cell, tuple) and cell[0] == _WITH_WRITES:
            read = self.parsed[cell[1]] if cell[1] in self.parsed else self.names(cell[1], row)
            try:
                written = self.parsed[cell[2]] if cell[2] in self.parsed else self.names(cell[2], row)
            except LogError as error:
                raise LogError(str(error).replace(f"column {self.tables!r}", f"column {self.writes!r}")) from None
            return tuple(sorted(set(read) | set(written), key=name_order))
        try:
            if isinstance(cell, tuple) and cell[0] == _JOINED:
                return cell_tables(cell[1].split(_LIST_SEPARATOR) if cell[1] else [])
            return cell_tables(cell)
        except CellError as error:
            raise LogError(f"{self.where(row)}: column {self.tables!r} holds {error}") from None

    def place_empty(self, group_value: str, row: int) -> None:
        places = self.empty_places.setdefault(group_value, [])
        if len(places) < _SHOWN_PLACES:
            places.append(row)

    @property
    def places_full(self) -> bool:
        """Whether a group picked has its first rows that read no table placed."""
        return self.wanted != ALL_GROUPS and sum(len(p) for p in self.empty_places.values()) >= _SHOWN_PLACES

    def result(self, name: str, watched: dict[str, set[str]]) -> LogTally:
        groups: dict[str, GroupTally] = {}
        # the first rows of the cells that name no table without being empty (such as "[]")
        pair_firsts: dict[str, list[int]] = {}
        for (group_value, cell), (first, rows, counted) in sorted(self.merged.items(), key=lambda item: item[1][0]):
            tally = groups.setdefault(group_value, GroupTally())
            tally.rows += rows
            names = self.parsed[cell]
            if not names:
                tally.empty_rows += rows
                pair_firsts.setdefault(group_value, []).append(first)
                continue
            tally.scansets[names] = tally.scansets.get(names, 0) + counted
        first_rows = {
            value: sorted(set(self.empty_places.get(value, [])) | set(pair_firsts.get(value, [])))[:_SHOWN_PLACES]
            for value in groups
        }
        places = self.place(sorted({row for rows in first_rows.values() for row in rows}))
        for group_value, tally in groups.items():
            tally.empty_places = [(row, places[row]) for row in first_rows[group_value]]
        check_groups(name, self.group, self.wanted, {value: tally.rows for value, tally in groups.items()})
        if self.wanted != ALL_GROUPS and len(groups) == 1:
            groups = {"": next(iter(groups.values()))}
        mixed = next(((column, len(values)) for column, values in watched.items() if len(values) > 1), None)
        return LogTally(groups or {"": GroupTally()}, mixed)


def _fresh_tally(tally: _Tally) -> _Tally:
    """A copy of `tally` with no rows placed yet."""
    other = copy.copy(tally)
    other.empty_places, other.typed_wanted = {}, {}
    return other


def check_groups(name: str, group: list[str] | None, wanted: str | None, sizes: dict[str, int]) -> None:
    """Refuses a log of several groups read without a group value, and a
    group value no row holds; `sizes` are the rows of each group read."""
    if group is None:
        return
    label = ",".join(group)
    columns = f"column {group[0]!r}" if len(group) == 1 else f"columns {label!r}"
    if wanted is None and len(sizes) > 1:
        ranked = sorted(((n, value) for value, n in sizes.items()), key=lambda item: -item[0])
        shown = ", ".join(
            f"{shown_group(value)!r} ({n} {'row' if n == 1 else 'rows'})" for n, value in ranked[:10]
        )
        more = f" and {len(ranked) - 10} more" if len(ranked) > 10 else ""
        raise LogError(
            f"{name} holds {len(sizes)} groups in {columns}: {shown}{more}; pick one "
            f"(--group {label}=VALUE), or map each ({label}={ALL_GROUPS})"
        )
    if wanted is not None and wanted != ALL_GROUPS and not sizes:
        raise LogError(f"{name} has no row with {label} = {shown_group(wanted)!r}")


GROUP_SEPARATOR = "\x1f"
"""Joins the values of a group of several columns in a group key."""


def shown_group(key: str) -> str:
    """A group key as the user writes it: the values of several columns
    joined by commas."""
    return key.replace(GROUP_SEPARATOR, ",")


def group_list(group: str | Iterable[str] | None) -> list[str] | None:
    """The group columns: None, one name, or a list of names."""
    if group is None:
        return None
    if isinstance(group, str):
        return [group]
    columns = list(group)
    if not columns or not all(isinstance(c, str) and c for c in columns):
        raise ArgumentTypeError(f"group must be a column name or a list of column names, not {group!r}")
    if len(set(columns)) != len(columns):
        raise LogError(f"group names a column twice: {', '.join(columns)}")
    return columns


def _wanted(group: list[str] | None, value: object) -> tuple[str | None, list[str] | None]:
    """The group value asked for as a key (or ALL_GROUPS, or None), and its
    parts, one per group column."""
    if value is None or group is None:
        return None, None
    if isinstance(value, str) and value == ALL_GROUPS:
        return ALL_GROUPS, None
    if isinstance(value, (tuple, list)):
        parts = [group_text(v) for v in value]
    elif len(group) > 1 and isinstance(value, str):
        parts = value.split(",")
    else:
        parts = [group_text(value)]
    if len(parts) != len(group):
        raise LogError(
            f"the group {','.join(group)} takes {len(group)} values, one per column; {value!r} gives {len(parts)}"
        )
    return GROUP_SEPARATOR.join(parts), parts


def _count_value(where: str, column: str, cell: object) -> int:
    """One count cell: a whole number (int, NumPy integer, or digits) in
    0..2**64-1."""
    if isinstance(cell, str) and cell.strip().isascii() and cell.strip().isdigit():
        number = int(cell.strip())
    else:
        try:
            if isinstance(cell, (bool, str, float)) or cell is None:
                raise TypeError
            number = operator.index(cell)  # type: ignore[arg-type]
        except TypeError:
            shown = "empty" if cell is None or cell == "" else f"{cell!r}"
            raise LogError(
                f"{where}: count {column!r} is {shown}; a count is written as a whole number, digits only "
                "(2, not 2.0)"
            ) from None
    if not 0 <= number < _UINT64_LIMIT:
        raise LogError(f"{where}: count {column!r} is {cell!r}, outside the counts 0..2**64-1")
    return number


class CountsTooLarge(Exception):
    """Counts whose sum might pass 2**64 in Arrow's integers: summed by the
    row-by-row tally instead."""


class _Rows:
    """An iterable of dicts, one per query."""

    watched_values: dict[str, set[str]]

    def __init__(
        self, rows: Iterable[Mapping[str, Any]], tables: str, count: str | None, group: list[str] | None
    ) -> None:
        if isinstance(rows, (str, bytes, Mapping)) or not isinstance(rows, Iterable):
            raise ArgumentTypeError(
                f"the log must be a file name or an iterable of dicts, not {type(rows).__name__}"
            )
        self.rows, self.tables, self.count, self.group = rows, tables, count, group
        self.watched_values = {}
        self.choice = RowChoice()
        self.kind_counts: KindCounts | None = None
        self.kept: list[Any] = []
        self.enclosing: dict[str, set[tuple[str, str]]] = {}
        self.row_sets = RowSets(None)
        self.rows_read = 0

    @staticmethod
    def where(row: int) -> str:
        return f"row {row}"

    @staticmethod
    def place(rows: list[int]) -> dict[int, str]:
        return {row: f"row {row}" for row in rows}

    def feed(self, tally: _Tally) -> None:
        watched: list[str] | None = None
        choice = self.choice
        kind_column: str | None = None
        kinds = choice.kinds
        kept: dict[str, list[Any]] = {"row": [], **{name: [] for name in choice.keep}}
        _check_kept(choice)
        self.row_sets = RowSets(choice.rename)
        if choice.sets:
            kept.update({"read_set": [], **({"write_set": []} if choice.writes else {})})
            if self.group:
                kept["group_key"] = []
        for i, row in enumerate(self.rows, start=1):
            if not isinstance(row, Mapping):
                raise LogError(f"row {i} of the log is a {type(row).__name__}, not a dict")
            self.rows_read = i
            if watched is None:
                keys = [str(key) for key in row]
                kind_column = choice.resolve("the log", keys)
                if kind_column is not None:
                    self.kind_counts = KindCounts(kind_column)
                watched = group_columns(keys) if self.group is None else []
                self.watched_values = {column: set() for column in watched}
                self.enclosing = {c: set() for c in enclosing_columns(keys, self.group or ())} if self.group else {}
            for column in (self.tables, self.count, *(self.group or ()), kind_column, choice.writes, *choice.keep):
                if column is not None and column not in row:
                    raise LogError(f"row {i} of the log has no column {column!r}")
            for column in watched:
                values = self.watched_values[column]
                if len(values) < _WATCHED_VALUES and column in row:
                    values.add("" if row[column] is None else str(row[column]))
            if self.group is None:
                group_value = ""
            else:
                group_cells = [row[column] for column in self.group]
                group_value = GROUP_SEPARATOR.join(group_text(cell) for cell in group_cells)
                if not tally.keep(group_value, tuple(_python_kind(cell) for cell in group_cells)):
                    continue
            if self.kind_counts is not None:
                kind = "" if row[kind_column] is None else str(row[kind_column]).strip().lower()
                read = self.kind_counts.read
                read[kind] = read.get(kind, 0) + 1
                if kinds is not None and kind not in kinds:
                    continue
                self.kind_counts.kept[kind] = self.kind_counts.kept.get(kind, 0) + 1
            for column, seen in self.enclosing.items():
                if len(seen) < _ENCLOSING_PAIRS:
                    seen.add((group_value, group_text(row[column])))
            if choice.keep or choice.sets:
                kept["row"].append(i)
                for name in choice.keep:
                    kept[name].append(row[name])
                if choice.sets:
                    kept["read_set"].append(self._set_id(row[self.tables], i, self.tables))
                    if choice.writes:
                        kept["write_set"].append(self._set_id(row[choice.writes], i, choice.writes))
                    if self.group:
                        kept["group_key"].append(group_value)
            counted = 1 if self.count is None else _count_value(f"row {i}", self.count, row[self.count])
            key = self._cell_key(tally, row[self.tables], i)
            if choice.writes is not None:
                key = (_WITH_WRITES, key, self._cell_key(tally, row[choice.writes], i, choice.writes))
            if key not in tally.parsed:
                tally.parsed[key] = tally.names(key, i)
            if not tally.parsed[key]:
                tally.place_empty(group_value, i)
            tally.add(group_value, key, i, 1, counted)
        if choice.keep or choice.sets:
            import pyarrow as pa

            columns = {name: pa.array(values, pa.int32()) if name.endswith("_set") else values
                       for name, values in kept.items()}  # fmt: skip
            self.kept = []
            _held(self, pa.table(columns))

    def _set_id(self, cell: object, row: int, column: str) -> int:
        key = cell
        if cell is not None and not isinstance(cell, str):
            try:
                key = tuple(cell)  # type: ignore[call-overload]
                hash(key)
            except TypeError:
                key = None
        known = self.row_sets.cell_ids.get(key) if key is not None else None
        if known is None:
            try:
                known = self.row_sets.id_of(cell)
            except CellError as error:
                raise LogError(f"row {row}: column {column!r} holds {error}") from None
            if key is not None:
                self.row_sets.cell_ids[key] = known
        return known

    @staticmethod
    def _cell_key(tally: _Tally, cell: object, row: int, column: str | None = None) -> object:
        """A tables cell as the tally keys it, parsed when first seen."""
        key: object = cell
        if cell is not None and not isinstance(cell, str):
            try:
                key = ("list", tuple(cell))  # type: ignore[call-overload]
                hash(key)
            except TypeError:  # not a list, or items that are no names: parsed below, and refused
                key = ("cell", id(cell))
        if key not in tally.parsed:
            try:
                tally.parsed[key] = tally.names(cell, row)
            except LogError as error:
                if column is None:
                    raise
                raise LogError(str(error).replace(f"column {tally.tables!r}", f"column {column!r}")) from None
        return key


class _Columns:
    """A CSV or Parquet file, read in batches of the needed columns."""

    def __init__(self, path: str, fmt: str, tables: str, count: str | None, group: list[str] | None) -> None:
        try:
            import pyarrow  # noqa: F401
        except ImportError:
            raise LogError('reading a query log needs pyarrow: pip install pyarrow') from None
        self.path, self.fmt, self.tables, self.count, self.group = path, fmt, tables, count, group
        from corvanta.input_files import shown_path

        self.name = shown_path(path)
        self.watched_values: dict[str, set[str]] = {}
        # Arrow tallies of (group, cell) pairs, when read for build_groups, their groups numbered
        self.partials: list[Any] | None = None
        self.group_keys = GroupKeys()
        self.partial_rows = self.merged_rows = self.count_bound = 0
        self.threads: int | None = 1
        self.text_columns: list[str] = []
        # columns read dictionary-encoded: their distinct values worked on once a batch
        self.coded_columns: list[str] = []
        self.choice = RowChoice()
        self.kind_counts: KindCounts | None = None
        self.kept: list[Any] = []
        self.enclosing: dict[str, set[tuple[str, str]]] = {}
        self.row_sets = RowSets(None)
        self.rows_read = 0

    def where(self, row: int) -> str:
        from corvanta.input_files import shown_path

        return f"{shown_path(self.path)}, {self.place([row])[row]}"

    def place(self, rows: list[int]) -> dict[int, str]:
        """Where the data rows `rows` (1 = the first) stand: "line N" of a CSV
        file (the line each starts on, found in one pass), "row N" else."""
        lines = _csv_lines(self.path, rows) if self.fmt == "csv" and rows else {}
        return {row: f"line {lines[row]}" if row in lines else f"row {row}" for row in rows}

    def feed(self, tally: _Tally) -> None:
        import pyarrow as pa

        try:
            header, batches = self._open()
            kind_column = self.choice.resolve(self.name, header)
            wanted = [c for c in (self.tables, self.count, *(self.group or ())) if c is not None]
            wanted += [c for c in (kind_column, self.choice.writes) if c is not None]
            check_header(self.name, list(dict.fromkeys(wanted + list(self.choice.keep))), header)
            self.kind_counts = None if kind_column is None else KindCounts(kind_column)
            watched = group_columns(header) if self.group is None else []
            self.watched_values = {column: set() for column in watched}
            self.enclosing = {c: set() for c in enclosing_columns(header, self.group or ())} if self.group else {}
            # read as text, as they are compared and shown; the kept columns as Arrow infers them
            _check_kept(self.choice)
            self.row_sets = RowSets(self.choice.rename)
            self.text_columns = list(dict.fromkeys(wanted + watched + list(self.enclosing) + list(self.choice.keep_text)))
            columns = list(dict.fromkeys(wanted + watched + list(self.choice.keep) + list(self.enclosing)))
            self.coded_columns = self._coded(tally)
            if not self._feed_pieces(tally, columns, watched, header):
                offset = 0
                for batch in batches(columns):
                    self._batch(tally, batch, offset, watched)
                    offset += batch.num_rows
                    self.rows_read = offset
        except OSError as error:
            raise LogError(f"cannot read {self.name}: {getattr(error, 'strerror', None) or error}") from None
        except pa.ArrowInvalid as error:
            text = str(error)
            if "UTF8" in text or "utf8" in text.lower():
                raise LogError(f"{self.name} is not UTF-8 text") from None
            kind = "CSV" if self.fmt == "csv" else "a readable Parquet file"
            raise LogError(f"{self.name} is not {kind}: {text.splitlines()[0] if text else 'unreadable'}") from None
        except pa.ArrowException as error:
            raise LogError(f"{self.name} cannot be read: {error}") from None

    def _coded(self, tally: _Tally) -> list[str]:
        """The CSV columns read dictionary-encoded: tallied for build_groups,
        the tables cells, the tables written and the group cells (unless one
        group is picked: its cells are compared one by one), which are then
        hashed once a batch as small integers; never a column kept. (Parquet
        columns are read as the file gives them: asking Arrow for dictionaries
        of a column whose own fell back to plain pages cost 0.7 s more CPU on
        the mostly distinct log, and nothing on the skewed one.)"""
        if self.partials is None or self.choice.sets or self.fmt != "csv":
            return []
        picked = tally.wanted is not None and tally.wanted != ALL_GROUPS
        named = [self.tables, self.choice.writes, *([] if picked else self.group or ())]
        return [c for c in dict.fromkeys(named) if c is not None and c not in self.choice.keep and c != self.count]

    def _threads(self) -> int:
        return self.threads if self.threads is not None else usable_cores()

    def _feed_pieces(self, tally: _Tally, columns: list[str], watched: list[str], header: list[str]) -> bool:
        """The file read in pieces (CSV byte ranges, Parquet row groups) on
        threads of our own, each piece tallied apart and merged in order;
        False (nothing changed) where it is not worth it or not sure: one
        thread, a file of one piece, or any fault met, which the reading in
        one stream then meets and names by its row."""
        # Each row's table sets are numbered in reading order by one shared
        # table: those reads stay in one stream.
        if self.partials is None or self._threads() < 2 or self.choice.sets:
            return False
        staging, staged = self._fresh(), _fresh_tally(tally)
        try:
            if self.fmt == "parquet":
                done = staging._parquet_pieces(staged, columns, watched)
            else:
                done = staging._csv_pieces(staged, columns, watched, header)
        except CountsTooLarge:
            raise
        except Exception:  # noqa: BLE001 - read again in one stream, which names the fault
            return False
        if done:
            self.__dict__.update(staging.__dict__)
            tally.empty_places = staged.empty_places
        return done

    def _fresh(self) -> _Columns:
        """A copy of this reader with nothing tallied yet."""
        other = copy.copy(self)
        other.watched_values = {column: set() for column in self.watched_values}
        other.kind_counts = None if self.kind_counts is None else KindCounts(self.kind_counts.column)
        other.kept, other.partials = [], []
        other.enclosing = {column: set() for column in self.enclosing}
        other.partial_rows = other.merged_rows = other.count_bound = 0
        return other

    def _piece(self, tally: _Tally, batches: Iterable[Any], watched: list[str]) -> tuple[_Columns, _Tally, int]:
        """One piece tallied apart, its rows numbered from 1."""
        reader, own = self._fresh(), _fresh_tally(tally)
        reader.threads = 1
        rows = 0
        for batch in batches:
            reader._batch(own, batch, rows, watched)
            rows += batch.num_rows
        return reader, own, rows

    def _merge_piece(self, tally: _Tally, piece: tuple[_Columns, _Tally, int], offset: int) -> None:
        """A piece's tallies merged after the rows before it, as reading its
        batches after theirs would have."""
        import pyarrow.compute as pc

        reader, own, _ = piece
        for column, values in reader.watched_values.items():
            if len(self.watched_values[column]) < _WATCHED_VALUES:
                self.watched_values[column].update(values)
        if reader.kind_counts is not None and self.kind_counts is not None:
            for mine, theirs in ((self.kind_counts.read, reader.kind_counts.read),
                                 (self.kind_counts.kept, reader.kind_counts.kept)):
                for kind, n in theirs.items():
                    mine[kind] = mine.get(kind, 0) + n
        for table in reader.kept:
            self.kept.append(table.set_column(0, "row", pc.add(table.column("row"), offset)))
        for column, seen in reader.enclosing.items():
            if len(self.enclosing[column]) < _ENCLOSING_PAIRS:
                self.enclosing[column] |= seen
        for value, places in own.empty_places.items():
            held = tally.empty_places.setdefault(value, [])
            if len(held) < _SHOWN_PLACES:
                held.extend(row + offset for row in places[: _SHOWN_PLACES - len(held)])
        self.count_bound += reader.count_bound
        if self.count_bound >= _UINT64_LIMIT:
            raise CountsTooLarge
        assert reader.partials is not None
        for partial in reader.partials:
            at = partial.column_names.index("r")
            self._append_partial(partial.set_column(at, "r", pc.add(partial.column("r"), offset)))

    def _run_pieces(self, tally: _Tally, jobs: Iterable[Any], watched: list[str]) -> None:
        """`jobs` (callables giving one piece's batches) tallied on this
        reader's threads, a few pieces ahead, and merged in order."""
        from collections import deque
        from concurrent.futures import ThreadPoolExecutor

        threads = self._threads()
        offset = 0
        with ThreadPoolExecutor(max_workers=threads) as pool:
            waiting: deque[Any] = deque()
            try:
                for job in jobs:
                    waiting.append(pool.submit(lambda job=job: self._piece(tally, job(), watched)))
                    if len(waiting) > threads:
                        piece = waiting.popleft().result()
                        self._merge_piece(tally, piece, offset)
                        offset += piece[2]
                while waiting:
                    piece = waiting.popleft().result()
                    self._merge_piece(tally, piece, offset)
                    offset += piece[2]
            finally:
                for future in waiting:
                    future.cancel()
        self.rows_read = offset

    def _parquet_pieces(self, tally: _Tally, columns: list[str], watched: list[str]) -> bool:
        import threading

        import pyarrow.parquet as pq

        pieces = parquet_pieces(self.path)
        if len(pieces) < 2:
            return False
        local = threading.local()

        def job(group: int) -> Any:
            def batches() -> Iterator[Any]:
                if not hasattr(local, "file"):
                    local.file = pq.ParquetFile(self.path)
                yield from local.file.iter_batches(
                    batch_size=BATCH_ROWS, row_groups=[group], columns=columns, use_threads=False
                )
            return batches

        self._run_pieces(tally, (job(group) for group, _ in pieces), watched)
        return True

    def _csv_pieces(self, tally: _Tally, columns: list[str], watched: list[str], header: list[str]) -> bool:
        import pyarrow as pa
        import pyarrow.csv as pacsv

        delimiter = "\t" if self.path.lower().endswith(".tsv") else ","
        if os.path.getsize(self.path) < 2 * CSV_BLOCK_BYTES:
            return False
        text = [c for c in columns if c in self.text_columns]
        types = {c: _text_type(c in self.coded_columns) for c in text}
        parse = pacsv.ParseOptions(delimiter=delimiter, newlines_in_values=True)
        line = sentinel_line(header, set(text), delimiter)
        source = CsvPieces(self.path, CSV_BLOCK_BYTES, line)
        pieces = iter(source)
        head_bytes, _ = next(pieces)
        # the header ends where the first record starts, as Arrow reads it
        first_row = pacsv.read_csv(
            pa.BufferReader(with_sentinel(head_bytes, line)), read_options=pacsv.ReadOptions(use_threads=False),
            parse_options=parse, convert_options=pacsv.ConvertOptions(column_types={c: pa.string() for c in text}),
        )
        if first_row.column_names != header or first_row.num_rows != 1:
            return False
        parsed(first_row, self.tables)

        def read(piece: tuple[memoryview, str]) -> Any:
            data = piece[0]  # the piece and the sentinel line after it
            # the streaming reader on the piece (a fifth less CPU than read_csv on one block of it), in one
            # block: one batch, each dictionary-encoded column with one dictionary
            reader = pacsv.open_csv(
                pa.BufferReader(data),
                read_options=pacsv.ReadOptions(column_names=header, use_threads=False,
                                               block_size=max(CSV_BLOCK_BYTES, len(data) + 1)),
                parse_options=parse,
                convert_options=pacsv.ConvertOptions(include_columns=columns, column_types=types),
            )
            table = reader.read_all()
            del reader
            source.release(data)
            return parsed(table, self.tables).to_batches()

        jobs: list[Any] = []
        if self.choice.keep:
            # the kept columns typed as the first piece gives them, as the stream's first block would
            first = next(pieces, None)
            if first is None:
                return False
            head = read(first)
            for name in self.choice.keep:
                if name not in types and head:
                    types[name] = head[0].schema.field(name).type
            jobs.append(lambda: head)

        def more() -> Iterator[Any]:
            yield from jobs
            for piece in pieces:
                yield lambda piece=piece: read(piece)

        self._run_pieces(tally, more(), watched)
        return True

    def _open(self) -> tuple[list[str], Any]:
        import pyarrow as pa

        if self.fmt == "parquet":
            import pyarrow.parquet as pq

            file = pq.ParquetFile(self.path)
            return list(file.schema_arrow.names), lambda columns: file.iter_batches(
                batch_size=BATCH_ROWS, columns=columns, use_threads=self.threads != 1
            )
        import pyarrow.csv as pacsv

        delimiter = "\t" if self.path.lower().endswith(".tsv") else ","
        header = _csv_header(self.path, delimiter)

        def batches(columns: list[str]) -> Iterator[Any]:
            text = [c for c in columns if c in self.text_columns]  # the count checked as text too
            reader = pacsv.open_csv(
                self.path,
                read_options=pacsv.ReadOptions(block_size=CSV_BLOCK_BYTES, use_threads=self.threads != 1),
                parse_options=pacsv.ParseOptions(delimiter=delimiter, newlines_in_values=True),
                convert_options=pacsv.ConvertOptions(
                    include_columns=columns, column_types={c: _text_type(c in self.coded_columns) for c in text}
                ),
            )
            yield from reader

        return header, batches

    def _batch(self, tally: _Tally, batch: Any, offset: int, watched: list[str]) -> None:
        """One batch: the rows of the group and kinds picked, tallied by Arrow
        into (group, cell) pairs with their first row, rows and summed count.
        Read for build_groups (`partials` set), the pairs are grouped on the
        group columns' own values (a CSV log's tables and group cells as
        dictionaries), and each distinct combination of them becomes text
        once, numbered by `GroupKeys`; else they are merged into `tally` one
        by one."""
        import numpy as np
        import pyarrow as pa
        import pyarrow.compute as pc

        n = batch.num_rows
        if n == 0:
            return
        for column in watched:
            values = self.watched_values[column]
            if len(values) < _WATCHED_VALUES:
                values.update(str(v) for v in pc.unique(batch.column(column)).to_pylist())
        rows = pa.array(np.arange(offset + 1, offset + n + 1, dtype=np.int64))
        # the columns read, apart: a batch with a string_view column cannot be filtered whole
        # dictionary-encoded text kept so where the pairs are tallied for build_groups
        text = _coded_text if self.partials is not None and not self.choice.sets else _text_column
        cells = text(batch.column(self.tables))
        count_cells = batch.column(self.count) if self.count is not None else None
        writes = text(batch.column(self.choice.writes)) if self.choice.writes else None
        groups = [text(batch.column(name)) for name in self.group or ()]
        picked = bool(groups) and tally.wanted is not None and tally.wanted != ALL_GROUPS
        if picked:  # compared value by value
            groups = [_text_column(column) for column in groups]
        mask = self._group_mask(tally, groups) if picked else None
        kinds = None
        if self.kind_counts is not None:
            kinds = kind_text(batch.column(self.kind_counts.column))
            _add_counts(self.kind_counts.read, kinds if mask is None else pc.filter(kinds, mask))
            if self.choice.kinds is not None:
                hit = pc.is_in(kinds, value_set=pa.array(sorted(self.choice.kinds), pa.string()))
                mask = hit if mask is None else pc.and_(mask, hit)
        if mask is not None:
            rows, cells = pc.filter(rows, mask), pc.filter(cells, mask)
            count_cells = None if count_cells is None else pc.filter(count_cells, mask)
            writes = None if writes is None else pc.filter(writes, mask)
            groups = [pc.filter(column, mask) for column in groups]
            kinds = None if kinds is None else pc.filter(kinds, mask)
        if kinds is not None:
            _add_counts(self.kind_counts.kept, kinds)  # type: ignore[union-attr]
        if len(rows) == 0:
            return
        kept: dict[str, Any] | None = None
        if self.choice.keep or self.choice.sets:
            kept = {"row": rows}
            for name in self.choice.keep:
                column = batch.column(name)
                kept[name] = column if mask is None else pc.filter(column, mask)
            if self.choice.sets and groups:
                texts = [pc.fill_null(column if pa.types.is_string(column.type) else pc.cast(column, pa.string()), "")
                         for column in groups]
                kept["group_key"] = (texts[0] if len(texts) == 1
                                     else pc.binary_join_element_wise(*texts, GROUP_SEPARATOR))  # fmt: skip
        for name in self.enclosing:
            self._watch_enclosing(name, groups, batch.column(name) if mask is None else pc.filter(batch.column(name), mask))
        if picked:
            groups = []
        columns: dict[str, Any] = {"r": rows}
        keys = ["k"]
        if self.partials is not None:
            for i, column in enumerate(groups):
                columns[f"g{i}"] = column
                keys.append(f"g{i}")
        elif groups:
            texts = [pc.fill_null(column if pa.types.is_string(column.type) else pc.cast(column, pa.string()), "")
                     for column in groups]
            columns["g"] = texts[0] if len(texts) == 1 else pc.binary_join_element_wise(*texts, GROUP_SEPARATOR)
            keys.append("g")
        aggregates = [("r", "min"), ("r", "count")]
        if self.count is not None:
            columns["c"] = self._counts(count_cells, rows)
            aggregates.append(("c", "sum"))
            top = pc.max(columns["c"]).as_py() or 0
            if self.partials is not None:
                self.count_bound += top * len(columns["c"])
                if self.count_bound >= _UINT64_LIMIT:
                    raise CountsTooLarge
            elif top * len(columns["c"]) >= _UINT64_LIMIT:
                columns["k"] = self._cell_keys(cells, rows)
                if writes is not None:
                    columns["w"] = self._cell_keys(writes, rows, self.choice.writes)
                self._keep_rows(kept, columns, rows)
                self._tally_rows(tally, columns)
                return
        # after the counts: a row's bad count is named before its bad cell, as row by row
        columns["k"] = self._cell_keys(cells, rows)
        if writes is not None:
            columns["w"] = self._cell_keys(writes, rows, self.choice.writes)
        self._keep_rows(kept, columns, rows)
        empty = _no_text(columns["k"])
        if writes is not None:
            keys.append("w")
            empty = pc.and_(empty, _no_text(columns["w"]))
        # Rows that read no table: the first few of each group placed.
        index = pc.indices_nonzero(empty)
        if len(index) and not tally.places_full:
            if self.partials is not None and groups:  # the rows' group keys numbered as the pairs' are
                codes = self.group_keys.ids([pc.take(column, index) for column in groups]).astype(np.int64)
                values = self.group_keys.texts
            else:
                if self.partials is None and "g" in columns:
                    owners = pc.take(columns["g"], index)
                else:
                    owners = pa.repeat(pa.scalar("", pa.string()), len(index))
                encoded = pc.dictionary_encode(owners)
                codes = np.asarray(encoded.indices).astype(np.int64)
                values = encoded.dictionary.to_pylist()
            order = np.argsort(codes, kind="stable")
            start = np.searchsorted(codes[order], np.arange(int(codes.max()) + 1))
            rank = np.arange(len(order)) - np.repeat(start, np.diff(np.append(start, len(order))))
            first = np.sort(order[rank < _SHOWN_PLACES])
            for code, row in zip(codes[first].tolist(), pc.take(rows, pc.take(index, pa.array(first))).to_pylist()):
                tally.place_empty(values[code], row)
        table = pa.table(columns)
        if self.partials is not None:
            # grouped by the dictionaries' indices: each value must stand once in its dictionary (as
            # in those Arrow builds from CSV; a Parquet file's own may repeat one)
            coded = [name for name in keys if pa.types.is_dictionary(table.schema.field(name).type)]
            if self.fmt != "csv" and any(not _distinct_dictionary(table.column(name)) for name in coded):
                table = _decoded(table, coded)
            grouped = table.group_by(keys, use_threads=False).aggregate(aggregates)
            self._add_partial(_decoded(grouped, [name for name in coded if name in ("k", "w")]))
            return
        grouped = table.group_by(keys, use_threads=False).aggregate(aggregates).to_pydict()
        sums = grouped["c_sum"] if self.count is not None else grouped["r_count"]
        group_values = grouped["g"] if "g" in grouped else [""] * len(sums)
        written_cells = grouped["w"] if "w" in grouped else [None] * len(sums)
        for first, cell, written_cell, group_value, n_rows, counted in sorted(
            zip(grouped["r_min"], grouped["k"], written_cells, group_values, grouped["r_count"], sums),
            key=lambda item: item[0],
        ):
            tally.add(group_value, self._pair_key(cell, written_cell), first, n_rows, counted)

    def _keep_rows(self, kept: dict[str, Any] | None, columns: dict[str, Any], rows: Any) -> None:
        """The batch's kept rows held, with their table sets' ids when asked."""
        import pyarrow as pa

        if kept is None:
            return
        if self.choice.sets:
            kept["read_set"] = pa.array(self.row_sets.ids(columns["k"], rows, self.where, self.tables))
            if "w" in columns:
                kept["write_set"] = pa.array(
                    self.row_sets.ids(columns["w"], rows, self.where, self.choice.writes or "")
                )
        _held(self, pa.table(kept))

    def _pair_key(self, cell: str | None, written: str | None) -> object:
        """A (cell, written cell) pair as the tally keeps it."""
        if self.choice.writes is None:
            return _key(cell, None)
        return (_WITH_WRITES, _key(cell, None), _key(written, None))

    def _group_mask(self, tally: _Tally, groups: list[Any]) -> Any:
        """The rows of the group picked: each group column's value equal to
        its part of the value asked for, compared as it is typed."""
        import pyarrow as pa
        import pyarrow.compute as pc

        assert tally.wanted_parts is not None
        mask = None
        for column, part in zip(groups, tally.wanted_parts):
            values = pc.unique(column)
            texts = pc.fill_null(values.cast(pa.string()), "")
            kind = None if pa.types.is_string(values.type) else values.type
            typed = part if kind is None else typed_group_text(part, kind)
            matches = pc.filter(values, pc.equal(texts, typed)) if typed is not None else values.slice(0, 0)
            hit = pc.is_in(column, value_set=matches, skip_nulls=False)
            mask = hit if mask is None else pc.and_(mask, hit)
        return mask

    def _watch_enclosing(self, name: str, groups: list[Any], column: Any) -> None:
        """The distinct (group, value of `name`) pairs of a batch, kept while few."""
        import pyarrow as pa

        seen = self.enclosing[name]
        if len(seen) >= _ENCLOSING_PAIRS:
            return
        table = pa.table({**{f"g{i}": c for i, c in enumerate(groups)}, "e": _text_column(column)})
        distinct = table.group_by(table.column_names, use_threads=False).aggregate([]).to_pylist()
        for row in distinct:
            key = GROUP_SEPARATOR.join(group_text(row[f"g{i}"]) for i in range(len(groups)))
            seen.add((key, group_text(row["e"])))

    def _add_partial(self, partial: Any) -> None:
        """One batch's pairs, kept as Arrow tables and merged again whenever
        they have grown to twice what the last merge left."""
        import pyarrow as pa

        if "c_sum" not in partial.column_names:
            partial = partial.append_column("c_sum", partial.column("r_count").cast(pa.uint64()))
        names = [name for name in partial.column_names if name.startswith("g")]
        cells = ["k", "w"] if "w" in partial.column_names else ["k"]
        if names:  # the group columns' values as one number, `gid`
            ids = self.group_keys.ids([partial.column(name).combine_chunks() for name in partial.column_names
                                       if name in names])
            partial = partial.drop_columns(names).append_column("gid", pa.array(ids))
            names = ["gid"]
        partial = partial.select(names + cells + ["r_min", "r_count", "c_sum"]).rename_columns(
            names + cells + ["r", "n", "c"]
        )
        self._append_partial(partial)

    def _append_partial(self, partial: Any) -> None:
        assert self.partials is not None
        self.partials.append(partial)
        self.partial_rows += partial.num_rows
        if self.partial_rows >= max(2 * self.merged_rows, _MERGE_ROWS):
            merged = self.pairs()
            self.partials, self.partial_rows, self.merged_rows = [merged], merged.num_rows, merged.num_rows

    def pairs(self) -> Any:
        """The distinct (group, k) pairs read (the group as `gid`, its number
        in `group_keys`, when grouped), with their first row `r`, rows `n`
        and summed count `c`."""
        import pyarrow as pa

        assert self.partials is not None
        if not self.partials:
            written = {"w": pa.array([], pa.string())} if self.choice.writes else {}
            return pa.table({"g": pa.array([], pa.string()), "k": pa.array([], pa.string()), **written,
                             "r": pa.array([], pa.int64()), "n": pa.array([], pa.int64()),
                             "c": pa.array([], pa.uint64())})
        if len(self.partials) == 1:
            merged = self.partials[0]
        else:
            table = pa.concat_tables(self.partials, promote_options="permissive")
            names = [name for name in table.column_names if name.startswith("g")]
            cells = ["k", "w"] if "w" in table.column_names else ["k"]
            merged = table.group_by(names + cells, use_threads=False).aggregate(
                [("r", "min"), ("n", "sum"), ("c", "sum")]
            )
            merged = merged.rename_columns({"r_min": "r", "n_sum": "n", "c_sum": "c"})
        return merged

    def text_pairs(self) -> Any:
        """`pairs` with the group columns as one text key `g` (group_text of
        each value, joined by GROUP_SEPARATOR; "" without a group)."""
        import pyarrow as pa
        import pyarrow.compute as pc

        merged = self.pairs()
        names = [name for name in merged.column_names if name.startswith("g")]
        if names == ["g"]:
            return merged
        if names == ["gid"]:
            key = pa.array(self.group_keys.texts, pa.string()).take(merged.column("gid"))
            return merged.drop_columns(names).append_column("g", key)
        texts = [pc.fill_null(merged.column(name).cast(pa.string()), "") for name in names]
        if not texts:
            key = pa.repeat(pa.scalar("", pa.string()), merged.num_rows)
        else:
            key = texts[0] if len(texts) == 1 else pc.binary_join_element_wise(*texts, GROUP_SEPARATOR)
        return merged.drop_columns(names).append_column("g", key)

    def _tally_rows(self, tally: _Tally, columns: dict[str, Any]) -> None:
        """Counts summed one row at a time, where a batch's sum might pass
        2**64 in Arrow's integers."""
        groups = columns["g"].to_pylist() if "g" in columns else None
        written = columns["w"].to_pylist() if "w" in columns else [None] * len(columns["r"])
        for i, (row, cell, written_cell, counted) in enumerate(
            zip(columns["r"].to_pylist(), columns["k"].to_pylist(), written, columns["c"].to_pylist())
        ):
            tally.add(groups[i] if groups else "", self._pair_key(cell, written_cell), row, 1, counted)

    def _cell_keys(self, column: Any, rows: Any, name: str | None = None) -> Any:
        """`_cell_keys` of the tables column (or the column `name`), with the
        faults of a list column (a null item, an item that is no name or
        id) placed by row."""
        import pyarrow as pa
        import pyarrow.compute as pc

        name = name or self.tables
        if pa.types.is_dictionary(column.type) and pa.types.is_string(column.type.value_type):
            return column  # text cells: their own keys
        column = _text_column(column)
        kind = column.type
        if pa.types.is_list(kind) or pa.types.is_large_list(kind) or pa.types.is_list_view(kind):
            items = _text_column(pc.list_flatten(column))
            item_kind = items.type
            if not (pa.types.is_string(item_kind) or pa.types.is_integer(item_kind)):
                raise LogError(
                    f"{self.name}: column {name!r} holds lists of {item_kind}; expected lists of table "
                    "names or integer ids"
                )
            bad = pc.is_null(items)
            if pa.types.is_integer(item_kind) and pa.types.is_signed_integer(item_kind):
                bad = pc.or_(bad, pc.fill_null(pc.less(items, 0), False))
            if pc.any(bad).as_py():
                first = pc.index(bad, True).as_py()
                parent = pc.list_parent_indices(column)[first].as_py()
                shown = items[first].as_py()
                reason = "not a table name or id" if shown is None else "not a table name or id (ids count from 0)"
                raise LogError(f"{self.where(rows[parent].as_py())}: column {name!r} holds {shown!r}, {reason}")
        try:
            return _cell_keys(column)
        except _TypeFault:
            raise LogError(
                f"{self.name}: column {name!r} is of type {kind}, which cannot hold tables; expected text "
                "or a list of table names or integer ids"
            ) from None

    def _counts(self, column: Any, rows: Any) -> Any:
        """The count column as uint64, checked; a bad cell is named by its row."""
        import pyarrow as pa
        import pyarrow.compute as pc

        kind = column.type
        try:
            if pa.types.is_integer(kind) and column.null_count == 0:
                if pa.types.is_signed_integer(kind) and (pc.min(column).as_py() or 0) < 0:
                    raise ValueError
                return pc.cast(column, pa.uint64())
            if pa.types.is_string(kind) and column.null_count == 0:
                return pc.cast(column, pa.uint64())
        except (ValueError, pa.ArrowInvalid):
            pass
        values = []
        for row, cell in zip(rows.to_pylist(), column.to_pylist()):
            values.append(_count_value(self.where(row), self.count or "", cell))
        return pa.array(values, pa.uint64())


def check_header(name: str, wanted: list[str], header: list[str]) -> None:
    """Refuses a wanted column the header lacks or names more than once."""
    for column in wanted:
        if column not in header:
            shown = ", ".join(repr(name) for name in header) or "none"
            raise LogError(f"{name} has no column {column!r} (its columns: {shown})")
        places = [str(i) for i, name in enumerate(header, start=1) if name == column]
        if len(places) > 1:
            listed = ", ".join(places[:-1]) + f" and {places[-1]}"
            raise LogError(
                f"{name} has {len(places)} columns named {column!r} (columns {listed}); rename one so that "
                "the column read is the one meant"
            )


def group_text(value: object) -> str:
    """A group cell as text, as the group values are shown and compared:
    "" for none, "true"/"false" for booleans, floats as Arrow writes them
    ("1" for 1.0), anything else as str() writes it."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        import pyarrow as pa

        return pa.scalar(value, pa.float64()).cast(pa.string()).as_py()
    return str(value)


def typed_group_text(text: str, kind: Any) -> str | None:
    """The text a group cell of Arrow type `kind` equal to the typed `text`
    is written as (`group_text`); None when no cell of that type equals it."""
    import pyarrow as pa

    if pa.types.is_boolean(kind):
        word = text.strip().lower()
        return "true" if word in ("true", "1") else "false" if word in ("false", "0") else None
    if pa.types.is_floating(kind):
        try:
            number = float(text)
        except ValueError:
            return None
        return pa.scalar(number, kind).cast(pa.string()).as_py()
    return text


def _python_kind(value: object) -> Any:
    """The Arrow type a group cell of a dict row compares as (None: text)."""
    if isinstance(value, bool):
        import pyarrow as pa

        return pa.bool_()
    if isinstance(value, float):
        import pyarrow as pa

        return pa.float64()
    return None


def _text_column(column: Any) -> Any:
    """A dictionary-encoded, large or string_view text column as plain text;
    other columns as they are."""
    import pyarrow as pa

    kind = column.type
    if pa.types.is_dictionary(kind):
        column = column.dictionary_decode() if hasattr(column, "dictionary_decode") else column.cast(kind.value_type)
        kind = column.type
    if pa.types.is_string_view(kind) or pa.types.is_large_string(kind):
        column = column.cast(pa.string())
    return column


def _text_type(coded: bool) -> Any:
    """The Arrow type a text column is read from CSV as: dictionary-encoded
    when `coded`."""
    import pyarrow as pa

    return pa.dictionary(pa.int32(), pa.string()) if coded else pa.string()


def _coded_text(column: Any) -> Any:
    """A dictionary-encoded text column kept encoded (its dictionary as plain
    text); any other column as `_text_column` gives it."""
    import pyarrow as pa

    kind = column.type
    if pa.types.is_dictionary(kind) and (pa.types.is_string(kind.value_type) or pa.types.is_large_string(kind.value_type)
                                         or pa.types.is_string_view(kind.value_type)):
        if not pa.types.is_string(kind.value_type):
            column = pa.DictionaryArray.from_arrays(column.indices, column.dictionary.cast(pa.string()))
        return column
    return _text_column(column)


def _no_text(column: Any) -> Any:
    """Per row: whether the cell is null or empty (worked out once per
    value of a dictionary-encoded column)."""
    import pyarrow as pa
    import pyarrow.compute as pc

    if pa.types.is_dictionary(column.type):
        per_value = pc.fill_null(pc.equal(column.dictionary, ""), True)
        return pc.fill_null(pc.take(per_value, column.indices), True)
    return pc.fill_null(pc.or_kleene(pc.is_null(column), pc.equal(column, "")), True)


def _distinct_dictionary(column: Any) -> bool:
    """Whether each value stands once in the dictionaries of `column`."""
    import pyarrow.compute as pc

    chunks = column.chunks if hasattr(column, "chunks") else [column]
    return all(len(pc.unique(chunk.dictionary)) == len(chunk.dictionary) for chunk in chunks)


def _decoded(table: Any, names: list[str]) -> Any:
    """`table` with its dictionary-encoded columns `names` as plain text."""
    import pyarrow as pa

    for name in names:
        at = table.column_names.index(name)
        table = table.set_column(at, name, table.column(name).cast(pa.string()))
    return table


def _cell_keys(column: Any) -> Any:
    """The tables column as text, one value per row: a list column's items
    joined by a separator no table name holds."""
    import pyarrow as pa
    import pyarrow.compute as pc

    column = _text_column(column)
    kind = column.type
    if pa.types.is_string(kind):
        return column
    if pa.types.is_list(kind) or pa.types.is_large_list(kind) or pa.types.is_list_view(kind):
        joined = pc.binary_join(pc.cast(column, pa.list_(pa.string())), _LIST_SEPARATOR)
        # The marker tells a joined list from a text cell.
        return pc.binary_join_element_wise(pa.scalar(_LIST_MARK), joined, "")
    if pa.types.is_integer(kind):
        return pc.cast(column, pa.string())
    raise _TypeFault(kind)


class _TypeFault(Exception):
    """A tables column of a type that holds no table names."""


_LIST_MARK = "\x1e"


_JOINED = "joined list"
_WITH_WRITES = "with the tables written"


def _key(cell: str | None, columns: Any) -> object:
    """A cell of `_cell_keys` as the tally keeps it: a joined list as
    (_JOINED, its items joined), a text as it is."""
    if cell is not None and cell.startswith(_LIST_MARK):
        return (_JOINED, cell[1:])
    return cell


def _csv_header(path: str, delimiter: str) -> list[str]:
    try:
        with open(path, newline="", encoding="utf-8-sig") as file:
            first = next(csv.reader(file, delimiter=delimiter), [])
    except UnicodeDecodeError as error:
        raise LogError(f"{path} is not UTF-8 text: {error.reason}") from None
    except csv.Error as error:
        raise LogError(f"{path} is not valid CSV: {error}") from None
    return first


def _csv_lines(path: str, rows: list[int]) -> dict[int, int]:
    """The lines the CSV file's data rows `rows` (1 = the first after the
    header) start on, in one pass up to the last of them; quoted cells may
    span lines, and blank lines hold no row. Read only to place faults and
    left-out rows."""
    delimiter = "\t" if path.lower().endswith(".tsv") else ","
    try:
        plain = _plain_csv_lines(path, rows, delimiter)
    except OSError:
        plain = None
    if plain is not None:
        return plain
    wanted, last, found = set(rows), max(rows), {}
    try:
        with open(path, newline="", encoding="utf-8-sig") as file:
            reader = csv.reader(file, delimiter=delimiter)
            next(reader, None)
            line = reader.line_num
            i = 0
            for fields in reader:
                if not fields:  # a blank line: no row, as Arrow skips it
                    line = reader.line_num
                    continue
                i += 1
                if i in wanted:
                    found[i] = line + 1
                if i >= last:
                    break
                line = reader.line_num
    except (OSError, UnicodeDecodeError, csv.Error):
        pass
    return found


_LINE_BLOCK = 16 << 20


def _plain_csv_lines(path: str, rows: list[int], delimiter: str) -> dict[int, int] | None:
    """`_csv_lines` found by NumPy a block at a time where the part of the
    file read is plain enough for the quotes alone to tell where records
    end, as the csv module reads them: UTF-8, no carriage return or NUL,
    each quote opening a cell at its start or closing it before a
    delimiter, a newline or a doubled quote, no record as long as the csv
    module's field limit; None where it is not (the csv module then reads
    it)."""
    import codecs

    import numpy as np

    wanted = np.array(sorted(set(rows)), dtype=np.int64)
    last = int(wanted[-1])
    limit = csv.field_size_limit()
    separators = np.array([ord(delimiter), ord("\n"), ord('"')], dtype=np.uint8)
    beside = np.zeros(256, dtype=bool)  # the bytes a quote may follow when it opens a cell, or precede when it closes one
    beside[separators] = True
    decoder = codecs.getincrementaldecoder("utf-8")()
    found: dict[int, int] = {}
    offset = quotes = newlines = 0  # before the block: its position, the quotes and newlines
    before = ord("\n")  # the byte before the block (the file starts as a record does)
    closed_last = False  # the block before ended in a closing quote, followed by this block's first byte
    record_end, end_line = -1, -1  # where the last record ended, and the index of its newline
    record = -1  # the data rows ended so far (-1: the header has not)
    with open(path, "rb") as file:
        first = True
        while record < last:
            chunk = file.read(_LINE_BLOCK)
            if first and chunk.startswith(codecs.BOM_UTF8):
                chunk = chunk[len(codecs.BOM_UTF8):]
            first = False
            if not chunk:
                try:
                    decoder.decode(b"", final=True)
                except UnicodeDecodeError:
                    return None
                if quotes % 2 or offset - record_end - 1 >= limit:
                    return None
                if record >= 0 and record_end < offset - 1:  # a last row without a newline
                    record += 1
                    if record in set(wanted.tolist()):
                        found[record] = end_line + 2
                return found
            if b"\r" in chunk or b"\0" in chunk:
                return None
            if not chunk.isascii() or decoder.getstate()[0]:
                try:
                    decoder.decode(chunk)
                except UnicodeDecodeError:
                    return None
            data = np.frombuffer(chunk, np.uint8)
            if closed_last and not beside[data[0]]:
                return None
            at = np.flatnonzero(data == separators[2])
            opening, closing = at[quotes % 2 :: 2], at[1 - quotes % 2 :: 2]
            preceding = np.where(opening > 0, data[opening - 1], before)
            following = data[closing[closing + 1 < len(data)] + 1]
            if not (beside[preceding].all() and beside[following].all()):
                return None
            closed_last = bool(len(closing)) and int(closing[-1]) == len(data) - 1
            lines = np.flatnonzero(data == separators[1])
            ends = lines[(quotes + np.searchsorted(at, lines)) % 2 == 0]
            if len(ends):
                # no cell is longer than its record
                if int(np.diff(ends + offset, prepend=record_end).max()) - 1 >= limit:
                    return None
                at_end = ends + offset
                line_of_end = newlines + np.searchsorted(lines, ends)
                previous_end = np.concatenate([[record_end], at_end[:-1]])
                previous_line = np.concatenate([[end_line], line_of_end[:-1]])
                # a blank line holds no row (as Arrow skips it), but the header is the first record however blank
                counted = at_end != previous_end + 1
                if record < 0:
                    counted[0] = False
                    record = 0
                numbers = record + np.cumsum(counted)
                hit = counted & np.isin(numbers, wanted)
                found.update(zip(numbers[hit].tolist(), (previous_line[hit] + 2).tolist()))
                record = int(numbers[-1])
                record_end, end_line = int(at_end[-1]), int(line_of_end[-1])
            quotes += len(at)
            newlines += len(lines)
            before = int(data[-1])
            offset += len(chunk)
    return found
