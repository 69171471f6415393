"""How a search runs, apart from the problem it solves: the worker indices
(which fix the seeds), the native threads they run on, and the method with
its budgets (`corvanta.search.methods`). Taken once from the caller's arguments, by
the rules of `corvanta.arguments`."""

from __future__ import annotations

import dataclasses
import os
import warnings
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass

from corvanta.arguments import UINT64_LIMIT, as_count, as_integers, checked
from corvanta.errors import ArgumentTypeError, ArgumentValueError
from corvanta.search.methods import MethodPlan, aligned, plan_method
from corvanta.search.problem import Problem, SearchSize

__all__ = ["IlsOptions", "SearchOptions", "as_workers", "ils_options", "worker_count"]

_SCALARS = ("time_limit", "seed", "kick_fraction", "scanset_kick_share", "patience", "share_interval")


@dataclass(frozen=True)
class IlsOptions:
    """The options of iterated local search (methods "ils", "exact" and
    "auto"), grouped: ``solve(..., method="ils", ils=IlsOptions(seed=3))``.
    None takes the default.

    seed: with the worker index it fixes each chain's draws (default 0).
    kick_fraction: the share of the tables a random kick moves (at least one
    table; default sqrt(R / 10) tables, rounded, for R workload tables).
    scanset_kick_share: the share of kicks that pick a workload scanset with
    probability proportional to its cost and move its tables onto a random
    target scanset's tables (default 0.5). patience: iterations without a
    new best before a fresh start (default 5 per workload table).
    share_interval: two workers or more cooperate: every this many
    iterations the chain that stands worst goes on from the best worker's
    best (default R / 10 for R workload tables, at least 10); 0 runs
    independent chains, as a cluster does. The sharing points are fixed by
    the work, so a budget still gives the same answer on any thread count."""

    seed: int | None = None
    kick_fraction: float | None = None
    scanset_kick_share: float | None = None
    patience: int | None = None
    share_interval: int | None = None

    def as_kwargs(self) -> dict[str, object]:
        return {name: getattr(self, name) for name in _ILS_FIELDS}


_ILS_FIELDS = ("seed", "kick_fraction", "scanset_kick_share", "patience", "share_interval")


def ils_options(ils: IlsOptions | None, door: str, **old: object) -> IlsOptions:
    """`ils`, or the ILS options given the old way, as top-level keywords of
    `door` (still taken, with a DeprecationWarning); both at once are
    refused."""
    given = {name: value for name, value in old.items() if value is not None}
    if ils is not None and not isinstance(ils, IlsOptions):
        raise ArgumentTypeError(f"ils must be a corvanta.search.IlsOptions, not {type(ils).__name__}")
    if not given:
        return ils or IlsOptions()
    if ils is not None:
        raise ArgumentValueError(f"{', '.join(given)}: pass the ILS options in ils=IlsOptions(...) only")
    warnings.warn(
        f"{door}({', '.join(f'{name}=' for name in given)}) is deprecated; pass ils=IlsOptions(...)",
        DeprecationWarning,
        stacklevel=3,
    )
    return IlsOptions(**given)  # type: ignore[arg-type]


@dataclass(frozen=True)
class SearchOptions:
    """The workers are taken in order by `threads` native threads; each does
    the work of `plan` (by default, worker i makes `plan.budget` restarts
    with seeds 1000*i + k). `workers` is a list of distinct indices, or a
    range (kept as one, however long)."""

    workers: Sequence[int]
    threads: int
    plan: MethodPlan = MethodPlan()

    @classmethod
    def prepare(
        cls,
        *,
        threads: int | None = None,
        restarts: int | Mapping[int, int] | None = None,
        workers: Iterable[int] | None = None,
        n_redset_tables: int = 0,
        **method: object,
    ) -> SearchOptions:
        """The options of `corvanta.solve`: `threads` defaults to the
        machine's cores and `workers` to range(threads) (or to the workers a
        budget per worker names); `method` holds the method arguments of
        `corvanta.methods.plan_method`."""
        n_threads = as_count("threads", (os.cpu_count() or 1) if threads is None else threads)
        # The scalar options by their rules, before the method plan reads them.
        method.update(checked(**{name: method[name] for name in _SCALARS if name in method}))
        plan, budget_workers = plan_method(
            restarts=restarts, n_redset_tables=as_count("n_redset_tables", n_redset_tables), **method  # type: ignore[arg-type]
        )
        given = None if workers is None else as_workers(workers)
        chosen = aligned(plan, budget_workers, given)
        indices = range(n_threads) if chosen is None else as_workers(chosen)
        return cls(indices, n_threads, plan)

    @property
    def restarts(self) -> int | None:
        """Each worker's budget (restarts or iterations; None: until the time
        limit)."""
        return self.plan.budget

    @property
    def size(self) -> SearchSize:
        return SearchSize(worker_count(self.workers), self.threads, self.plan.largest_budget)

    def for_problem(self, problem: Problem) -> SearchOptions:
        """The options with "auto" resolved for `problem`."""
        plan = self.plan.resolved(problem.n_redset_tables, len(problem.redset_scansets))
        return self if plan is self.plan else dataclasses.replace(self, plan=plan)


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
