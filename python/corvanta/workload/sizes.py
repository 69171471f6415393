"""Table sizes: how many rows and bytes each table holds, so that a mapping
can keep the heavy tables of a workload on heavy target tables.

Sizes come from a mapping or a JSON file ({TABLE: {"rows": R, "bytes": B}},
either key optional), from a catalogue's `rows` and `bytes` columns
(`corvanta.workload.catalog`), or are estimated from a query log's
bytes-scanned column by `estimate_sizes`.

The estimator: every row of the log that read tables and scanned more than
zero bytes (a query answered from a cache scans none, and says nothing of
the sizes) is grouped by its set of tables; each distinct set's mean bytes
scanned is taken as the sum of the sizes of its tables, and the sizes are
the non-negative least-squares fit of those equations over the distinct
sets, each set's residual relative to its mean (solved by cyclic coordinate
descent, exact for non-negative least squares; plain Python, no numerical
library). A table's estimate is what its queries scan of it on average, the
scan weight, not its stored size: filters and column pruning make it
smaller. Tables read by the same sets and no others (`tied`) cannot be
told apart at all, and share their sum equally.

A table read only beside much larger ones (a small dimension always joined
to a large fact) cannot be told from the noise of its sets' bytes: its
estimate would be that noise, and could rival a fact. So an estimate below
RESOLUTION (2) standard errors is taken as 0, the table listed as
unresolved, and the sizes fitted again without it. The standard error: the
rows of one table set scan different bytes (filters, caches); their
relative variance, pooled over the sets, gives each set's mean a relative
standard error e (smaller the more rows it has), so a set of mean m tells
a table's size to within e * m, and the sets reading it together to within
1 / sqrt(sum of 1 / (e * m)**2): a table also read alone or with small
tables is resolved by those sets. A log whose sets scan the same bytes in
every row shows no noise, and leaves every estimate as fitted.

A table always read with a partner that other sets read too (a dimension
never read without its fact) is told apart from the partner only by the
sets reading the partner without it; the sets reading both tell only the
sum, and the fit may split that sum by chance, a dimension as heavy as its
fact. Before the noise test, each table's such dependents (tables read by
fewer sets, every one of which reads it) are taken as 0 together and the
table refitted alone over its sets; when the misfit (squared residuals in
the sets' standard errors) rises by less than RESOLUTION**2 per table taken
as 0, their bytes go to it (`confounded`); otherwise each dependent is tried
alone. That the more widely read table holds the bytes is an inference from
how the log reads the tables, not a measurement: the log admits either
split equally well."""

from __future__ import annotations

import json
import math
import operator
import os
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from typing import Any

from corvanta.errors import ArgumentTypeError, ArgumentValueError, LogError

__all__ = ["SizeEstimate", "TableSize", "estimate_sizes", "read_sizes", "sizes_of", "unit_of"]

_UNITS = {"kb": 2**10, "kbytes": 2**10, "mb": 2**20, "mbytes": 2**20, "gb": 2**30, "gbytes": 2**30}
MAX_SWEEPS = 2000
"""Coordinate-descent sweeps of the estimator at most."""


@dataclass(frozen=True)
class TableSize:
    """A table's rows and bytes, either unknown (None). `weight` is the
    bytes when known, the rows otherwise: what size classes compare."""

    rows: float | None = None
    bytes: float | None = None

    @property
    def weight(self) -> float | None:
        return self.bytes if self.bytes is not None else self.rows

    def to_json(self) -> dict[str, float | None]:
        return {"rows": self.rows, "bytes": self.bytes}


def _amount(where: str, value: object) -> float | None:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        try:
            value = operator.index(value)  # NumPy integers
        except TypeError:
            raise ArgumentTypeError(f"{where} is {value!r}, not a number") from None
    number = float(value)  # type: ignore[arg-type]
    if not math.isfinite(number) or number < 0:
        raise ArgumentValueError(f"{where} is {value!r}, not a finite number of at least 0")
    return number


