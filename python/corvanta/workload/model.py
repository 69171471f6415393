"""Workloads: the real TPC-DS query scansets, a deterministic generator of
realistic data-warehouse workloads to map onto them, and workloads read from
what users have (SQL texts, query logs, scanset lists)."""

from __future__ import annotations

import itertools
import json
import operator
import os
import random
import warnings
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from importlib import resources
from typing import Any

from corvanta.arguments import ArgumentTypeError, ArgumentValueError, as_count
from corvanta.errors import NoTableWarning

# Where it was first offered; it belongs to the problem.
from corvanta.workload.index import table_index

__all__ = [
    "MixedGroupsWarning",
    "NoTableWarning",
    "UnnamedTableWarning",
    "TpcdsData",
    "Workload",
    "from_query_log",
    "from_query_log_groups",
    "from_scansets",
    "from_sql",
    "generate_workload",
    "load_tpcds",
    "read_catalog",
    "table_index",
]


@dataclass(frozen=True)
class TpcdsData:
    """The 24 TPC-DS tables (id = position + 1) and the tables each query reads."""

    table_names: list[str]
    query_names: list[str]
    scansets: list[list[int]]

    @property
    def n_tables(self) -> int:
        return len(self.table_names)

    def table_name(self, table_id: int) -> str:
        return self.table_names[table_id - 1]


@dataclass(frozen=True)
class Workload:
    """A workload's scansets (lists of table ids 1..n_tables) with their
    counts, and its table names (table id = position + 1; t1, t2, ... when
    not given)."""

    n_tables: int
    scansets: list[list[int]]
    counters: list[int]
    table_names: list[str] = field(default_factory=list)

    def __post_init__(self) -> None:
        if not self.table_names:
            object.__setattr__(self, "table_names", [f"t{i}" for i in range(1, self.n_tables + 1)])
        if len(self.table_names) != self.n_tables:
            raise ArgumentValueError(f"a workload of {self.n_tables} tables needs {self.n_tables} table names, not {len(self.table_names)}")
        if len(set(self.table_names)) != len(self.table_names):
            raise ArgumentValueError("table names must be distinct")

    def table_name(self, table_id: int) -> str:
        return self.table_names[table_id - 1]

    def check(self) -> None:
        """Raises TypeError or ValueError naming the first entry that is not a
        table id in 1..n_tables or a whole-number count."""
        if len(self.counters) != len(self.scansets):
            raise ArgumentValueError(f"{len(self.scansets)} scansets need {len(self.scansets)} counters, not {len(self.counters)}")
        for k, counter in enumerate(self.counters):
            as_count(f"workload.counters[{k}]", counter)
        for k, ids in enumerate(self.scansets):
            for j, table in enumerate(ids):
                if _table_id(f"workload.scansets[{k}][{j}]", table) > self.n_tables:
                    raise ArgumentValueError(f"workload.scansets[{k}][{j}] is {table!r}, not a table id in 1..{self.n_tables}")


def load_tpcds() -> TpcdsData:
    """The TPC-DS tables and query scansets shipped with the package."""
    data = resources.files("corvanta") / "data"
    tables = json.loads((data / "tpcds_tables.json").read_text())["tables"]
    queries = json.loads((data / "tpcds_query_scansets.json").read_text())["queries"]
    return TpcdsData(
        table_names=list(tables),
        query_names=list(queries),
        scansets=[list(ids) for ids in queries.values()],
    )


def generate_workload(n_tables: int, n_scansets: int, seed: int = 0) -> Workload:
    """A warehouse-like workload: table popularity skewed (Zipf-like, a few
    fact tables read by most queries), scansets mostly of 1 to 6 tables with
    a long tail, heavy-tailed counters, and equal scansets merged. The same
    arguments always give the same workload."""
    if n_tables < 1:
        raise ValueError("n_tables must be at least 1")
    if n_scansets < 0:
        raise ValueError("n_scansets must not be negative")
    rng = random.Random(seed)
    tables = list(range(1, n_tables + 1))
    rng.shuffle(tables)  # popularity rank -> table id
    weights = [1.0 / (rank + 1) ** 1.1 for rank in range(n_tables)]
    # Cumulative once: choices() would re-add the weights on every draw.
    cum_weights = list(itertools.accumulate(weights))
    sizes = [1, 2, 3, 4, 5, 6, 8, 10, 14, 20]
    size_weights = [22, 26, 20, 12, 8, 5, 3.5, 2, 1, 0.5]

    counts: dict[tuple[int, ...], int] = {}
    attempts = 0
    while len(counts) < n_scansets and attempts < 50 * n_scansets + 100:
        attempts += 1
        size = min(rng.choices(sizes, size_weights)[0], n_tables)
        chosen: set[int] = set()
        while len(chosen) < size:
            chosen.add(rng.choices(tables, cum_weights=cum_weights)[0])
        key = tuple(sorted(chosen))
        counter = max(1, int(rng.paretovariate(1.2)))
        counts[key] = counts.get(key, 0) + counter
    scansets = [list(key) for key in counts]
    return Workload(n_tables=n_tables, scansets=scansets, counters=list(counts.values()))


