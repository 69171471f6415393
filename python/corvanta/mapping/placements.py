"""How firm each placement of a mapping is, and the name polish that breaks
ties: for every workload table its target, its margin (how much the total
rises when this table alone moves to its cheapest other allowed target; 0
is a tie), the targets at that margin, and the tables read by exactly the
same scansets and allowed the same targets, which can swap targets at no
cost. Priced natively from the evaluator's move prices
(`_engine.start_settle`), in the background: the polish ends at its
deadline and Ctrl-C ends the whole within a tenth of a second."""

from __future__ import annotations

import math
import time
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, SupportsInt, cast

__all__ = ["NamePolish", "Placement", "Settled", "interchangeable_groups", "settle", "together"]


@dataclass(frozen=True)
class Placement:
    """Where one workload table went and how firmly.

    target: its target table. margin: how much the total rises when this
    table alone moves to its cheapest other allowed target (0: a tie; None
    when no other target is allowed, as for a pinned table). alternatives:
    the target tables at that margin. interchangeable_with: the other
    workload tables read by exactly the same scansets and allowed exactly
    the same targets; any of them can swap targets with this one at no cost
    and within the constraints. Margins are exact while totals stay
    below 2**53 (beyond, single moves are priced in floating point)."""

    target: str
    margin: float | None
    alternatives: list[str]
    interchangeable_with: list[str] = field(default_factory=list)

    @property
    def tied(self) -> bool:
        """Moving this table alone to another target costs nothing."""
        return self.margin == 0

    def to_json(self) -> dict[str, Any]:
        margin = self.margin if self.margin is None or math.isfinite(self.margin) else None
        return {
            "target": self.target,
            "margin": margin,
            "alternatives": list(self.alternatives),
            "interchangeable_with": list(self.interchangeable_with),
        }


@dataclass(frozen=True)
class NamePolish:
    """What breaking ties by name did: whether it ran, the single-table
    moves and swaps it made (each keeping the total exactly), and whether
    its deadline (the call's time limit) stopped it before it had finished."""

    on: bool = False
    moves: int = 0
    swaps: int = 0
    stopped: bool = False


@dataclass(frozen=True)
class Settled:
    """The assignment to report (workload id -> target id), its total, each
    table's placement by name, the groups of interchangeable tables by name
    and what the name polish did."""

    total: float
    assignment: dict[int, int]
    placements: dict[str, Placement]
    interchangeable: list[list[str]]
    polish: NamePolish


def interchangeable_groups(
    scansets: Sequence[Sequence[int]],
    n_tables: int,
    allowed: Mapping[int, Sequence[int]] | None = None,
    n_targets: int | None = None,
) -> list[list[int]]:
    """Groups of two or more tables that can swap targets at no cost and
    within the constraints `allowed` (table id -> its allowed target ids):
    every scanset holds them equally often (so swapping their targets maps
    every scanset onto the same target tables), and they are allowed
    exactly the same targets, more than one (a pinned table never swaps;
    a set of all `n_targets` targets restricts nothing). Each group ascending, groups by their first table. Tables that no
    scanset reads are left out. The plain twin of the native groups of
    `settle`."""
    allowed = allowed or {}
    reads: list[dict[int, int]] = [{} for _ in range(n_tables + 1)]
    for k, ids in enumerate(scansets):
        for table in ids:
            reads[table][k] = reads[table].get(k, 0) + 1
    groups: dict[tuple[Any, ...], list[int]] = {}
    for table in range(1, n_tables + 1):
        targets = tuple(sorted(set(allowed[table]))) if table in allowed else None
        if targets is not None and n_targets is not None and len(targets) == n_targets:
            targets = None
        if reads[table] and (targets is None or len(targets) > 1):
            groups.setdefault((tuple(sorted(reads[table].items())), targets), []).append(table)
    return [group for group in groups.values() if len(group) > 1]


def together(names: Sequence[str]) -> str:
    """'a', 'a and b', 'a, b and c'."""
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


SETTLE_SLICE = 0.05
"""Seconds between the looks of the caller at a settling in the background
(its deadline, Ctrl-C)."""


