"""PostgreSQL through psycopg 3: `postgresql://user[:password]@host[:port]/db`.

psycopg 3 is the well-kept driver of the PostgreSQL project's own Python
community: it cancels a running statement from another thread
(`cancel_safe`), streams COPY both ways, and its binary wheels need no
client library on the machine. Sessions run in autocommit, so a failed
statement leaves the next one free to run."""

from __future__ import annotations

from typing import Any
from urllib.parse import unquote, urlsplit

from corvanta.engines.base import Engine, Session
from corvanta.errors import EngineError

__all__ = ["CONNECT_TIMEOUT_S", "PostgreSQLEngine", "open_url"]

# Seconds a connection attempt may take before the engine counts as
# unreachable (libpq's connect_timeout; the URL may set its own).
CONNECT_TIMEOUT_S = 5


class _PostgreSQLSession(Session):
    def __init__(self, connection: Any) -> None:
        self._connection = connection

    def execute(self, sql: str, *, write: bool = False) -> int:
        with self._connection.cursor() as cursor:
            cursor.execute(sql)
            if cursor.description is not None:
                return len(cursor.fetchall())
            return max(cursor.rowcount, 0)

    def query(self, sql: str) -> list[tuple]:
        with self._connection.cursor() as cursor:
            cursor.execute(sql)
            return cursor.fetchall()

    def cancel(self) -> None:
        self._connection.cancel_safe(timeout=5.0)

    def close(self) -> None:
        self._connection.close()


class PostgreSQLEngine(Engine):
    """The PostgreSQL database of `url`."""

    name = "postgresql"
    dialect = "postgres"

    def __init__(self, url: str) -> None:
        try:
            import psycopg
        except ImportError:
            raise EngineError(
                "PostgreSQL needs psycopg 3: pip install 'corvanta[postgresql]'"
            ) from None
        self._psycopg = psycopg
        self.url = url
        parts = urlsplit(url)
        try:
            port = parts.port or 5432
        except ValueError:
            raise EngineError(f"the PostgreSQL URL has a port that is not a number") from None
        self._password = unquote(parts.password) if parts.password else None
        host = parts.hostname or "localhost"
        user = unquote(parts.username) if parts.username else None
        self.where = f"PostgreSQL at {host}:{port}" + (f" as {user}" if user else "")
        self.database_name = unquote(parts.path.lstrip("/")) or user or ""
        self._check = self.connect()  # one connection checks the URL before anything runs

    def connect(self) -> Session:
        return _PostgreSQLSession(self._open())

    def _open(self) -> Any:
        psycopg = self._psycopg
        options: dict[str, Any] = {"autocommit": True}
        if "connect_timeout" not in self.url:
            options["connect_timeout"] = CONNECT_TIMEOUT_S
        try:
            return psycopg.connect(self.url, **options)
        except psycopg.Error as error:
            raise EngineError(f"cannot connect to {self.where}: {self._reason(error)}") from None

    def _reason(self, error: BaseException) -> str:
        lines = [line.strip() for line in str(error).strip().splitlines() if line.strip()]
        # libpq says "connection to server at "h" (addr), port p failed: WHY"
        text = lines[0] if lines else type(error).__name__
        if "failed:" in text:
            text = text.split("failed:", 1)[1].strip() or text
        if text.startswith("FATAL:"):
            text = text[len("FATAL:"):].strip()
        if self._password:
            text = text.replace(self._password, "***")
        return text

    def tables(self) -> set[str]:
        with self._check._connection.cursor() as cursor:
            cursor.execute(
                "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()"
            )
            return {name.lower() for (name,) in cursor.fetchall()}

    def raw_connection(self) -> Any:
        """A psycopg connection of the engine's own (the load step's)."""
        return self._check._connection

    def close(self) -> None:
        self._check.close()


def open_url(url: str) -> PostgreSQLEngine:
    return PostgreSQLEngine(url)
