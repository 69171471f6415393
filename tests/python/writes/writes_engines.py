"""Databases for the writes' tests: a TPC-DS or TPC-H generated in an
embedded DuckDB (the generators of DuckDB's PyPI extension packages, loaded
by file path), copied into a PostgreSQL database with the schema's keys as
constraints."""

import importlib.util
import os
import tempfile
from pathlib import Path

import pytest

SCALE = 0.01


def generate(benchmark, scale=SCALE):
    """An in-memory DuckDB holding `benchmark` generated at `scale`, with the
    primary keys the generator declares; skips without the packages."""
    duckdb = pytest.importorskip("duckdb")
    spec = importlib.util.find_spec(f"duckdb_extension_{benchmark}")
    if spec is None or not spec.submodule_search_locations:
        pytest.skip(f"duckdb-extension-{benchmark} is not installed")
    extension = next(Path(next(iter(spec.submodule_search_locations))).rglob(f"{benchmark}.duckdb_extension"))
    connection = duckdb.connect()
    connection.execute("SET enable_progress_bar = false")
    connection.load_extension(str(extension))
    if benchmark == "tpcds":
        connection.execute(f"CALL dsdgen(sf = {scale}, keys = true)")
    else:
        connection.execute(f"CALL dbgen(sf = {scale})")
    return connection


_POSTGRES_TYPES = {"DOUBLE": "double precision", "VARCHAR": "text"}


def copy_to_postgres(source, url, database, schema):
    """The tables of the DuckDB `source` copied into a new `database` of the
    server at `url`, with the primary and foreign keys of `schema` (a
    corvanta.targets.schema.Schema) as constraints the server checks on
    every new or deleted row, and an index on every foreign key. Returns the
    database's URL."""
    import psycopg

    with psycopg.connect(url, autocommit=True) as connection:
        connection.execute(f"CREATE DATABASE {database}")
    url = url.rsplit("/", 1)[0] + "/" + database
    columns = {}
    for table, column, kind in source.execute(
        "SELECT table_name, column_name, data_type FROM information_schema.columns "
        "WHERE table_schema = 'main' ORDER BY table_name, ordinal_position"
    ).fetchall():
        columns.setdefault(table, []).append(f"{column} {_POSTGRES_TYPES.get(kind, kind)}")
    with tempfile.TemporaryDirectory() as folder, psycopg.connect(url) as connection:
        os.chmod(folder, 0o755)
        for table, body in columns.items():
            connection.execute(f"CREATE TABLE {table} ({', '.join(body)})")
            path = Path(folder) / f"{table}.csv"
            source.execute(f"COPY {table} TO '{path}' (FORMAT csv, HEADER false)")
            with connection.cursor().copy(f"COPY {table} FROM STDIN (FORMAT csv)") as copy:
                copy.write(path.read_bytes())
        for table in schema.tables.values():
            connection.execute(f"ALTER TABLE {table.name} ADD PRIMARY KEY ({', '.join(table.primary_key)})")
        for table in schema.tables.values():
            for key in table.foreign_keys:
                connection.execute(
                    f"ALTER TABLE {table.name} ADD FOREIGN KEY ({', '.join(key.columns)}) "
                    f"REFERENCES {key.table} ({', '.join(key.references)}) NOT VALID"
                )
                # so that deleting a parent row looks its children up at once
                connection.execute(f"CREATE INDEX ON {table.name} ({', '.join(key.columns)})")
        connection.execute("ANALYZE")
    return url
