"""Database engines behind one small interface (`Engine`, `Session`):
embedded DuckDB (the default), PostgreSQL through psycopg 3, and any DB-API 2
connection factory. `open_engine` opens one from a URL; adding an engine is
one module with an `open_url(url)` and a line in `SCHEMES`."""

from __future__ import annotations

import importlib
from collections.abc import Callable
from pathlib import Path
from typing import Any

from corvanta.engines.base import Engine, Session, transpile
from corvanta.errors import EngineError

__all__ = ["SCHEMES", "Engine", "EngineError", "Session", "open_engine", "transpile"]

# URL scheme -> the module whose open_url(url) opens it.
SCHEMES: dict[str, str] = {
    "duckdb": "corvanta.engines.duckdb",
    "postgresql": "corvanta.engines.postgresql",
    "postgres": "corvanta.engines.postgresql",
}


def open_engine(engine: str | Path | Engine | Callable[[], Any], **options: Any) -> Engine:
    """An Engine from a URL (`duckdb:///path.db`, `postgresql://user@host:port/db`),
    a path of a DuckDB file, an Engine (returned as it is), or a callable
    returning DB-API 2 connections (`options` go to `DbApiEngine`)."""
    if isinstance(engine, Engine):
        return engine
    if isinstance(engine, Path):
        engine = str(engine)
    if isinstance(engine, str):
        scheme, sep, _ = engine.partition("://")
        if not sep:
            if engine.endswith((".duckdb", ".db")) or engine == ":memory:":
                scheme, engine = "duckdb", f"duckdb://{engine}"
            else:
                raise EngineError(
                    f"{engine!r} is not an engine URL: use duckdb:///path/to.db or postgresql://user@host:port/db"
                )
        module = SCHEMES.get(scheme.lower())
        if module is None:
            raise EngineError(f"unknown engine {scheme!r}; known: {', '.join(sorted(set(SCHEMES)))}")
        return importlib.import_module(module).open_url(engine)
    if callable(engine):
        from corvanta.engines.dbapi import DbApiEngine

        return DbApiEngine(engine, **options)
    raise EngineError(f"an engine is a URL, an Engine or a connection factory, not {type(engine).__name__}")
