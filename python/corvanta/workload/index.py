"""The table index of a workload: for each table, the scansets that hold it."""

from __future__ import annotations

__all__ = ["table_index"]


def table_index(scansets: list[list[int]], n_tables: int) -> list[list[int]]:
    """Entry t lists, in ascending order and once each, the indices of the
    scansets that hold table t; entry 0 is empty. Every id must lie in
    1..n_tables."""
    index: list[list[int]] = [[] for _ in range(n_tables + 1)]
    for k, ids in enumerate(scansets):
        for table in set(ids):  # k rises, so every entry comes out ascending
            index[table].append(k)
    return index
