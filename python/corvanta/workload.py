"""Workloads: the real TPC-DS query scansets, and a deterministic generator of
realistic data-warehouse workloads to map onto them."""

from __future__ import annotations

import itertools
import json
import random
from dataclasses import dataclass
from importlib import resources

# Where it was first offered; it belongs to the problem.
from corvanta.problem import table_index

__all__ = [
    "TpcdsData",
    "Workload",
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
    """A workload's scansets (lists of table ids 1..n_tables) with their counts."""

    n_tables: int
    scansets: list[list[int]]
    counters: list[int]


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
