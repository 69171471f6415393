"""The ways a search can run and how much it does: the method ("restarts",
"ils", "exact" or "auto"), its work budget (restarts or ILS iterations per
worker, or one budget per worker to replay a run), its time limit, its seed
and the options of iterated local search. Taken once from the caller's
arguments by the rules of `corvanta.arguments`, before any search starts."""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

from corvanta.arguments import ArgumentTypeError, ArgumentValueError, as_count

__all__ = [
    "AUTO_EXACT_ILS_FACTOR",
    "AUTO_EXACT_MAX_SCANSETS",
    "AUTO_EXACT_MIN_SECONDS",
    "AUTO_EXACT_MAX_TABLES",
    "EXACT_ILS_SHARE",
    "METHODS",
    "MethodPlan",
    "auto_method",
    "default_iterations",
    "plan_method",
]

METHODS = ("restarts", "ils", "exact", "auto")

# "auto" runs the exact method on workloads of at most this many tables and
# scansets, where the branch and bound proves the optimum within seconds
# (see the README's benchmark), and ILS on larger ones.
AUTO_EXACT_MAX_TABLES = 20
AUTO_EXACT_MAX_SCANSETS = 60

# ILS iterations per worker when neither `iterations` nor `time_limit` is
# given: the four trial runs of a fresh start take 4 per table, which leaves
# 6 per table to the best of them, more than the default patience (5).
ITERATIONS_PER_TABLE = 10
MIN_ITERATIONS = 100

# The share of the time limit that the exact method gives the ILS run whose
# result becomes the branch and bound's first upper bound.
EXACT_ILS_SHARE = 0.1

# Without a time limit, "auto" gives the branch and bound this many times
# the seconds the ILS run took, and at least AUTO_EXACT_MIN_SECONDS; when no
# proof comes by then it returns the ILS answer with the bound reached.
AUTO_EXACT_ILS_FACTOR = 20.0
AUTO_EXACT_MIN_SECONDS = 2.0


def default_iterations(n_redset_tables: int) -> int:
    return max(MIN_ITERATIONS, ITERATIONS_PER_TABLE * n_redset_tables)


def auto_method(n_redset_tables: int, n_scansets: int) -> str:
    """The method "auto" chooses for a workload of this size."""
    small = n_redset_tables <= AUTO_EXACT_MAX_TABLES and n_scansets <= AUTO_EXACT_MAX_SCANSETS
    return "exact" if small else "ils"


@dataclass(frozen=True)
class MethodPlan:
    """A checked method with its budgets. `budget` is each worker's work
    (None: until the time limit), unless `budgets` gives each worker its own,
    in the order of the worker list. `method` is "auto" until the problem is
    known (`resolved`); `auto` then records that it was chosen.
    `share_interval` is the ILS option of that name; with a time limit and no
    budget, cooperating ILS workers end once their bests are one total that
    has stood for `agree_after` iterations (0: only the limit ends them)."""

    method: str = "restarts"
    budget: int | None = 1
    budgets: list[int] | None = None
    time_limit: float | None = None
    seed: int = 0
    kick_fraction: float | None = None
    scanset_kick_share: float | None = None
    patience: int | None = None
    auto: bool = False
    share_interval: int | None = None
    agree_after: int = 0

    @property
    def largest_budget(self) -> int:
        """The most work any worker does, as the size checks see it; a search
        that only the time limit ends counts as one unit."""
        if self.budgets is not None:
            return max(self.budgets, default=0)
        return 1 if self.budget is None else self.budget

    def total(self, n_workers: int) -> int | None:
        """The work of `n_workers` workers, or None when only the time limit
        ends it."""
        if self.budgets is not None:
            return sum(self.budgets)
        return None if self.budget is None else n_workers * self.budget

    @property
    def unit(self) -> str:
        return "restart" if self.method == "restarts" else "iteration"

    def resolved(self, n_redset_tables: int, n_scansets: int) -> MethodPlan:
        """The plan with "auto" replaced by its choice for this workload."""
        if self.method != "auto":
            return self
        return dataclasses.replace(self, method=auto_method(n_redset_tables, n_scansets), auto=True)

    def engine_kwargs(self) -> dict[str, Any]:
        """The keyword arguments of _engine.BackgroundSearch and run_worker_set
        after the positional ones (the budget is the positional n_restarts)."""
        from corvanta import _engine

        if self.method == "restarts":
            return {"method": _engine.Method.restarts, "budgets": self.budgets, "time_limit": self.time_limit}
        kwargs: dict[str, Any] = {
            "method": _engine.Method.ils,
            "budgets": self.budgets,
            "time_limit": self.time_limit,
            "seed": self.seed,
        }
        for name in ("kick_fraction", "scanset_kick_share", "patience", "share_interval"):
            value = getattr(self, name)
            if value is not None:
                kwargs[name] = value
        if self.agree_after:
            kwargs["agree_after"] = self.agree_after
        return kwargs