def sizes_of(given: Mapping[str, Any] | None, where: str = "sizes") -> dict[str, TableSize]:
    """Table name -> TableSize from a mapping whose values are TableSizes or
    {"rows": R, "bytes": B} (either key optional). Raises ArgumentTypeError
    or ArgumentValueError naming the entry at fault."""
    if given is None:
        return {}
    if not isinstance(given, Mapping):
        raise ArgumentTypeError(f"{where} must be a mapping of table names to sizes, not {type(given).__name__}")
    out: dict[str, TableSize] = {}
    for name, value in given.items():
        if not isinstance(name, str):
            raise ArgumentTypeError(f"{where} has the key {name!r}, not a table name")
        if isinstance(value, TableSize):
            size = TableSize(_amount(f"{where}[{name!r}].rows", value.rows), _amount(f"{where}[{name!r}].bytes", value.bytes))
        elif isinstance(value, Mapping):
            unknown = set(value) - {"rows", "bytes"}
            if unknown:
                raise ArgumentValueError(f"{where}[{name!r}] has the key {sorted(unknown)[0]!r}; a size has rows and bytes")
            size = TableSize(_amount(f"{where}[{name!r}]['rows']", value.get("rows")),
                             _amount(f"{where}[{name!r}]['bytes']", value.get("bytes")))
        else:
            raise ArgumentTypeError(
                f'{where}[{name!r}] is {value!r}; a size is {{"rows": R, "bytes": B}} (either optional)'
            )
        if size.weight is not None:
            out[name] = size
    return out


def read_sizes(path: str | os.PathLike[str]) -> dict[str, TableSize]:
    """The sizes of a JSON file {TABLE: {"rows": R, "bytes": B}}. Raises
    LogError naming the file and the entry at fault."""
    from corvanta.input_files import MAX_INPUT_BYTES, read_text_limited, shown_path

    name = shown_path(path)
    text = read_text_limited(path, MAX_INPUT_BYTES, "a sizes file", LogError)
    try:
        data = json.loads(text)
    except json.JSONDecodeError as error:
        raise LogError(f"{name} is not valid JSON: {error.msg} at line {error.lineno} column {error.colno}") from None
    if not isinstance(data, dict):
        raise LogError(f'{name}: expected an object {{TABLE: {{"rows": R, "bytes": B}}}}')
    try:
        return sizes_of(data, name)
    except (ArgumentTypeError, ArgumentValueError) as error:
        raise LogError(str(error)) from None


def unit_of(column: str) -> int:
    """Bytes per unit of a bytes-scanned column, from its name's first word:
    mbytes_scanned and mb_scanned are MiB, kb... KiB, gb... GiB, else bytes."""
    head = column.lower().replace("-", "_").split("_")[0]
    return _UNITS.get(head, 1)


@dataclass(frozen=True)
class SizeEstimate:
    """The sizes `estimate_sizes` found for one group: table -> TableSize
    (bytes only), the distinct table sets and log rows they rest on, the rows
    left out for scanning nothing, and the fit's relative error (root of the
    summed squared residuals over the root of the summed squared means);
    unresolved: the tables taken as 0, their estimate within the noise of
    the sets that read them or confounded with a partner's (see the
    module); confounded: those of them whose bytes went to a partner
    (table -> partner); tied: the groups of tables read by the same sets,
    which share their sum equally."""

    sizes: dict[str, TableSize]
    table_sets: int
    rows: int
    rows_without_bytes: int
    relative_error: float
    unresolved: list[str] = field(default_factory=list)
    confounded: dict[str, str] = field(default_factory=dict)
    tied: list[list[str]] = field(default_factory=list)


RESOLUTION = 2.0
"""An estimate below this many standard errors is taken as 0 (see the
module)."""