def from_scansets(
    scansets: Iterable[Iterable[int | str]],
    counts: Iterable[int],
    table_names: Sequence[str] | None = None,
) -> Workload:
    """A workload from lists you already hold: each scanset a list of table ids
    (1..n) or of table names, with one count each. Ids need `table_names`
    (their id = position + 1) unless the largest id gives the table count;
    names are looked up in `table_names`, or, without it, become the tables
    in sorted order. Equal scansets are merged and their counts summed, in
    order of first appearance. Raises ValueError or TypeError naming the
    argument and position of a bad entry."""
    lists = [list(ids) for ids in _iterable("scansets", scansets)]
    counters = [as_count(f"counts[{i}]", value) for i, value in enumerate(_iterable("counts", counts))]
    if len(counters) != len(lists):
        raise ArgumentValueError(f"{len(lists)} scansets need {len(lists)} counts, not {len(counters)}")
    names = None if table_names is None else [str(name) for name in table_names]
    by_name = any(isinstance(item, str) for ids in lists for item in ids)
    if by_name:
        if names is None:
            names = sorted({item for ids in lists for item in ids if isinstance(item, str)}, key=_name_order)
        position = {name: i + 1 for i, name in enumerate(names)}
        converted = []
        for k, ids in enumerate(lists):
            row = []
            for j, item in enumerate(ids):
                if not isinstance(item, str) or item not in position:
                    raise ArgumentValueError(f"scansets[{k}][{j}] is {item!r}, not one of the table names")
                row.append(position[item])
            converted.append(row)
        lists = converted
    else:
        largest = 0
        for k, ids in enumerate(lists):
            for j, item in enumerate(ids):
                number = _table_id(f"scansets[{k}][{j}]", item)
                if names is not None and number > len(names):
                    raise ArgumentValueError(f"scansets[{k}][{j}] is {item!r}, not a table id in 1..{len(names)}")
                largest = max(largest, number)
                ids[j] = number
        if names is None:
            names = [f"t{i}" for i in range(1, largest + 1)]
    merged: dict[tuple[int, ...], int] = {}
    for ids, counter in zip(lists, counters):
        # A table listed twice in one scanset is read once.
        key = tuple(sorted(set(ids)))
        merged[key] = merged.get(key, 0) + counter
    _check_sums(merged, lambda key: str([names[i - 1] for i in key]))
    return Workload(len(names), [list(key) for key in merged], list(merged.values()), names)


def from_sql(
    statements: str | Iterable[str], dialect: str | None = None, *, fold_qualified: bool = False
) -> Workload:
    """A workload from SQL: `statements` is one SQL text (split at its
    semicolons) or an iterable of texts, each statement one query. The
    scanset of a statement is the set of base tables it reads at any depth
    (CTEs, subqueries, derived tables, set operations, joins); CTE names,
    aliases and column names are not tables. `dialect` is a sqlglot dialect
    name ("postgres", "snowflake", "duckdb", ...; default: sqlglot's own).
    Qualified names (``sales.orders``) are tables of their own unless
    `fold_qualified` keeps only the last part, so that ``sales.orders`` and
    ``orders`` are one table. Tables are numbered in sorted name order;
    equal scansets are merged with their counts summed.

    Raises corvanta.sql.SqlError (a ValueError) for a statement that does
    not parse, naming its position and the parser's message. Statements that
    read no table (``SET``, ``SELECT 1``) are left out with a NoTableWarning
    naming them; a ValueError when no statement reads a table."""
    from corvanta.workload.sql import statement_tables

    if not isinstance(statements, str) and (
        isinstance(statements, (bytes, bytearray)) or not isinstance(statements, Iterable)
    ):
        raise ArgumentTypeError(
            f"statements must be a SQL text (str) or a list of texts, not {type(statements).__name__}"
            + (" (decode bytes first, e.g. text.decode())" if isinstance(statements, (bytes, bytearray)) else "")
        )
    parsed = statement_tables(statements, dialect, fold_qualified=fold_qualified)
    empty = [f"statement {s.number} (text {s.text_number}, line {s.line})" for s in parsed if not s.tables]
    if empty:
        _warn_empty("statement", empty)
    return _from_named([s.tables for s in parsed if s.tables], [1] * (len(parsed) - len(empty)), "statement")


