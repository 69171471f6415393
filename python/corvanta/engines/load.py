"""The load step: a target's schema and data created in an engine that lacks
them, and the helpers (tables and sequences named `corvanta_...`) the
stream's writes need.

DuckDB generates TPC-DS and TPC-H itself, through the generators of DuckDB's
PyPI extension packages (`duckdb-extension-tpcds`, `duckdb-extension-tpch`,
the same version as `duckdb`), loaded by file path: nothing is downloaded.
PostgreSQL receives the data DuckDB generates by COPY, table by table, with
the primary keys the generator declares, the target's foreign keys, and an
index on the referencing columns of each foreign key (`foreign_key_indexes`)
so that a delete of a referenced row looks up its referencing rows by index
rather than by a scan of every table that refers to it."""

from __future__ import annotations

import importlib.util
import tempfile
from collections.abc import Callable, Iterable
from pathlib import Path
from typing import Any

from corvanta.engines.base import Engine, transpile
from corvanta.errors import EngineError

__all__ = [
    "GENERATORS",
    "LOAD_TABLE",
    "foreign_key_indexes",
    "foreign_keys",
    "generator_extension",
    "load",
    "loaded_scale",
    "set_up_writes",
]

# target -> (extension, the generator's table function)
GENERATORS: dict[str, tuple[str, str]] = {"tpcds": ("tpcds", "dsdgen"), "tpch": ("tpch", "dbgen")}

# The load step's record of what it loaded (target, scale): a helper table,
# never a target table.
LOAD_TABLE = "corvanta_load"

_BRING_JOB = (
    "the Join Order Benchmark's data (IMDb) is not generated: load an existing copy of its 21 tables "
    "into the database yourself (for example from the CSV files of the benchmark's distribution, with "
    "COPY or DuckDB's read_csv), then replay without --load"
)

# DuckDB types PostgreSQL spells differently.
_POSTGRES_TYPES = {"DOUBLE": "double precision", "FLOAT": "real", "VARCHAR": "text", "HUGEINT": "numeric(38)"}


def generator_extension(extension: str) -> Path:
    """The file of DuckDB's `extension` (tpcds, tpch) in its PyPI package."""
    spec = importlib.util.find_spec(f"duckdb_extension_{extension}")
    if spec is None or not spec.submodule_search_locations:
        raise EngineError(
            f"generating the data needs the package duckdb-extension-{extension} "
            f"(pip install 'corvanta[replay]', the same version as duckdb)"
        )
    root = Path(next(iter(spec.submodule_search_locations)))
    found = next(root.rglob(f"{extension}.duckdb_extension"), None)
    if found is None:
        raise EngineError(f"the package duckdb-extension-{extension} holds no {extension}.duckdb_extension")
    return found


def _generate(connection: Any, target: str, scale: float) -> None:
    extension, function = GENERATORS[target]
    connection.execute("SET enable_progress_bar = false")
    connection.load_extension(str(generator_extension(extension)))
    keys = ", keys = true" if function == "dsdgen" else ""
    connection.execute(f"CALL {function}(sf = {float(scale)!r}{keys})")


def loaded_scale(engine: Engine) -> float | None:
    """The scale factor the load step recorded in the database, if any."""
    if LOAD_TABLE not in engine.tables():
        return None
    session = engine.connect()
    try:
        rows = session.query(f"SELECT scale FROM {LOAD_TABLE}")
    finally:
        session.close()
    return float(rows[0][0]) if rows else None


def load(
    engine: Engine,
    target: str,
    scale: float,
    *,
    say: Callable[[str], object] = lambda line: None,
) -> bool:
    """Creates `target`'s tables and data at `scale` in `engine` when it
    holds none of them. Returns True when data was loaded. A database
    holding only some of the target's tables is refused, naming what it
    lacks."""
    from corvanta.targets import load_target

    if target not in GENERATORS:
        if target == "job":
            raise EngineError(_BRING_JOB)
        raise EngineError(f"no generator for target {target!r}")
    names = load_target(target).table_names
    missing = engine.missing_tables(names)
    if missing and len(missing) < len(names):
        raise EngineError(
            f"the {engine.where} holds some of {target}'s tables but lacks {_few(missing)}: "
            "load into an empty database, or add those tables yourself"
        )
    if not missing:
        if LOAD_TABLE not in engine.tables():
            _record(engine, target, scale)
        return False
    say(f"loading {target} at scale factor {scale:g} into the {engine.where} ...")
    if engine.name == "duckdb":
        _generate(engine.database, target, scale)  # type: ignore[attr-defined]
    elif engine.name == "postgresql":
        _copy_into_postgresql(engine, target, scale)
    else:
        raise EngineError(f"corvanta cannot load data into {engine.where}: load {target} into it yourself")
    _record(engine, target, scale)
    return True


