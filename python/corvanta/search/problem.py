"""The problem of a search as one value: the workload's scansets and counters,
the TPC-DS scansets, the two table counts, the table index and the
constraints on where tables may go, taken once from
the caller's arguments and checked, before anything large is built. Shared by
`corvanta.solve`, `corvanta.distributed.solve` and the command line."""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import SupportsInt, cast

from corvanta import _engine
from corvanta.arguments import UINT64_LIMIT, ArgumentValueError, as_count, as_id_lists, as_integers
from corvanta.search.constraints import Constraints, constraints_by_id
from corvanta.workload.index import table_index

__all__ = ["Problem", "SearchSize", "table_index"]


@dataclass(frozen=True)
class SearchSize:
    """What one search call will run, as far as the checks need it: how many
    workers, on how many native threads, with how many restarts each. The
    limits (threads, restarts, work per climbing pass, memory) depend on it."""

    workers: int
    threads: int
    restarts: int


@dataclass(frozen=True)
class Problem:
    """A checked problem. Table ids count from 1; entry t of
    `r_table_to_scansets` lists the indices of the scansets holding table t.
    Build it with `Problem.prepare`, which checks; the fields are then plain
    lists of ints that the search reads as they are."""

    redset_scansets: list[list[int]]
    redset_scanset_counters: list[int]
    tpcds_scansets: list[list[int]]
    n_redset_tables: int
    n_tpcds_tables: int
    r_table_to_scansets: list[list[int]]
    allowed: Constraints = field(default_factory=dict)
    """Table id -> the target ids it may take (one for a pinned table);
    tables not listed may take any. Empty: the search is unconstrained."""

    @property
    def native_allowed(self) -> Mapping[SupportsInt, Sequence[SupportsInt]] | None:
        """`allowed` as the extension takes it: None when unconstrained."""
        return cast("Mapping[SupportsInt, Sequence[SupportsInt]]", self.allowed) or None

    @classmethod
    def prepare(
        cls,
        redset_scansets: Iterable[Iterable[int]],
        redset_scanset_counters: Iterable[int],
        tpcds_scansets: Iterable[Iterable[int]],
        n_redset_tables: int,
        n_tpcds_tables: int,
        *,
        r_table_to_scansets: Iterable[Iterable[int]] | None = None,
        fixed: object = None,
        allowed: object = None,
        size: SearchSize,
    ) -> Problem:
        """Takes each argument once by the rules of `corvanta.arguments`, then
        makes the search's own checks for a search of `size` (ids within
        their ranges, the table index sound, the call within the limits of
        this machine), and derives the table index when none is given, only
        once the sizes that decide its memory have passed. `fixed` (table ->
        target) and `allowed` (table -> targets) are merged into `allowed`
        by `corvanta.constraints.constraints_by_id`, which refuses
        contradictions.

        Raises ArgumentTypeError (a TypeError) or ArgumentValueError (a
        ValueError) naming the argument, the position and the value."""
        n_redset = as_count("n_redset_tables", n_redset_tables)
        n_tpcds = as_count("n_tpcds_tables", n_tpcds_tables)
        scansets = as_id_lists("redset_scansets", redset_scansets)
        counters = as_integers("redset_scanset_counters", redset_scanset_counters)
        tpcds = as_id_lists("tpcds_scansets", tpcds_scansets)
        given = None if r_table_to_scansets is None else as_id_lists("r_table_to_scansets", r_table_to_scansets)
        constraints = constraints_by_id(fixed, allowed, n_redset, n_tpcds)
        try:
            # A range of workers may hold 2**64 indices: one more than the
            # native count holds, and just as far above every limit.
            n_workers = min(size.workers, UINT64_LIMIT - 1)
            _engine.check_arguments(
                n_workers, size.threads, size.restarts, counters, scansets, tpcds, given, n_redset, n_tpcds
            )
        except ValueError as error:
            raise ArgumentValueError(str(error)) from None
        index = table_index(scansets, n_redset) if given is None else given
        return cls(scansets, counters, tpcds, n_redset, n_tpcds, index, constraints)
