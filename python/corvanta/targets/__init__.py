"""Target benchmarks: `load_target` gives a shipped benchmark (`tpcds`, the
default, `tpch` or `job`) as a `Target` of table names and query scansets;
`load_schema` gives its columns, primary and foreign keys as a `Schema`."""

from __future__ import annotations

from corvanta.targets.catalog import DEFAULT_TARGET, TARGETS, Target, load_target
from corvanta.targets.schema import Column, ForeignKey, Schema, TableSchema, load_schema
from corvanta.targets.sizes import TableGrowth, TargetSizes, load_sizes

__all__ = [
    "DEFAULT_TARGET",
    "TARGETS",
    "Column",
    "ForeignKey",
    "Schema",
    "TableGrowth",
    "TableSchema",
    "Target",
    "TargetSizes",
    "load_schema",
    "load_sizes",
    "load_target",
]
