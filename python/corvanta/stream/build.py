"""A query log and a mapping -> a stream folder: each log row's query turned
into statements over the target's tables, in arrival order with the log's
gaps, its repetition kept, and the fidelity of the result measured.

The log is read once, in batches (`corvanta.stream.log_rows`); each row is
kept as three numbers (its place in the file, its arrival time, its log
template: query type, tables read, tables written, fingerprint), so that
statements are synthesized once per template and the rows are turned into
the stream by array operations."""

from __future__ import annotations

import dataclasses
import json
import math
import os
import shutil
import tempfile
import time
from collections.abc import Mapping
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path
from typing import Any, NamedTuple

from corvanta.errors import ArgumentTypeError, ArgumentValueError, StreamError
from corvanta.stream.format import FIDELITY_FILE, MAPPING_FILE, STREAM_FILE, TEMPLATES_FILE

__all__ = [
    "FOLDS",
    "REPEATS",
    "SOURCES",
    "StreamResult",
    "build_stream",
    "statement_kind",
]

SOURCES = ("real-first", "synthesized", "nearest")
FOLDS = ("self-join", "once")
REPEATS = ("log", "vary")

# Query types of public warehouse logs and the statement each becomes.
_READ_TYPES = {"select", "unload"}
_WRITE_TYPES = {"insert": "insert", "copy": "insert", "ctas": "insert", "update": "update", "delete": "delete"}
# Statements on no table of the workload's: counted and left out.
_MAINTENANCE = {"vacuum", "analyze"}

REPORT_TEXT = "report.txt"
REPORT_MARKDOWN = "report.md"
PICTURE = "stream.png"
_MICROS = 1_000_000
_ROW_GROUP = 1 << 20


def statement_kind(query_type: str | None, writes: bool) -> str | None:
    """The kind of statement a log row of `query_type` becomes ('select',
    'insert', 'update', 'delete'), or None for a maintenance statement
    (vacuum, analyze) that is left out. Without a query type, a row that
    writes a table is an insert, else a select; a type the stream does not
    know is a select (its writes, if any, are not kept)."""
    if query_type is None or query_type == "":
        return "insert" if writes else "select"
    if query_type in _MAINTENANCE:
        return None
    if query_type in _WRITE_TYPES:
        return _WRITE_TYPES[query_type]
    return "select"


@dataclass(frozen=True)
class StreamResult:
    """What `build_stream` wrote: the folder, the group it is of (None
    without --group), the statements and templates, the log rows of its
    window, the rows left out by query type, the fidelity figures (as in
    fidelity.json) and, for a stream per group, each group's result by
    value (then the top-level figures are those of the groups summed);
    `kinds`, the rows of each query type read and kept (the workload
    reader's KindCounts, None without a type column)."""

    folder: Path
    group: str | None
    statements: int
    templates: int
    rows: int
    left_out: dict[str, int]
    fidelity: dict[str, Any]
    groups: dict[str, StreamResult] = field(default_factory=dict)
    lines: list[str] = field(default_factory=list)
    kinds: Any = None


