"""The query stream: a workload's log turned into a time-ordered stream of
SQL statements over a target's schema, written as Parquet files (see
`corvanta.stream.format` for the columns)."""

from __future__ import annotations

from corvanta.stream.build import FOLDS, REPEATS, SOURCES, StreamResult, build_stream, statement_kind
from corvanta.stream.format import STREAM_COLUMNS, TEMPLATE_COLUMNS, StreamFiles, read_stream

__all__ = [
    "FOLDS",
    "REPEATS",
    "SOURCES",
    "STREAM_COLUMNS",
    "TEMPLATE_COLUMNS",
    "StreamFiles",
    "StreamResult",
    "build_stream",
    "read_stream",
    "statement_kind",
]
