"""Write statements on a target's tables that keep its data valid for the
reads that follow and bounded in size however long they run."""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass

__all__ = ["HELPER_PREFIX", "WriteStatement", "setup_statements", "write_statement"]

# Helper tables of the stream's own carry this prefix; they are never target
# tables.
HELPER_PREFIX = "corvanta_"


@dataclass(frozen=True)
class WriteStatement:
    """A write statement: its SQL, its kind ('insert', 'update' or
    'delete'), and the target tables it reads and writes."""

    sql: str
    kind: str
    reads: tuple[str, ...]
    writes: tuple[str, ...]


def write_statement(target: str, table: str, kind: str, *, variant: int = 0, seed: int = 0) -> WriteStatement:
    """A statement of `kind` on `table` of `target`.

    Provisional form: a write that changes no row. To be replaced."""
    sql = f"DELETE FROM {table} WHERE 1 = 0 AND {int(variant)} = {int(variant)}"
    return WriteStatement(sql=sql, kind=kind, reads=(), writes=(table,))


def setup_statements(target: str, tables: Iterable[str], scale: float) -> list[str]:
    """The statements that create the helper tables the writes on `tables`
    need, run once by the replay's load step after the data is loaded.

    Provisional form: none."""
    return []