def estimate_sizes(
    source: str | os.PathLike[str] | Iterable[Mapping[str, Any]],
    tables: str = "tables",
    bytes_column: str = "mbytes_scanned",
    group: str | None = None,
    *,
    unit: int | None = None,
    format: str | None = None,
    table_names: Mapping[Any, str] | None = None,
    fold_qualified: bool = False,
) -> dict[str, SizeEstimate]:
    """Each table's scan size estimated from the log `source` (a CSV or
    Parquet file, or an iterable of dicts), one SizeEstimate per value of
    the column `group` ("" without one): see the module's description for
    the estimator. `unit` is bytes per unit of `bytes_column` (default
    `unit_of(bytes_column)`); `table_names` and `fold_qualified` name the
    tables as `from_query_log` does, so that the sizes key the workload's
    names. Raises LogError for a column the log lacks or a cell that is
    not a number."""
    from corvanta.workload.log_cells import CellError, cell_tables, fold_name

    scale = unit_of(bytes_column) if unit is None else unit
    sums: dict[tuple[str, object], list[float]] = {}  # (group, cell) -> [bytes, rows, squared bytes]
    skipped: dict[str, int] = {}
    for group_value, cell, scanned in _rows(source, tables, bytes_column, group, format):
        key = "" if group is None else ("" if group_value is None else str(group_value))
        if scanned is None or scanned <= 0:
            skipped[key] = skipped.get(key, 0) + 1
            continue
        if isinstance(cell, list):
            cell = tuple(cell)
        entry = sums.setdefault((key, cell), [0.0, 0, 0.0])
        entry[0] += scanned * scale
        entry[1] += 1
        entry[2] += (scanned * scale) ** 2
    catalogue = {str(k): v for k, v in (table_names or {}).items()}

    def rename(name: str) -> str:
        name = catalogue.get(name, name) if name.isdigit() else name
        return fold_name(name) if fold_qualified else name

    per_group: dict[str, dict[tuple[str, ...], list[float]]] = {}
    for (key, cell), (total, rows, squares) in sums.items():
        try:
            names = tuple(sorted({rename(name) for name in cell_tables(cell)}))
        except CellError as error:
            raise LogError(f"column {tables!r} holds {error}") from None
        if names:
            entry = per_group.setdefault(key, {}).setdefault(names, [0.0, 0, 0.0])
            entry[0] += total
            entry[1] += rows
            entry[2] += squares
    out = {}
    for key in sorted(set(per_group) | set(skipped)):
        sets = per_group.get(key, {})
        means = {names: total / rows for names, (total, rows, _) in sets.items()}
        sizes, error = _nnls(means)
        spread = _spread(sets)
        confounded, shifted = _confounded(means, sizes, spread)
        unresolved = sorted(set(confounded) | set(_below_noise(means, shifted, spread)))
        if unresolved:
            # refit without them, so that their sets' bytes go to the tables read with them
            drop = set(unresolved)
            kept: dict[tuple[str, ...], list[float]] = {}
            for names, mean in means.items():
                rest = tuple(n for n in names if n not in drop)
                if rest:
                    entry = kept.setdefault(rest, [0.0, 0])
                    entry[0] += mean
                    entry[1] += 1
            sizes, error = _nnls({names: total / k for names, (total, k) in kept.items()})
            sizes.update({name: 0.0 for name in unresolved})
        out[key] = SizeEstimate(
            sizes={name: TableSize(bytes=value) for name, value in sorted(sizes.items())},
            table_sets=len(sets),
            rows=int(sum(entry[1] for entry in sets.values())),
            rows_without_bytes=skipped.get(key, 0),
            relative_error=error,
            unresolved=unresolved,
            confounded=dict(sorted(confounded.items())),
            tied=_tied(means, sizes),
        )
    return out


def _spread(sets: dict[tuple[str, ...], list[float]]) -> dict[tuple[str, ...], float]:
    """Each set's relative standard error of its mean bytes: the relative
    variance of the bytes its rows scanned, pooled over the sets of two
    rows and more, over its rows."""
    pooled = freedom = 0.0
    for total, rows, squares in sets.values():
        if rows >= 2 and total > 0:
            mean = total / rows
            variance = max(0.0, squares / rows - mean * mean) * rows / (rows - 1)
            pooled += (rows - 1) * variance / (mean * mean)
            freedom += rows - 1
    relative = pooled / freedom if freedom else 0.0
    return {names: math.sqrt(relative / rows) for names, (_, rows, _) in sets.items()}


def _below_noise(
    means: dict[tuple[str, ...], float], sizes: dict[str, float], spread: dict[tuple[str, ...], float]
) -> list[str]:
    """The tables whose estimate lies below RESOLUTION standard errors: a set
    of mean m and relative standard error e tells a table's size to within
    e * m, the sets reading a table together to within 1 / sqrt(sum of
    1 / (e * m)**2)."""
    information: dict[str, float] = {}
    for names, mean in means.items():
        error = spread[names] * mean
        for t in names:
            information[t] = information.get(t, 0.0) + (1.0 / (error * error) if error > 0 else math.inf)
    return sorted(t for t, x in sizes.items() if x < RESOLUTION / math.sqrt(information[t]))


