"""Target benchmarks: `load_target` gives a shipped benchmark (`tpcds`, the
default, `tpch` or `job`) as a `Target` of table names and query scansets."""

from __future__ import annotations

from corvanta.targets.catalog import DEFAULT_TARGET, TARGETS, Target, load_target
from corvanta.targets.sizes import TableGrowth, TargetSizes, load_sizes

__all__ = ["DEFAULT_TARGET", "TARGETS", "TableGrowth", "Target", "TargetSizes", "load_sizes", "load_target"]
