"""Synthesized reads: a set of target tables split into pieces that each
join along foreign keys from one root table outwards (every join many-to-one,
so a piece never has more rows than its root), each piece aggregated to one
row under a selective key predicate, and the pieces cross-joined.

A fact table with its requested dimensions is a star; a sale and its
returns join one to one on their composite key (the returns are the root);
a dimension that hangs only off a requested dimension joins through it;
what no root reaches is a piece of its own. A table asked for k times is
read k times in its piece: the extra reads join the first on its primary key,
one to one."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass

from corvanta.targets.schema import ForeignKey, Schema, TableSchema

__all__ = ["Piece", "Plan", "Rendering", "numbered_from_zero", "plan_pieces", "predicate_parameters", "render"]

# Base types (the declared type up to its first parenthesis) an aggregate
# may read in both DuckDB and PostgreSQL: sum over the numeric ones, max
# over all (max over a boolean does not exist in PostgreSQL).
_NUMERIC = frozenset(
    {"TINYINT", "SMALLINT", "INT", "INTEGER", "BIGINT", "DECIMAL", "NUMERIC", "REAL", "FLOAT", "DOUBLE", "DOUBLE PRECISION"}
)
_READABLE = _NUMERIC | {"VARCHAR", "CHAR", "CHARACTER", "CHARACTER VARYING", "TEXT", "DATE"}


@dataclass(frozen=True)
class Join:
    """One table read of a piece: `alias` of `table`, joined to `parent`
    (an alias of the piece) on `key` (a foreign key of the parent's table
    into this one), or on the primary key when `key` is None (a repeated
    read of the same table)."""

    table: str
    alias: str
    parent: str
    key: ForeignKey | None


@dataclass(frozen=True)
class Piece:
    """A root table read and the joins out of it, in join order; `column`
    is the root's key column the predicate filters on, `modulus` the base of
    its residue classes."""

    root: str
    alias: str
    joins: tuple[Join, ...]
    column: str
    modulus: int


@dataclass(frozen=True)
class Plan:
    """The pieces of one statement, in order."""

    pieces: tuple[Piece, ...]


def _edges(schema: Schema, tables: set[str]) -> dict[str, list[ForeignKey]]:
    """Per table of `tables`, its foreign keys into another table of
    `tables`: the first key into each referenced table, in column order."""
    edges: dict[str, list[ForeignKey]] = {}
    for name in sorted(tables):
        edges[name] = [key for key in _first_keys(schema, name) if key.table in tables]
    return edges


# (id of a schema, table) -> the schema (held, so that its id stays its own) and the keys
_FIRST_KEYS: dict[tuple[int, str], tuple[Schema, tuple[ForeignKey, ...]]] = {}


def _first_keys(schema: Schema, name: str) -> tuple[ForeignKey, ...]:
    """The first foreign key of `name` into each other table, in column
    order (the keys `_edges` keeps of those into the set)."""
    known = _FIRST_KEYS.get((id(schema), name))
    if known is None or known[0] is not schema:
        seen: set[str] = set()
        keys = []
        for key in schema.tables[name].foreign_keys:
            if key.table != name and key.table not in seen:
                seen.add(key.table)
                keys.append(key)
        known = _FIRST_KEYS[(id(schema), name)] = (schema, tuple(keys))
    return known[1]


def _reach(root: str, edges: dict[str, list[ForeignKey]], free: set[str]) -> list[tuple[str, str, ForeignKey]]:
    """The tables of `free` reachable from `root` along foreign keys, in
    breadth-first order, each as (table, the table it joins from, key)."""
    found: list[tuple[str, str, ForeignKey]] = []
    claimed = {root}
    frontier = [root]
    while frontier:
        following = []
        for table in frontier:
            for key in edges[table]:
                if key.table in free and key.table not in claimed:
                    claimed.add(key.table)
                    found.append((key.table, table, key))
                    following.append(key.table)
        frontier = following
    return found


def _filter_column(table: TableSchema) -> tuple[str, int]:
    """The root's key column with the most distinct values (the first on a
    tie) and the base modulus of its predicate: 100 for a column of at
    least 1,000 values at the schema's scale (0.01), 10 from 50 values, 2
    below (or, without counts, 2 for a lookup table of two columns, else
    100)."""
    distinct = table.key_distinct
    if distinct is None:
        return table.primary_key[0], 2 if len(table.columns) <= 2 else 100
    best = max(range(len(distinct)), key=lambda i: (distinct[i], -i))
    count = distinct[best]
    return table.primary_key[best], 100 if count >= 1_000 else 10 if count >= 50 else 2


def plan_pieces(schema: Schema, counts: Mapping[str, int]) -> Plan:
    """The pieces reading each table of `counts` (table -> reads, each at
    least 1) exactly that often. Pieces are taken greedily: the root that
    reaches the most tables not yet read (the larger table, then the name,
    on a tie) claims them."""
    free = set(counts)
    edges = _edges(schema, free)
    pieces = []
    number = 0
    while free:

        reach = {table: _reach(table, edges, free) for table in free}
        root = min(free, key=lambda table: (-len(reach[table]), -(schema.tables[table].rows or 0), table))
        reached = reach[root]
        free -= {root} | {table for table, _, _ in reached}
        aliases: dict[str, str] = {root: f"t{number}"}
        number += 1
        joins: list[Join] = []
        for table, parent, key in reached:
            aliases[table] = f"t{number}"
            number += 1
            joins.append(Join(table, aliases[table], aliases[parent], key))
        for table in [root] + [table for table, _, _ in reached]:
            for _ in range(counts[table] - 1):
                joins.append(Join(table, f"t{number}", aliases[table], None))
                number += 1
        column, modulus = _filter_column(schema.tables[root])
        pieces.append(Piece(root, aliases[root], tuple(joins), column, modulus))
    return Plan(tuple(pieces))


def numbered_from_zero(piece: Piece) -> Piece:
    """`piece` with its aliases numbered t0, t1, ... in their order: the
    same tables, joins and predicate column, as a piece standing first."""
    names = {piece.alias: "t0"}
    for join in piece.joins:
        names[join.alias] = f"t{len(names)}"
    joins = tuple(Join(join.table, names[join.alias], names[join.parent], join.key) for join in piece.joins)
    return Piece(piece.root, "t0", joins, piece.column, piece.modulus)


def predicate_parameters(piece: int, modulus: int, variant: int, seed: int) -> tuple[int, int]:
    """(divisor, residue) of piece number `piece`'s predicate `key % divisor
    = residue`. The divisor is `modulus + variant // modulus`, the residue a
    seeded permutation of `variant % modulus` over 0 ... modulus - 1, so
    distinct variants give distinct pairs (for every piece) and each
    predicate keeps about one row in `modulus` of its root."""
    divisor = modulus + variant // modulus
    offset = (seed * 7919 + piece * 104729) % modulus
    residue = (37 * (variant % modulus) + offset) % modulus
    return divisor, residue


def _value_column(table: TableSchema, numeric: bool) -> str | None:
    """The first column of `table` outside its keys of a type an aggregate
    reads in every engine (numeric only when `numeric`)."""
    keys = set(table.primary_key) | {c for key in table.foreign_keys for c in key.columns}
    kinds = _NUMERIC if numeric else _READABLE
    for column in table.columns:
        if column.name not in keys and column.type.upper().split("(")[0].strip() in kinds:
            return column.name
    return None


def render(schema: Schema, plan: Plan, variant: int, seed: int) -> str:
    """The statement of `plan` for (`variant`, `seed`)."""
    return Rendering.of(schema, plan).text(variant, seed)


@dataclass(frozen=True)
class Rendering:
    """A plan's statement with the predicates' integers left open: the text
    is made once per plan, each variant only fills in the predicates."""

    parts: tuple[str, ...]  # text before each piece's predicate, and the text after the last
    predicates: tuple[tuple[str, int], ...]  # per piece: "alias.column", base modulus

    @staticmethod
    def of(schema: Schema, plan: Plan) -> Rendering:
        selects = []
        predicates = []
        for number, piece in enumerate(plan.pieces):
            root = schema.tables[piece.root]
            outputs = [f"count(*) AS n{number}"]
            measure = _value_column(root, numeric=True)
            if measure is not None:
                outputs.append(f"sum({piece.alias}.{measure}) AS s{number}")
            lines = [f"FROM {piece.root} AS {piece.alias}"]
            for join in piece.joins:
                table = schema.tables[join.table]
                if join.key is None:
                    pairs = [(column, column) for column in table.primary_key]
                else:
                    pairs = list(zip(join.key.references, join.key.columns))
                on = " AND ".join(f"{join.alias}.{mine} = {join.parent}.{theirs}" for mine, theirs in pairs)
                lines.append(f"JOIN {join.table} AS {join.alias} ON {on}")
                value = _value_column(table, numeric=False)
                if value is not None:
                    outputs.append(f"max({join.alias}.{value}) AS {join.alias}_{value}")
            lines.append("WHERE \x00")
            selects.append("SELECT " + ", ".join(outputs) + "\n" + "\n".join(lines))
            predicates.append((f"{piece.alias}.{piece.column}", piece.modulus))
        if len(selects) == 1:
            text = selects[0]
        else:
            text = "SELECT *\nFROM " + "\nCROSS JOIN ".join(
                f"(\n{_indent(select)}\n) AS p{number}" for number, select in enumerate(selects)
            )
        return Rendering(tuple(text.split("\x00")), tuple(predicates))

    def text(self, variant: int, seed: int) -> str:
        out = [self.parts[0]]
        for number, (column, modulus) in enumerate(self.predicates):
            divisor, residue = predicate_parameters(number, modulus, variant, seed)
            out.append(f"{column} % {divisor} = {residue}")
            out.append(self.parts[number + 1])
        return "".join(out)

    def texts(self, variants: list[int], seed: int) -> list[str]:
        """`text` of each of `variants` (the parameters of
        `predicate_parameters`, worked out here for many at once)."""
        pieces = [
            (column, modulus, (seed * 7919 + number * 104729) % modulus, self.parts[number + 1])
            for number, (column, modulus) in enumerate(self.predicates)
        ]
        first = self.parts[0]
        out = []
        for variant in variants:
            text = [first]
            for column, modulus, offset, after in pieces:
                text.append(f"{column} % {modulus + variant // modulus} = {(37 * (variant % modulus) + offset) % modulus}")
                text.append(after)
            out.append("".join(text))
        return out


def _indent(text: str) -> str:
    return "\n".join("  " + line for line in text.splitlines())
