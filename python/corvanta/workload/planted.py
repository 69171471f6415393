"""Planted workloads: workloads whose best map onto a target is known.

Every workload table is a copy of one target table: each target table that
some target query reads gets at least one copy, and the other copies are
spread uniformly over those tables. Every workload scanset draws a target
query uniformly and takes one uniformly drawn copy of each table the query
reads; equal scansets are merged, and each draw adds a count uniform in
1..1000 (with `zipf` = a: a count drawn from the Zipf law of exponent a,
P(count >= c) = c^-(a-1), capped at ZIPF_CAP, as real logs repeat their
queries). Under the planted map (each copy onto its table) every scanset lands
exactly on a target query with nothing folded, so the optimum is 0.

With noise p, each draw with probability p also takes a second copy of one
of its tables (one fold): the planted map then costs the summed counts of
those scansets, an upper bound on the optimum.
"""

from __future__ import annotations

import random
from dataclasses import dataclass


ZIPF_CAP = 100_000
"""The largest count a Zipf draw adds."""


@dataclass(frozen=True)
class Planted:
    n_tables: int
    scansets: list[list[int]]
    counters: list[int]
    planted: dict[int, int]  # workload table -> the target table it copies
    planted_cost: int  # the planted map's total: 0 without noise


def planted_workload(
    n_tables: int,
    target_scansets: list[list[int]],
    *,
    seed: int = 0,
    noise: float = 0.0,
    n_scansets: int | None = None,
    zipf: float | None = None,
) -> Planted:
    """A planted workload of `n_tables` tables over `target_scansets` (5R
    draws unless `n_scansets` says otherwise). Same arguments, same workload."""
    if zipf is not None and not zipf > 1.0:
        raise ValueError(f"zipf must be an exponent above 1, not {zipf!r}")
    rng = random.Random(seed)
    queries = [sorted(set(q)) for q in target_scansets if q]
    read = sorted({t for q in queries for t in q})
    if n_tables < len(read):
        raise ValueError(f"a planted workload needs at least {len(read)} tables, one copy of each table read")
    originals = read + [rng.choice(read) for _ in range(n_tables - len(read))]
    rng.shuffle(originals)
    planted = {r: originals[r - 1] for r in range(1, n_tables + 1)}
    copies: dict[int, list[int]] = {}
    for r, t in planted.items():
        copies.setdefault(t, []).append(r)

    counts: dict[tuple[int, ...], int] = {}
    folded: set[tuple[int, ...]] = set()
    for _ in range(5 * n_tables if n_scansets is None else n_scansets):
        query = rng.choice(queries)
        chosen = [rng.choice(copies[t]) for t in query]
        if noise and rng.random() < noise:
            extendable = [t for t in query if len(copies[t]) > 1]
            if extendable:
                t = rng.choice(extendable)
                taken = next(r for r in chosen if planted[r] == t)
                chosen.append(rng.choice([r for r in copies[t] if r != taken]))
        key = tuple(sorted(chosen))
        count = rng.randint(1, 1000) if zipf is None else min(ZIPF_CAP, int(rng.paretovariate(zipf - 1.0)))
        counts[key] = counts.get(key, 0) + count
        if len(key) > len({planted[r] for r in key}):
            folded.add(key)
    scansets = [list(key) for key in counts]
    return Planted(
        n_tables,
        scansets,
        list(counts.values()),
        planted,
        sum(count for key, count in counts.items() if key in folded),
    )
