"""Table catalogues: numeric table ids -> names, as a JSON object
({"12": "sales.orders"}) or a CSV file of id and name (a header allowed), so
that a log of ids can be mapped and reported by name."""

from __future__ import annotations

import csv
import io
import json
import os

from corvanta.workload.querylog import LogError

__all__ = ["MAX_CATALOG_BYTES", "read_catalog"]

MAX_CATALOG_BYTES = 256 << 20


def read_catalog(path: str | os.PathLike[str]) -> dict[str, str]:
    """The catalogue in `path` (JSON when it starts with "{", CSV else), ids
    as their digits ("012" -> "12"). Raises LogError naming the file and the
    entry at fault."""
    from corvanta.input_files import read_text_limited, shown_path

    name = shown_path(path)
    text = read_text_limited(path, MAX_CATALOG_BYTES, "a catalogue", LogError)
    entries: list[tuple[str, object, object]] = []
    if text.lstrip().startswith("{"):
        try:
            # pairs, not a dict: a repeated key is checked like a repeated CSV row
            pairs = json.loads(text, object_pairs_hook=lambda pairs: pairs)
        except json.JSONDecodeError as error:
            raise LogError(f"{name} is not valid JSON: {error.msg} at line {error.lineno} column {error.colno}") from None
        entries = [(f"key {key!r}", key, value) for key, value in pairs]
    else:
        try:
            rows = list(csv.reader(io.StringIO(text)))
        except csv.Error as error:
            raise LogError(f"{name} is not valid CSV: {error}") from None
        for line, row in enumerate(rows, start=1):
            if not row or not "".join(row).strip():
                continue
            if len(row) != 2:
                raise LogError(f"{name}: line {line} has {len(row)} cells; a catalogue row is id,name")
            if line == 1 and not row[0].strip().isdigit():
                continue  # a header
            entries.append((f"line {line}", row[0], row[1]))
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