def from_query_log(
    source: str | os.PathLike[str] | Iterable[Mapping[str, Any]],
    tables: str = "tables",
    count: str | None = None,
    group: str | Sequence[str] | None = None,
    group_value: object = None,
    *,
    format: str | None = None,
    table_names: Mapping[Any, str] | None = None,
    fold_qualified: bool = False,
    threads: int | None = None,
    kinds: Iterable[str] | None = None,
    kind_column: str | None = None,
    writes: str | None = None,
) -> Workload:
    """A workload from a query log with one row per query: a CSV file, a
    Parquet file or an iterable of dicts. Files are read through pyarrow in
    batches, so a log larger than memory can be read. `format` is "csv" or
    "parquet", guessed from the file name when not given.

    `tables` names the column of tables read: a list, or a string of
    comma-separated table names or numeric ids (optionally inside [...],
    {...} or (...), items optionally quoted: "['a,b', 'c']" is two tables),
    as public warehouse query logs store it. Numeric ids are normalised
    ("01" is 1). `count`, when given, names a column of whole-number counts
    (default: each row counts 1). `group` names a column such as a cluster
    or database id; `group_value` picks the rows of one group (compared as
    text). A log holding several groups needs `group_value`: each group is
    one workload (`from_query_log_groups` reads them all at once). Without
    `group`, a column that looks like it names databases (database_id,
    cluster_id, instance_id, ...) and holds several values gives a
    MixedGroupsWarning.

    `table_names` maps numeric ids to names (a catalogue, id -> name, keys
    ints or digit strings; `read_catalog` reads one from a file); ids it
    does not hold keep their number, with an UnnamedTableWarning.
    `fold_qualified` keeps only a qualified name's last part, so that
    ``ssb.lineorder`` and ``lineorder`` are one table. `group` may name
    several columns (a list); `group_value` then gives one value per column
    (a tuple, or text with the values joined by commas).

    `kinds` keeps only the rows of those query types (the column
    `kind_column`, by default the first of USUAL_KIND_COLUMNS the log
    holds); `writes` names a column of tables written, which join each
    row's tables read (see `read_query_log`). Files are read on `threads`
    threads (default every core the process may use): a CSV file in byte
    ranges of about 8 MiB cut where a record ends, a Parquet file by row
    groups, each parsed and tallied on its own and merged in order; with
    `threads=1`, or where a stray quote hides where records end, in one
    stream.

    Tables are numbered in sorted order (numeric ids numerically); equal
    scansets are merged with their counts summed. Rows that read no table
    are left out with a NoTableWarning. Raises corvanta.errors.LogError (a
    ValueError) naming the row and column of a bad value, an unknown column
    or group."""
    from corvanta.workload.log_reader import ALL_GROUPS

    if isinstance(group_value, str) and group_value == ALL_GROUPS:
        raise ArgumentValueError(f"group_value={ALL_GROUPS!r} reads every group: use from_query_log_groups")
    read = _read_log(source, tables, count, group, group_value, format, table_names, fold_qualified, threads,
                     kinds, kind_column, writes, ())
    return read.workloads[None]


def from_query_log_groups(
    source: str | os.PathLike[str] | Iterable[Mapping[str, Any]],
    tables: str = "tables",
    count: str | None = None,
    group: str | Sequence[str] = "",
    *,
    format: str | None = None,
    table_names: Mapping[Any, str] | None = None,
    fold_qualified: bool = False,
    threads: int | None = None,
    kinds: Iterable[str] | None = None,
    kind_column: str | None = None,
    writes: str | None = None,
) -> dict[Any, Workload]:
    """One workload per value of the column `group` (as text, in order of
    first appearance), read in one pass; the other arguments as for
    `from_query_log`. `group` may name several columns (a list, such as
    ["instance_id", "database_id"] where databases are numbered within each
    instance): the keys are then tuples of their values as text. A group
    whose rows read no table is left out with a NoTableWarning."""
    from corvanta.workload.log_reader import ALL_GROUPS

    if not group:
        raise ArgumentValueError("from_query_log_groups needs the group column")
    return _read_log(source, tables, count, group, ALL_GROUPS, format, table_names, fold_qualified, threads,
                     kinds, kind_column, writes, ()).workloads


