"""Old names kept for one release: each warns on use and names the new
one. (Old module paths: `corvanta._paths`.)"""

from __future__ import annotations

import warnings
from collections.abc import Callable
from functools import wraps
from typing import ParamSpec, TypeVar

__all__ = ["deprecated_alias"]

P = ParamSpec("P")
R = TypeVar("R")


def deprecated_alias(function: Callable[P, R], old: str, new: str) -> Callable[P, R]:
    """`function` under its old name `old`, warning on every call."""

    @wraps(function)
    def alias(*args: P.args, **kwargs: P.kwargs) -> R:
        warnings.warn(f"{old} is deprecated; use {new} instead", DeprecationWarning, stacklevel=2)
        return function(*args, **kwargs)

    return alias
