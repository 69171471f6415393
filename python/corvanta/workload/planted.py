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


def snowflaked(planted: Planted, target_scansets: list[list[int]], *, share: float = 0.1, seed: int = 0) -> Planted:
    """`planted` with a `share` of its tables each split into 2-4 tables that
    are always read together (a snowflaked copy: a target table normalised
    into several workload tables). Each piece copies the table it comes
    from, so the planted map sends them all there; it then folds the pieces,
    and `planted_cost` is its total (an upper bound on the optimum). Same
    arguments, same workload."""
    if not 0.0 <= share <= 1.0:
        raise ValueError(f"share must lie in 0..1, not {share!r}")
    from corvanta.mapping.cost import total_cost

    rng = random.Random(seed)
    split = sorted(rng.sample(range(1, planted.n_tables + 1), round(share * planted.n_tables)))
    pieces: dict[int, list[int]] = {}
    n_tables = planted.n_tables
    for r in split:
        extra = rng.randint(1, 3)
        pieces[r] = [r] + list(range(n_tables + 1, n_tables + 1 + extra))
        n_tables += extra
    planted_map = dict(planted.planted)
    for r, ids in pieces.items():
        for piece in ids:
            planted_map[piece] = planted.planted[r]
    scansets = [sorted(t for r in ids for t in pieces.get(r, [r])) for ids in planted.scansets]
    cost = total_cost(scansets, planted.counters, planted_map, target_scansets)
    return Planted(n_tables, scansets, list(planted.counters), planted_map, int(cost))