def _confounded(
    means: dict[tuple[str, ...], float],
    sizes: dict[str, float],
    spread: dict[tuple[str, ...], float],
) -> tuple[dict[str, str], dict[str, float]]:
    """The tables whose bytes the log cannot tell from a partner's. A table
    t is dependent on u when every set reading t reads u and u is read by
    more sets. For each table u (those read by fewer sets first), its
    dependents' estimates are taken as 0 and u's refitted alone (weighted
    least squares over its sets, the others held); when the misfit (the sum
    over u's sets of (residual / (e * m))**2) rises by less than
    RESOLUTION**2 for each table taken as 0, the dependents are confounded
    with u and their bytes go to u, the table read more widely (an
    inference: a fact read with its dimensions, whose split the sets
    reading both leave open, holds the bytes). Otherwise each dependent is
    tried alone, the same way. Tables read by the same sets alone are left
    as fitted: nothing in the log tells them apart."""
    estimate = dict(sizes)
    readers: dict[str, list[tuple[str, ...]]] = {}
    for names in means:
        for t in names:
            readers.setdefault(t, []).append(names)
    residual = {names: mean - sum(estimate[t] for t in names) for names, mean in means.items()}
    sigma = {names: spread[names] * mean for names, mean in means.items()}
    partners = {t: set.intersection(*(set(names) for names in sets)) - {t} for t, sets in readers.items()}
    dependents: dict[str, list[str]] = {}
    for t, ps in partners.items():
        for u in ps:
            if len(readers[u]) > len(readers[t]):
                dependents.setdefault(u, []).append(t)
    moved: dict[str, str] = {}

    def attempt(u: str, ts: list[str]) -> bool:
        sets = readers[u]
        if any(sigma[names] <= 0 for names in sets):
            return False  # a log without noise: every estimate stands as fitted
        lifted = {names: residual[names] + sum(estimate[t] for t in ts if t in names) for names in sets}
        weight = {names: 1.0 / sigma[names] ** 2 for names in sets}
        step = sum(weight[n] * lifted[n] for n in sets) / sum(weight.values())
        step = max(step, -estimate[u])
        rise = sum(weight[n] * ((lifted[n] - step) ** 2 - residual[n] ** 2) for n in sets)
        if rise >= RESOLUTION**2 * len(ts):
            return False
        for n in sets:
            residual[n] = lifted[n] - step
        estimate[u] += step
        for t in ts:
            estimate[t] = 0.0
        moved.update((t, u) for t in ts)
        return True

    for u in sorted(dependents, key=lambda u: (len(readers[u]), u)):
        ts = sorted(t for t in dependents[u] if estimate[t] > 0)
        if ts and not attempt(u, ts) and len(ts) > 1:
            for t in ts:
                attempt(u, [t])
    for t in moved:  # a partner's bytes that moved on: name where they are now
        while moved[t] in moved:
            moved[t] = moved[moved[t]]
    return moved, estimate


def _tied(means: dict[tuple[str, ...], float], sizes: dict[str, float]) -> list[list[str]]:
    """The groups of tables of an estimate above 0 read by the same sets
    and no others: the log tells only their sum, which they share."""
    readers: dict[str, set[tuple[str, ...]]] = {}
    for names in means:
        for t in names:
            readers.setdefault(t, set()).add(names)
    groups: dict[frozenset[tuple[str, ...]], list[str]] = {}
    for t, sets in readers.items():
        if sizes.get(t, 0.0) > 0:
            groups.setdefault(frozenset(sets), []).append(t)
    return sorted(sorted(group) for group in groups.values() if len(group) > 1)


