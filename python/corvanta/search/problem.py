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
from corvanta.workload.scansets import Scansets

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
    `r_table_to_scansets`, when given, lists the indices of the scansets
    holding table t (None: derived from the scansets). Build it with
    `Problem.prepare`, which checks; the fields are then plain lists of ints
    (the redset scansets a `Scansets` when given as one, never turned into
    lists), and `native` is the same problem converted into the extension once
    (`_engine.Problem`), which the search, the branch and bound and the
    pricing read in place."""

    redset_scansets: list[list[int]] | Scansets
    redset_scanset_counters: list[int]
    tpcds_scansets: list[list[int]]
    n_redset_tables: int
    n_tpcds_tables: int
    r_table_to_scansets: list[list[int]] | None
    allowed: Constraints = field(default_factory=dict)
    """Table id -> the target ids it may take (one for a pinned table);
    tables not listed may take any. Empty: the search is unconstrained."""
    size: SearchSize = SearchSize(0, 0, 0)
    """The search the problem was checked for."""
    native: _engine.Problem = field(default=None, repr=False, compare=False)  # type: ignore[assignment]

    def __reduce__(self) -> tuple[object, tuple[object, ...]]:
        # The native problem does not pickle: a copy (a shard sent to a
        # cluster worker) converts its lists again on arrival.
        return (
            _rebuilt,
            (
                self.redset_scansets,
                self.redset_scanset_counters,
                self.tpcds_scansets,
                self.n_redset_tables,
                self.n_tpcds_tables,
                self.r_table_to_scansets,
                self.allowed,
                self.size,
            ),
        )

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
        converts the problem into the extension, which makes the search's
        own checks for a search of `size` (ids within their ranges, the table
        index sound, the call within the limits of this machine) and derives
        the table index when none is given, only once the sizes that decide
        its memory have passed. `fixed` (table -> target) and `allowed`
        (table -> targets) are merged into `allowed` by
        `corvanta.search.constraints.constraints_by_id`, which refuses
        contradictions.

        Raises ArgumentTypeError (a TypeError) or ArgumentValueError (a
        ValueError) naming the argument, the position and the value."""
        n_redset = as_count("n_redset_tables", n_redset_tables)
        n_tpcds = as_count("n_tpcds_tables", n_tpcds_tables)
        scansets = (
            redset_scansets if isinstance(redset_scansets, Scansets) else as_id_lists("redset_scansets", redset_scansets)
        )
        counters = as_integers("redset_scanset_counters", redset_scanset_counters)
        tpcds = as_id_lists("tpcds_scansets", tpcds_scansets)
        given = None if r_table_to_scansets is None else as_id_lists("r_table_to_scansets", r_table_to_scansets)
        constraints = constraints_by_id(fixed, allowed, n_redset, n_tpcds)
        return _rebuilt(scansets, counters, tpcds, n_redset, n_tpcds, given, constraints, size)


def _rebuilt(
    scansets: list[list[int]] | Scansets,
    counters: list[int],
    tpcds: list[list[int]],
    n_redset: int,
    n_tpcds: int,
    given: list[list[int]] | None,
    constraints: Constraints,
    size: SearchSize,
) -> Problem:
    """The problem of lists already taken by the rules, converted and checked
    natively; flat scansets cross as their arrays."""
    flat = isinstance(scansets, Scansets)
    try:
        # A range of workers may hold 2**64 indices: one more than the
        # native count holds, and just as far above every limit.
        native = _engine.Problem(
            counters,
            None if flat else scansets,
            tpcds,
            n_redset,
            n_tpcds,
            r_table_to_scansets=given,
            allowed=cast("Mapping[SupportsInt, Sequence[SupportsInt]]", constraints) or None,
            n_workers=min(size.workers, UINT64_LIMIT - 1),
            n_threads=size.threads,
            n_restarts=size.restarts,
            redset_ids=scansets.ids if flat else None,
            redset_offsets=scansets.offsets if flat else None,
        )
    except ValueError as error:
        raise ArgumentValueError(str(error)) from None
    return Problem(scansets, counters, tpcds, n_redset, n_tpcds, given, constraints, size, native)
