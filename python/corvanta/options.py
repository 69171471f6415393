"""How a search runs, apart from the problem it solves: the worker indices
(which fix the seeds), the native threads they run on and the restarts each
worker makes. Taken once from the caller's arguments, by the rules of
`corvanta.arguments`; further ways of searching are options here."""

from __future__ import annotations

import os
from collections.abc import Iterable, Sequence
from dataclasses import dataclass

from corvanta.arguments import UINT64_LIMIT, ArgumentValueError, as_count, as_integers
from corvanta.problem import SearchSize

__all__ = ["SearchOptions", "as_workers", "worker_count"]


@dataclass(frozen=True)
class SearchOptions:
    """Worker i makes `restarts` restarts with seeds 1000*i + k; the workers
    are taken in order by `threads` native threads. `workers` is a list of
    distinct indices, or a range (kept as one, however long)."""

    workers: Sequence[int]
    threads: int
    restarts: int

    @classmethod
    def prepare(
        cls, *, threads: int | None = None, restarts: int = 1, workers: Iterable[int] | None = None
    ) -> SearchOptions:
        """The options of `corvanta.solve`: `threads` defaults to the
        machine's cores and `workers` to range(threads)."""
        n_threads = as_count("threads", (os.cpu_count() or 1) if threads is None else threads)
        n_restarts = as_count("restarts", restarts)
        indices = range(n_threads) if workers is None else as_workers(workers)
        return cls(indices, n_threads, n_restarts)

    @property
    def size(self) -> SearchSize:
        return SearchSize(worker_count(self.workers), self.threads, self.restarts)


def worker_count(workers: Sequence[int]) -> int:
    """len(workers), also for a range longer than len() can tell."""
    if isinstance(workers, range):
        step = abs(workers.step)
        return max(0, (abs(workers.stop - workers.start) + step - 1) // step) if workers else 0
    return len(workers)


def as_workers(workers: Iterable[int]) -> Sequence[int]:
    """Distinct worker indices, each an integer by the rules of
    `corvanta.arguments`. A range stays a range, so that its length can be
    checked before anything is built for it."""
    if isinstance(workers, range):
        if workers and not (0 <= min(workers[0], workers[-1]) and max(workers[0], workers[-1]) < UINT64_LIMIT):
            raise ArgumentValueError(f"workers must lie in 0..2**64-1, not {workers!r}")
        return workers
    indices = as_integers("workers", workers)
    if len(set(indices)) != len(indices):
        raise ArgumentValueError("workers must be distinct worker indices")
    return indices