def _nnls(means: dict[tuple[str, ...], float]) -> tuple[dict[str, float], float]:
    """The non-negative x minimising the sum over sets s of ((means[s] - sum
    of x[t] for t in s) / means[s])**2, by cyclic coordinate descent (each
    step the exact minimiser in one coordinate, clipped at 0); and the
    relative error. Relative residuals: a scan's noise grows with its bytes,
    and a small set (a lookup of one dimension) then tells its tables' sizes
    as surely as a large one tells its own."""
    names = sorted({name for key in means for name in key})
    index = {name: i for i, name in enumerate(names)}
    rows = [[index[name] for name in key] for key in means]
    targets = list(means.values())
    weights = [1.0 / (t * t) for t in targets]
    members: list[list[int]] = [[] for _ in names]
    for r, row in enumerate(rows):
        for i in row:
            members[i].append(r)
    mass = [sum(weights[r] for r in sets) for sets in members]
    # Start: each table at the least mean share of the sets reading it.
    x = [min(targets[r] / len(rows[r]) for r in members[i]) for i in range(len(names))]
    residual = [targets[r] - sum(x[i] for i in row) for r, row in enumerate(rows)]
    for _ in range(MAX_SWEEPS):
        largest = 0.0
        for i, sets in enumerate(members):
            step = sum(weights[r] * residual[r] for r in sets) / mass[i]
            new = max(0.0, x[i] + step)
            change = new - x[i]
            if change:
                x[i] = new
                for r in sets:
                    residual[r] -= change
                largest = max(largest, abs(change) / min(targets[r] for r in sets))
        if largest <= 1e-9:
            break
    norm = math.sqrt(sum(t * t for t in targets))
    error = math.sqrt(sum(r * r for r in residual)) / norm if norm else 0.0
    return dict(zip(names, x)), error


def _rows(
    source: str | os.PathLike[str] | Iterable[Mapping[str, Any]],
    tables: str,
    bytes_column: str,
    group: str | None,
    format: str | None,
) -> Iterable[tuple[object, object, float | None]]:
    """(group cell, tables cell, bytes scanned) per row."""
    columns = [tables, bytes_column] + ([group] if group else [])
    if isinstance(source, (str, os.PathLike)):
        from corvanta.workload.querylog import guess_format

        fmt = format or guess_format(source)
        table = _read_columns(os.fspath(source), fmt, columns)
        groups = table.column(group).to_pylist() if group else [None] * table.num_rows
        cells = table.column(tables).to_pylist()
        for i, (value, cell, scanned) in enumerate(zip(groups, cells, table.column(bytes_column).to_pylist()), 1):
            yield value, cell, _scanned(f"row {i}", bytes_column, scanned)
        return
    for i, row in enumerate(source, start=1):
        missing = [column for column in columns if column not in row]
        if missing:
            raise LogError(f"row {i} of the log has no column {missing[0]!r}")
        yield row.get(group) if group else None, row[tables], _scanned(f"row {i}", bytes_column, row[bytes_column])


def _read_columns(path: str, fmt: str, columns: list[str]) -> Any:
    try:
        import pyarrow as pa
        import pyarrow.csv as pacsv
        import pyarrow.parquet as pq
    except ImportError:
        raise LogError("estimating sizes from a log file needs pyarrow: pip install pyarrow") from None
    try:
        if fmt == "parquet":
            names = pq.read_schema(path).names
        else:
            delimiter = "\t" if path.lower().endswith(".tsv") else ","
            with open(path, newline="", encoding="utf-8-sig") as file:
                import csv

                names = next(csv.reader(file, delimiter=delimiter), [])
        for column in columns:
            if column not in names:
                shown = ", ".join(repr(name) for name in names) or "none"
                raise LogError(f"{path} has no column {column!r} (its columns: {shown})")
        if fmt == "parquet":
            return pq.read_table(path, columns=list(dict.fromkeys(columns)))
        text = {column: pa.string() for column in columns if column != columns[1]}
        return pacsv.read_csv(
            path,
            parse_options=pacsv.ParseOptions(delimiter=delimiter),
            convert_options=pacsv.ConvertOptions(include_columns=list(dict.fromkeys(columns)), column_types=text),
        )
    except OSError as error:
        raise LogError(f"cannot read {path}: {getattr(error, 'strerror', None) or error}") from None
    except pa.ArrowException as error:
        raise LogError(f"{path}: cannot read the columns {columns}: {error}") from None


def _scanned(where: str, column: str, value: object) -> float | None:
    if value is None or value == "":
        return None
    try:
        number = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise LogError(f"{where}: {column!r} is {value!r}, not a number") from None
    if not math.isfinite(number) or number < 0:
        raise LogError(f"{where}: {column!r} is {value!r}, not a number of at least 0")
    return number