@dataclass
class QueryLog:
    """A query log read by `read_query_log`: its workloads (keyed None for
    one workload, else by group value, a tuple for a group of several
    columns), the rows of each query type read and kept (`KindCounts`, when
    the log's type column was read), and `rows`, the columns asked for of
    the rows kept (a pyarrow Table: `row`, the row's number in the log, 1
    = the first data row, as warnings place rows; then each column asked
    for, as the log holds it; in a CSV file as Arrow infers its type, except
    the columns the reader compares as text: tables, count, group and type),
    or None. With `row_sets`, `rows` also holds `group_key` (the row's
    group key when grouped: its values joined by "\x1f"), `read_set` and,
    with `writes`, `write_set`: int32 ids into `table_sets`, each a sorted
    tuple of the final table names a row reads or writes (named and folded
    as the workloads' are; id 0 the empty set). `rows_read`: the rows of
    the input read, every group's and kind's."""

    workloads: dict[Any, Workload]
    kinds: Any = None
    rows: Any = None
    table_sets: list[tuple[str, ...]] | None = None
    rows_read: int = 0


def read_query_log(
    source: str | os.PathLike[str] | Iterable[Mapping[str, Any]],
    tables: str = "tables",
    count: str | None = None,
    group: str | Sequence[str] | None = None,
    group_value: object = None,
    *,
    format: str | None = None,
    table_names: Mapping[Any, str] | None = None,
    fold_qualified: bool = False,
    threads: int | None = None,
    kinds: Iterable[str] | None = None,
    kind_column: str | Sequence[str] | None = None,
    writes: str | None = None,
    keep: Sequence[str] = (),
    keep_text: Sequence[str] = (),
    row_sets: bool = False,
    each: Any = None,
) -> QueryLog:
    """A query log read in one pass: the workloads of `from_query_log`
    (or, with `group_value="*"`, of `from_query_log_groups`), with what
    comes after the mapping needs of the same rows.

    `kinds` keeps only the rows whose query type (the column `kind_column`,
    trimmed and compared in lower case; by default the first of
    USUAL_KIND_COLUMNS the log holds) is one of them; the type column is
    read when `kinds` or `kind_column` is given, and the result's `kinds`
    counts the rows of each type read and kept. `writes` names a column of
    tables written (in the forms `tables` takes) whose tables join each
    row's. `keep` names columns (arrival time, query type, fingerprint,
    duration, ...) returned in `rows` for the rows kept, read in the same
    pass; `keep_text` those of them a CSV file's are read as text. With
    `row_sets`, `rows` also holds each kept row's table sets as ids (see
    QueryLog). `each` (a function of a pyarrow Table) is applied to every
    batch of `rows` as it is read, and its answers are held instead: a
    caller's way to turn the kept columns into compact ones in the same
    pass."""
    keep = (keep,) if isinstance(keep, str) else tuple(keep)
    keep_text = (keep_text,) if isinstance(keep_text, str) else tuple(keep_text)
    return _read_log(source, tables, count, group, group_value, format, table_names, fold_qualified, threads,
                     kinds, kind_column, writes, keep, (keep_text, bool(row_sets), each))