def build_stream(
    log: str | os.PathLike[str],
    out: str | os.PathLike[str],
    *,
    mapping: str | os.PathLike[str] | Mapping[str, Any] | None = None,
    target: str | None = None,
    speed: float = 1.0,
    start: float | str | datetime | None = None,
    duration: float | None = None,
    source: str = "real-first",
    folds: str = "self-join",
    repeat: str = "log",
    variants: int = 1000,
    seed: int = 0,
    threads: int | None = None,
    force: bool = False,
    tables: str = "read_table_ids",
    written: str | None = "write_table_ids",
    arrival: str = "arrival_timestamp",
    query_type: str | tuple[str, ...] | None = "query_type",
    fingerprint: str | None = "feature_fingerprint",
    group: str | tuple[str, str] | None = None,
    catalog: str | os.PathLike[str] | Mapping[str, str] | None = None,
    fold_qualified: bool = False,
    format: str | None = None,
    map_options: Mapping[str, Any] | None = None,
    progress: bool = False,
    picture: bool = True,
    kinds: Any = None,
    client: Any = None,
) -> StreamResult:
    """Build the stream of the query log `log` into the folder `out`.

    mapping: a file written by ``corvanta map --json`` or its data (a dict);
    None maps the log first, each row's tables read and written together,
    with `map_options` (the keywords of `corvanta.map_workload`: method,
    time_limit, threads, ...). target: the target benchmark; default the
    mapping's (a mapping of another target is refused).

    speed: time runs `speed` times faster (2.0 halves every gap). start:
    the window's start, as seconds after the log's first arrival (of each
    group's, for a stream per group) or as a timestamp (ISO 8601 text or a
    datetime, UTC unless it says otherwise); duration: the window's length
    in seconds of log time. The stream's clock starts at the window's start.

    source: "real-first" (a real benchmark query where its tables equal the
    mapped set, else a synthesized one), "synthesized" or "nearest" (the
    nearest real query even when its set differs). folds: a target table
    two workload tables share is read once per workload table
    ("self-join") or once ("once"). repeat: "log" (one statement text per
    log template, by fingerprint where the log has one, else by query type
    and tables: repeated queries repeat their text) or "vary" (each
    execution of a statement takes the next of `variants` parameter values
    in turn, so that at most `variants` texts stand for one mapped set).
    seed: the parameters' seed. threads: worker processes that make the
    statements of many distinct table sets (default: the machine's cores,
    at most 8).

    Log columns: `tables` (read), `written`, `arrival`, `query_type` and
    `fingerprint`, with the names of public warehouse logs as defaults;
    `written` and `fingerprint` are optional when left at their defaults
    (or None), `query_type` (a name, or names to look for, the first the
    log holds) None reads every row as a select or, when it writes, an
    insert. kinds: keep only the rows of these query types (as
    `corvanta.workload.read_query_log` picks them). group: "COL=VALUE"
    (that group's rows) or "COL=*" (one stream per group, in
    out/<value>/); COL may be several columns joined by commas
    (instance_id,database_id=4,3), VALUE then one value per column.
    catalog (id -> name) and fold_qualified name the tables as `corvanta
    map` does. The log is read once, by the workload reader.

    client: a (synchronous) ``dask.distributed.Client``; without a mapping,
    each group (or the one group) is mapped as a task of its cluster
    (`corvanta.mapping.groups.map_groups`), largest first.

    The folder is written under a temporary name and renamed when complete;
    an existing `out` is refused unless `force`. Raises StreamError (a
    ValueError) for bad input, before the log is read where it can be told
    before."""
    from corvanta.stream.log_rows import LogColumns, log_rows

    from corvanta.workload.log_reader import shown_group

    started = time.perf_counter()
    out_path = Path(os.fspath(out))
    _check_choice("source", source, SOURCES)
    _check_choice("folds", folds, FOLDS)
    _check_choice("repeat", repeat, REPEATS)
    from corvanta.arguments import as_count

    variants = as_count("variants", variants)
    if not 1 <= variants <= 1_000_000_000:
        raise ArgumentValueError(f"variants must be in 1..1,000,000,000, not {variants}")
    if threads is None:
        threads = min(os.cpu_count() or 1, 8)
    threads = as_count("threads", threads)
    if threads < 1:
        raise ArgumentValueError("threads must be 1 or more, not 0")
    speed = _positive("speed", speed)
    if duration is not None:
        duration = _positive("duration", duration)
    start_at = _start(start)
    group_column, group_value = _group(group)
    _check_out(out_path, force, log)
    if client is not None and mapping is not None:
        raise StreamError("a cluster maps the log's groups: it applies only without a mapping")
    given = None
    if mapping is not None and (group_value != "*" or isinstance(mapping, Mapping)):
        given = _load_mapping(mapping)
    bench = _target_name(given, target)
    catalogue = _catalogue(catalog)
    defaults = {"writes": "write_table_ids", "fingerprint": "feature_fingerprint"}
    if kinds is not None and query_type is None:
        raise StreamError("kinds picks rows by query type: it needs the log's type column (query_type not None)")
    kind_names = tuple(query_type) if isinstance(query_type, (list, tuple)) else query_type
    columns = LogColumns(
        reads=tables,
        writes=written,
        arrival=arrival,
        kind=kind_names,
        fingerprint=fingerprint,
        group=None if group_column is None else tuple(group_column.split(",")),
        required=frozenset(
            ["arrival"]
            + (["kind"] if query_type is not None else [])
            + [role for role, name in (("writes", written), ("fingerprint", fingerprint))
               if name is not None and name != defaults[role]]
        ),
    )  # fmt: skip
    state, batch = log_rows(
        log, columns, format=format, group_value=group_value, table_names=catalogue,
        fold_qualified=fold_qualified, kinds=kinds, threads=1 if threads == 1 else None,
    )  # fmt: skip
    rows = _Collected.read(state, [batch], progress)
    if group_value not in (None, "*") and not rows.groups:
        raise StreamError(f"{state.path} has no row with {group_column} = {group_value!r} of the kinds kept")
    if not rows.groups:
        raise StreamError(f"{state.path} holds no row")
    options = _Options(
        bench, speed, start_at, duration, source, folds, repeat, variants, seed, threads, picture, progress
    )
    parent = out_path.absolute().parent
    temporary = Path(tempfile.mkdtemp(prefix=f".{out_path.name}.", suffix=".partial", dir=parent))
    try:
        # On a cluster every group is mapped first, as tasks; here too when
        # several groups share a time limit, which map_groups divides among
        # them (each mapped as it is streamed would take the whole limit).
        shared = (
            mapping is None and group_value == "*" and len(rows.groups) > 1
            and (map_options or {}).get("time_limit") is not None
        )  # fmt: skip
        mapped_first = {} if client is None and not shared else _map_groups(
            state, rows, sorted(rows.groups) if group_value == "*" else [next(iter(rows.groups))], options,
            map_options, client,
        )  # fmt: skip
        if group_value == "*":
            results = {}
            for gid, key in enumerate(state.groups):
                if gid not in rows.groups:
                    continue
                value = shown_group(key)
                folder = temporary / _safe(value)
                folder.mkdir()
                group_mapping = mapped_first.get(gid) or _group_mapping(mapping, group_column or "", value)
                # each group's stream is over its own mapping's target
                own = options if group_mapping is None or gid in mapped_first else dataclasses.replace(
                    options, target=_target_name(group_mapping, target))  # fmt: skip
                results[value] = _one_stream(
                    state, rows, gid, folder, group_mapping, own, map_options, (group_column or "", value)
                )
            result = _combined(out_path, results)
        else:
            gid = next(iter(rows.groups))
            picked = None if group_value is None else (group_column or "", group_value)
            result = _one_stream(state, rows, gid, temporary, mapped_first.get(gid, given), options, map_options, picked)
            result = _moved(result, out_path)
        _replace(temporary, out_path, force)
    except BaseException:
        shutil.rmtree(temporary, ignore_errors=True)
        raise
    elapsed = time.perf_counter() - started
    return dataclasses.replace(_moved(result, out_path, elapsed), kinds=state.kind_counts)


# ---------------------------------------------------------------- options


@dataclass(frozen=True)
class _Options:
    target: str
    speed: float
    start: float | int | None  # seconds after the first arrival, or (int) epoch microseconds
    duration: float | None
    source: str
    folds: str
    repeat: str
    variants: int
    seed: int
    threads: int
    picture: bool
    progress: bool


def _check_choice(name: str, value: object, choices: tuple[str, ...]) -> None:
    if value not in choices:
        raise ArgumentValueError(f"{name} must be one of {', '.join(choices)}, not {value!r}")


def _positive(name: str, value: object) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ArgumentTypeError(f"{name} must be a number, not {type(value).__name__}")
    number = float(value)
    if not (number > 0 and math.isfinite(number)):
        raise ArgumentValueError(f"{name} must be a finite number above 0, not {value!r}")
    return number


def _start(value: object) -> float | int | None:
    """Seconds (float) after the first arrival, or an absolute time as
    epoch microseconds (int)."""
    if value is None:
        return None
    if isinstance(value, datetime):
        moment = value if value.tzinfo else value.replace(tzinfo=timezone.utc)
        return int(round(moment.timestamp() * _MICROS))
    if isinstance(value, str):
        text = value.strip()
        try:
            return float(_positive_or_zero("start", float(text)))
        except ValueError:
            pass
        try:
            moment = datetime.fromisoformat(text)
        except ValueError:
            raise StreamError(f"start {value!r} is neither a number of seconds nor a timestamp (2024-03-01T10:00)") from None
        return _start(moment)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ArgumentTypeError(f"start must be seconds, a timestamp text or a datetime, not {type(value).__name__}")
    return float(_positive_or_zero("start", value))


def _positive_or_zero(name: str, value: float) -> float:
    if not (value >= 0 and math.isfinite(value)):
        raise StreamError(f"{name} must be a finite number of seconds from 0 up, not {value!r}")
    return value


