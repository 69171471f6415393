"""The tables cell of a query log -> the table names it holds: a list (of
names or integer ids, NumPy integers included), or a text as logs store it:
comma-separated items, optionally inside [...], {...} or (...), each bare or
quoted in '...' or "..." (a quote inside doubled or backslash-escaped), so
that "['a,b', 'c']" is two tables. Items are stripped, empty ones left out,
and numeric ids normalised ("01" and "1" are one id)."""

from __future__ import annotations

import operator
import re
from collections.abc import Iterable, Mapping

__all__ = ["CellError", "cell_tables", "fold_name", "name_order", "table_name", "text_tables"]

_BRACKETS = {"[": "]", "{": "}", "(": ")"}
# One item and the comma (or end) after it; group 1/2 a quoted item's body,
# group 3 a bare item.
_ITEM = re.compile(
    r"""\s*(?:'((?:[^'\\]|''|\\.)*)'|"((?:[^"\\]|""|\\.)*)"|([^,'"]*))\s*(?:,|$)""",
    re.DOTALL,
)
_ESCAPE = re.compile(r"\\(.)", re.DOTALL)


class CellError(ValueError):
    """A cell that is not a list of tables; the message says what it holds."""


def _name(item: str) -> str | None:
    """A stripped item, numeric ids as their number ("01" -> "1"); None for an
    empty item."""
    item = item.strip()
    if not item:
        return None
    if item.isascii() and item.isdigit():
        return str(int(item))
    return item


def text_tables(text: str) -> tuple[str, ...]:
    """The distinct table names of a text cell, sorted (numeric ids by their
    number, before names). Raises CellError for an unclosed quote or
    bracket."""
    body = text.strip()
    if body and body[0] in _BRACKETS:
        if len(body) < 2 or body[-1] != _BRACKETS[body[0]]:
            raise CellError(f"{text!r} opens {body[0]!r} without closing it")
        body = body[1:-1]
    names: set[str] = set()
    position = 0
    while position < len(body):
        match = _ITEM.match(body, position)
        if match is None or match.end() == position:
            raise CellError(f"{text!r} has an unclosed quote or a stray quote at character {position + 1}")
        single, double, bare = match.groups()
        if single is not None:
            item = _ESCAPE.sub(r"\1", single.replace("''", "'"))
        elif double is not None:
            item = _ESCAPE.sub(r"\1", double.replace('""', '"'))
        else:
            item = bare
        name = _name(item)
        if name is not None:
            names.add(name)
        position = match.end()
    return tuple(sorted(names, key=name_order))


def cell_tables(cell: object) -> tuple[str, ...]:
    """The distinct table names of one cell, sorted: None reads no table; a
    text as `text_tables` reads it; a list, tuple or array of names (stripped)
    and whole-number ids (ints, NumPy integers). Raises CellError naming a
    value that is none of these."""
    if cell is None:
        return ()
    if isinstance(cell, str):
        return text_tables(cell)
    if isinstance(cell, (bytes, bytearray, Mapping)) or not isinstance(cell, Iterable):
        raise CellError(f"{cell!r}, not a list or a comma-separated string of tables")
    names: set[str] = set()
    for item in cell:
        if isinstance(item, str):
            name = _name(item)
        elif isinstance(item, bool):
            raise CellError(f"{item!r}, not a table name or id")
        else:
            try:
                number = operator.index(item)
            except TypeError:
                raise CellError(f"{item!r}, not a table name or id") from None
            if number < 0:
                raise CellError(f"{item!r}, not a table name or id (ids count from 0)")
            name = str(number)
        if name is not None:
            names.add(name)
    return tuple(sorted(names, key=name_order))


def name_order(name: str) -> tuple[int, int, str]:
    """Numeric ids numerically, before names in text order."""
    return (0, int(name), name) if name.isascii() and name.isdigit() else (1, 0, name)


def table_name(parts: Iterable[str]) -> str:
    """A table's name parts (catalog, schema, table) as one name: joined by
    "."; a part that holds a "." or a double quote is shown in double quotes
    (a quote doubled), so that the quoted name "sales.orders" and the
    qualified sales.orders stay two tables."""
    return ".".join(f'"{part.replace(chr(34), chr(34) * 2)}"' if "." in part or '"' in part else part for part in parts)


_QUOTED_LAST = re.compile(r'"((?:[^"]|"")*)"$')


def fold_name(name: str) -> str:
    """The table's own name of a name written as `table_name` writes it: the
    part after the last "." outside double quotes."""
    quoted = _QUOTED_LAST.search(name)
    if quoted and (quoted.start() == 0 or name[quoted.start() - 1] == "."):
        return table_name([quoted[1].replace('""', '"')])
    return name.rpartition(".")[2]
