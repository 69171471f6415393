"""Write statements on a target's tables that keep its data valid for the
reads that follow and bounded in size however long they run.

Each written table T gets helpers, made once after the data is loaded by
`setup_statements`: a ring of up to RING_SLOTS rows ready to insert (copies
of loaded rows under keys no loaded row has, with fresh natural keys), the
ranges its updates keep to, and three sequences. An insert adds the ring's
next window of WINDOW_ROWS rows, a delete removes the next window, an
update changes measure columns of the loaded rows behind the next window,
within the range they had when loaded. So T never holds fewer rows than
were loaded nor more than loaded + ring, its keys stay unique, no foreign
key loses its row, and no read meets a second row where the generator put
one (a copied date has no date, month or week of the generated calendar).

Rendering contract (the stream and the replay): the texts of
`write_statement` are final. They hold no placeholder and no key range:
which rows a statement writes comes from the ring and the database's
sequences at run time, and the ring is taken from the data loaded at
whatever scale factor. The stream writes them as they are; the replay runs
`setup_statements(target, written tables, scale)` once after the load,
then the texts unchanged (transpiled to the engine's dialect if it likes).
There is no render step, and `scale` only has to be the loaded one. The
helpers' names start with HELPER_PREFIX and are never target tables;
`helper_tables` names them."""

from __future__ import annotations

import math
from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from functools import lru_cache

from corvanta.arguments import as_count
from corvanta.errors import ArgumentTypeError, ArgumentValueError
from corvanta.writes.statements import (
    HELPER_PREFIX,
    KINDS,
    RING_SLOTS,
    WINDOW_ROWS,
    check_reads,
    delete_sql,
    helper_names,
    index_specs,
    insert_sql,
    plan,
    sequence_names,
    setup_sql,
    update_sql,
)

__all__ = [
    "HELPER_PREFIX",
    "KINDS",
    "RING_SLOTS",
    "WINDOW_ROWS",
    "WriteStatement",
    "helper_indexes",
    "helper_sequences",
    "helper_tables",
    "left_out_line",
    "setup_statements",
    "write_statement",
    "write_statements",
]


@dataclass(frozen=True)
class WriteStatement:
    """A write statement: its SQL, its kind ('insert', 'update' or
    'delete'), and the target tables it reads and writes (helper tables
    left out: they are never target tables)."""

    sql: str
    kind: str
    reads: tuple[str, ...]
    writes: tuple[str, ...]


def _check_table(target: str, table: object) -> None:
    from corvanta.targets.catalog import TARGETS

    if not isinstance(target, str):
        raise ArgumentTypeError(f"target must be a str, not {type(target).__name__}")
    if target not in TARGETS:
        raise ArgumentValueError(f"unknown target {target!r}; choose one of {', '.join(TARGETS)}")
    if not isinstance(table, str):
        raise ArgumentTypeError(f"a table name must be a str, not {type(table).__name__}")
    if table.startswith(HELPER_PREFIX):
        raise ArgumentValueError(f"{table!r} is a helper table of the writes, not a table of {target}")
    plan(target, table)  # an ArgumentValueError for a table the target lacks


def write_statement(target: str, table: str, kind: str, *, variant: int = 0, seed: int = 0) -> WriteStatement:
    """A statement of `kind` ('insert', 'update' or 'delete') on `table` of
    `target`, runnable as written on DuckDB and PostgreSQL once the helpers
    of `setup_statements` exist, at any scale factor (nothing to render).

    Equal `variant`s give the same text, different variants different
    texts (the variant is a constant of the statement; for an update it
    also chooses the column changed, in turn). Every run of one text writes
    other rows: they come from the database's sequences, not from the text,
    so `seed` leaves the text as it is (it is accepted for symmetry with the
    reads). An insert adds at most WINDOW_ROWS rows, a delete removes at
    most WINDOW_ROWS rows that inserts added, an update changes at most
    WINDOW_ROWS loaded rows. `reads` holds `table` where the statement
    reads it (to skip rows already there, to change a value by its old
    one), checked by the project's SQL reader."""
    _check_table(target, table)
    if not isinstance(kind, str) or kind not in KINDS:
        raise ArgumentValueError(f"kind must be one of {', '.join(KINDS)}, not {kind!r}")
    variant = as_count("variant", variant)
    as_count("seed", seed)
    return _statement(target, table, kind, variant)


def write_statements(target: str, table: str, kind: str, variants: Iterable[int], *, seed: int = 0
                     ) -> list[WriteStatement]:  # fmt: skip
    """`write_statement` of `table` and `kind` for each of `variants`, the
    arguments checked once (a stream makes thousands of variants of one
    write)."""
    _check_table(target, table)
    if not isinstance(kind, str) or kind not in KINDS:
        raise ArgumentValueError(f"kind must be one of {', '.join(KINDS)}, not {kind!r}")
    as_count("seed", seed)
    return [_made(target, table, kind, as_count("variant", variant)) for variant in variants]


