"""Statements that read a given set of a target's tables: a real benchmark
query where its table set matches, otherwise one synthesized over the
target's foreign keys (see `corvanta.synthesis.star`). Every statement is
read back by the project's SQL reader before it is returned, and its reads
must be the tables asked for."""

from __future__ import annotations

from collections import Counter
from collections.abc import Iterable
from dataclasses import dataclass
from functools import lru_cache

from corvanta.arguments import as_count
from corvanta.errors import ArgumentTypeError, ArgumentValueError, StatementError
from corvanta.synthesis import real, star
from corvanta.targets.schema import load_schema

__all__ = [
    "FOLDS", "SOURCES", "ReadStatement", "check_read_sets", "pieces_to_check", "read_pieces", "read_statement",
    "read_statements", "remember_pieces",
]

SOURCES = ("real-first", "synthesized", "nearest")
"""`read_statement`'s sources: a real query of the same table set first,
else synthesized; always synthesized; the real query of the nearest table
set, even when it differs."""

FOLDS = ("self-join", "once")
"""How a table named more than once is read: once per naming, or once."""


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
    """A statement reading `tables` of `target` (`tpcds`, `tpch` or `job`).

    A table named k times is read k times under `folds="self-join"` (the
    extra reads join the first on its primary key), once under `"once"`.
    `source`: "real-first" takes a benchmark query whose table set is the
    requested one (and which names each table at least as often as it is
    asked for), else synthesizes; "synthesized" always synthesizes;
    "nearest" takes the benchmark query of the nearest table set, whose
    `reads` then say what it reads. A synthesized statement joins each
    piece along the foreign keys, filters it by `key % divisor = residue`
    and aggregates it to one row, so it returns one row.

    Equal (`variant`, `seed`) give the same text and distinct variants
    distinct texts: a synthesized statement's divisor is `m + variant // m`
    and its residue a `seed`-dependent permutation of `variant % m` (m =
    100, 10 or 2 by the size of the filtered key, about 1 row in m kept); a
    real query's variants take the queries of its set in turn, later rounds
    wrapped in an outer query with the row limit 1,000,000 + round.

    Raises ArgumentValueError for an unknown target, source, fold or table,
    or no table; StatementError if the statement, read back by the SQL
    reader, reads other tables than asked for."""
    if source not in SOURCES:
        raise ArgumentValueError(f"unknown source {source!r}; choose one of {', '.join(SOURCES)}")
    if folds not in FOLDS:
        raise ArgumentValueError(f"unknown folds {folds!r}; choose one of {', '.join(FOLDS)}")
    variant = as_count("variant", variant)
    return read_statements(target, tables, [variant], source=source, folds=folds, seed=seed)[0]


def read_statements(
    target: str,
    tables: Iterable[str],
    variants: Iterable[int],
    *,
    source: str = "real-first",
    folds: str = "self-join",
    seed: int = 0,
    checked: bool = True,
) -> list[ReadStatement]:
    """`read_statement` of `tables` for each of `variants`, the arguments
    checked and the set planned once.

    checked=False makes the same texts without reading them back: the
    caller must pass the set to `check_read_sets` before it uses them (a
    stream reads the pieces of many sets back on worker processes while it
    makes the texts, and checks every set before it writes one)."""
    if source not in SOURCES:
        raise ArgumentValueError(f"unknown source {source!r}; choose one of {', '.join(SOURCES)}")
    if folds not in FOLDS:
        raise ArgumentValueError(f"unknown folds {folds!r}; choose one of {', '.join(FOLDS)}")
    variants = [as_count("variant", variant) for variant in variants]
    seed = as_count("seed", seed)
    key = _key(target, tables, folds)
    counts = dict(key)
    if source != "synthesized":
        queries = _real(target, key, source) if checked else _real_queries(target, key, source)
        if queries:
            out = []
            for variant in variants:
                chosen = real.variant_text(queries, variant, seed)
                out.append(ReadStatement(chosen.sql, f"benchmark query {chosen.name}", chosen.reads))
            return out
    rendering = _rendering(target, key) if checked else _unchecked_rendering(target, key)
    reads = tuple(sorted(counts))
    return [ReadStatement(text, "synthesized", reads) for text in rendering.texts(variants, seed)]


