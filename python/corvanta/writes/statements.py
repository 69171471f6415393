"""The SQL of the writes and of their helpers.

Every written table T gets a ring (`corvanta_T_ring`): up to RING_SLOTS rows
ready to insert, each a copy of a loaded row under a key no loaded row has
and with fresh natural keys, with its slot, its window (WINDOW_ROWS slots
make one) and the key of the loaded row it was copied from. An insert adds
the rows of the next window that are not in T, a delete removes the rows of
the next window, an update changes the loaded rows behind the next window;
"next" is a sequence of the database's own per table and kind
(`corvanta_T_insert`, `corvanta_T_update`, `corvanta_T_delete`), so clients
that write at once take different windows and every statement text can
repeat. Tables with updates that reflect a value in its range get
`corvanta_T_bounds`, the range's ends summed, taken once from the loaded
data."""

from __future__ import annotations

from dataclasses import dataclass
from functools import cache

from corvanta.errors import ArgumentValueError, StatementError
from corvanta.targets.schema import ForeignKey, TableSchema, load_schema
from corvanta.writes.rules import FRESH_ID, RULES, TableRules, Update

HELPER_PREFIX = "corvanta_"

RING_SLOTS = 1024
"""Rows of the ring of each written table (fewer when the table has fewer
rows to copy or free keys to copy them under): the most rows the writes
ever add to it."""

WINDOW_ROWS = 8
"""Rows one insert, delete or update writes at most."""

KINDS = ("insert", "update", "delete")

_PRIMES = (7919, 104729, 1299709, 15485863)
_SAMPLE = 4 * RING_SLOTS
_STEPS = 8  # a moved key tries the next _STEPS keys of the table it refers to


@dataclass(frozen=True)
class Plan:
    """How the writes on one table work: its schema and rules, and how a
    copy gets a free key. `negative`: the key column whose negative values
    are the copies' (a key with a column of its own); `parent`: for a key
    that is a foreign key as a whole (a return of a sale), the table and
    columns it refers to, whose rows without a child give the copies'
    keys; `shift`: (column, referenced table, referenced column) for a key
    of foreign keys only, whose copies move that column to one of the next
    keys of the referenced table."""

    table: str
    schema: TableSchema
    rules: TableRules
    negative: str | None
    parent: tuple[str, tuple[str, ...]] | None
    shift: tuple[str, str, str] | None

    def helper(self, what: str) -> str:
        return f"{HELPER_PREFIX}{self.table}_{what}"

    @property
    def key(self) -> tuple[str, ...]:
        return self.schema.primary_key

    @property
    def columns(self) -> tuple[str, ...]:
        return tuple(column.name for column in self.schema.columns)

    @property
    def bounded(self) -> bool:
        return any(update.how == "reflect" for update in self.rules.updates)


@cache
def plan(target: str, table: str) -> Plan:
    """The plan of the writes on `table` of `target`; ArgumentValueError for
    an unknown table."""
    schema = load_schema(target).table(table)
    rules = RULES[target].get(table)
    if rules is None:  # the schema knows the table, the rules must too
        raise ArgumentValueError(f"no write rules for {target} table {table!r}")
    in_foreign_key = {column for key in schema.foreign_keys for column in key.columns}
    own = [column for column in schema.primary_key if column not in in_foreign_key]
    if own:
        return Plan(table, schema, rules, own[-1], None, None)
    whole = next((key for key in schema.foreign_keys if set(key.columns) == set(schema.primary_key)), None)
    if whole is not None:
        by_column = dict(zip(whole.columns, whole.references, strict=True))
        references = tuple(by_column[column] for column in schema.primary_key)
        return Plan(table, schema, rules, None, (whole.table, references), None)
    if rules.shift is None:
        raise ArgumentValueError(f"{target} table {table!r}: no rule gives its copies a free key")
    key = next(key for key in schema.foreign_keys if key.columns == (rules.shift,))
    return Plan(table, schema, rules, None, None, (rules.shift, key.table, key.references[0]))


def _scatter(columns: tuple[str, ...], alias: str) -> str:
    """A deterministic scatter of rows by their key: the same rows on every
    engine, spread over the whole table."""
    terms = " + ".join(f"CAST({alias}.{c} AS BIGINT) * {p}" for c, p in zip(columns, _PRIMES, strict=False))
    return f"({terms}) % 1000003, " + ", ".join(f"{alias}.{c}" for c in columns)


def _match(left: str, right: str, columns: tuple[str, ...], right_columns: tuple[str, ...] | None = None) -> str:
    return " AND ".join(
        f"{left}.{c} = {right}.{r}" for c, r in zip(columns, right_columns or columns, strict=True)
    )


def _has_parent(key: ForeignKey, alias: str) -> str:
    nulls = " OR ".join(f"{alias}.{c} IS NULL" for c in key.columns)
    found = _match("p", alias, key.references, key.columns)
    return f"({nulls} OR EXISTS (SELECT 1 FROM {key.table} AS p WHERE {found}))"