_MAKERS = {"insert": insert_sql, "update": update_sql, "delete": delete_sql}


@lru_cache(maxsize=4096)
def _statement(target: str, table: str, kind: str, variant: int) -> WriteStatement:
    return _made(target, table, kind, variant)


def _made(target: str, table: str, kind: str, variant: int) -> WriteStatement:
    p = plan(target, table)
    # The variant is a constant of the text and, for an update, picks the
    # column changed in turn: the texts of one shape read the same tables,
    # read back once (a stream of many variants made thousands of readings),
    # and are one text around the constant, made once.
    shape = variant % len(p.rules.updates) if kind == "update" else 0
    frame = _frame(target, table, kind, shape)
    sql = _MAKERS[kind](p, variant) if frame is None else f"{frame[0]}{variant}{frame[1]}"
    return WriteStatement(sql=sql, kind=kind, reads=_reads(target, table, kind, shape), writes=(table,))


# A variant of each shape whose digits no text holds otherwise.
_MARK = 7_390_561_842_903_716_625


@lru_cache(maxsize=4096)
def _frame(target: str, table: str, kind: str, shape: int) -> tuple[str, str] | None:
    """The texts of one shape as the parts before and after the variant's
    constant; None where the constant is not found in the text once."""
    p = plan(target, table)
    shapes = len(p.rules.updates) if kind == "update" else 1
    mark = _MARK - _MARK % shapes + shape
    sql = _MAKERS[kind](p, mark)
    if sql.count(str(mark)) != 1:
        return None
    before, after = sql.split(str(mark))
    return before, after


@lru_cache(maxsize=4096)
def _reads(target: str, table: str, kind: str, shape: int) -> tuple[str, ...]:
    return check_reads(_MAKERS[kind](plan(target, table), shape), table)


def _tables(target: str, tables: Iterable[str]) -> list[str]:
    if isinstance(tables, str):
        raise ArgumentTypeError("tables must be an iterable of table names, not a str")
    names = list(dict.fromkeys(tables))
    for name in names:
        _check_table(target, name)
    return names


def setup_statements(target: str, tables: Iterable[str], scale: float) -> list[str]:
    """The statements that make the helpers of the writes on `tables`, to
    run in order after the data is loaded at scale factor `scale` and
    before the first write. Each makes its helper only where it is missing
    (CREATE ... IF NOT EXISTS), so running them again, say at every replay,
    keeps the ring and the sequences and the writes go on where they were;
    to start afresh, drop the helpers (`helper_tables`, and the sequences
    named like them with _insert, _update, _delete) and delete the rows
    the inserts left. They read the loaded data itself, so they hold at any
    scale factor: `scale` is checked (a finite number above 0) and changes
    no text."""
    if isinstance(scale, bool) or not isinstance(scale, (int, float)):
        raise ArgumentTypeError(f"scale must be a number, not {type(scale).__name__}")
    if not (scale > 0 and math.isfinite(scale)):
        raise ArgumentValueError(f"scale must be a finite number above 0, not {scale!r}")
    out: list[str] = []
    for name in _tables(target, tables):
        out += setup_sql(plan(target, name))
    return out


def helper_tables(target: str, tables: Iterable[str]) -> list[str]:
    """The helper tables `setup_statements` makes for the writes on
    `tables` (each name starts with HELPER_PREFIX); its sequences are named
    in `helper_sequences`."""
    return [helper for name in _tables(target, tables) for helper in helper_names(plan(target, name))]


def helper_indexes(target: str, tables: Iterable[str]) -> list[tuple[str, str, tuple[str, ...]]]:
    """The indexes the writes on `tables` read their helpers by, as (name,
    helper table, columns): for an engine that has indexes to make after
    `setup_statements` (CREATE INDEX is no statement of every dialect, so
    they are not among them). The writes' other predicates look rows of
    the target tables up by their primary keys."""
    return [index for name in _tables(target, tables) for index in index_specs(plan(target, name))]


def helper_sequences(target: str, tables: Iterable[str]) -> list[str]:
    """The sequences `setup_statements` makes for the writes on `tables`."""
    return [helper for name in _tables(target, tables) for helper in sequence_names(plan(target, name))]


def left_out_line(counts: Mapping[str, int]) -> str | None:
    """The one line that says which statements on no table (vacuum,
    analyze, ...) were counted and left out of a stream: `counts` maps each
    statement type to its count; None when there is none."""
    kept = {str(kind): int(count) for kind, count in counts.items() if count}
    if not kept:
        return None
    total = sum(kept.values())
    shown = ", ".join(f"{count:,} {kind}" for kind, count in sorted(kept.items(), key=lambda kc: (-kc[1], kc[0])))
    return f"left out: {total:,} statement{'s' if total != 1 else ''} on no table ({shown})"
