"""The target benchmarks' table sizes as data (data/<name>_sizes.json,
derived by tools/derive_sizes.py): rows and bytes of each table at scale
factor 1 and how each grows with the scale factor, so that `at(sf)` gives
every table's size at any scale factor."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from functools import cache
from importlib import resources

from corvanta.errors import ArgumentValueError
from corvanta.workload.sizes import TableSize

__all__ = ["TableGrowth", "TargetSizes", "load_sizes", "sizes_of_target"]


@dataclass(frozen=True)
class TableGrowth:
    """One target table: rows and bytes at scale factor 1 (bytes None when
    not known) and how its rows grow: "fixed" (the same at every scale
    factor), "linear" (proportional to it) or "power" (rows(1) *
    sf**exponent, fitted between two generated scale factors; an
    approximation for the tables that grow by steps). Bytes grow with the
    rows."""

    rows: int
    bytes: int | None
    kind: str
    exponent: float = 1.0

    def factor(self, scale_factor: float) -> float:
        if self.kind == "fixed":
            return 1.0
        if self.kind == "linear":
            return scale_factor
        return scale_factor**self.exponent

    def at(self, scale_factor: float) -> TableSize:
        f = self.factor(scale_factor)
        return TableSize(
            rows=float(max(1, round(self.rows * f))) if self.rows else 0.0,
            bytes=None if self.bytes is None else float(self.bytes) * f,
        )


@dataclass(frozen=True)
class TargetSizes:
    """The sizes of one target benchmark: each table's TableGrowth (in the
    target's table order), where they come from, and whether the benchmark
    scales at all (JOB has one size)."""

    target: str
    source: str
    tables: dict[str, TableGrowth]

    @property
    def scalable(self) -> bool:
        return any(growth.kind != "fixed" for growth in self.tables.values())

    def at(self, scale_factor: float = 1.0) -> dict[str, TableSize]:
        """Every table's rows and bytes at `scale_factor` (> 0)."""
        if not (isinstance(scale_factor, (int, float)) and math.isfinite(scale_factor) and scale_factor > 0):
            raise ArgumentValueError(f"scale_factor must be a number above 0, not {scale_factor!r}")
        return {name: growth.at(float(scale_factor)) for name, growth in self.tables.items()}


def load_sizes(target: str = "tpcds") -> TargetSizes:
    """The shipped sizes of target `target` ("tpcds", "tpch" or "job")."""
    from corvanta.targets.catalog import TARGETS

    name = getattr(target, "name", target)
    if name not in TARGETS:
        raise ArgumentValueError(f"unknown target {name!r}; choose one of {', '.join(TARGETS)}")
    return _load(name)


@cache
def _load(name: str) -> TargetSizes:
    data = json.loads((resources.files("corvanta") / "data" / f"{name}_sizes.json").read_text(encoding="utf-8"))
    tables = {
        table: TableGrowth(
            rows=int(entry["rows"]),
            bytes=None if entry["bytes"] is None else int(entry["bytes"]),
            kind=entry["scaling"]["kind"],
            exponent=float(entry["scaling"].get("exponent", 1.0)),
        )
        for table, entry in data["tables"].items()
    }
    return TargetSizes(target=name, source=data["source"], tables=tables)


def sizes_of_target(target: object) -> TargetSizes | None:
    """The shipped sizes of a Target, or None for a target of its own (a
    name or tables the shipped data does not describe)."""
    from corvanta.targets.catalog import TARGETS

    name = getattr(target, "name", target)
    if name not in TARGETS:
        return None
    sizes = _load(name)
    names = getattr(target, "table_names", None)
    if names is not None and tuple(names) != tuple(sizes.tables):
        return None
    return sizes
