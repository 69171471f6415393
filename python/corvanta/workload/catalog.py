"""Table catalogues: numeric table ids -> names, as a JSON object
({"12": "sales.orders"}) or a CSV file of id and name (a header allowed), so
that a log of ids can be mapped and reported by name. A catalogue may give
sizes too: a CSV file whose header names `rows` and/or `bytes` columns after
id and name, or JSON values {"name": ..., "rows": R, "bytes": B};
`read_catalog_sizes` reads them."""

from __future__ import annotations

import csv
import io
import json
import os

from corvanta.workload.querylog import LogError

__all__ = ["MAX_CATALOG_BYTES", "read_catalog", "read_catalog_sizes"]

_SIZE_COLUMNS = ("rows", "bytes")

MAX_CATALOG_BYTES = 256 << 20


class _Pairs(list):  # type: ignore[type-arg]
    """A JSON object's (key, value) pairs, in order."""


def _read_entries(path: str | os.PathLike[str]) -> tuple[str, list[tuple[str, object, object, dict[str, object]]]]:
    """The file's shown name and its entries: (where, id, name, sizes)."""
    from corvanta.input_files import read_text_limited, shown_path

    name = shown_path(path)
    text = read_text_limited(path, MAX_CATALOG_BYTES, "a catalogue", LogError)
    entries: list[tuple[str, object, object, dict[str, object]]] = []
    if text.lstrip().startswith("{"):
        try:
            # pairs, not a dict: a repeated key is checked like a repeated CSV row
            pairs = json.loads(text, object_pairs_hook=_Pairs)
        except json.JSONDecodeError as error:
            raise LogError(f"{name} is not valid JSON: {error.msg} at line {error.lineno} column {error.colno}") from None
        for key, value in pairs:
            sizes: dict[str, object] = {}
            if isinstance(value, _Pairs):
                value = dict(value)
                sizes = {k: v for k, v in value.items() if k != "name"}
                if set(sizes) - set(_SIZE_COLUMNS):
                    raise LogError(f'{name}: key {key!r}: a catalogue entry is {{"name": ..., "rows": R, "bytes": B}}')
                value = value.get("name")
            entries.append((f"key {key!r}", key, value, sizes))
    else:
        try:
            rows = list(csv.reader(io.StringIO(text)))
        except csv.Error as error:
            raise LogError(f"{name} is not valid CSV: {error}") from None
        extra: list[str] = []
        for line, row in enumerate(rows, start=1):
            if not row or not "".join(row).strip():
                continue
            if line == 1 and not row[0].strip().isdigit():
                # a header; columns after id and name may give sizes
                extra = [cell.strip().lower() for cell in row[2:]]
                unknown = [cell for cell in extra if cell not in _SIZE_COLUMNS]
                if unknown:
                    raise LogError(f"{name}: the header's column {unknown[0]!r} is not rows or bytes")
                continue
            if len(row) != 2 + len(extra):
                shape = ",".join(["id", "name", *extra])
                raise LogError(f"{name}: line {line} has {len(row)} cells; a catalogue row is {shape}")
            sizes = {column: cell for column, cell in zip(extra, row[2:]) if cell.strip()}
            entries.append((f"line {line}", row[0], row[1], sizes))
    return name, entries


def read_catalog_sizes(path: str | os.PathLike[str]) -> dict[str, object]:
    """The sizes a catalogue gives, id -> TableSize (ids as their digits);
    empty when it gives none. Raises LogError for a size that is not a
    number of at least 0."""
    from corvanta.workload.sizes import TableSize

    name, entries = _read_entries(path)
    out: dict[str, object] = {}
    for where, key, _, sizes in entries:
        amounts: dict[str, float] = {}
        for column, cell in sizes.items():
            try:
                number = float(cell.strip()) if isinstance(cell, str) else float(cell)  # type: ignore[arg-type]
            except (TypeError, ValueError):
                number = -1.0
            if isinstance(cell, bool) or not number >= 0 or number == float("inf"):
                raise LogError(f"{name}: {where}: {column} {cell!r} is not a number of at least 0")
            amounts[column] = number
        if amounts and isinstance(key, str) and key.strip().isdigit():
            out[str(int(key.strip()))] = TableSize(amounts.get("rows"), amounts.get("bytes"))
    return out


def read_catalog(path: str | os.PathLike[str]) -> dict[str, str]:
    """The catalogue in `path` (JSON when it starts with "{", CSV else), ids
    as their digits ("012" -> "12"). Raises LogError naming the file and the
    entry at fault."""
    name, sized = _read_entries(path)
    entries = [(where, key, value) for where, key, value, _ in sized]
    catalogue: dict[str, str] = {}
    named: dict[str, str] = {}  # name -> the id it names
    for where, key, value in entries:
        if not isinstance(key, str) or not key.strip().isascii() or not key.strip().isdigit():
            raise LogError(f"{name}: {where}: {key!r} is not a numeric table id")
        if not isinstance(value, str) or not value.strip():
            raise LogError(f"{name}: {where}: the name {value!r} is not a table name")
        number = str(int(key.strip()))
        if number in catalogue and catalogue[number] != value.strip():
            raise LogError(f"{name}: {where}: id {number} is named twice ({catalogue[number]!r} and {value.strip()!r})")
        other = named.setdefault(value.strip(), number)
        if other != number:
            first, second = sorted((other, number), key=int)
            raise LogError(f"{name}: {where}: ids {first} and {second} are both named {value.strip()!r}; a name is one table's")
        catalogue[number] = value.strip()
    if not catalogue:
        raise LogError(f"{name} names no table")
    return catalogue