def _key(target: str, tables: Iterable[str], folds: str) -> tuple[tuple[str, int], ...]:
    """(table, reads) of `tables`, sorted: each table read as often as it is
    named, or once with folds "once"."""
    schema = load_schema(target)
    if isinstance(tables, str):
        raise ArgumentTypeError("tables: expected an iterable of table names, not one string")
    counts = Counter(tables)
    if not counts:
        raise ArgumentValueError("tables: no table to read")
    unknown = sorted(str(name) for name in counts if name not in schema.tables)
    if unknown:
        shown = ", ".join(unknown[:5]) + (f" and {len(unknown) - 5} more" if len(unknown) > 5 else "")
        raise ArgumentValueError(f"tables: not tables of {target}: {shown}")
    if folds == "once":
        counts = Counter(dict.fromkeys(counts, 1))
    return tuple(sorted(counts.items()))


@lru_cache(maxsize=65_536)
def _rendering(target: str, key: tuple[tuple[str, int], ...]) -> star.Rendering:
    """The checked plan of `key` rendered once, its variants filled in."""
    _checked_plan(target, key)
    return _unchecked_rendering(target, key)


@lru_cache(maxsize=65_536)
def _unchecked_rendering(target: str, key: tuple[tuple[str, int], ...]) -> star.Rendering:
    """The plan of `key` rendered, not read back yet (`check_read_sets`)."""
    return star.Rendering.of(load_schema(target), _plan(target, key))


@lru_cache(maxsize=65_536)
def _real_queries(target: str, key: tuple[tuple[str, int], ...], source: str) -> tuple[real.RealQuery, ...]:
    """The real queries serving `key` under `source`, not read back."""
    counts = dict(key)
    if source == "real-first":
        return real.exact_queries(target, counts)
    return real.nearest_queries(target, frozenset(counts))


@lru_cache(maxsize=65_536)
def _real(target: str, key: tuple[tuple[str, int], ...], source: str) -> tuple[real.RealQuery, ...]:
    """The real queries serving `key` under `source`, each checked once."""
    queries = _real_queries(target, key, source)
    for query in queries:
        _check_real(target, query.name, query.sql, query.reads)
    return queries


@lru_cache(maxsize=1024)
def _check_real(target: str, name: str, sql: str, reads: tuple[str, ...]) -> None:
    """A real query read back, once however many sets it serves."""
    _check(sql, reads, f"benchmark query {name} of {target}")


@lru_cache(maxsize=65_536)
def _checked_plan(target: str, key: tuple[tuple[str, int], ...]) -> star.Plan:
    """The plan of `key`, once per distinct set, its pieces read back by the
    SQL reader before the plan is used. A statement is its pieces' selects
    cross-joined as subqueries, so it reads what they read together; each
    piece is read back once per distinct piece (rendered on its own, its
    aliases numbered from t0), as the same piece recurs in many sets. A
    piece in a statement differs from that rendering only in its aliases'
    numbers and the two integers of its predicate (as variants do), which
    name no table. A plan of one piece is read back as it is written (its
    rendering on its own is its text)."""
    schema = load_schema(target)
    plan = _plan(target, key)
    expected = tuple(sorted(name for name, _ in key))
    what = f"the statement synthesized for {', '.join(expected)}"
    read: set[str] = set()
    for zero, own in _zero_pieces(target, key):
        found = _piece_reads(target, zero)
        if found != own:
            _check(star.render(schema, plan, 0, 0), expected, what)  # names the whole statement's fault
            raise StatementError(f"{what}: a piece reads {', '.join(found)}, not {', '.join(own)}")
        read.update(found)
    if tuple(sorted(read)) != expected:
        _check(star.render(schema, plan, 0, 0), expected, what)
        raise StatementError(f"{what} reads {', '.join(sorted(read))}, not the tables asked for")
    return plan


@lru_cache(maxsize=65_536)
def _plan(target: str, key: tuple[tuple[str, int], ...]) -> star.Plan:
    return star.plan_pieces(load_schema(target), dict(key))


@lru_cache(maxsize=65_536)
def _zero_pieces(target: str, key: tuple[tuple[str, int], ...]) -> tuple[tuple[star.Piece, tuple[str, ...]], ...]:
    """Each piece of the plan of `key` numbered from zero, with the distinct
    tables it joins, sorted."""
    return tuple(
        (star.numbered_from_zero(piece), tuple(sorted({piece.root, *(join.table for join in piece.joins)})))
        for piece in _plan(target, key).pieces
    )


# (target, piece numbered from zero) -> the tables the SQL reader found it reads
_PIECE_READS: dict[tuple[str, star.Piece], tuple[str, ...]] = {}