def _group(value: object) -> tuple[str | None, str | None]:
    if value is None:
        return None, None
    if isinstance(value, tuple) and len(value) == 2:
        column, picked = value
    elif isinstance(value, str):
        column, sep, picked = value.partition("=")
        if not sep:
            raise StreamError(f"group {value!r}: give COL=VALUE (one group) or COL=* (a stream per group)")
    else:
        raise ArgumentTypeError(f"group must be 'COL=VALUE' or (COL, VALUE), not {type(value).__name__}")
    if not column or picked is None:
        raise StreamError(f"group {value!r}: give COL=VALUE (one group) or COL=* (a stream per group)")
    return str(column), str(picked)


def _check_out(out: Path, force: bool, log: object) -> None:
    from corvanta.input_files import shown_path

    shown = shown_path(out)
    if out.exists() or out.is_symlink():
        if not force:
            raise StreamError(f"{shown} exists; give another folder, or force to replace it")
        if not out.is_dir():
            raise StreamError(f"{shown} exists and is not a folder; it is not replaced")
        if Path(os.fspath(log)).absolute().is_relative_to(out.absolute()):
            raise StreamError(f"{shown} holds the log {shown_path(log)}; it is not replaced")
    parent = out.absolute().parent
    if not parent.is_dir():
        raise StreamError(f"cannot write {shown}: the folder {shown_path(parent)} does not exist")
    if not os.access(parent, os.W_OK | os.X_OK):
        raise StreamError(f"cannot write {shown}: the folder {shown_path(parent)} is not writable")


def _safe(value: str) -> str:
    import re

    return re.sub(r"[^\w.-]+", "_", value).strip("._") or "empty"


def _catalogue(catalog: object) -> dict[str, str] | None:
    if catalog is None:
        return None
    if isinstance(catalog, Mapping):
        from corvanta.workload.model import _catalogue as checked

        return checked(catalog)
    from corvanta.workload import read_catalog

    return read_catalog(os.fspath(catalog))  # type: ignore[arg-type]


def _replace(temporary: Path, out: Path, force: bool) -> None:
    """The complete folder moved to `out` (an old one, with force, moved
    aside first and removed after)."""
    old = None
    if out.exists() and force:
        old = Path(tempfile.mkdtemp(prefix=f".{out.name}.", suffix=".old", dir=out.absolute().parent))
        os.rename(out, old / "stream")
    try:
        os.rename(temporary, out)
    except OSError:
        if old is not None:
            os.rename(old / "stream", out)
        raise
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


# ---------------------------------------------------------------- mapping


def _load_mapping(mapping: object) -> dict[str, Any]:
    from corvanta.input_files import read_text_limited, shown_path

    if isinstance(mapping, Mapping):
        data: Any = dict(mapping)
        name = "the mapping"
    else:
        name = shown_path(mapping)  # type: ignore[arg-type]
        text = read_text_limited(mapping, 1 << 30, "a mapping", StreamError)  # type: ignore[arg-type]
        try:
            data = json.loads(text)
        except json.JSONDecodeError as error:
            raise StreamError(f"{name} is not valid JSON: {error.msg} at line {error.lineno}") from None
    if not isinstance(data, dict) or not isinstance(data.get("tables"), dict) or not isinstance(data.get("target"), str):
        raise StreamError(f"{name} is not a mapping written by corvanta map --json (it needs 'target' and 'tables')")
    from corvanta.targets import TARGETS, load_target

    if data["target"] not in TARGETS:
        raise StreamError(f"{name} maps onto {data['target']!r}, not one of the targets {', '.join(TARGETS)}")
    names = set(load_target(data["target"]).table_names)
    for table, onto in data["tables"].items():
        if onto not in names:
            raise StreamError(f"{name} maps {table!r} onto {onto!r}, not a table of {data['target']}")
    data["_name"] = name
    return data


def _target_name(given: dict[str, Any] | None, target: str | None) -> str:
    from corvanta.targets import DEFAULT_TARGET, TARGETS

    if target is not None and target not in TARGETS:
        raise StreamError(f"unknown target {target!r}; choose one of {', '.join(TARGETS)}")
    if given is None:
        return target or DEFAULT_TARGET
    if target is not None and given["target"] != target:
        raise StreamError(f"{given['_name']} maps onto {given['target']}, not onto the target {target} asked for")
    return str(given["target"])


def _group_mapping(mapping: object, column: str, value: str) -> dict[str, Any] | None:
    """A stream per group takes each group's mapping from the file that
    `corvanta map --group COL=* --json M.json` wrote for it (M-COL-VALUE.json,
    or M with {group} replaced), else M itself."""
    if mapping is None:
        return None
    if isinstance(mapping, Mapping):
        return _load_mapping(mapping)
    from corvanta.cli.map_command import group_path

    path = os.fspath(mapping)  # type: ignore[arg-type]
    own = group_path(path, column, value)
    if os.path.isfile(own):
        return _load_mapping(own)
    if "{group}" in path or not os.path.isfile(path):
        raise StreamError(f"no mapping for the group {column}={value}: {own} does not exist")
    return _load_mapping(path)


# ---------------------------------------------------------------- reading


@dataclass
class _Collected:
    """Per group id: the rows' places, arrival times and log templates (NumPy
    arrays), and the log templates: (query type id, read set id, write set
    id, fingerprint id)."""

    groups: dict[int, tuple[Any, Any, Any]]
    keys: list[tuple[int, int, int, int]]

    @staticmethod
    def read(state: Any, batches: Any, progress: bool) -> _Collected:
        import numpy as np

        parts: dict[int, list[tuple[Any, Any, Any]]] = {}
        last: dict[int, tuple[int, int]] = {}
        key_ids: dict[tuple[int, int, int, int], int] = {}
        keys: list[tuple[int, int, int, int]] = []
        bar = _bar(progress, state.path)
        try:
            for batch in batches:
                key = _batch_keys(batch, key_ids, keys)
                if len(batch.group) and batch.group.min() == batch.group.max():
                    segments = [np.arange(len(batch.group))]  # one group: no sort
                else:
                    order = np.argsort(batch.group, kind="stable")
                    segments = np.split(order, np.flatnonzero(np.diff(batch.group[order])) + 1)
                for segment in segments:
                    gid = int(batch.group[segment[0]])
                    times = batch.arrival_us[segment]
                    _check_order(state, gid, times, batch.source_row[segment], last)
                    parts.setdefault(gid, []).append((batch.source_row[segment], times, key[segment]))
                if bar is not None:
                    bar.update(len(batch.source_row))
        finally:
            if bar is not None:
                bar.close()
        groups = {
            gid: tuple(np.concatenate([p[i] for p in chunks]) for i in range(3))  # type: ignore[misc]
            for gid, chunks in parts.items()
        }
        return _Collected(groups, keys)  # type: ignore[arg-type]


