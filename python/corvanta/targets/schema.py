"""The schema of a target benchmark as data: per table its columns, primary
key and foreign keys (data/<name>_schema.json, derived by
tools/derive_schema.py)."""

from __future__ import annotations

import json
from dataclasses import dataclass
from functools import cache
from importlib import resources

from corvanta.errors import ArgumentValueError

__all__ = ["Column", "ForeignKey", "Schema", "TableSchema", "load_schema"]


@dataclass(frozen=True)
class Column:
    """A column: its name and its type as the generator declares it
    (DuckDB's spelling for TPC-DS and TPC-H, the benchmark's DDL for JOB)."""

    name: str
    type: str


@dataclass(frozen=True)
class ForeignKey:
    """`columns` of the referring table hold the values of `references` (the
    primary key) of `table`."""

    columns: tuple[str, ...]
    table: str
    references: tuple[str, ...]


@dataclass(frozen=True)
class TableSchema:
    """One table: columns in order, primary key, foreign keys in column
    order, and at the schema's `rows_scale` its row count and the number of
    distinct values of each primary-key column (None where the benchmark
    has no generator)."""

    name: str
    columns: tuple[Column, ...]
    primary_key: tuple[str, ...]
    foreign_keys: tuple[ForeignKey, ...]
    rows: int | None
    key_distinct: tuple[int, ...] | None = None

    def column(self, name: str) -> Column:
        """The column `name`; KeyError if the table has none."""
        for column in self.columns:
            if column.name == name:
                return column
        raise KeyError(f"{self.name} has no column {name!r}")


@dataclass(frozen=True)
class Schema:
    """A target's tables by name (sorted), and the scale factor at which
    the row counts were taken (None for JOB)."""

    target: str
    tables: dict[str, TableSchema]
    rows_scale: float | None

    def table(self, name: str) -> TableSchema:
        """The table `name`; an ArgumentValueError naming the target if it
        has none."""
        try:
            return self.tables[name]
        except KeyError:
            raise ArgumentValueError(f"{name!r} is not a table of {self.target}") from None


def load_schema(target: str) -> Schema:
    """The shipped schema of `target` (`tpcds`, `tpch` or `job`)."""
    from corvanta.targets.catalog import TARGETS

    if target not in TARGETS:
        raise ArgumentValueError(f"unknown target {target!r}; choose one of {', '.join(TARGETS)}")
    return _load(target)


@cache
def _load(target: str) -> Schema:
    path = resources.files("corvanta") / "data" / f"{target}_schema.json"
    data = json.loads(path.read_text(encoding="utf-8"))
    tables = {
        name: TableSchema(
            name=name,
            columns=tuple(Column(c["name"], c["type"]) for c in body["columns"]),
            primary_key=tuple(body["primary_key"]),
            foreign_keys=tuple(
                ForeignKey(tuple(k["columns"]), k["table"], tuple(k["references"])) for k in body["foreign_keys"]
            ),
            rows=body["rows"],
            key_distinct=None if body["key_distinct"] is None else tuple(body["key_distinct"]),
        )
        for name, body in data["tables"].items()
    }
    return Schema(target=target, tables=tables, rows_scale=data["rows_scale"])
