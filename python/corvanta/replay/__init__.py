"""Replaying a stream on a real engine: `replay(folder, engine, out)` checks
the stream, the engine and the output paths before any statement runs,
loads the target's data on request, dispatches the statements (open loop at
their arrival times by default, or closed loop) and writes the results
(RESULTS.parquet), the summary (RESULTS.json, RESULTS.md) and a picture
(RESULTS.png)."""

from __future__ import annotations

import json
import os
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from corvanta.errors import ArgumentValueError
from corvanta.replay.plan import Plan, read_plan
from corvanta.replay.summary import summarize, summary_markdown, summary_text

__all__ = ["RESULT_COLUMNS", "ReplayResult", "output_paths", "replay"]

# RESULTS.parquet: one row per statement dispatched, in seq order.
RESULT_COLUMNS: dict[str, str] = {
    "seq": "int64: the statement's seq in the stream",
    "template": "int64: its template",
    "kind": "string: select, insert, update or delete",
    "scheduled_s": "float64: its arrival_s in the stream, divided by the speed",
    "start_s": "float64: when it started, seconds from the replay's time 0",
    "latency_s": "float64: how long it ran (to its error, when it failed)",
    "rows": "int64: rows returned, or rows changed by a write; null when it failed",
    "error": "string: the engine's error, null when it ran",
    "client": "int64: the client (connection) that ran it, 0..clients-1",
}


@dataclass(frozen=True)
class ReplayResult:
    """A replay's results: the `summary` (the data of RESULTS.json), the
    files written (`paths`: parquet, json, md and png when drawn) and
    `stop_reason` ("end of stream", "duration" or "interrupted")."""

    summary: dict[str, Any]
    paths: dict[str, Path]
    stop_reason: str

    def lines(self) -> list[str]:
        """The summary as lines of text."""
        return summary_text(self.summary)


def output_paths(out: str | Path) -> dict[str, Path]:
    """The files of results named `out` (a trailing .parquet is dropped)."""
    base = Path(out)
    if base.suffix == ".parquet":
        base = base.with_suffix("")
    return {kind: base.with_name(f"{base.name}.{kind}") for kind in ("parquet", "json", "md", "png")}


def _positive(where: str, value: object) -> float:
    from corvanta.arguments import as_positive

    return as_positive(where, value)


def replay(
    stream: str | Path,
    engine: Any = None,
    out: str | Path | None = None,
    *,
    clients: int = 1,
    closed: bool = False,
    duration: float | None = None,
    speed: float = 1.0,
    statement_timeout: float | None = None,
    load: bool = False,
    scale: float | None = None,
    force: bool = False,
    progress: bool = False,
    plot: bool = True,
    say: Callable[[str], object] = lambda line: None,
) -> ReplayResult:
    """Replays the stream in the folder `stream` on `engine` (a URL such as
    `duckdb:///path.db` or `postgresql://user@host:port/db`, an Engine, or a
    callable returning DB-API 2 connections; None: a DuckDB file beside the
    stream folder, `<folder>.<target>.duckdb`, which rebuilding the stream
    leaves alone) and writes the results named
    `out` (default: `replay` in the stream folder).

    `clients` connections; open loop at each statement's arrival time
    divided by `speed`, or `closed` (as fast as the clients go); `duration`
    seconds of the stream at most; `statement_timeout` seconds per
    statement (longer ones are cancelled and recorded as errors); `load`
    creates the target's schema and data at `scale` when the database lacks
    them. Everything is checked before the first statement: the stream, the
    results paths (existing ones refused unless `force`), the engine and its
    tables. Ctrl-C stops dispatching, waits a short grace time, writes what
    was recorded and returns with stop_reason "interrupted"."""
    from corvanta.arguments import as_count, as_seconds
    from corvanta.engines import open_engine
    from corvanta.engines.load import load as load_data
    from corvanta.engines.load import loaded_scale, set_up_writes

    clients = as_count("clients", clients)
    if clients < 1:
        raise ArgumentValueError("clients must be at least 1")
    speed = _positive("speed", speed)
    if scale is not None:
        scale = _positive("scale", scale)
    if load and scale is None:
        raise ArgumentValueError("load needs a scale factor (scale)")
    duration = None if duration is None else as_seconds("duration", duration)
    statement_timeout = None if statement_timeout is None else _positive("statement_timeout", statement_timeout)

    plan = read_plan(stream)
    paths = output_paths(out if out is not None else plan.folder / "replay")
    _check_outputs(paths, force)
    if engine is None:
        engine = plan.folder.parent / f"{plan.folder.name}.{plan.target}.duckdb"
    opened = open_engine(engine)
    try:
        if load:
            assert scale is not None
            load_data(opened, plan.target, scale, say=say)
        missing = opened.missing_tables(plan.tables)
        if missing:
            hint = " (--load --scale SF creates them)" if plan.target != "job" else ""
            raise _missing(opened, plan, missing, hint)
        known = loaded_scale(opened) if opened.name in ("duckdb", "postgresql") else None
        helpers = set_up_writes(opened, plan.target, plan.with_helpers, known or scale, say=say)
        missing = opened.missing_tables(helpers)
        if missing:
            raise _missing(opened, plan, missing, "")
        texts = _prepared(plan, opened)
        arrival = [t / speed for t in plan.arrival_s]
        say(f"replaying {len(plan):,} statements on the {opened.where} ...")
        bar = _bar(len(plan), progress)
        try:
            dispatched = _dispatch(opened, plan, arrival, texts, clients, closed, duration, statement_timeout, bar)
        finally:
            if bar is not None:
                bar.close()
    finally:
        opened.close()
    columns = _columns(plan, arrival, dispatched.records)
    summary = summarize(
        columns,
        statements=len(plan),
        wall_s=dispatched.wall_s,
        stop_reason=dispatched.stop_reason,
        median_gap_s=plan.median_gap_s() / speed,
        closed=closed,
        clients=clients,
        speed=speed,
        engine=opened.where,
        target=plan.target,
        origin=plan.origin,
    )
    written = _write(columns, summary, paths, plot)
    return ReplayResult(summary=summary, paths=written, stop_reason=dispatched.stop_reason)


