"""Option values of the command line, one converter per kind: whole
numbers, seconds, numbers above 0, worker ranges, lists joined by commas,
COLUMN=VALUE selections, and values a parser of their own reads; numbers
are read from the text and then taken by the same rules as the Python doors
(`corvanta.arguments`); every refusal is argparse's one-line usage error."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from typing import TypeVar

from corvanta.arguments import as_count, as_positive, as_seconds
from corvanta.errors import ArgumentError

__all__ = [
    "column_value",
    "comma_list",
    "positive_number",
    "positive_seconds",
    "seconds",
    "usage_errors",
    "whole_number",
    "worker_range",
]

T = TypeVar("T")


def _number(read: Callable[[str], object], rule: Callable[[str, object], T], expected: str, refused: str) -> Callable[[str], T]:
    """A converter that reads a number with `read` and takes it by `rule`
    (one of `corvanta.arguments`'); a text `read` cannot take says it
    expected `expected`, a number the rule refuses that it expected
    `refused`."""

    def convert(text: str) -> T:
        try:
            value = read(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected {expected}, not {text!r}") from None
        try:
            return rule("value", value)
        except ArgumentError:
            raise argparse.ArgumentTypeError(f"expected {refused}, not {text!r}") from None

    return convert


def _decimal(text: str) -> int:
    return int(text, 10)


whole_number = _number(_decimal, as_count, "a whole number", "a whole number in 0..2**64-1")
"""A whole number in 0..2**64-1, written in decimal."""

seconds = _number(float, as_seconds, "a number of seconds", "a finite number of seconds from 0 up")
"""A finite number of seconds from 0 up."""

positive_seconds = _number(float, as_positive, "a number of seconds", "a number of seconds above 0")
"""A finite number of seconds above 0 (a window's length)."""


def positive_number(what: str = "a number") -> Callable[[str], float]:
    """A converter of a finite number above 0 (a speed, a scale factor, a
    timeout); `what` names the number the text should have been ("a number
    of bytes (or rows)")."""
    return _number(float, as_positive, what, "a number above 0")


def worker_range(text: str) -> range:
    """`A:B` -> range(A, B): workers A, A+1, ..., B-1."""
    parts = text.split(":")
    try:
        if len(parts) != 2:
            raise ValueError
        start, stop = (int(part, 10) for part in parts)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected A:B (workers A to B-1), not {text!r}") from None
    if not 0 <= start <= stop:
        raise argparse.ArgumentTypeError(f"expected 0 <= A <= B in A:B, not {text!r}")
    return range(start, stop)


def comma_list(what: str) -> Callable[[str], list[str]]:
    """A converter of items joined by commas, each stripped, empty ones left
    out; at least one. `what` says what they are ("query types joined by
    commas (select,insert)")."""

    def items(text: str) -> list[str]:
        found = [item.strip() for item in text.split(",") if item.strip()]
        if not found:
            raise argparse.ArgumentTypeError(f"expected {what}, not {text!r}")
        return found

    return items


def column_value(text: str) -> tuple[str, str | None]:
    """COLUMN=VALUE, COLUMN=* (each group on its own), or COLUMN alone: the
    log must then hold one group (the error lists the groups it holds).
    COLUMN may be several columns joined by commas (instance_id,database_id),
    VALUE then one value per column, joined by commas."""
    column, sep, value = text.partition("=")
    if not column or not all(part.strip() for part in column.split(",")):
        raise argparse.ArgumentTypeError(f"expected COLUMN=VALUE or COLUMN,COLUMN=VALUE,VALUE, not {text!r}")
    return ",".join(part.strip() for part in column.split(",")), value if sep else None


def usage_errors(parse: Callable[[str], T]) -> Callable[[str], T]:
    """A converter that reads the text with `parse`, whose ValueError says
    what is wrong in its own words."""

    def parsed(text: str) -> T:
        try:
            return parse(text)
        except ValueError as error:
            raise argparse.ArgumentTypeError(str(error)) from None

    return parsed