def _piece_reads(target: str, piece: star.Piece) -> tuple[str, ...]:
    """The tables one piece, rendered as a statement of its own, reads (the
    SQL reader's answer), once per distinct piece."""
    known = _PIECE_READS.get((target, piece))
    if known is None:
        known = _PIECE_READS[(target, piece)] = read_pieces(target, [piece])[0]
    return known


def read_pieces(target: str, pieces: list[star.Piece]) -> list[tuple[str, ...]]:
    """The tables each piece (numbered from zero), rendered as a statement of
    its own, reads: the SQL reader's answer, without a cache (the work
    `pieces_to_check` hands out, for `remember_pieces`)."""
    from corvanta.workload.sql import statement_tables

    schema = load_schema(target)
    texts = [star.render(schema, star.Plan((piece,)), 0, 0) for piece in pieces]
    # One call for all: the reader sets up its parsing once, not per piece.
    found: list[list[list[str]]] = [[] for _ in texts]
    for statement in statement_tables(texts, "postgres") if texts else []:
        found[statement.text_number - 1].append(statement.tables)
    out = []
    for piece, statements in zip(pieces, found):
        if len(statements) != 1:
            raise StatementError(f"a piece synthesized over {piece.root} is {len(statements)} statements, not one")
        out.append(tuple(sorted(set(statements[0]))))
    return out


def pieces_to_check(target: str, sets: Iterable[Iterable[str]], *, source: str = "real-first",
                    folds: str = "self-join") -> list[star.Piece]:  # fmt: skip
    """The distinct pieces not read back yet of the statements synthesized
    for `sets` (table lists, as `read_statement` takes them): the parsing
    a caller may share among processes (`read_pieces`) and hand back
    (`remember_pieces`) before it makes the statements."""
    wanted: dict[star.Piece, None] = {}
    for key in _synthesized_keys(target, sets, source, folds):
        for zero, _ in _zero_pieces(target, key):
            if (target, zero) not in _PIECE_READS:
                wanted[zero] = None
    return list(wanted)


def _synthesized_keys(target: str, sets: Iterable[Iterable[str]], source: str, folds: str
                      ) -> Iterable[tuple[tuple[str, int], ...]]:  # fmt: skip
    """The keys (table, reads) of those `sets` that are synthesized, not
    served by a real query; sets `read_statement` refuses are left out."""
    schema = load_schema(target)
    for tables in sets:
        counts = Counter(tables)
        if folds == "once":
            counts = Counter(dict.fromkeys(counts, 1))
        if not counts or any(name not in schema.tables for name in counts):
            continue  # read_statement names the fault
        key = tuple(sorted(counts.items()))
        if source != "synthesized" and _real_queries(target, key, source):
            continue
        yield key


def check_read_sets(target: str, sets: Iterable[Iterable[str]], *, source: str = "real-first",
                    folds: str = "self-join") -> None:  # fmt: skip
    """The check `read_statements(..., checked=False)` left out, for each of
    `sets`: its real queries, or each piece of its synthesized statement,
    read back by the SQL reader (pieces `remember_pieces` was given are not
    read again). Raises StatementError as `read_statement` does, for the
    first set in order whose statement reads other tables than asked for
    (and ArgumentValueError for a set it refuses)."""
    if source not in SOURCES:
        raise ArgumentValueError(f"unknown source {source!r}; choose one of {', '.join(SOURCES)}")
    if folds not in FOLDS:
        raise ArgumentValueError(f"unknown folds {folds!r}; choose one of {', '.join(FOLDS)}")
    for tables in sets:
        key = _key(target, tables, folds)
        if source == "synthesized" or not _real(target, key, source):
            _checked_plan(target, key)


def remember_pieces(target: str, pieces: list[star.Piece], reads: list[tuple[str, ...]]) -> None:
    """The answers of `read_pieces` kept, as if read back here."""
    for piece, found in zip(pieces, reads, strict=True):
        _PIECE_READS[(target, piece)] = tuple(found)


def _check(sql: str, expected: tuple[str, ...], what: str) -> None:
    from corvanta.workload.sql import statement_tables

    statements = statement_tables(sql, "postgres")
    read = tuple(sorted({table for statement in statements for table in statement.tables}))
    if len(statements) != 1 or read != expected:
        missing = sorted(set(expected) - set(read))
        extra = sorted(set(read) - set(expected))
        raise StatementError(
            f"{what} reads {', '.join(read) or 'no table'}, not the tables asked for"
            + (f" (missing {', '.join(missing)})" if missing else "")
            + (f" (also {', '.join(extra)})" if extra else "")
        )
