"""Any DB-API 2 connection factory as an engine: `DbApiEngine(connect)`,
where `connect()` returns a new connection (PEP 249). Rows returned are
counted from `fetchall()`, rows changed from the cursor's `rowcount`."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from corvanta.engines.base import Engine, Session
from corvanta.errors import EngineError

__all__ = ["DbApiEngine"]


class _DbApiSession(Session):
    def __init__(self, connection: Any) -> None:
        self._connection = connection

    def execute(self, sql: str, *, write: bool = False) -> int:
        cursor = self._connection.cursor()
        try:
            cursor.execute(sql)
            if cursor.description is not None:
                return len(cursor.fetchall())
            return max(int(cursor.rowcount), 0)
        finally:
            cursor.close()
            if hasattr(self._connection, "commit"):
                self._connection.commit()

    def query(self, sql: str) -> list[tuple]:
        cursor = self._connection.cursor()
        try:
            cursor.execute(sql)
            return [tuple(row) for row in cursor.fetchall()]
        finally:
            cursor.close()

    def cancel(self) -> None:
        cancel = getattr(self._connection, "cancel", None) or getattr(self._connection, "interrupt", None)
        if cancel is not None:
            cancel()

    def close(self) -> None:
        self._connection.close()


class DbApiEngine(Engine):
    """Sessions from `connect`, a callable returning a new DB-API 2
    connection. `dialect`: the sqlglot dialect of the database (None: the
    statements run as written); `tables`: a callable returning the table
    names the database holds (None: every table counts as present);
    `where`: how messages name it."""

    name = "dbapi"

    def __init__(
        self,
        connect: Callable[[], Any],
        *,
        dialect: str | None = None,
        tables: Callable[[], set[str]] | None = None,
        where: str = "",
    ) -> None:
        if not callable(connect):
            raise EngineError(f"a DB-API engine needs a connection factory, not {type(connect).__name__}")
        self._connect = connect
        self._tables = tables
        self.dialect = dialect
        self.where = where or f"the connections of {getattr(connect, '__qualname__', repr(connect))}"

    def connect(self) -> Session:
        try:
            return _DbApiSession(self._connect())
        except Exception as error:  # the driver's own kinds
            raise EngineError(f"cannot connect to {self.where}: {' '.join(str(error).split())}") from None

    def tables(self) -> set[str]:
        return {name.lower() for name in self._tables()} if self._tables else set()

    def missing_tables(self, names):  # type: ignore[no-untyped-def]
        return super().missing_tables(names) if self._tables else []