def settle(
    scansets: Sequence[Sequence[int]],
    counters: Sequence[int],
    target_scansets: Sequence[Sequence[int]],
    table_names: Sequence[str],
    target_names: Sequence[str],
    assignment: Mapping[int, int],
    allowed: Mapping[int, Sequence[int]] | None = None,
    scores: list[list[int]] | None = None,
    *,
    problem: Any = None,
    polish_seconds: float | None = None,
) -> Settled:
    """The assignment polished by `scores` (when given) among assignments
    of the same total, and the placement of every table; `allowed` are the
    search's constraints by id. The total is that of `assignment`.
    `problem`: the same problem already converted (`_engine.Problem`, its
    allowed targets those of `allowed`), which saves converting it again.
    `polish_seconds`: the polish ends after that long, keeping the moves it
    made (the summary says it was stopped); the margins are priced still.
    Ctrl-C gives the whole up within a tenth of a second."""
    from corvanta import _engine

    n_tables, n_targets = len(table_names), len(target_names)
    if problem is None:
        problem = _engine.Problem(
            list(counters), [list(ids) for ids in scansets], [list(ids) for ids in target_scansets],
            n_tables, n_targets,
            allowed=cast("Mapping[SupportsInt, Sequence[SupportsInt]]", allowed) or None,
            n_workers=1, n_threads=1, n_restarts=1,
        )
    deadline = None if polish_seconds is None else time.monotonic() + max(0.0, polish_seconds)
    background = _engine.start_settle(
        problem, cast("Mapping[SupportsInt, SupportsInt]", assignment), scores=scores
    )
    try:
        while not background.wait_for(SETTLE_SLICE):
            if deadline is not None and time.monotonic() >= deadline:
                background.stop_polish()
                deadline = None
        settled = background.result()
    except BaseException:
        background.cancel()
        background.join()
        raise
    # Each read of a native list converts all of it: read each once.
    final, margins, alternatives = settled.assignment, settled.margins, settled.alternatives
    groups = settled.interchangeable
    partners: dict[int, list[int]] = {}
    for group in groups:
        for table in group:
            partners[table] = [other for other in group if other != table]
    placements = {}
    for table in range(1, n_tables + 1):
        margin = margins[table - 1]
        placements[table_names[table - 1]] = Placement(
            target=target_names[final[table] - 1],
            margin=None if math.isinf(margin) and margin > 0 else margin,
            alternatives=[target_names[t - 1] for t in alternatives[table - 1]],
            interchangeable_with=[table_names[other - 1] for other in partners.get(table, [])],
        )
    return Settled(
        total=settled.total,
        assignment=dict(final),
        placements=placements,
        interchangeable=[[table_names[t - 1] for t in group] for group in groups],
        polish=NamePolish(scores is not None, settled.polish_moves, settled.polish_swaps, settled.polish_stopped),
    )


def mapping_name_scores(
    workload: Any, bench: Any, name_ties: bool | None, name_hints: Mapping[str, str] | None
) -> list[list[int]] | None:
    """The name scores `settle_mapping` polishes by: when `name_ties` is
    True, or when it is None (the default) and the workload's tables have
    names (not bare numbers or the default t1, t2, ...) or hints are given;
    else None. Raises ValueError for a hint naming an unknown table."""
    from corvanta.mapping.names import has_names, name_scores

    if name_ties is None:
        name_ties = bool(name_hints) or has_names(workload.table_names)
    return name_scores(workload.table_names, bench.table_names, name_hints) if name_ties else None


def settle_mapping(
    workload: Any,
    bench: Any,
    target_scansets: Sequence[Sequence[int]],
    assignment: Mapping[int, int],
    allowed: Mapping[int, Sequence[int]] | None,
    name_ties: bool | None,
    name_hints: Mapping[str, str] | None,
    *,
    problem: Any = None,
    polish_seconds: float | None = None,
    scores: list[list[int]] | None = None,
) -> Settled:
    """`settle` for `map_workload`, polished by `mapping_name_scores` (or by
    `scores` when given: computed before the search, they count against its
    time limit like the rest)."""
    if scores is None:
        scores = mapping_name_scores(workload, bench, name_ties, name_hints)
    return settle(
        workload.scansets, workload.counters, target_scansets, workload.table_names, bench.table_names,
        assignment, allowed, scores, problem=problem, polish_seconds=polish_seconds,
    )