def _read_log(
    source: Any,
    tables: str,
    count: str | None,
    group: Any,
    group_value: object,
    format: str | None,
    table_names: Mapping[Any, str] | None,
    fold_qualified: bool,
    threads: int | None,
    kinds: Iterable[str] | None,
    kind_column: Any,
    writes: str | None,
    keep: tuple[str, ...],
    rows_asked: tuple[tuple[str, ...], bool, Any] = ((), False, None),
) -> QueryLog:
    from corvanta.workload.log_reader import ALL_GROUPS, GROUP_SEPARATOR, RowChoice, shown_group, tally_log

    every = isinstance(group_value, str) and group_value == ALL_GROUPS
    several = group is not None and not isinstance(group, str)
    keep_text, sets, each = rows_asked
    rename, _ = _renamer(table_names, fold_qualified)
    choice = RowChoice(_kinds(kinds), _kind_column(kind_column), _column("writes", writes), keep, keep_text, sets,
                       rename, each)  # fmt: skip

    def key(value: str) -> Any:
        if not every:
            return None
        return tuple(value.split(GROUP_SEPARATOR)) if several else value

    workloads: dict[Any, Workload] = {}
    read = _read_file(source, tables, count, group, group_value, format, table_names, fold_qualified, threads,
                      choice)
    if read is not None:
        groups, mixed, extras = read
        if mixed is not None:
            _warn_mixed(source, *mixed)
        _warn_enclosing(group, group_value, extras.enclosing, len(groups))
        for value, arrays in groups.items():
            prefix = f"group {shown_group(value)!r}: " if every else ""
            if every and not arrays.scansets:
                _warn_empty("row", arrays.empty_places, arrays.empty_rows, prefix)
                continue
            workloads[key(value)] = _from_arrays(arrays, prefix)
    else:
        tally = tally_log(source, tables, count, group, group_value, format, choice)
        extras = tally.extras
        if tally.mixed is not None:
            _warn_mixed(source, *tally.mixed)
        _warn_enclosing(group, group_value, extras.enclosing, len(tally.groups))
        for value, rows in tally.groups.items():
            prefix = f"group {shown_group(value)!r}: " if every else ""
            if every and not rows.scansets:
                _warn_empty("row", [where for _, where in rows.empty_places], rows.empty_rows, prefix)
                continue
            workloads[key(value)] = _from_tally(rows, table_names, fold_qualified, prefix)
    if not workloads:
        raise ArgumentValueError("no row of the input reads a table")
    return QueryLog(workloads, extras.kinds, extras.rows, extras.table_sets, extras.rows_read)


def _kinds(kinds: Iterable[str] | None) -> frozenset[str] | None:
    if kinds is None:
        return None
    if isinstance(kinds, str):
        kinds = kinds.split(",")
    chosen = [kind for kind in kinds]
    if not all(isinstance(kind, str) for kind in chosen):
        raise ArgumentTypeError(f"kinds must be query types as text, not {kinds!r}")
    found = frozenset(kind.strip().lower() for kind in chosen if kind.strip())
    if not found:
        raise ArgumentValueError("kinds names no query type; leave it out to keep every row")
    return found


def _kind_column(column: Any) -> str | tuple[str, ...] | None:
    if column is None or isinstance(column, str):
        return _column("kind_column", column)
    names = tuple(column)
    if not names or not all(isinstance(name, str) and name for name in names):
        raise ArgumentTypeError(f"kind_column must be a column name or a list of names, not {column!r}")
    return names


def _column(option: str, name: object) -> str | None:
    if name is None:
        return None
    if not isinstance(name, str) or not name:
        raise ArgumentTypeError(f"{option} must be a column name, not {name!r}")
    return name


def _warn_enclosing(group: Any, group_value: object, enclosing: list[Any], n_groups: int) -> None:
    """A MixedGroupsWarning for each column that looks like it names what
    encloses a database and still holds several values in a group picked."""
    from corvanta.workload.log_reader import ALL_GROUPS, group_list, shown_group

    columns = group_list(group) or []
    label = ",".join(columns)
    every = isinstance(group_value, str) and group_value == ALL_GROUPS
    for found in enclosing:
        split = f"{found.column},{label}"
        if every:
            where = (f"within {len(found.groups)} of the {n_groups} groups of {label} (such as "
                     f"{label}={shown_group(found.groups[0])})")
            how = f"map each on its own with --group '{split}={ALL_GROUPS}'"
        else:
            value = shown_group(found.groups[0])
            where = f"within {label}={value}"
            how = f"map each with --group '{split}={ALL_GROUPS}', or one with --group {split}=VALUE,{value}"
        warnings.warn(
            f"column {found.column!r} holds {found.values} values {where} (instances, clusters or accounts?), "
            f"whose databases are merged into one workload here; split by it: {how}",
            MixedGroupsWarning,
            stacklevel=4,
        )


def read_catalog(path: str | os.PathLike[str]) -> dict[str, str]:
    """A table catalogue (numeric id -> name) from a JSON object
    ({"12": "sales.orders"}) or a CSV file of two columns, id and name (a
    header row is allowed). Raises corvanta.errors.LogError for a file
    that is not one."""
    from corvanta.workload.catalog import read_catalog as read

    return read(path)