def set_up_writes(
    engine: Engine,
    target: str,
    written: Iterable[str],
    scale: float | None,
    *,
    say: Callable[[str], object] = lambda line: None,
) -> list[str]:
    """Makes the helpers of the writes on the `written` tables (the second
    half of the load step, run before every replay of a stream that writes:
    each helper is made only where it is missing, so a later replay goes on
    with the rings and sequences of the one before). Returns the helper
    tables; an EngineError when the engine refuses to make them. The
    helpers are read from the loaded data and hold at any scale factor:
    `scale` (the loaded one when known) only has to be a number."""
    from corvanta import writes

    tables = sorted(set(written))
    if not tables:
        return []
    helpers = writes.helper_tables(target, tables)
    held = engine.tables()
    made = any(name.lower() not in held for name in helpers)
    if made:
        say(f"making the helpers of the writes on {_few(tables)} ({writes.HELPER_PREFIX}...) ...")
    statements = [transpile(sql, engine.dialect) for sql in writes.setup_statements(target, tables, scale or 1.0)]
    if engine.dialect == "postgres":
        # The index each write picks its ring window by, and the helpers'
        # statistics: without them the planner guesses the ring's size and,
        # for an update, may join it to a whole scan of the table.
        statements += [
            f'CREATE INDEX IF NOT EXISTS "{name}" ON "{table}" ({", ".join(columns)})'
            for name, table, columns in writes.helper_indexes(target, tables)
        ]
        if made:
            statements += [f'ANALYZE "{name}"' for name in helpers]
    session = engine.connect()
    try:
        for sql in statements:
            try:
                session.execute(sql)
            except EngineError:
                raise
            except Exception as error:  # the driver's own error, with the statement that failed
                first = " ".join(str(error).split())[:300]
                raise EngineError(
                    f"the {engine.where} refused to make a helper of the writes ({sql.split('(')[0][:80]}...): {first}"
                ) from None
    finally:
        session.close()
    return helpers


def _record(engine: Engine, target: str, scale: float) -> None:
    session = engine.connect()
    try:
        session.execute(f"CREATE TABLE IF NOT EXISTS {LOAD_TABLE} (target text, scale double precision)")
        session.execute(f"DELETE FROM {LOAD_TABLE}", write=True)
        session.execute(f"INSERT INTO {LOAD_TABLE} VALUES ('{target}', {float(scale)!r})", write=True)
    finally:
        session.close()


def _few(names: list[str], shown: int = 5) -> str:
    more = len(names) - shown
    return ", ".join(names[:shown]) + (f" and {more} more" if more > 0 else "")


def foreign_keys(target: str) -> list[tuple[str, tuple[str, ...], str, tuple[str, ...]]]:
    """The target's foreign keys as (table, columns, referenced table,
    referenced columns), from the schema shipped with the targets."""
    from corvanta.targets import load_schema

    return [
        (table.name, tuple(fk.columns), fk.table, tuple(fk.references))
        for table in load_schema(target).tables.values()
        for fk in table.foreign_keys
    ]


def _primary_keys(target: str) -> dict[str, tuple[str, ...]]:
    from corvanta.targets import load_schema

    return {table.name: tuple(table.primary_key) for table in load_schema(target).tables.values() if table.primary_key}


def _leads(index: tuple[str, ...], columns: tuple[str, ...]) -> bool:
    """Whether `index` serves lookups by `columns`: they are its leading
    columns, in any order."""
    return set(index[: len(columns)]) == set(columns)


