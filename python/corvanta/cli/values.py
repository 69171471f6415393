"""Option values of the command line: whole numbers, seconds and worker
ranges, read from the text and then taken by the same rules as the Python
doors (`corvanta.arguments`), refused with argparse's one-line usage error."""

from __future__ import annotations

import argparse

from corvanta.arguments import as_count, as_seconds
from corvanta.errors import ArgumentError

__all__ = ["seconds", "whole_number", "worker_range"]


def whole_number(text: str) -> int:
    """A whole number in 0..2**64-1, written in decimal."""
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, not {text!r}") from None
    try:
        return as_count("value", value)
    except ArgumentError:
        raise argparse.ArgumentTypeError(f"expected a whole number in 0..2**64-1, not {text!r}") from None


def seconds(text: str) -> float:
    """A finite number of seconds from 0 up."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number of seconds, not {text!r}") from None
    try:
        return as_seconds("value", value)
    except ArgumentError:
        raise argparse.ArgumentTypeError(f"expected a finite number of seconds from 0 up, not {text!r}") from None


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