class MixedGroupsWarning(UserWarning):
    """A log read whole holds a column that names several databases,
    clusters or instances: their unrelated queries were merged."""


class UnnamedTableWarning(UserWarning):
    """Numeric table ids the catalogue given does not name."""


def _warn_mixed(source: object, column: str, values: int) -> None:
    from corvanta.workload.log_reader import ALL_GROUPS

    many = f"{values} or more" if values >= 1000 else str(values)
    warnings.warn(
        f"column {column!r} holds {many} values (databases, clusters or instances?) whose queries are merged "
        f"into one workload here; map one of them with --group {column}=VALUE, or each on its own with "
        f"--group '{column}={ALL_GROUPS}'",
        MixedGroupsWarning,
        stacklevel=3,
    )


def _read_file(
    source: object,
    tables: str,
    count: str | None,
    group: Any,
    group_value: object,
    format: str | None,
    table_names: Mapping[Any, str] | None,
    fold_qualified: bool,
    threads: int | None,
    choice: Any = None,
) -> Any:
    """The groups of a CSV or Parquet log read as columns (`read_log_groups`),
    or None for an iterable of dicts and for counts that might pass 2**64 in
    Arrow's integers, which the row-by-row tally reads."""
    from corvanta.arguments import checked
    from corvanta.workload.log_reader import CountsTooLarge, read_log_groups

    if not isinstance(source, (str, os.PathLike)):
        return None
    threads = checked(threads=threads)["threads"]  # type: ignore[assignment]
    if threads == 0:
        raise ArgumentValueError("threads must be at least 1 (None: every core)")
    rename, is_unnamed = _renamer(table_names, fold_qualified)
    try:
        return read_log_groups(
            source, tables, count, group, group_value, format, rename, is_unnamed, threads, choice
        )
    except CountsTooLarge:
        return None


def _renamer(table_names: Mapping[Any, str] | None, fold_qualified: bool) -> tuple[Any, Any]:
    """A table name's final name (a catalogue's, folded), and whether a
    numeric id is one the catalogue does not name."""
    from corvanta.workload.log_cells import fold_name

    catalogue = _catalogue(table_names)

    def rename(name: str) -> str:
        if catalogue is not None and name in catalogue:
            name = catalogue[name]
        return fold_name(name) if fold_qualified else name

    def is_unnamed(name: str) -> bool:
        return catalogue is not None and name.isascii() and name.isdigit() and name not in catalogue

    return rename, is_unnamed


def _from_arrays(arrays: Any, prefix: str = "") -> Workload:
    """A workload from one group's arrays (`GroupArrays`), with the
    warnings of rows that read no table and of ids without a name, each
    after `prefix` (the group's name when a log's groups are read at
    once)."""
    if arrays.empty_rows:
        _warn_empty("row", arrays.empty_places, arrays.empty_rows, prefix)
    if arrays.unnamed:
        _warn_unnamed(set(arrays.unnamed), prefix)
    if not arrays.scansets:
        raise ArgumentValueError("no row of the input reads a table")
    # each scanset once already (merged as arrays): its count checked without a dict of them all
    if max(arrays.counters) >= 2**64:
        for ids, total in zip(arrays.scansets, arrays.counters):
            if total >= 2**64:
                raise ArgumentValueError(f"the counts of scanset {ids} add up to {total}, beyond 2**64-1")
    return Workload(len(arrays.table_names), arrays.scansets, arrays.counters, arrays.table_names)


def _warn_unnamed(unnamed: set[str], prefix: str = "") -> None:
    shown = sorted(unnamed, key=_name_order)
    listed = ", ".join(shown[:10]) + (f" and {len(shown) - 10} more" if len(shown) > 10 else "")
    warnings.warn(
        f"{prefix}{len(shown)} table {'id has' if len(shown) == 1 else 'ids have'} no name in the catalogue and "
        f"{'keeps its' if len(shown) == 1 else 'keep their'} number: {listed}",
        UnnamedTableWarning,
        stacklevel=4,
    )