def _pick(p: Plan) -> str:
    """The loaded rows the ring copies: up to RING_SLOTS of them, scattered,
    each with its rank; never a copy itself, and only rows whose foreign
    keys all have their parent row (a copy must not add an orphan, and a
    server that checks foreign keys refuses one). The parents are looked
    up for a scattered sample of _SAMPLE rows only, so that the setup
    costs one scan of a large table."""
    own = f" WHERE x.{p.negative} >= 0" if p.negative is not None else ""
    moved = set(p.key) if p.parent is not None else {p.shift[0]} if p.shift is not None else set()
    parents = [_has_parent(key, "y") for key in p.schema.foreign_keys if not set(key.columns) <= moved]
    where = f" WHERE {' AND '.join(parents)}" if parents else ""
    sample = f"SELECT x.* FROM {p.table} AS x{own} ORDER BY {_scatter(p.key, 'x')} LIMIT {_SAMPLE}"
    return (
        f"SELECT e.*, row_number() OVER (ORDER BY {_scatter(p.key, 'e')}) - 1 AS ring_rank "
        f"FROM (SELECT y.* FROM ({sample}) AS y{where} ORDER BY {_scatter(p.key, 'y')} LIMIT {RING_SLOTS}) AS e"
    )


def _copy_value(p: Plan, column: str, alias: str, slot: str, moved: dict[str, str]) -> str:
    if column in moved:
        value = moved[column]
    elif column == p.negative:
        value = f"-({slot} + 1)"
    elif column in p.rules.natural:
        expression = p.rules.natural[column]
        value = f"'#' || CAST({slot} AS VARCHAR)" if expression == FRESH_ID else expression
    else:
        value = f"{alias}.{column}"
    return f"{value} AS {column}"


def _ring_sql(p: Plan) -> str:
    """The ring of one table, made by one statement (and left as it is when
    it exists, so that the load step may run the setup again)."""
    pick = _pick(p)
    if p.parent is not None:
        parent, references = p.parent
        named = ", ".join(f"q.{r} AS {c}" for c, r in zip(p.key, references, strict=True))
        taken = _match("t", "q", p.key, references)
        loaded = " AND ".join(f"q.{r} >= 0" for r in references)
        ctes = (
            f"pick AS ({pick}), free AS (SELECT f.*, row_number() OVER (ORDER BY {_scatter(p.key, 'f')}) - 1 "
            f"AS ring_rank FROM (SELECT {named} FROM {parent} AS q WHERE {loaded} AND NOT EXISTS "
            f"(SELECT 1 FROM {p.table} AS t WHERE {taken}) ORDER BY {_scatter(references, 'q')} "
            f"LIMIT {RING_SLOTS}) AS f)"
        )
        source = "free AS f JOIN pick AS x ON x.ring_rank = f.ring_rank % (SELECT count(*) FROM pick)"
        slot, moved = "f.ring_rank", {c: f"f.{c}" for c in p.key}
    elif p.shift is not None:
        column, parent, reference = p.shift
        rest = tuple(c for c in p.key if c != column)
        others = ", ".join(f"x.{c}" for c in rest)
        taken = " AND ".join([f"t.{column} = q.{reference}", *(f"t.{c} = x.{c}" for c in rest)])
        ctes = (
            f"pick AS ({pick}), "
            f"candidate AS (SELECT x.ring_rank AS ring_from, q.{reference} AS ring_to, row_number() OVER "
            f"(PARTITION BY {others}, q.{reference} ORDER BY x.ring_rank) AS ring_first FROM pick AS x "
            f"CROSS JOIN generate_series(1, {_STEPS}) AS s(ring_step) JOIN {parent} AS q "
            f"ON q.{reference} = x.{column} + s.ring_step WHERE NOT EXISTS (SELECT 1 FROM {p.table} AS t "
            f"WHERE {taken})), "
            f"chosen AS (SELECT ring_from, ring_to, row_number() OVER (PARTITION BY ring_from ORDER BY ring_to) "
            f"AS ring_choice FROM candidate WHERE ring_first = 1), "
            f"moved AS (SELECT c.ring_to, row_number() OVER (ORDER BY c.ring_from) - 1 AS ring_slot, "
            f"c.ring_from FROM chosen AS c WHERE c.ring_choice = 1)"
        )
        source = "moved AS m JOIN pick AS x ON x.ring_rank = m.ring_from"
        slot, moved = "m.ring_slot", {column: "m.ring_to"}
    else:
        ctes = f"pick AS ({pick})"
        source = "pick AS x"
        slot, moved = "x.ring_rank", {}
    values = [_copy_value(p, column, "x", slot, moved) for column in p.columns]
    values += [
        f"{slot} AS ring_slot",
        f"CAST(floor({slot} / {WINDOW_ROWS}.0) AS BIGINT) AS ring_window",
        *(f"x.{c} AS ring_of_{c}" for c in p.key),
    ]
    return f"CREATE TABLE IF NOT EXISTS {p.helper('ring')} AS WITH {ctes} SELECT {', '.join(values)} FROM {source}"


