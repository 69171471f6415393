"""The one interface every engine offers: an `Engine` opens `Session`s (one
per client), knows its SQL dialect and which tables it holds; a `Session`
runs one statement at a time and can be cancelled from another thread."""

from __future__ import annotations

from collections.abc import Iterable

__all__ = ["Engine", "Session", "transpile"]


class Session:
    """One connection, used by one client thread at a time."""

    def execute(self, sql: str, *, write: bool = False) -> int:
        """Runs `sql` to its end; returns the rows it returned, or for a
        write (`write=True`) the rows it changed. Raises the driver's error
        when the statement fails."""
        raise NotImplementedError

    def query(self, sql: str) -> list[tuple]:
        """The rows `sql` returns (the load step's small questions)."""
        raise NotImplementedError

    def cancel(self) -> None:
        """Stops the statement running on this session, if any; called from
        another thread (the replay's timeout watch and its Ctrl-C)."""

    def close(self) -> None:
        """Closes the connection."""


class Engine:
    """A database the replay runs on.

    `name` says which kind ("duckdb", "postgresql", "dbapi"), `dialect` the
    sqlglot dialect its statements are written in (None: statements run as
    written), `where` names it in messages (a file, or host and port: never a
    password)."""

    name: str = "engine"
    dialect: str | None = None
    where: str = ""

    def connect(self) -> Session:
        """A new session; raises EngineError when the engine cannot be
        reached, within a bounded time."""
        raise NotImplementedError

    def tables(self) -> set[str]:
        """The names (lower case) of the tables the database holds."""
        raise NotImplementedError

    def missing_tables(self, names: Iterable[str]) -> list[str]:
        """The names among `names` the database lacks, sorted."""
        held = self.tables()
        return sorted({name for name in names if name.lower() not in held})

    def close(self) -> None:
        """Releases what the engine holds (an embedded database's file)."""


def transpile(sql: str, dialect: str | None) -> str:
    """`sql` (written for DuckDB and PostgreSQL alike, read as DuckDB's) in
    `dialect`; unchanged when `dialect` is None or "duckdb", or when sqlglot
    cannot read it (the engine then judges the text as written)."""
    if dialect is None or dialect == "duckdb":
        return sql
    import sqlglot
    from sqlglot.errors import SqlglotError

    try:
        statements = sqlglot.transpile(sql, read="duckdb", write=dialect)
    except SqlglotError:
        return sql
    return ";\n".join(statements)