def _from_tally(rows: Any, table_names: Mapping[Any, str] | None, fold_qualified: bool, prefix: str = "") -> Workload:
    """A workload from one group's tally, with the catalogue's names and the
    folding applied to its tables; its warnings after `prefix`."""
    from corvanta.workload.log_cells import fold_name

    if rows.empty_rows:
        _warn_empty("row", [where for _, where in rows.empty_places], rows.empty_rows, prefix)
    catalogue = _catalogue(table_names)
    unnamed: set[str] = set()

    def rename(name: str) -> str:
        if catalogue is not None and name.isascii() and name.isdigit():
            if name in catalogue:
                name = catalogue[name]
            else:
                unnamed.add(name)
        return fold_name(name) if fold_qualified else name

    scansets: list[list[str]] = []
    counts: list[int] = []
    for names, counter in rows.scansets.items():
        scansets.append([rename(name) for name in names])
        counts.append(counter)
    if unnamed:
        _warn_unnamed(unnamed, prefix)
    return _from_named(scansets, counts, "row")


def _catalogue(table_names: Mapping[Any, str] | None) -> dict[str, str] | None:
    if table_names is None:
        return None
    if not isinstance(table_names, Mapping):
        raise ArgumentTypeError(f"table_names must be a mapping of table ids to names, not {type(table_names).__name__}")
    catalogue: dict[str, str] = {}
    named: dict[str, str] = {}  # name -> the id it names
    for key, name in table_names.items():
        try:
            number = int(key) if isinstance(key, str) and key.strip().isdigit() else operator.index(key)
        except TypeError:
            raise ArgumentTypeError(f"table_names has the key {key!r}, not a table id") from None
        if isinstance(key, bool) or number < 0:
            raise ArgumentValueError(f"table_names has the key {key!r}, not a table id")
        if not isinstance(name, str) or not name.strip():
            raise ArgumentTypeError(f"table_names[{key!r}] is {name!r}, not a table name")
        other = named.setdefault(name.strip(), str(number))
        if other != str(number):
            first, second = sorted((int(other), number))
            raise ArgumentValueError(f"table_names gives ids {first} and {second} one name, {name.strip()!r}")
        catalogue[str(number)] = name.strip()
    return catalogue


def _from_named(scansets: list[list[str]], counts: list[int], what: str) -> Workload:
    if not scansets:
        raise ArgumentValueError(f"no {what} of the input reads a table")
    names = sorted({name for tables in scansets for name in tables}, key=_name_order)
    position = {name: i + 1 for i, name in enumerate(names)}
    merged: dict[tuple[int, ...], int] = {}
    for tables, counter in zip(scansets, counts):
        key = tuple(sorted({position[name] for name in tables}))
        merged[key] = merged.get(key, 0) + counter
    _check_sums(merged, lambda key: str([names[i - 1] for i in key]))
    keys = sorted(merged)
    return Workload(len(names), [list(key) for key in keys], [merged[key] for key in keys], names)


def _name_order(name: str) -> tuple[int, int, str]:
    """Numeric ids numerically, before names in text order."""
    return (0, int(name), name) if name.isascii() and name.isdigit() else (1, 0, name)


def _warn_empty(what: str, places: list[str], total: int | None = None, prefix: str = "") -> None:
    """`places` are the first of the `total` (default: all of them)."""
    total = len(places) if total is None else total
    shown = ", ".join(places[:10]) + (f" and {total - len(places[:10])} more" if total > len(places[:10]) else "")
    verbs = "reads no table and was" if total == 1 else "read no table and were"
    noun = what if total == 1 else f"{what}s"
    warnings.warn(f"{prefix}{total} {noun} {verbs} left out: {shown}", NoTableWarning, stacklevel=3)


def _check_sums(merged: Mapping[tuple[int, ...], int], show: Any) -> None:
    for key, total in merged.items():
        if total >= 2**64:
            raise ArgumentValueError(f"the counts of scanset {show(key)} add up to {total}, beyond 2**64-1")


def _iterable(name: str, value: object) -> Iterable[Any]:
    if isinstance(value, (str, bytes, Mapping)) or not isinstance(value, Iterable):
        raise ArgumentTypeError(f"{name} must be a list, not {type(value).__name__}")
    return value


def _table_id(where: str, value: object) -> int:
    try:
        if isinstance(value, bool):
            raise TypeError
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise ArgumentTypeError(f"{where} is {value!r}, not a table id or name") from None
    if number < 1:
        raise ArgumentValueError(f"{where} is {value!r}, not a table id (ids count from 1)")
    return number