def _bounds_sql(p: Plan) -> str:
    sums = []
    for update in p.rules.updates:
        if update.how == "reflect":
            (column,) = update.columns
            sums.append(f"min({column}) + max({column}) AS ring_sum_{column}")
    return f"CREATE TABLE IF NOT EXISTS {p.helper('bounds')} AS SELECT {', '.join(sums)} FROM {p.table}"


def setup_sql(p: Plan) -> list[str]:
    """The statements that make the helpers of one table, in order; each
    leaves a helper that exists as it is."""
    out = [_ring_sql(p)]
    if p.bounded:
        out.append(_bounds_sql(p))
    out += [f"CREATE SEQUENCE IF NOT EXISTS {p.helper(kind)}" for kind in KINDS]
    return out


def helper_names(p: Plan) -> list[str]:
    """The helper tables of one table's writes."""
    return [p.helper("ring"), *([p.helper("bounds")] if p.bounded else [])]


def index_specs(p: Plan) -> list[tuple[str, str, tuple[str, ...]]]:
    """The index the writes' own predicate wants on one table's helpers, as
    (name, table, columns): every write picks its window of the ring by
    `ring_window` (and reads the ring's largest window)."""
    return [(p.helper("ring_window"), p.helper("ring"), ("ring_window",))]


def sequence_names(p: Plan) -> list[str]:
    """The sequences of one table's writes."""
    return [p.helper(kind) for kind in KINDS]


def _window(p: Plan, kind: str, variant: int) -> tuple[str, str]:
    """The ring's rows of the next window of `kind`: a FROM item and its
    condition. The sequence is read once per statement (a one-row derived
    table), and the window number wraps at the ring's own count."""
    ring = p.helper("ring")
    return (
        f"{ring} AS r CROSS JOIN (SELECT nextval('{p.helper(kind)}') AS ring_n, {variant} AS ring_variant) AS c",
        f"r.ring_window = c.ring_n % (SELECT max(ring_window) + 1 FROM {ring})",
    )


def insert_sql(p: Plan, variant: int) -> str:
    source, window = _window(p, "insert", variant)
    columns = ", ".join(p.columns)
    picked = ", ".join(f"r.{c}" for c in p.columns)
    return (
        f"INSERT INTO {p.table} ({columns}) SELECT {picked} FROM {source} WHERE {window} "
        f"AND NOT EXISTS (SELECT 1 FROM {p.table} AS t WHERE {_match('t', 'r', p.key)})"
    )


def delete_sql(p: Plan, variant: int) -> str:
    source, window = _window(p, "delete", variant)
    keys = ", ".join(f"r.{c}" for c in p.key)
    return (
        f"DELETE FROM {p.table} USING (SELECT {keys} FROM {source} WHERE {window}) AS w "
        f"WHERE {_match(p.table, 'w', p.key)}"
    )


def _assignments(p: Plan, update: Update) -> list[str]:
    t = p.table
    if update.how == "reflect":
        (c,) = update.columns
        return [f"{c} = w.ring_sum - {t}.{c}"]
    if update.how == "flip":
        (c,) = update.columns
        return [f"{c} = CASE {t}.{c} WHEN 'Y' THEN 'N' WHEN 'N' THEN 'Y' ELSE {t}.{c} END"]
    if update.how == "touch":
        (c,) = update.columns
        return [f"{c} = {t}.{c}"]
    raise ValueError(f"unknown update {update.how!r}")


def update_sql(p: Plan, variant: int) -> str:
    update = p.rules.updates[variant % len(p.rules.updates)]
    source, window = _window(p, "update", variant)
    picked = [f"r.ring_of_{c}" for c in p.key]
    if update.how == "reflect":
        picked.append(f"b.ring_sum_{update.columns[0]} AS ring_sum")
        source += f" CROSS JOIN {p.helper('bounds')} AS b"
    originals = tuple(f"ring_of_{c}" for c in p.key)
    return (
        f"UPDATE {p.table} SET {', '.join(_assignments(p, update))} "
        f"FROM (SELECT DISTINCT {', '.join(picked)} FROM {source} WHERE {window}) AS w "
        f"WHERE {_match(p.table, 'w', p.key, originals)}"
    )


def tables_of(sql: str) -> tuple[str, ...]:
    """The target tables `sql` reads by the project's SQL reader, helper
    tables left out."""
    from corvanta.workload.sql import statement_tables

    (statement,) = statement_tables(sql, "duckdb")
    return tuple(sorted(name for name in statement.tables if not name.startswith(HELPER_PREFIX)))


def check_reads(sql: str, table: str) -> tuple[str, ...]:
    """The reads of a write on `table`, as the SQL reader sees them; a
    StatementError if it reads any target table but `table`."""
    reads = tables_of(sql)
    if set(reads) - {table}:
        raise StatementError(f"the write on {table} reads {', '.join(reads)}: {sql}")
    return reads
