"""DuckDB, embedded: `duckdb:///path/to.db` (or a path ending in .duckdb or
.db), with DuckDB settings as the URL's query (`?threads=2&memory_limit=4GB`).
One database object per engine; each session is a cursor of it (a
connection of its own to the same database, for one thread), and the
sessions' statements share the database's threads."""

from __future__ import annotations

from pathlib import Path
from typing import Any

from corvanta.engines.base import Engine, Session
from corvanta.errors import EngineError

__all__ = ["DuckDBEngine", "open_url"]


class _DuckDBSession(Session):
    def __init__(self, cursor: Any) -> None:
        self._cursor = cursor

    def execute(self, sql: str, *, write: bool = False) -> int:
        self._cursor.execute(sql)
        rows = self._cursor.fetchall()
        if write:  # a write answers one row: the rows it changed
            return int(rows[0][0]) if rows and rows[0] and isinstance(rows[0][0], int) else 0
        return len(rows)

    def query(self, sql: str) -> list[tuple]:
        return self._cursor.execute(sql).fetchall()

    def cancel(self) -> None:
        self._cursor.interrupt()

    def close(self) -> None:
        self._cursor.close()


class DuckDBEngine(Engine):
    """An embedded DuckDB database in the file `path` (created when missing;
    ":memory:" for one in memory)."""

    name = "duckdb"
    dialect = "duckdb"

    def __init__(self, path: str | Path, settings: dict[str, str] | None = None) -> None:
        import duckdb

        self.path = str(path)
        self.where = f"DuckDB database {self.path}"
        try:
            self.database = duckdb.connect(self.path, config=dict(settings or {}))
        except duckdb.Error as error:
            raise EngineError(f"cannot open the {self.where}: {_first_line(error)}") from None
        self.database.execute("SET enable_progress_bar = false")

    def connect(self) -> Session:
        return _DuckDBSession(self.database.cursor())

    def tables(self) -> set[str]:
        rows = self.database.cursor().execute(
            "SELECT table_name FROM duckdb_tables() WHERE schema_name = current_schema() "
            "AND database_name = current_database()"
        ).fetchall()
        return {name.lower() for (name,) in rows}

    def close(self) -> None:
        self.database.close()


def open_url(url: str) -> DuckDBEngine:
    """The engine of `duckdb:///abs/path.db`, `duckdb://rel/path.db` or
    `duckdb://:memory:`, each optionally with DuckDB settings as a query:
    `duckdb:///path.db?threads=2` (a setting DuckDB does not know is an
    EngineError naming it)."""
    from urllib.parse import parse_qsl

    path = url.split("://", 1)[1] if "://" in url else url
    path, _, query = path.partition("?")
    if not path:
        raise EngineError(f"{url}: a DuckDB URL names the database file: duckdb:///path/to.db")
    try:
        settings = dict(parse_qsl(query, keep_blank_values=True, strict_parsing=bool(query)))
    except ValueError:
        raise EngineError(f"{url}: the settings after '?' are not NAME=VALUE pairs joined by '&'") from None
    return DuckDBEngine(path, settings)


def _first_line(error: BaseException) -> str:
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__