def foreign_key_indexes(
    target: str, primary_keys: dict[str, tuple[str, ...]] | None = None
) -> list[tuple[str, str, tuple[str, ...]]]:
    """The indexes the load step makes on PostgreSQL, as (name, table,
    columns): one on the referencing columns of each of the target's foreign
    keys, in the order the key lists them, unless an index already serves
    lookups by those columns (the table's primary key, or the index of a
    longer foreign key, leads with them). Without an index there, each row a
    delete removes from the referenced table makes the server scan the
    referencing table for rows that still refer to it. The names are those
    PostgreSQL gives an index of its own: table_columns_idx."""
    keys = _primary_keys(target) if primary_keys is None else primary_keys
    wanted: dict[str, list[tuple[str, ...]]] = {}
    for table, columns, _, _ in foreign_keys(target):
        wanted.setdefault(table, []).append(columns)
    out: list[tuple[str, str, tuple[str, ...]]] = []
    for table, lists in wanted.items():
        held = [keys[table]] if table in keys else []
        for columns in sorted(dict.fromkeys(lists), key=len, reverse=True):  # a longer key's index serves its prefixes
            if not any(_leads(index, columns) for index in held):
                held.append(columns)
                out.append((f"{table}_{'_'.join(columns)}_idx", table, columns))
    return out


def _copy_into_postgresql(engine: Any, target: str, scale: float, *, indexes: bool = True) -> None:
    """Generates the data in a DuckDB of its own, then per table: CREATE
    TABLE with the same columns, COPY of DuckDB's CSV, primary key; then the
    foreign keys, their indexes (built once the data is in: faster than
    keeping them up to date row by row) and ANALYZE. `indexes=False` leaves
    the indexes out (for the benchmark that measures what they bring)."""
    import duckdb

    connection = engine.raw_connection()
    with tempfile.TemporaryDirectory(prefix="corvanta-load-") as folder:
        source = duckdb.connect()
        try:
            _generate(source, target, scale)
            columns: dict[str, list[tuple[str, str, bool]]] = {}
            for table, column, data_type, nullable in source.execute(
                "SELECT table_name, column_name, data_type, is_nullable FROM information_schema.columns "
                "WHERE table_schema = 'main' ORDER BY table_name, ordinal_position"
            ).fetchall():
                columns.setdefault(table, []).append((column, data_type, nullable == "YES"))
            keys = _primary_keys(target)
            keys.update(
                (table, tuple(names))
                for table, names in source.execute(
                    "SELECT table_name, constraint_column_names FROM duckdb_constraints() "
                    "WHERE constraint_type = 'PRIMARY KEY'"
                ).fetchall()
            )
            with connection.transaction(), connection.cursor() as cursor:
                for table, cols in columns.items():
                    body = ", ".join(
                        f'"{name}" {_POSTGRES_TYPES.get(kind, kind)}{"" if nullable else " NOT NULL"}'
                        for name, kind, nullable in cols
                    )
                    cursor.execute(f'CREATE TABLE "{table}" ({body})')
                    path = Path(folder) / f"{table}.csv"
                    source.execute(f"COPY \"{table}\" TO '{path}' (FORMAT csv, HEADER false)")
                    with cursor.copy(f'COPY "{table}" FROM STDIN (FORMAT csv)') as copy, open(path, "rb") as file:
                        while block := file.read(1 << 20):
                            copy.write(block)
                    path.unlink()
                    if table in keys:
                        cursor.execute(
                            f'ALTER TABLE "{table}" ADD PRIMARY KEY ({", ".join(f"{c!s}" for c in keys[table])})'
                        )
                for table, cols_, referenced, ref_cols in foreign_keys(target):
                    cursor.execute(
                        f'ALTER TABLE "{table}" ADD FOREIGN KEY ({", ".join(cols_)}) '
                        f'REFERENCES "{referenced}" ({", ".join(ref_cols)}) NOT VALID'
                    )
                if indexes:
                    for name, table, cols_ in foreign_key_indexes(target, keys):
                        cursor.execute(f'CREATE INDEX "{name}" ON "{table}" ({", ".join(cols_)})')
        finally:
            source.close()
    with connection.cursor() as cursor:
        cursor.execute("ANALYZE")
