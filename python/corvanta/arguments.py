"""The rules by which the Python layer takes its arguments, one rule per kind
of argument, shared by `corvanta.solve`, `corvanta.distributed.solve` and the
command line. Each argument is read exactly once, into plain lists of ints:

- an integer (a count, a counter, a table id, a scanset or worker index) is an
  int or any object with ``__index__`` (a NumPy integer), from 0 to 2**64-1.
  bool is refused, as are floats even when whole (2.0), strings and None;
- a list (of integers, or of id lists) is any iterable, read once in its
  order: a list, tuple, range, NumPy array, generator or map object. str,
  bytes, bytearray and dicts are refused everywhere; sets are refused where
  the order pairs entries with another argument (the outer lists, the
  counters, the worker indices) and taken where it does not (the ids of one
  scanset, the scanset indices of one table-index entry).

A wrong type is an ArgumentTypeError (a TypeError), a value out of range an
ArgumentValueError (a ValueError); both name the argument and the position."""

from __future__ import annotations

import itertools
import operator
from collections.abc import Iterable, Mapping, Set

from corvanta.errors import ArgumentError, ArgumentTypeError, ArgumentValueError

__all__ = [
    "UINT64_LIMIT",
    "ArgumentError",
    "ArgumentTypeError",
    "ArgumentValueError",
    "as_count",
    "as_id_lists",
    "as_integers",
]

UINT64_LIMIT = 2**64


def _shown(value: object) -> str:
    """A value as an error shows it: short reprs as they are, else the type."""
    if isinstance(value, (int, float, complex, str, bytes)) or value is None:
        text = repr(value)
        if len(text) <= 40:
            return text
    return type(value).__name__


def as_count(where: str, value: object) -> int:
    """An integer in 0..2**64-1 (the integer rule above)."""
    if type(value) is int:
        number = value
    else:
        if isinstance(value, bool):
            raise ArgumentTypeError(f"{where} must be an integer, not a bool ({value!r})")
        try:
            number = operator.index(value)  # type: ignore[arg-type]
        except TypeError:
            raise ArgumentTypeError(f"{where} must be an integer, not {_shown(value)}") from None
    if not 0 <= number < UINT64_LIMIT:
        raise ArgumentValueError(f"{where} must be an integer in 0..2**64-1, not {number}")
    return number


def _items(where: str, values: object, *, unordered_ok: bool) -> list[object]:
    """`values` read once into a list (the list rule above)."""
    if isinstance(values, (str, bytes, bytearray, Mapping)) or (isinstance(values, Set) and not unordered_ok):
        raise ArgumentTypeError(f"{where} must be a list, not {type(values).__name__}")
    if not isinstance(values, Iterable):
        raise ArgumentTypeError(f"{where} must be a list, not {_shown(values)}")
    return list(values)


def _plain_ints(items: list[object]) -> bool:
    """True when every item is an int (not a bool) within 0..2**64-1; checked
    at C speed, the common case of lists that need no conversion."""
    if not items:
        return True
    return set(map(type, items)) == {int} and min(items) >= 0 and max(items) < UINT64_LIMIT  # type: ignore[type-var,operator]


def as_integers(where: str, values: object, *, unordered_ok: bool = False) -> list[int]:
    """A list of integers, each by the integer rule, named where[i]."""
    items = _items(where, values, unordered_ok=unordered_ok)
    if _plain_ints(items):
        return items  # type: ignore[return-value]
    return [as_count(f"{where}[{i}]", item) for i, item in enumerate(items)]


def as_id_lists(where: str, values: object) -> list[list[int]]:
    """A list of lists of integers, named where[i][j]; each inner list may also
    be a set."""
    outer = _items(where, values, unordered_ok=False)
    if set(map(type, outer)) <= {list, tuple}:
        flat: list[object] = list(itertools.chain.from_iterable(outer))  # type: ignore[arg-type]
        if _plain_ints(flat):
            return [list(ids) for ids in outer]  # type: ignore[call-overload]
    return [as_integers(f"{where}[{i}]", ids, unordered_ok=True) for i, ids in enumerate(outer)]