# Statements are made with a progress bar from this many on.
_BAR_TEMPLATES = 2_000


def _bar(progress: bool, name: str, total: int | None = None) -> Any:
    if not progress:
        return None
    import sys

    from tqdm import tqdm

    if total is None:
        return tqdm(unit="row", unit_scale=True, desc=f"reading {name}", file=sys.stderr)
    return tqdm(total=total, unit="statement", desc=f"making {name}", file=sys.stderr)


def _batch_keys(batch: Any, ids: dict[tuple[int, int, int, int], int], keys: list[tuple[int, int, int, int]]) -> Any:
    """Each row's log template id: (query type, reads, writes, fingerprint),
    numbered in order of first appearance (hash-encoded by Arrow, the four
    ids of a row as one 16-byte value: one pass, no sort of the rows)."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    n = len(batch.reads)
    if n == 0:
        return np.zeros(0, dtype=np.int32)
    both = np.empty((n, 2), dtype=np.int64)
    both[:, 0] = (batch.reads.astype(np.int64) << 32) | batch.writes.astype(np.int64)
    both[:, 1] = ((batch.kind.astype(np.int64) + 1) << 32) | (batch.fingerprint.astype(np.int64) + 1)
    encoded = pc.dictionary_encode(pa.FixedSizeBinaryArray.from_buffers(pa.binary(16), n, [None, pa.py_buffer(both)]))
    del both
    values = encoded.dictionary
    distinct = np.frombuffer(values.buffers()[1], dtype=np.int64)[2 * values.offset : 2 * (values.offset + len(values))]
    a, b = distinct[0::2], distinct[1::2]
    lookup = np.empty(len(a), dtype=np.int32)
    # in order of first appearance
    found = zip(((b >> 32) - 1).tolist(), (a >> 32).tolist(), (a & 0xFFFFFFFF).tolist(), ((b & 0xFFFFFFFF) - 1).tolist())
    for i, key in enumerate(found):
        known = ids.get(key)
        if known is None:
            known = ids[key] = len(keys)
            keys.append(key)
        lookup[i] = known
    return lookup[np.asarray(encoded.indices).astype(np.int64, copy=False)]


def _check_order(state: Any, gid: int, times: Any, rows: Any, last: dict[int, tuple[int, int]]) -> None:
    import numpy as np

    if len(times) == 0:
        return
    previous = last.get(gid)
    backwards = np.flatnonzero(np.diff(times) < 0)
    if previous is not None and times[0] < previous[0]:
        at, before, row = 0, previous[0], previous[1]
    elif len(backwards):
        at = int(backwards[0]) + 1
        before, row = int(times[at - 1]), int(rows[at - 1])
    else:
        last[gid] = (int(times[-1]), int(rows[-1]))
        return
    where = f" within {state.columns.group_label} = {_shown(state, gid)!r}" if state.columns.group else ""
    raise StreamError(
        f"{state.path}, row {int(rows[at]) + 1}: arrival {_shown_time(int(times[at]), state)} comes before "
        f"{_shown_time(before, state)} of row {row + 1}{where}: the log must be in arrival order "
        f"(sort it by {state.present.get('arrival')!r} first)"
    )


def _shown(state: Any, gid: int) -> str:
    from corvanta.workload.log_reader import shown_group

    return shown_group(state.groups[gid])


def _shown_time(micros: int, state: Any) -> str:
    if state.numeric_times:
        return f"{micros / _MICROS:g} s"
    return datetime.fromtimestamp(micros / _MICROS, tz=timezone.utc).strftime("%Y-%m-%d %H:%M:%S.%f")


# ---------------------------------------------------------------- one stream


class _Plan(NamedTuple):
    """What one log template becomes: its statements as (base key, variant),
    a base key being ("read", target tables with repeats) or ("write", kind,
    target table); or nothing, with the reason it was left out. (A named
    tuple: made once per log template, hundreds of thousands of times.)"""

    statements: tuple[tuple[tuple[Any, ...], int], ...]
    left_out: str | None = None
    note: str | None = None


def _one_stream(
    state: Any,
    rows: _Collected,
    gid: int,
    folder: Path,
    given: dict[str, Any] | None,
    options: _Options,
    map_options: Mapping[str, Any] | None,
    group: tuple[str, str] | None,
) -> StreamResult:
    import numpy as np

    from corvanta.stream.fidelity import fidelity_figures
    from corvanta.stream.report import report_lines, write_reports

    source_row, arrival, key, begin = _window(state, rows, gid, options)
    del rows.groups[gid]  # each group streams once: its whole rows are not needed again
    key_counts = np.bincount(key, minlength=len(rows.keys))
    used = np.flatnonzero(key_counts)  # the log templates of the window, sorted (no sort of the rows)
    mapping, placed = _mapping_for(state, rows, used, key_counts, given, options, map_options, group)
    plans = _plans(state, rows, used, mapping["tables"], options)
    read_sets = _read_sets(plans)
    # The synthesized statements' pieces are read back on worker processes
    # while the statements are made here; every read set is checked before
    # anything is written.
    with _ReadBack(options) as back:
        back.add(read_sets)
        statements = _Statements.build(plans, key, options)
        catalogue = _Templates.build(statements.base_keys, statements.variants, options)
        back.check(read_sets)
    tmpl = catalogue.ids[statements.index]
    from concurrent.futures import ThreadPoolExecutor

    # stream.parquet is written on a thread of its own while the fidelity
    # figures are computed: the writer (Arrow's) runs without the
    # interpreter's lock, the figures mostly with it; both only read the
    # arrays.
    with ThreadPoolExecutor(max_workers=1) as pool:
        written = pool.submit(_write_stream, folder, statements, tmpl, catalogue, source_row, arrival, begin, options)
        try:
            figures = fidelity_figures(
                state=state, rows=rows, key=key, arrival=arrival, begin=begin, plans=plans, mapping=mapping,
                statement_rows=statements.rows, templates=tmpl, catalogue=catalogue, options=options, placed=placed,
            )  # fmt: skip
        except BaseException:
            written.exception()  # the file done with before the folder is removed; the figures' fault is raised
            raise
        written.result()
    _write_json(folder / MAPPING_FILE, {k: v for k, v in mapping.items() if not k.startswith("_")})
    _write_json(folder / FIDELITY_FILE, figures)
    label = os.path.basename(state.path) + ("" if group is None else f" [{group[0]}={group[1]}]")
    write_reports(folder, figures, label, options.picture)
    left = figures["rows"]["left_out"]
    return StreamResult(
        folder=folder,
        group=None if group is None else group[1],
        statements=int(len(tmpl)),
        templates=int(catalogue.count),
        rows=int(len(key)),
        left_out=dict(left),
        fidelity=figures,
        lines=report_lines(figures, label),
    )


def _window(state: Any, rows: _Collected, gid: int, options: _Options) -> tuple[Any, Any, Any, int]:
    """The rows of group `gid` in the window (places, arrivals, log
    templates) and the window's start (epoch microseconds)."""
    source_row, arrival, key = rows.groups[gid]
    origin = int(arrival[0])
    begin = origin if options.start is None else (
        options.start if isinstance(options.start, int) else origin + int(round(options.start * _MICROS))
    )  # fmt: skip
    keep = arrival >= begin
    if options.duration is not None:
        keep &= arrival < begin + int(round(options.duration * _MICROS))
    if not keep.all():
        source_row, arrival, key = source_row[keep], arrival[keep], key[keep]
    if len(key) == 0:
        where = f" of {state.columns.group_label} = {_shown(state, gid)!r}" if state.columns.group else ""
        raise StreamError(f"{state.path}: no row{where} arrives within the window asked for")
    return source_row, arrival, key, begin