def _fraction(where: str, value: object) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ArgumentTypeError(f"{where} must be a number, not {type(value).__name__}")
    if not 0.0 <= float(value) <= 1.0:
        raise ArgumentValueError(f"{where} must lie in 0..1, not {value!r}")
    return float(value)


def _seconds(value: object) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ArgumentTypeError(f"time_limit must be a number of seconds, not {type(value).__name__}")
    if not (value >= 0 and math.isfinite(value)):
        raise ArgumentValueError(f"time_limit must be a finite number of seconds >= 0, not {value!r}")
    return float(value)


def _budget(where: str, value: object) -> int | dict[int, int]:
    if isinstance(value, Mapping):
        return {as_count("worker index", index): as_count(f"{where}[{index!r}]", work) for index, work in value.items()}
    return as_count(where, value)


def plan_method(
    method: str = "restarts",
    *,
    restarts: int | Mapping[int, int] | None = None,
    iterations: int | Mapping[int, int] | None = None,
    time_limit: float | None = None,
    seed: int | None = None,
    kick_fraction: float | None = None,
    scanset_kick_share: float | None = None,
    patience: int | None = None,
    share_interval: int | None = None,
    agree_after: int = 0,
    n_redset_tables: int,
) -> tuple[MethodPlan, list[int] | None]:
    """Checks the method's arguments and fills in the default budget. Returns
    the plan and, for a budget per worker, the workers it names (ascending),
    which the plan's `budgets` follow."""
    if method not in METHODS:
        raise ArgumentValueError(f"method must be one of {', '.join(map(repr, METHODS))}, not {method!r}")
    limit = None if time_limit is None else _seconds(time_limit)
    if method == "restarts":
        if iterations is not None:
            raise ArgumentValueError("iterations counts ILS iterations: method 'restarts' takes restarts=")
        if any(value is not None for value in (seed, kick_fraction, scanset_kick_share, patience, share_interval)):
            raise ArgumentValueError(
                "seed, kick_fraction, scanset_kick_share, patience and share_interval are options of ILS: method "
                "'restarts' draws the reference seeds 1000*worker + restart"
            )
        work: object = restarts if restarts is not None else (None if limit is not None else 1)
        where = "restarts"
    else:
        if restarts is not None:
            raise ArgumentValueError(f"restarts counts restarts: method {method!r} takes iterations=")
        work = iterations
        if work is None and limit is None:
            work = default_iterations(n_redset_tables)
        where = "iterations"
    budget = None if work is None else _budget(where, work)
    workers: list[int] | None = None
    budgets: list[int] | None = None
    if isinstance(budget, dict):
        workers = sorted(budget)
        budgets = [budget[index] for index in workers]
        budget = 0
    plan = MethodPlan(
        method,
        budget,
        budgets,
        limit,
        0 if seed is None else as_count("seed", seed),
        None if kick_fraction is None else _fraction("kick_fraction", kick_fraction),
        None if scanset_kick_share is None else _fraction("scanset_kick_share", scanset_kick_share),
        None if patience is None else as_count("patience", patience),
        share_interval=None if share_interval is None else as_count("share_interval", share_interval),
        agree_after=as_count("agree_after", agree_after) if limit is not None and work is None else 0,
    )
    return plan, workers


def aligned(plan: MethodPlan, budget_workers: list[int] | None, workers: Sequence[int] | None) -> Iterable[int] | None:
    """The workers to run when the plan gives a budget per worker: those it
    names, or `workers` when given and naming exactly the same."""
    if budget_workers is None or workers is None:
        return budget_workers if workers is None else workers
    if sorted(workers) != budget_workers:
        raise ArgumentValueError("a budget per worker must name exactly the workers that run")
    return budget_workers
