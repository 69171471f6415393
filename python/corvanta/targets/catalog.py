"""Target benchmarks as data, chosen by name: `tpcds` (the default), `tpch`
and `job`, each with its table names and per-query scansets (see
data/README.md for how each was derived)."""

from __future__ import annotations

import json
from dataclasses import dataclass
from functools import cache
from importlib import resources
from typing import TYPE_CHECKING

from corvanta.arguments import ArgumentValueError

if TYPE_CHECKING:
    from corvanta.targets.sizes import TargetSizes
    from corvanta.workload import Workload

__all__ = ["DEFAULT_TARGET", "TARGETS", "Target", "load_target"]

DEFAULT_TARGET = "tpcds"
TARGETS = {
    "tpcds": "TPC-DS",
    "tpch": "TPC-H",
    "job": "Join Order Benchmark (IMDB)",
}
"""Target name -> the benchmark's title."""


@dataclass(frozen=True)
class Target:
    """A target benchmark: its tables (id = position + 1) and the tables each
    of its queries reads, as sorted ids."""

    name: str
    title: str
    table_names: tuple[str, ...]
    query_names: tuple[str, ...]
    scansets: tuple[tuple[int, ...], ...]

    @property
    def n_tables(self) -> int:
        return len(self.table_names)

    def table_name(self, table_id: int) -> str:
        return self.table_names[table_id - 1]

    @property
    def sizes(self) -> TargetSizes | None:
        """The benchmark's table sizes and how they grow with its scale
        factor (`corvanta.targets.sizes`); None for a target of its own."""
        from corvanta.targets.sizes import sizes_of_target

        return sizes_of_target(self)

    def as_workload(self) -> Workload:
        """The benchmark's own queries as a workload (each query counted
        once, equal scansets merged), to map one benchmark onto another."""
        from corvanta.workload import from_scansets

        return from_scansets(self.scansets, [1] * len(self.scansets), self.table_names)


def load_target(name: str | Target = DEFAULT_TARGET) -> Target:
    """The shipped target benchmark `name` (one of TARGETS); a Target passes
    through unchanged. Raises ValueError for an unknown name."""
    if isinstance(name, Target):
        return name
    if name not in TARGETS:
        raise ArgumentValueError(f"unknown target {name!r}; choose one of {', '.join(TARGETS)}")
    return _load(name)


@cache
def _load(name: str) -> Target:
    data = resources.files("corvanta") / "data"
    tables = json.loads((data / f"{name}_tables.json").read_text(encoding="utf-8"))["tables"]
    queries = json.loads((data / f"{name}_query_scansets.json").read_text(encoding="utf-8"))["queries"]
    return Target(
        name=name,
        title=TARGETS[name],
        table_names=tuple(tables),
        query_names=tuple(queries),
        scansets=tuple(tuple(ids) for ids in queries.values()),
    )
