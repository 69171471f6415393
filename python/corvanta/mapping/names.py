"""How much a workload table's name resembles a target table's, the score
that breaks ties between assignments of equal distance (never the distance
itself).

A name becomes a set of words:

1. the schema or database qualifiers are dropped (``dw.sales.fact_orders``
   -> ``fact_orders``);
2. it is split on every character that is not a letter or digit, at
   camelCase humps and between letters and digits (``LineOrder2`` ->
   ``line``, ``order``, ``2``), and lower-cased;
3. numbers and the common affixes of warehouse names are dropped: AFFIXES;
4. a plural ``s`` is dropped from words of more than three letters (not
   from ``ss``: ``orders`` -> ``order``, ``address`` stays);
5. each word that belongs to a group of SYNONYMS is replaced by the
   group's first word (``calendar`` -> ``date``, ``product`` -> ``item``).

The score of a pair is the Dice coefficient of the two sets, in whole
percent: ``round(100 * 2 * shared / (words of one + words of the other))``,
0 when either has no words. A hint (``name_hints={"lineorder":
"store_sales"}``) adds HINT_SCORE to its pair: it weighs like a perfect
name match and, like the names, only chooses among assignments of equal
distance; it is not a constraint."""

from __future__ import annotations

import json
import re
from collections.abc import Iterable, Mapping, Sequence
from functools import lru_cache

from corvanta.arguments import ArgumentTypeError, ArgumentValueError

__all__ = [
    "AFFIXES",
    "HINT_SCORE",
    "SYNONYMS",
    "has_names",
    "name_score",
    "name_scores",
    "name_words",
    "read_name_hints",
]

AFFIXES = frozenset({"dim", "dimension", "fact", "fct", "tbl", "table", "d", "f", "vw", "view", "stg", "tmp"})
"""Words of table names that say what kind of table it is, not what it holds."""

SYNONYMS: tuple[tuple[str, ...], ...] = (
    ("date", "day", "calendar", "dt"),
    ("customer", "client", "cust", "buyer"),
    ("item", "product", "part", "sku", "article"),
    ("sale", "order", "lineorder", "lineitem", "transaction", "txn"),
    ("store", "shop", "outlet"),
    ("supplier", "vendor"),
    ("address", "addr", "location"),
    ("promotion", "promo", "campaign"),
    ("return", "refund"),
    ("web", "online"),
    ("demographic", "demo"),
    ("inventory", "stock"),
)
"""Warehouse words that mean the same table, singular; each group counts as
its first word."""

HINT_SCORE = 100
"""What a hint adds to the score of its pair: a perfect name match."""

_CANONICAL = {word: group[0] for group in SYNONYMS for word in group}
_PIECES = re.compile(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+|[0-9]+")
_NUMBERED = re.compile(r"t?[0-9]+", re.IGNORECASE)


@lru_cache(maxsize=65536)
def name_words(name: str) -> frozenset[str]:
    """The set of words of a table name (steps 1 to 5 above)."""
    words = set()
    for piece in _PIECES.findall(name.rsplit(".", 1)[-1]):
        word = piece.lower()
        if word.isdigit() or word in AFFIXES:
            continue
        if len(word) > 3 and word.endswith("s") and not word.endswith("ss"):
            word = word[:-1]
        words.add(_CANONICAL.get(word, word))
    return frozenset(words)


def name_score(workload_name: str, target_name: str) -> int:
    """The Dice coefficient of the two names' words, in whole percent."""
    a, b = name_words(workload_name), name_words(target_name)
    if not a or not b:
        return 0
    return round(200 * len(a & b) / (len(a) + len(b)))


def has_names(table_names: Iterable[str]) -> bool:
    """False when every name is a bare number or the default ``t1``, ``t2``,
    ... of a workload given by ids: such names say nothing to compare."""
    return not all(_NUMBERED.fullmatch(name) for name in table_names)


def name_scores(
    workload_names: Sequence[str], target_names: Sequence[str], hints: Mapping[str, str] | None = None
) -> list[list[int]]:
    """The score of every (workload table, target table) pair, one row per
    workload table, both in table id order, hints added. Raises ValueError
    for a hint that names an unknown table."""
    hinted = _checked_hints(hints or {}, workload_names, target_names)
    target_words = [name_words(name) for name in target_names]
    rows = []
    for name in workload_names:
        words = name_words(name)
        row = [
            round(200 * len(words & other) / (len(words) + len(other))) if words and other else 0
            for other in target_words
        ]
        if name in hinted:
            row[hinted[name]] += HINT_SCORE
        rows.append(row)
    return rows


def _checked_hints(
    hints: Mapping[str, str], workload_names: Sequence[str], target_names: Sequence[str]
) -> dict[str, int]:
    if not isinstance(hints, Mapping):
        raise ArgumentTypeError(f"name_hints must be a dict of workload table -> target table, not {type(hints).__name__}")
    known, targets = set(workload_names), {name: k for k, name in enumerate(target_names)}
    out = {}
    for table, target in hints.items():
        if not isinstance(table, str) or not isinstance(target, str):
            raise ArgumentTypeError(f"name_hints maps table names to table names, not {table!r} -> {target!r}")
        if table not in known:
            raise ArgumentValueError(f"name_hints names {table!r}, which is not one of the workload's tables")
        if target not in targets:
            raise ArgumentValueError(f"name_hints sends {table!r} to {target!r}, which is not a target table")
        out[table] = targets[target]
    return out


def read_name_hints(path: str) -> dict[str, str]:
    """Hints from a JSON file holding one object, workload table -> target
    table. Raises ValueError for a file that cannot be read or is not such
    an object."""
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except OSError as error:
        raise ArgumentValueError(f"cannot read {path}: {error.strerror or error}") from None
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ArgumentValueError(f"{path} is not JSON: {error}") from None
    if not isinstance(data, dict) or not all(isinstance(k, str) and isinstance(v, str) for k, v in data.items()):
        raise ArgumentValueError(f'{path} must hold one object of table names, {{"workload_table": "target_table"}}')
    return data
