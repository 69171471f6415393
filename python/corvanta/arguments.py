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

- seconds (a time limit) are an int or a float, not bool, finite and from 0
  up; a share (kick_fraction, scanset_kick_share) an int or a float in 0..1.
  Integers too large for a float are refused like any other value out of
  range.

A wrong type is an ArgumentTypeError (a TypeError), a value out of range an
ArgumentValueError (a ValueError); both name the argument and the position.

`RULES` declares, once, the rule of every named scalar option of the public
doors (`corvanta.solve`, `corvanta.distributed.solve`, `map_workload` and the
command line, whose argparse converters call the same rules); `checked`
applies it."""

from __future__ import annotations

import gc
import itertools
import math
import operator
from collections.abc import Callable, Iterable, Mapping, Set

from corvanta.errors import ArgumentError, ArgumentTypeError, ArgumentValueError

__all__ = [
    "RULES",
    "UINT64_LIMIT",
    "ArgumentError",
    "ArgumentTypeError",
    "ArgumentValueError",
    "as_count",
    "as_id_lists",
    "as_fraction",
    "as_integers",
    "as_positive",
    "as_seconds",
    "checked",
    "seconds_text",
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
        raise ArgumentValueError(f"{where} must be an integer in 0..2**64-1, not {_number_text(number)}")
    return number


def _number_text(number: int) -> str:
    """An integer as an error shows it: in full up to 40 digits."""
    text = str(number)
    return text if len(text) <= 40 else f"an integer of {len(text.lstrip('-'))} digits"


def _real(where: str, value: object, what: str) -> float:
    """An int or float (not bool) as a float; an int beyond the floats is
    out of range."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ArgumentTypeError(f"{where} must be {what}, not {type(value).__name__}")
    try:
        return float(value)
    except OverflowError:
        raise ArgumentValueError(f"{where} must be {what} within range, not {_number_text(int(value))}") from None


def as_seconds(where: str, value: object) -> float:
    """A finite number of seconds from 0 up (the seconds rule above)."""
    seconds = _real(where, value, "a number of seconds")
    if not (seconds >= 0 and math.isfinite(seconds)):
        raise ArgumentValueError(f"{where} must be a finite number of seconds >= 0, not {value!r}")
    return seconds


def seconds_text(seconds: float) -> str:
    """Seconds as messages show them: three significant digits (0.001 s,
    0.908 s, 45 s), whole seconds from 1,000 up; never a non-zero time
    rounded to "0 s"."""
    if seconds >= 1000:
        return f"{seconds:.0f} s"
    return f"{seconds:.3g} s"


def as_fraction(where: str, value: object) -> float:
    """A share in 0..1 (the share rule above)."""
    share = _real(where, value, "a number")
    if not 0.0 <= share <= 1.0:
        raise ArgumentValueError(f"{where} must lie in 0..1, not {value!r}")
    return share


def as_positive(where: str, value: object) -> float:
    """A finite number above 0 (a scale factor, a speed, a timeout)."""
    number = _real(where, value, "a number")
    if not (number > 0 and math.isfinite(number)):
        raise ArgumentValueError(f"{where} must be a finite number above 0, not {value!r}")
    return number


RULES: dict[str, Callable[[str, object], object]] = {
    "threads": as_count,
    "seed": as_count,
    "patience": as_count,
    "share_interval": as_count,
    "time_limit": as_seconds,
    "kick_fraction": as_fraction,
    "scanset_kick_share": as_fraction,
    "baseline_samples": as_count,
    "baseline_seed": as_count,
}
"""The rule of each named scalar option; an option given as None takes its
default, except where the door says otherwise (`map_workload`'s
baseline_seed, which would otherwise vary from run to run)."""


def checked(**values: object) -> dict[str, object]:
    """`values` with every one not None taken by its rule in RULES."""
    return {name: value if value is None else RULES[name](name, value) for name, value in values.items()}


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
    be a set. The collector of cycles is paused meanwhile: the new lists hold
    only ints, and at 500,000 lists its passes would take longer than the
    copy (0.85 s against 0.33)."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        return _id_lists(where, values)
    finally:
        if enabled:
            gc.enable()


def _id_lists(where: str, values: object) -> list[list[int]]:
    outer = _items(where, values, unordered_ok=False)
    if set(map(type, outer)) <= {list, tuple}:
        flat: list[object] = list(itertools.chain.from_iterable(outer))  # type: ignore[arg-type]
        if _plain_ints(flat):
            return [list(ids) for ids in outer]  # type: ignore[call-overload]
    return [as_integers(f"{where}[{i}]", ids, unordered_ok=True) for i, ids in enumerate(outer)]
