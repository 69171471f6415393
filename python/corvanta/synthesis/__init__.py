"""Statements that read a given set of a target's tables: a real benchmark
query where its table set matches, otherwise one synthesized over the
target's foreign keys."""

from __future__ import annotations

from collections import Counter
from collections.abc import Iterable
from dataclasses import dataclass

__all__ = ["ReadStatement", "read_statement"]


@dataclass(frozen=True)
class ReadStatement:
    """A read statement: its SQL, where it comes from ('benchmark query
    <name>' or 'synthesized') and the distinct target tables it reads,
    sorted."""

    sql: str
    origin: str
    reads: tuple[str, ...]


def read_statement(
    target: str,
    tables: Iterable[str],
    *,
    source: str = "real-first",
    folds: str = "self-join",
    variant: int = 0,
    seed: int = 0,
) -> ReadStatement:
    """A statement reading `tables` of `target` (a table named twice is read
    twice under `folds="self-join"`, once under `"once"`). `source`:
    "real-first", "synthesized" or "nearest". Equal (`variant`, `seed`)
    give the same text, different variants different texts.

    Provisional form: a sum of per-table counts. To be replaced by the
    star-join synthesis and the real queries."""
    counts = Counter(tables)
    if folds == "once":
        counts = Counter(dict.fromkeys(counts, 1))
    parts = [
        f"(SELECT count(*) FROM {name} AS t{i}_{k})"
        for i, (name, n) in enumerate(sorted(counts.items()))
        for k in range(n)
    ]
    sql = f"SELECT {' + '.join(parts)} + {int(variant)} AS n"
    return ReadStatement(sql=sql, origin="synthesized", reads=tuple(sorted(counts)))
