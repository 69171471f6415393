"""Progress of a search as the caller asked for it: nothing, a tqdm bar of
its own, a bar the caller holds, or a callable; fed from the calling thread."""

from __future__ import annotations

import sys
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, TypeAlias

from corvanta.arguments import ArgumentTypeError

if TYPE_CHECKING:
    from tqdm import tqdm

__all__ = ["Progress", "Reporter", "check_progress"]

Progress: TypeAlias = "bool | None | tqdm[Any] | Callable[[int, int | None], object]"
"""What `progress` accepts: False or None (no report), True (a tqdm bar on
stderr, closed at the end), an existing tqdm bar (advanced by finished
restarts or iterations, left open), or a callable receiving (work done, work
in total), the total being None when only a time limit ends the search."""


def _is_bar(progress: object) -> bool:
    return hasattr(progress, "update") and hasattr(progress, "total")


def check_progress(progress: object) -> None:
    """Refuses a `progress` that is none of the accepted kinds."""
    if progress is None or isinstance(progress, bool) or _is_bar(progress) or callable(progress):
        return
    raise ArgumentTypeError(
        "progress must be a bool, None, a tqdm bar or a callable taking (done, total), "
        f"not {type(progress).__name__}"
    )


class Reporter:
    """Sends the count of finished restarts or iterations (`unit`) to the
    chosen `progress`; `total` is None when only a time limit ends the
    search. Use it as a context manager, or call `close`: a bar it opened is
    closed."""

    def __init__(self, progress: Progress, total: int | None, unit: str = "restart") -> None:
        self._total = total
        self._shown = 0
        self._last: int | None = None
        self._bar: Any = None
        self._owns_bar = False
        self._callback: Callable[[int, int | None], object] | None = None
        if progress is True:
            from tqdm import tqdm

            self._bar = tqdm(total=total, unit=unit, desc="corvanta", file=sys.stderr, dynamic_ncols=True)
            self._owns_bar = True
        elif progress is None or progress is False:
            pass
        elif _is_bar(progress):
            self._bar = progress
            if self._bar.total is None:
                self._bar.total = total
                self._bar.refresh()
        else:
            self._callback = progress  # type: ignore[assignment]

    def __enter__(self) -> Reporter:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def report(self, done: int) -> None:
        if self._bar is not None:
            if done > self._shown:
                self._bar.update(done - self._shown)
                self._shown = done
            else:
                self._bar.refresh()  # keeps the elapsed time moving
        if self._callback is not None and done != self._last:
            self._last = done
            self._callback(done, self._total)

    def close(self) -> None:
        if self._owns_bar:
            self._owns_bar = False
            self._bar.close()