def _missing(engine: Any, plan: Plan, missing: list[str], hint: str) -> Exception:
    from corvanta.errors import EngineError

    shown = ", ".join(missing[:8]) + (f" and {len(missing) - 8} more" if len(missing) > 8 else "")
    if plan.target == "job":
        from corvanta.engines.load import _BRING_JOB

        return EngineError(f"the {engine.where} lacks tables the stream needs: {shown}; {_BRING_JOB}")
    return EngineError(f"the {engine.where} lacks tables the stream needs: {shown}{hint}")


def _prepared(plan: Plan, engine: Any) -> dict[int, str]:
    """Each used template's text, transpiled once into the engine's dialect
    (write texts are final: which rows they write comes from their helpers
    at run time, whatever the scale loaded)."""
    from corvanta.engines import transpile

    return {number: transpile(plan.sql[number], engine.dialect) for number in sorted(set(plan.template))}


def _bar(total: int, progress: bool) -> Any:
    if not progress:
        return None
    from tqdm import tqdm

    return tqdm(total=total, unit="stmt", desc="replay", leave=False)


def _dispatch(engine, plan, arrival, texts, clients, closed, duration, timeout, bar):  # type: ignore[no-untyped-def]
    from corvanta.replay.dispatch import dispatch

    statements = [texts[number] for number in plan.template]
    writes = [kind != "select" for kind in plan.kind]

    def on_progress(done: int) -> None:
        bar.n = done
        bar.refresh()

    return dispatch(
        engine, arrival, statements, writes,
        clients=clients, closed=closed, duration=duration, statement_timeout=timeout,
        on_progress=on_progress if bar is not None else None,
    )  # fmt: skip


def _columns(plan: Plan, arrival: list[float], records: list[tuple]) -> dict[str, list[Any]]:
    seq = [r[0] for r in records]
    return {
        "seq": seq,
        "template": [plan.template[i] for i in seq],
        "kind": [plan.kind[i] for i in seq],
        "scheduled_s": [arrival[i] for i in seq],
        "start_s": [r[2] for r in records],
        "latency_s": [r[3] for r in records],
        "rows": [r[4] for r in records],
        "error": [r[5] for r in records],
        "client": [r[1] for r in records],
    }


def _check_outputs(paths: dict[str, Path], force: bool) -> None:
    folder = paths["parquet"].parent
    if not folder.is_dir():
        raise ArgumentValueError(f"{folder}: the folder of the results does not exist")
    if not os.access(folder, os.W_OK):
        raise ArgumentValueError(f"{folder}: the folder of the results is not writable")
    if not force:
        existing = [str(path) for path in paths.values() if path.exists()]
        if existing:
            raise ArgumentValueError(f"{existing[0]} exists: give another results path, or --force to replace it")


def _write(columns: dict[str, list[Any]], summary: dict[str, Any], paths: dict[str, Path], plot: bool) -> dict[str, Path]:
    """Writes each file under a temporary name, then renames it: a file
    at a results path is always whole."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    types = {
        "seq": pa.int64(), "template": pa.int64(), "kind": pa.string(), "scheduled_s": pa.float64(),
        "start_s": pa.float64(), "latency_s": pa.float64(), "rows": pa.int64(), "error": pa.string(),
        "client": pa.int64(),
    }  # fmt: skip
    table = pa.table({name: pa.array(columns[name], type=kind) for name, kind in types.items()})
    written: dict[str, Path] = {}

    def put(kind: str, write: Callable[[Path], None]) -> None:
        path = paths[kind]
        temporary = path.with_name(f".{path.name}.partial")
        write(temporary)
        os.replace(temporary, path)
        written[kind] = path

    put("parquet", lambda p: pq.write_table(table, p))
    put("json", lambda p: p.write_text(json.dumps(summary, indent=2, allow_nan=False) + "\n", encoding="utf-8"))
    put("md", lambda p: p.write_text(summary_markdown(summary), encoding="utf-8"))
    if plot:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            return written
        from corvanta.replay.plot import plot_replay

        put("png", lambda p: plot_replay(columns, p, format="png"))
    return written
