"""A stream folder read and checked for the replay, before any statement
runs: statements in order with their times, kinds and templates, the
templates' texts, the target and the tables the stream needs."""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from pathlib import Path

from corvanta.errors import ArgumentValueError
from corvanta.stream.format import StreamFiles, read_stream
from corvanta.writes import HELPER_PREFIX

__all__ = ["KINDS", "Plan", "read_plan"]

KINDS = ("select", "insert", "update", "delete")


@dataclass(frozen=True)
class Plan:
    """The statements of a stream as plain lists (position = seq)."""

    folder: Path
    target: str
    arrival_s: list[float]
    kind: list[str]
    template: list[int]
    sql: dict[int, str]
    origin: dict[int, str]
    tables: frozenset[str]
    written: frozenset[str]
    with_helpers: frozenset[str]

    def __len__(self) -> int:
        return len(self.arrival_s)

    def median_gap_s(self) -> float:
        """The median gap between successive distinct arrival times (0 when
        all statements arrive at once)."""
        gaps = sorted(b - a for a, b in zip(self.arrival_s, self.arrival_s[1:]) if b > a)
        if not gaps:
            return 0.0
        middle = len(gaps) // 2
        return gaps[middle] if len(gaps) % 2 else (gaps[middle - 1] + gaps[middle]) / 2


def read_plan(folder: str | Path) -> Plan:
    """The checked plan of the stream in `folder`; an ArgumentValueError
    naming the first fault of a stream that is incomplete or corrupt."""
    from corvanta.targets import TARGETS, load_target

    files = StreamFiles(Path(folder))
    stream, templates = read_stream(files.folder)
    where = files.stream

    def column(table, name, path):  # type: ignore[no-untyped-def]
        values = table.column(name).to_pylist()
        if any(value is None for value in values):
            raise ArgumentValueError(f"{path}: column {name} holds nulls")
        return values

    try:
        seq = column(stream, "seq", where)
        arrival = [float(value) for value in column(stream, "arrival_s", where)]
        kind = [str(value) for value in column(stream, "kind", where)]
        template = [int(value) for value in column(stream, "template", where)]
        numbers = [int(value) for value in column(templates, "template", files.templates)]
        texts = column(templates, "sql", files.templates)
        origins = templates.column("origin").to_pylist()
        reads = stream.column("reads").to_pylist()
        writes = stream.column("writes").to_pylist()
    except (TypeError, ValueError) as error:
        if isinstance(error, ArgumentValueError):
            raise
        raise ArgumentValueError(f"{files.folder}: a column has the wrong type: {error}") from None
    if seq != list(range(len(seq))):
        first = next(i for i, value in enumerate(seq) if value != i)
        raise ArgumentValueError(f"{where}: seq must count 0, 1, ... in order; row {first} has {seq[first]}")
    for i, value in enumerate(arrival):
        if not (math.isfinite(value) and value >= 0):
            raise ArgumentValueError(f"{where}: arrival_s of seq {i} is {value}, not a time from 0 up")
        if i and value < arrival[i - 1]:
            raise ArgumentValueError(f"{where}: arrival_s goes backwards at seq {i} ({value} after {arrival[i - 1]})")
    unknown_kind = next((i for i, value in enumerate(kind) if value not in KINDS), None)
    if unknown_kind is not None:
        raise ArgumentValueError(f"{where}: seq {unknown_kind} has kind {kind[unknown_kind]!r}, not one of {', '.join(KINDS)}")
    if len(set(numbers)) != len(numbers):
        raise ArgumentValueError(f"{files.templates}: a template number appears twice")
    sql = dict(zip(numbers, texts))
    bad_text = next((number for number, text in sql.items() if not isinstance(text, str) or not text.strip()), None)
    if bad_text is not None:
        raise ArgumentValueError(f"{files.templates}: template {bad_text} has no statement")
    absent = next((i for i, number in enumerate(template) if number not in sql), None)
    if absent is not None:
        raise ArgumentValueError(f"{where}: seq {absent} names template {template[absent]}, which {files.templates.name} lacks")
    used = set(template)
    tables = {name for names in reads + writes for name in (names or ())}
    written = {name for names in writes for name in (names or ())}
    tables = {name for name in tables if not name.lower().startswith(HELPER_PREFIX)}
    written = {name for name in written if not name.lower().startswith(HELPER_PREFIX)}
    # The written tables whose writes use the helpers of corvanta.writes
    # (named after the table): the replay makes those helpers first.
    texts = [sql[number].lower() for number in used]
    with_helpers = {name for name in written if any(f"{HELPER_PREFIX}{name.lower()}_" in text for text in texts)}
    target = _target(files, tables, TARGETS, load_target)
    return Plan(
        folder=files.folder,
        target=target,
        arrival_s=arrival,
        kind=kind,
        template=template,
        sql=sql,
        origin={number: str(origin or "") for number, origin in zip(numbers, origins)},
        tables=frozenset(tables),
        written=frozenset(written),
        with_helpers=frozenset(with_helpers),
    )


def _target(files: StreamFiles, tables: set[str], names, load_target) -> str:  # type: ignore[no-untyped-def]
    """The mapping's target; without a mapping, the one target whose tables
    hold every table of the stream."""
    if files.mapping.is_file():
        try:
            target = json.loads(files.mapping.read_text(encoding="utf-8")).get("target")
        except (OSError, ValueError, AttributeError) as error:
            raise ArgumentValueError(f"{files.mapping}: cannot be read as a mapping: {error}") from None
        if target in names:
            return str(target)
        raise ArgumentValueError(f"{files.mapping}: names no known target ({target!r})")
    fitting = [name for name in names if tables <= set(load_target(name).table_names)]
    if len(fitting) != 1:
        raise ArgumentValueError(f"{files.folder}: {files.mapping.name} is missing, and the tables name no single target")
    return fitting[0]