def _map_groups(state: Any, rows: _Collected, gids: list[int], options: _Options, map_options: Any,
                client: Any) -> dict[int, dict[str, Any]]:  # fmt: skip
    """Each group's mapping, made by corvanta.mapping.groups.map_groups (as
    a task of the Dask cluster of `client`, or here when it is None), by
    group id."""
    import numpy as np

    from corvanta.mapping.groups import map_groups
    from corvanta.workload import from_scansets

    workloads = {}
    for gid in gids:
        _, _, key, _ = _window(state, rows, gid, options)
        used = np.unique(key)
        scansets, weights = _workload_rows(state, rows, used, np.bincount(key, minlength=len(rows.keys)))
        if not scansets:
            raise StreamError(f"{state.path}: no row of the stream reads or writes a table")
        workloads[gid] = from_scansets(scansets, weights)
    results = map_groups(workloads, options.target, client=client, progress=options.progress, **dict(map_options or {}))
    out = {}
    for gid, result in results.items():
        data = result.to_json()
        if client is None:
            data["stream"] = {"mapped": "here: each row's tables read and written together"}
            data["_name"] = "mapped here"
        else:
            data["stream"] = {"mapped": "here, on the cluster: each row's tables read and written together"}
            data["_name"] = "mapped here on the cluster"
        out[gid] = data
    return out


def _names(rows: _Collected, state: Any, ids: Any, position: int) -> set[str]:
    return {name for k in ids for name in state.table_sets[rows.keys[int(k)][position]]}


def _mapping_for(
    state: Any, rows: _Collected, used: Any, counts: Any, given: dict[str, Any] | None,
    options: _Options, map_options: Mapping[str, Any] | None, group: tuple[str, str] | None,
) -> tuple[dict[str, Any], dict[str, str]]:  # fmt: skip
    """The mapping the stream uses, with every table it reads or writes, and
    the written-only tables placed here (table -> target)."""
    read = _names(rows, state, used, 1)
    written = _names(rows, state, used, 2)
    if given is None:
        data = _map_here(state, rows, used, counts, options, map_options)
        data["stream"] = {"mapped": "here: each row's tables read and written together"}
        return data, {}
    if isinstance(given.get("group"), dict):
        recorded = given["group"]
        if group is None:
            raise StreamError(
                f"{given['_name']} maps the group {recorded.get('column')}={recorded.get('value')}; stream that "
                f"group (--group {recorded.get('column')}={recorded.get('value')})"
            )
        if (str(recorded.get("column")), str(recorded.get("value"))) != group:
            raise StreamError(
                f"{given['_name']} maps the group {recorded.get('column')}={recorded.get('value')}, "
                f"not {group[0]}={group[1]}"
            )
    tables = given["tables"]
    from corvanta.workload.log_cells import name_order

    missing = sorted(read - tables.keys(), key=name_order)
    if missing:
        shown = ", ".join(missing[:10]) + (f" and {len(missing) - 10} more" if len(missing) > 10 else "")
        where = "" if group is None else f" in {group[0]}={group[1]}"
        raise StreamError(
            f"{given['_name']} does not cover the log: {len(missing)} of the {len(read)} tables read{where} have no "
            f"target: {shown} (map this log with corvanta map, with the same --tables, --group and --catalog)"
        )
    data = dict(given)
    placed: dict[str, str] = {}
    unplaced = sorted(written - tables.keys(), key=name_order)
    if unplaced:
        placed = _place_written(state, rows, used, counts, tables, set(unplaced), options)
        data["tables"] = {**tables, **placed}
        data["stream"] = {
            "written_only": placed,
            "rule": "tables written but absent from the mapping were mapped with the rows that write them "
            "(their tables read and written, the mapped tables pinned)",
        }
    return data, placed


def _workload_rows(state: Any, rows: _Collected, used: Any, counts: Any, only: set[str] | None = None) -> tuple[list[list[str]], list[int]]:
    merged: dict[tuple[str, ...], int] = {}
    for k in used:
        _, r, w, _ = rows.keys[int(k)]
        names = tuple(sorted(set(state.table_sets[r]) | set(state.table_sets[w])))
        if not names or (only is not None and not only & set(names)):
            continue
        merged[names] = merged.get(names, 0) + int(counts[int(k)])
    return [list(n) for n in merged], list(merged.values())


def _map_here(state: Any, rows: _Collected, used: Any, counts: Any, options: _Options, map_options: Any) -> dict[str, Any]:
    from corvanta.mapping import map_workload
    from corvanta.workload import from_scansets

    scansets, weights = _workload_rows(state, rows, used, counts)
    if not scansets:
        raise StreamError(f"{state.path}: no row of the stream reads or writes a table")
    workload = from_scansets(scansets, weights)
    result = map_workload(workload, options.target, progress=options.progress, **dict(map_options or {}))
    return result.to_json()


