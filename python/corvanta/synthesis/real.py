"""The target's real benchmark queries as data (data/<name>_queries.json,
derived by tools/derive_schema.py): each query's text in portable SQL, the
tables it reads and how often it names each; the queries whose table set
equals, or is nearest to, a requested set; and the text of a variant."""

from __future__ import annotations

import json
from collections.abc import Mapping
from dataclasses import dataclass
from functools import cache
from importlib import resources

__all__ = ["RealQuery", "exact_queries", "nearest_queries", "real_queries", "variant_text"]

# A variant past the first round of a set's real queries wraps the text in
# an outer query whose row limit names the round: VARIANT_LIMIT + round.
VARIANT_LIMIT = 1_000_000


@dataclass(frozen=True)
class RealQuery:
    """A benchmark query: its name, SQL, the distinct tables it reads
    (sorted) and how many times its text names each of them."""

    name: str
    sql: str
    reads: tuple[str, ...]
    occurrences: Mapping[str, int]


@cache
def real_queries(target: str) -> tuple[RealQuery, ...]:
    """The real queries of `target` in the benchmark's order."""
    path = resources.files("corvanta") / "data" / f"{target}_queries.json"
    data = json.loads(path.read_text(encoding="utf-8"))["queries"]
    return tuple(
        RealQuery(name, body["sql"], tuple(body["reads"]), dict(body["occurrences"])) for name, body in data.items()
    )


@cache
def _by_set(target: str) -> dict[frozenset[str], tuple[RealQuery, ...]]:
    groups: dict[frozenset[str], list[RealQuery]] = {}
    for query in real_queries(target):
        groups.setdefault(frozenset(query.reads), []).append(query)
    return {key: tuple(value) for key, value in groups.items()}


def exact_queries(target: str, counts: Mapping[str, int]) -> tuple[RealQuery, ...]:
    """The real queries reading exactly the tables of `counts` and naming
    each at least as often as `counts` asks, in the benchmark's order."""
    found = _by_set(target).get(frozenset(counts), ())
    return tuple(q for q in found if all(q.occurrences.get(t, 0) >= n for t, n in counts.items()))


def nearest_queries(target: str, tables: frozenset[str]) -> tuple[RealQuery, ...]:
    """The real queries whose table set is nearest to `tables` (the fewest
    tables in one set and not the other; the earliest such set in the
    benchmark's order on a tie), all the queries of that set."""
    best: frozenset[str] | None = None
    best_distance = -1
    for query in real_queries(target):
        distance = len(tables.symmetric_difference(query.reads))
        if best is None or distance < best_distance:
            best, best_distance = frozenset(query.reads), distance
    assert best is not None
    return _by_set(target)[best]


def variant_text(queries: tuple[RealQuery, ...], variant: int, seed: int) -> RealQuery:
    """The query of `variant`: variants take the queries of the set in turn
    (from a seeded start); round r = variant // len(queries) is the text as
    it is for r = 0, else wrapped as `SELECT * FROM (text) AS
    benchmark_query LIMIT <VARIANT_LIMIT + r>`, a limit no query of the
    benchmarks reaches. Distinct variants give distinct texts."""
    count = len(queries)
    chosen = queries[(variant + seed) % count]
    round_number = variant // count
    if round_number == 0:
        return chosen
    sql = f"{_wrapped_head(chosen.sql)}{VARIANT_LIMIT + round_number}"
    return RealQuery(chosen.name, sql, chosen.reads, chosen.occurrences)


@cache
def _wrapped_head(sql: str) -> str:
    """`sql` indented inside `SELECT * FROM (...) AS benchmark_query LIMIT `,
    made once per real query, not once per variant (a stream asks for
    thousands of variants of the same few queries)."""
    body = "\n".join("  " + line for line in sql.splitlines())
    return f"SELECT *\nFROM (\n{body}\n) AS benchmark_query\nLIMIT "
