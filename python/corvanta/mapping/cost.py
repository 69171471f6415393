"""The cost of an assignment in plain Python, by the search's own rules, for
explaining a result: a workload scanset is carried through the assignment
onto target tables (several workload tables may land on one target table,
and each table that folds onto a target already held costs one unit), then
priced by its distance to the nearest target scanset, times its count.

distance(mapped, S) = |targets(mapped) symmetric-difference S| + folded
total = sum over workload scansets, in order, of float(count) * nearest."""

from __future__ import annotations

import random
from collections.abc import Mapping, Sequence
from dataclasses import dataclass

__all__ = ["LARGEST_DISTANCE", "Mapped", "map_scanset", "nearest", "random_baseline", "total_cost"]

LARGEST_DISTANCE = 1.7976931348623157e308
"""The nearest distance when there is no target scanset (the largest finite
double, as the search uses)."""


@dataclass(frozen=True)
class Mapped:
    """A workload scanset carried onto target tables: the distinct target
    tables it lands on, and how many of its tables folded onto a target
    table already held by another of its tables."""

    targets: frozenset[int]
    folded: int


def map_scanset(ids: Sequence[int], assignment: Mapping[int, int]) -> Mapped:
    targets = frozenset(assignment[table] for table in ids)
    return Mapped(targets, len(ids) - len(targets))


def nearest(mapped: Mapped, target_scansets: Sequence[Sequence[int]]) -> tuple[float, list[int]]:
    """The distance from `mapped` to its nearest target scanset and the
    indices of every target scanset at that distance, ascending. With no
    target scanset: (LARGEST_DISTANCE, [])."""
    if not target_scansets:
        return LARGEST_DISTANCE, []
    distances = [len(mapped.targets.symmetric_difference(ids)) + mapped.folded for ids in target_scansets]
    best = min(distances)
    return float(best), [k for k, d in enumerate(distances) if d == best]


def total_cost(
    scansets: Sequence[Sequence[int]],
    counters: Sequence[int],
    assignment: Mapping[int, int],
    target_scansets: Sequence[Sequence[int]],
) -> float:
    """The total the search reports for `assignment`: float(count) times the
    nearest distance, summed over the scansets in order (so +infinity and
    not-a-number arise exactly as in the search)."""
    total = 0.0
    for ids, counter in zip(scansets, counters, strict=True):
        total += float(counter) * nearest(map_scanset(ids, assignment), target_scansets)[0]
    return total


def random_baseline(
    scansets: Sequence[Sequence[int]],
    counters: Sequence[int],
    n_tables: int,
    target_scansets: Sequence[Sequence[int]],
    n_target_tables: int,
    samples: int,
    seed: int,
) -> float:
    """The mean total of `samples` assignments that send each workload table
    to a target table drawn uniformly at random (random.Random(seed)), each
    priced like `total_cost`. 0.0 for no samples."""
    if samples <= 0:
        return 0.0
    rng = random.Random(seed)
    masks = [_mask(ids) for ids in target_scansets]
    # Many scansets land on the same few target sets: remember each set's
    # nearest distance (folded tables are added afterwards).
    memo: dict[int, float] = {}
    totals = 0.0
    for _ in range(samples):
        assignment = [0] + [rng.randint(1, n_target_tables) for _ in range(n_tables)]
        total = 0.0
        for ids, counter in zip(scansets, counters, strict=True):
            mask = 0
            for table in ids:
                mask |= 1 << assignment[table]
            base = memo.get(mask)
            if base is None:
                base = float(min(map(int.bit_count, map(mask.__xor__, masks)))) if masks else LARGEST_DISTANCE
                memo[mask] = base
            folded = len(ids) - mask.bit_count()
            total += float(counter) * (base + folded if masks else base)
        totals += total
    return totals / samples


def _mask(ids: Sequence[int]) -> int:
    mask = 0
    for table in ids:
        mask |= 1 << table
    return mask