def _place_written(state: Any, rows: _Collected, used: Any, counts: Any, tables: Mapping[str, str],
                   unplaced: set[str], options: _Options) -> dict[str, str]:  # fmt: skip
    from corvanta.mapping import map_workload
    from corvanta.workload import from_scansets

    scansets, weights = _workload_rows(state, rows, used, counts, unplaced)
    workload = from_scansets(scansets, weights)
    fixed = [(name, tables[name]) for name in workload.table_names if name in tables]
    result = map_workload(
        workload, options.target, fixed=fixed, compare_unconstrained=False, workers=range(min(4, options.threads)),
        threads=min(4, options.threads),
        time_limit=10.0,
    )  # fmt: skip
    return {name: result.tables[name] for name in sorted(unplaced)}


def _plans(state: Any, rows: _Collected, used: Any, tables: Mapping[str, str], options: _Options) -> dict[int, _Plan]:
    """Each log template's statements; equal base keys of distinct log
    templates get distinct variants (in order of first appearance)."""
    variants: dict[tuple[Any, ...], int] = {}
    plans: dict[int, _Plan] = {}
    # Log templates that differ only in their fingerprint share their bases.
    shapes: dict[tuple[int, int, int], tuple[tuple[tuple[Any, ...], ...], str | None, str | None]] = {}
    for k in sorted(int(x) for x in used):
        kind_id, r, w, _fp = rows.keys[k]
        shape = shapes.get((kind_id, r, w))
        if shape is None:
            shape = shapes[(kind_id, r, w)] = _bases(state, kind_id, r, w, tables)
        bases, left_out, note = shape
        if left_out is not None:
            plans[k] = _Plan((), left_out=left_out)
            continue
        statements = []
        for base in bases:
            variant = variants.get(base, 0)
            variants[base] = variant + 1
            statements.append((base, variant))
        plans[k] = _Plan(tuple(statements), note=note)
    return plans


def _bases(state: Any, kind_id: int, r: int, w: int, tables: Mapping[str, str]
           ) -> tuple[tuple[tuple[Any, ...], ...], str | None, str | None]:  # fmt: skip
    """The base keys of the rows of query type `kind_id` reading the table
    set `r` and writing `w`, and why they are left out (None: kept) or the
    note on how they are kept."""
    query_type = None if kind_id < 0 else state.kinds[kind_id]
    reads, writes = state.table_sets[r], state.table_sets[w]
    kind = statement_kind(query_type, bool(writes))
    if kind is None:
        return (), query_type, None
    note = None
    bases: list[tuple[Any, ...]] = []
    if kind == "select":
        if writes and query_type:
            note = f"writes of query type {query_type!r} not kept"
        if reads:
            bases.append(("read", tuple(sorted(tables[t] for t in reads))))
    elif writes:
        rest = [t for t in reads if t not in set(writes)]
        if rest:
            note = f"{kind} rows that also read other tables: those reads run as a select just before the write"
            bases.append(("read", tuple(sorted(tables[t] for t in rest))))
        bases.extend(("write", kind, onto) for onto in sorted({tables[t] for t in writes}))
    elif reads:
        note = f"{kind} rows that name no written table: their reads kept as selects"
        bases.append(("read", tuple(sorted(tables[t] for t in reads))))
    if not bases:
        return (), query_type or "no table", None
    return tuple(bases), None, note


def _read_sets(plans: dict[int, _Plan]) -> list[tuple[str, ...]]:
    """The distinct target table lists the plans read, in order of first
    appearance."""
    sets: dict[tuple[str, ...], None] = {}
    for plan in plans.values():
        for base, _ in plan.statements:
            if base[0] == "read":
                sets[base[1]] = None
    return list(sets)


