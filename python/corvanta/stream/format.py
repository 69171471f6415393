"""A stream on disk: the folder `corvanta stream` writes and `corvanta
replay` reads, its files and their columns, and the check that a folder
holds a complete stream."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Any

from corvanta.errors import ArgumentValueError

__all__ = ["STREAM_COLUMNS", "TEMPLATE_COLUMNS", "StreamFiles", "read_stream"]

STREAM_FILE = "stream.parquet"
TEMPLATES_FILE = "templates.parquet"
MAPPING_FILE = "mapping.json"
FIDELITY_FILE = "fidelity.json"
# Beside them: report.txt, report.md and, with matplotlib, stream.png.

# stream.parquet: one row per statement, in arrival order.
STREAM_COLUMNS: dict[str, str] = {
    "seq": "int64: 0, 1, ... in arrival order",
    "arrival_s": "float64: seconds from the stream's start, after the speed factor",
    "kind": "string: select, insert, update or delete",
    "template": "int64: the row of templates.parquet whose statement runs",
    "source_row": "int64: the row of the input log it comes from (0-based, every row of the file counted)",
    "reads": "list<string>: the target tables the statement reads",
    "writes": "list<string>: the target tables the statement writes",
}

# templates.parquet: one row per distinct statement text.
TEMPLATE_COLUMNS: dict[str, str] = {
    "template": "int64: the template's number, 0, 1, ...",
    "sql": "string: the statement",
    "origin": "string: 'benchmark query <name>', 'synthesized' or 'write'",
    "reads": "list<string>: the target tables it reads",
    "writes": "list<string>: the target tables it writes",
}

# Written by `corvanta stream` beside the columns above; not required of a
# stream folder.
TEMPLATE_EXTRA_COLUMNS: dict[str, str] = {
    "kind": "string: select, insert, update or delete",
}


@dataclass(frozen=True)
class StreamFiles:
    """The files of one stream folder."""

    folder: Path

    @property
    def stream(self) -> Path:
        return self.folder / STREAM_FILE

    @property
    def templates(self) -> Path:
        return self.folder / TEMPLATES_FILE

    @property
    def mapping(self) -> Path:
        return self.folder / MAPPING_FILE

    @property
    def fidelity(self) -> Path:
        return self.folder / FIDELITY_FILE


def read_stream(folder: str | Path) -> tuple[Any, Any]:
    """The stream and template tables (pyarrow) of a stream folder, after
    checking that the folder is complete and every column is there; a
    folder that is not a complete stream is an ArgumentValueError naming
    what is missing."""
    import pyarrow.parquet as pq

    files = StreamFiles(Path(folder))
    if not files.folder.is_dir():
        raise ArgumentValueError(f"{files.folder}: not a stream folder (no such folder)")
    tables = []
    for path, columns in ((files.stream, STREAM_COLUMNS), (files.templates, TEMPLATE_COLUMNS)):
        if not path.is_file():
            raise ArgumentValueError(f"{files.folder}: not a complete stream: {path.name} is missing")
        try:
            table = pq.read_table(path)
        except Exception as error:  # pyarrow raises several kinds for a damaged file
            raise ArgumentValueError(f"{path}: cannot be read as Parquet: {error}") from None
        missing = [name for name in columns if name not in table.column_names]
        if missing:
            raise ArgumentValueError(f"{path}: lacks the column(s) {', '.join(missing)}")
        tables.append(table)
    return tables[0], tables[1]
