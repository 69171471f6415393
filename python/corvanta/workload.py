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

# Where it was first offered; it belongs to the problem.
from corvanta.problem import table_index

__all__ = [
    "NoTableWarning",
    "TpcdsData",
    "Workload",
    "from_query_log",
    "from_scansets",
    "from_sql",
    "generate_workload",
    "load_tpcds",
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


class NoTableWarning(UserWarning):
    """Statements or log rows that read no table were left out of a workload."""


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
    from corvanta.sql import statement_tables

    parsed = statement_tables(statements, dialect, fold_qualified=fold_qualified)
    empty = [f"statement {s.number} (text {s.text_number}, line {s.line})" for s in parsed if not s.tables]
    if empty:
        _warn_empty("statement", empty)
    return _from_named([s.tables for s in parsed if s.tables], [1] * (len(parsed) - len(empty)), "statement")


def from_query_log(
    source: str | os.PathLike[str] | Iterable[Mapping[str, Any]],
    tables: str = "tables",
    count: str | None = None,
    group: str | None = None,
    group_value: object = None,
    *,
    format: str | None = None,
) -> Workload:
    """A workload from a query log with one row per query: a CSV file, a
    Parquet file (needs pyarrow: ``pip install "corvanta[parquet]"``) or an
    iterable of dicts. `format` is "csv" or "parquet", guessed from the file
    name when not given.

    `tables` names the column of tables read: a list, or a string of
    comma-separated table names or numeric ids (optionally inside [...] or
    {...}), as public warehouse query logs store it. `count`, when given,
    names a column of whole-number counts (default: each row counts 1).
    `group` names a column such as a cluster or database id; `group_value`
    picks the rows of one group (compared as text). A log holding several
    groups needs `group_value`: each group is one workload.

    Tables are numbered in sorted order (numeric ids numerically); equal
    scansets are merged with their counts summed. Rows that read no table
    are left out with a NoTableWarning. Raises corvanta.querylog.LogError (a
    ValueError) naming the row and column of a bad value, an unknown column
    or group."""
    from corvanta.querylog import read_log

    rows = read_log(source, tables, count, group, group_value, format)
    empty = [row.where for row in rows if not row.tables]
    if empty:
        _warn_empty("row", empty)
    kept = [row for row in rows if row.tables]
    return _from_named([row.tables for row in kept], [row.count for row in kept], "row")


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


def _warn_empty(what: str, places: list[str]) -> None:
    shown = ", ".join(places[:10]) + (f" and {len(places) - 10} more" if len(places) > 10 else "")
    verbs = "reads no table and was" if len(places) == 1 else "read no table and were"
    noun = what if len(places) == 1 else f"{what}s"
    warnings.warn(f"{len(places)} {noun} {verbs} left out: {shown}", NoTableWarning, stacklevel=3)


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