@dataclass
class _Statements:
    """The stream's statements: for each, the row it comes from (an index of
    the window's rows), its base key and variant as indices into
    `base_keys` / `variants`, and `index`, the index of its (base, variant)
    pair among the distinct pairs."""

    rows: Any
    index: Any
    base_keys: list[tuple[Any, ...]]
    variants: list[tuple[int, int]]  # (base key index, variant) per distinct pair
    kinds: list[str]

    @staticmethod
    def build(plans: dict[int, _Plan], key: Any, options: _Options) -> _Statements:
        import numpy as np

        n_keys = max(plans) + 1
        base_ids: dict[tuple[Any, ...], int] = {}
        pair_ids: dict[tuple[int, int], int] = {}
        pairs: list[tuple[int, int]] = []
        lengths = [0] * n_keys
        flat_base: list[int] = []
        flat_pair: list[int] = []
        offsets = [0] * n_keys
        for k, plan in plans.items():
            offsets[k] = len(flat_pair)
            lengths[k] = len(plan.statements)
            for base, variant in plan.statements:
                b = base_ids.setdefault(base, len(base_ids))
                pair = (b, variant)
                if pair not in pair_ids:
                    pair_ids[pair] = len(pairs)
                    pairs.append(pair)
                flat_base.append(b)
                flat_pair.append(pair_ids[pair])
        per_row = np.asarray(lengths, dtype=np.int64)[key]
        row_of = np.repeat(np.arange(len(key), dtype=np.int64), per_row)
        starts = np.cumsum(per_row) - per_row
        within = np.arange(len(row_of), dtype=np.int64) - np.repeat(starts, per_row)
        position = np.asarray(offsets, dtype=np.int64)[key[row_of]] + within
        base_keys = list(base_ids)
        if options.repeat == "log":
            index = np.asarray(flat_pair, dtype=np.int64)[position] if len(position) else np.zeros(0, np.int64)
        else:
            # Each execution of a base key takes the next variant, in turn.
            bases = np.asarray(flat_base, dtype=np.int64)[position] if len(position) else np.zeros(0, np.int64)
            order = np.argsort(bases, kind="stable")
            sorted_bases = bases[order]
            first = np.searchsorted(sorted_bases, sorted_bases, side="left")
            variant = np.empty_like(bases)
            variant[order] = (np.arange(len(bases)) - first) % options.variants
            codes, index = np.unique(bases * options.variants + variant, return_inverse=True)
            index = index.reshape(-1).astype(np.int64)
            pairs = [(int(c // options.variants), int(c % options.variants)) for c in codes]
        kinds = ["select" if base[0] == "read" else base[1] for base in base_keys]
        return _Statements(row_of, index, base_keys, pairs, kinds)


@dataclass
class _Templates:
    """The distinct statement texts: `ids` maps each (base, variant) pair to
    its template; per template its sql, origin, kind, reads, writes; per
    base key the parsed tables of its read statements."""

    ids: Any
    sql: list[str]
    origin: list[str]
    kind: list[str]
    reads: list[tuple[str, ...]]
    writes: list[tuple[str, ...]]
    read_bases: list[tuple[str, ...] | None]

    @property
    def count(self) -> int:
        return len(self.sql)

    @staticmethod
    def build(base_keys: list[tuple[Any, ...]], pairs: list[tuple[int, int]], options: _Options) -> _Templates:
        import numpy as np

        from corvanta.writes import HELPER_PREFIX, write_statements

        bar = _bar(options.progress, "statements", len(pairs)) if len(pairs) >= _BAR_TEMPLATES else None
        try:
            made = _read_statements(base_keys, pairs, options, bar)
            # Per pair: kind, sql, origin, reads, writes and (for a read) its mapped set.
            entries: list[Any] = [None] * len(pairs)
            sets: dict[tuple[str, ...], tuple[str, ...]] = {}  # tables as named -> distinct and sorted
            mapped_of: dict[int, tuple[str, ...]] = {}
            for i, (sql, origin, reads) in made.items():
                b = pairs[i][0]
                mapped = mapped_of.get(b)
                if mapped is None:
                    mapped = mapped_of[b] = tuple(sorted(set(base_keys[b][1])))
                # _ReadBack reads the text back with the SQL reader (once
                # per table set: variants differ only in literals).
                shown = sets.get(reads)
                if shown is None:
                    shown = sets[reads] = tuple(sorted(set(reads)))
                if options.source != "nearest" and shown != mapped:
                    raise RuntimeError(
                        f"internal error: the statement for {', '.join(mapped)} reads {', '.join(reads)}: {sql[:200]}"
                    )
                entries[i] = ("select", sql, origin, shown, (), mapped)
            by_write: dict[int, list[int]] = {}
            for i, (b, _) in enumerate(pairs):
                if base_keys[b][0] == "write":
                    by_write.setdefault(b, []).append(i)
            for b, items in by_write.items():
                _, kind, table = base_keys[b]
                written = write_statements(options.target, table, kind, [pairs[i][1] for i in items], seed=options.seed)
                for i, statement in zip(items, written):
                    # The stream's own helper tables are not target tables.
                    reads = statement.reads
                    shown = sets.get(("write",) + reads)
                    if shown is None:
                        shown = sets[("write",) + reads] = tuple(sorted({t for t in reads if not t.startswith(HELPER_PREFIX)}))
                    writes = tuple(sorted({t for t in statement.writes if not t.startswith(HELPER_PREFIX)}))
                    entries[i] = (statement.kind, statement.sql, "write", shown, writes, None)
                if bar is not None:
                    bar.update(len(items))
        finally:
            if bar is not None:
                bar.close()
        text_ids: dict[tuple[str, str], int] = {}
        out = _Templates(None, [], [], [], [], [], [])
        ids = []
        for kind, sql, origin, reads, writes, mapped in entries:
            known = text_ids.get((kind, sql))
            if known is None:
                known = text_ids[(kind, sql)] = len(out.sql)
                out.sql.append(sql)
                out.origin.append(origin)
                out.kind.append(kind)
                out.reads.append(reads)
                out.writes.append(writes)
                out.read_bases.append(mapped)
            ids.append(known)
        out.ids = np.asarray(ids, dtype=np.int64) if ids else np.zeros(0, dtype=np.int64)
        return out


def _read_statements(base_keys: list[tuple[Any, ...]], pairs: list[tuple[int, int]], options: _Options,
                     bar: Any) -> dict[int, tuple[str, str, tuple[str, ...]]]:  # fmt: skip
    """Per read pair (its index in `pairs`): the statement's sql, origin and
    reads, made once per table set and variant, not read back here (the
    stream's _ReadBack checks every set before anything is written)."""
    by_base: dict[int, list[tuple[int, int]]] = {}
    for i, (b, variant) in enumerate(pairs):
        if base_keys[b][0] == "read":
            by_base.setdefault(b, []).append((i, variant))
    settings = (options.target, options.source, options.folds, options.seed)
    made: dict[int, tuple[str, str, tuple[str, ...]]] = {}
    for b, items in by_base.items():
        made.update(_make_reads(settings, [(tuple(base_keys[b][1]), items)]))
        if bar is not None:
            bar.update(len(items))
    return made


# The pieces of synthesized statements are read back in worker processes from
# this many distinct pieces on, when more than one thread is allowed; the
# pieces are found this many sets at a time and handed out this many at a
# time, so that the workers start while the rest are planned.
_PARALLEL_PIECES = 300
_SETS_AT_ONCE = 500
_PIECES_AT_ONCE = 150


class _ReadBack:
    """The distinct pieces of the synthesized statements of many read sets,
    read back by the SQL reader on `options.threads` worker processes while
    the caller goes on (`add`), their answers kept and every set checked
    (`check`: what no worker read is read back there). A context manager:
    on leaving it, work not taken yet is cancelled."""

    def __init__(self, options: _Options) -> None:
        self.options = options
        self.pool: Any = None
        self.jobs: list[tuple[list[Any], Any]] = []
        self.found: dict[Any, None] = {}
        self.waiting: list[Any] = []

    def __enter__(self) -> _ReadBack:
        return self

    def __exit__(self, *exc: object) -> None:
        if self.pool is not None:
            self.pool.shutdown(wait=True, cancel_futures=True)
            self.pool = None

    def add(self, sets: list[tuple[str, ...]]) -> None:
        from corvanta.synthesis import pieces_to_check

        if self.options.threads <= 1:
            return
        o = self.options
        for at in range(0, len(sets), _SETS_AT_ONCE):
            for piece in pieces_to_check(o.target, sets[at : at + _SETS_AT_ONCE], source=o.source, folds=o.folds):
                if piece not in self.found:
                    self.found[piece] = None
                    self.waiting.append(piece)
            self._hand_out(False)
        self._hand_out(True)

    def _hand_out(self, last: bool) -> None:
        if self.pool is None:
            if len(self.found) < _PARALLEL_PIECES:
                return  # too few to share: read back by check
            import multiprocessing
            from concurrent.futures import ProcessPoolExecutor

            # A fresh interpreter per worker (the parent may hold native
            # threads), forked from a server that has imported the reader.
            context = multiprocessing.get_context("forkserver")
            context.set_forkserver_preload(["corvanta.synthesis", "corvanta.workload.sql"])
            self.pool = ProcessPoolExecutor(max_workers=self.options.threads, mp_context=context)
        from corvanta.synthesis import read_pieces

        while len(self.waiting) >= _PIECES_AT_ONCE or (last and self.waiting):
            chunk = self.waiting[:_PIECES_AT_ONCE]
            del self.waiting[:_PIECES_AT_ONCE]
            self.jobs.append((chunk, self.pool.submit(read_pieces, self.options.target, chunk)))

    def check(self, sets: list[tuple[str, ...]]) -> None:
        """The workers' answers kept, then each set's statement checked as
        `read_statement` checks it (a StatementError for the first set that
        reads other tables than asked for)."""
        from corvanta.synthesis import check_read_sets, remember_pieces

        o = self.options
        for chunk, future in self.jobs:
            remember_pieces(o.target, chunk, future.result())
        self.jobs = []
        check_read_sets(o.target, sets, source=o.source, folds=o.folds)


def _make_reads(settings: tuple[str, str, str, int], jobs: list[tuple[tuple[str, ...], list[tuple[int, int]]]]
                ) -> dict[int, tuple[str, str, tuple[str, ...]]]:  # fmt: skip
    """The read statements of `jobs` (table set, [(pair index, variant)])."""
    from corvanta.synthesis import read_statements

    target, source, folds, seed = settings
    out = {}
    for tables, items in jobs:
        made = read_statements(target, list(tables), [variant for _, variant in items], source=source, folds=folds,
                               seed=seed, checked=False)  # fmt: skip
        for (i, _), statement in zip(items, made):
            out[i] = (statement.sql, statement.origin, tuple(statement.reads))
    return out


# ---------------------------------------------------------------- writing


def _write_stream(folder: Path, statements: _Statements, tmpl: Any, catalogue: _Templates, source_row: Any,
                  arrival: Any, begin: int, options: _Options) -> None:  # fmt: skip
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.parquet as pq

    names = pa.list_(pa.string())
    reads = pa.array([list(r) for r in catalogue.reads], names)
    writes = pa.array([list(w) for w in catalogue.writes], names)
    kinds = pa.array(catalogue.kind, pa.string())
    # Each statement's kind and tables are its template's, taken by index
    # from the templates' columns with their strings dictionary-encoded: the
    # take copies indices, not strings, and the Parquet writer stores the
    # dictionaries as they are instead of hashing every string again. The
    # Arrow schema is not stored, so that the file reads back with the plain
    # types (list<string>, string); only the string columns are
    # dictionary-encoded in the file (the number columns are mostly
    # distinct values).
    coded_reads, coded_writes, coded_kinds = _coded_list(reads), _coded_list(writes), pc.dictionary_encode(kinds)
    schema = pa.schema([("seq", pa.int64()), ("arrival_s", pa.float64()), ("kind", coded_kinds.type),
                        ("template", pa.int64()), ("source_row", pa.int64()), ("reads", coded_reads.type),
                        ("writes", coded_writes.type)])  # fmt: skip
    encoded = ["kind", "reads.list.element", "writes.list.element"]

    def part(at: int) -> Any:
        rows = statements.rows[at : at + _ROW_GROUP]
        seconds = (arrival[rows] - begin).astype(np.float64) / _MICROS / options.speed
        indices = pa.array(tmpl[at : at + _ROW_GROUP], pa.int64())
        return pa.table(
            [
                pa.array(np.arange(at, at + len(rows), dtype=np.int64)),
                pa.array(seconds, pa.float64()),
                pc.take(coded_kinds, indices),
                indices,
                pa.array(source_row[rows], pa.int64()),
                pc.take(coded_reads, indices),
                pc.take(coded_writes, indices),
            ],
            schema=schema,
        )

    from concurrent.futures import ThreadPoolExecutor

    # Written a row group at a time (the table lists of every statement are
    # never held at once), the next one made on a thread of its own while
    # the writer (Arrow's, without the interpreter's lock) encodes this one.
    starts = range(0, max(len(tmpl), 1), _ROW_GROUP)
    # seq and source_row climb in small steps: delta-encoded, they take a
    # fraction of the bytes and of the time of plain values.
    deltas = {"seq": "DELTA_BINARY_PACKED", "source_row": "DELTA_BINARY_PACKED"}
    with ThreadPoolExecutor(max_workers=1) as maker, pq.ParquetWriter(
        folder / STREAM_FILE, schema, store_schema=False, use_dictionary=encoded, column_encoding=deltas
    ) as writer:
        following = maker.submit(part, starts[0])
        for number in range(len(starts)):
            this = following.result()
            if number + 1 < len(starts):
                following = maker.submit(part, starts[number + 1])
            writer.write_table(this)
    templates = pa.table(
        {
            "template": pa.array(np.arange(catalogue.count, dtype=np.int64)),
            "sql": pa.array(catalogue.sql, pa.string()),
            "origin": pa.array(catalogue.origin, pa.string()),
            "kind": kinds,
            "reads": reads,
            "writes": writes,
        }
    )
    pq.write_table(templates, folder / TEMPLATES_FILE)


def _coded_list(lists: Any) -> Any:
    """A list<string> array as list<dictionary<int32, string>>, the same
    lists with their strings as indices into the distinct strings."""
    import pyarrow as pa
    import pyarrow.compute as pc

    return pa.ListArray.from_arrays(lists.offsets, pc.dictionary_encode(lists.values))


def _write_json(path: Path, data: Any) -> None:
    path.write_text(json.dumps(data, indent=2, allow_nan=False) + "\n", encoding="utf-8")


def _moved(result: StreamResult, out: Path, elapsed: float | None = None) -> StreamResult:
    """The result with its folders where the rename put them."""
    groups = {value: _moved(sub, out / sub.folder.name) for value, sub in result.groups.items()}
    return StreamResult(
        folder=out, group=result.group, statements=result.statements, templates=result.templates,
        rows=result.rows, left_out=result.left_out, fidelity=result.fidelity, groups=groups, lines=result.lines,
    )  # fmt: skip


def _combined(out: Path, results: dict[str, StreamResult]) -> StreamResult:
    left: dict[str, int] = {}
    for sub in results.values():
        for kind, n in sub.left_out.items():
            left[kind] = left.get(kind, 0) + n
    return StreamResult(
        folder=out,
        group="*",
        statements=sum(r.statements for r in results.values()),
        templates=sum(r.templates for r in results.values()),
        rows=sum(r.rows for r in results.values()),
        left_out=left,
        fidelity={},
        groups=results,
    )

