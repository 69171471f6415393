"""Old import paths kept for one release: each warns once, on import or on
use, and names the new home."""

from __future__ import annotations

import warnings
from collections.abc import Callable
from functools import wraps
from typing import ParamSpec, TypeVar

__all__ = ["deprecated_alias", "warn_moved"]

P = ParamSpec("P")
R = TypeVar("R")


def warn_moved(old: str, new: str) -> None:
    """Warns that module `old` is now `new` (stacklevel: the importer)."""
    warnings.warn(f"{old} is deprecated; import from {new} instead", DeprecationWarning, stacklevel=3)


def deprecated_alias(function: Callable[P, R], old: str, new: str) -> Callable[P, R]:
    """`function` under its old name `old`, warning on every call."""

    @wraps(function)
    def alias(*args: P.args, **kwargs: P.kwargs) -> R:
        warnings.warn(f"{old} is deprecated; use {new} instead", DeprecationWarning, stacklevel=2)
        return function(*args, **kwargs)

    return alias
