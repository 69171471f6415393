"""The ways `corvanta.solve` can search, and how much each does: the method
("restarts", "ils", "exact" or "auto"), its work budget (restarts or ILS
iterations per worker, or one budget per worker to replay a run), its time
limit, its seed and the options of iterated local search. Taken once from the
caller's arguments and checked before any search starts."""

from __future__ import annotations

import math
import operator
from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from typing import Any

from corvanta import _engine

__all__ = [
    "AUTO_EXACT_MAX_SCANSETS",
    "AUTO_EXACT_MAX_TABLES",
    "METHODS",
    "MethodPlan",
    "auto_method",
    "default_iterations",
]

METHODS = ("restarts", "ils", "exact", "auto")

# "auto" runs the exact method on workloads of at most this many tables and
# scansets, where the branch and bound proves the optimum within seconds
# (see the README's benchmark), and ILS on larger ones.
AUTO_EXACT_MAX_TABLES = 20
AUTO_EXACT_MAX_SCANSETS = 60

# ILS iterations per worker when neither `iterations` nor `time_limit` is
# given: twice the default patience, so a chain gets at least one fresh start.
ITERATIONS_PER_TABLE = 10
MIN_ITERATIONS = 100

# The share of the time limit that the exact method leaves to the ILS run
# whose result becomes the branch and bound's first upper bound.
EXACT_ILS_SHARE = 0.1

_UINT64_LIMIT = 2**64


def default_iterations(n_redset_tables: int) -> int:
    return max(MIN_ITERATIONS, ITERATIONS_PER_TABLE * n_redset_tables)


def auto_method(n_redset_tables: int, n_scansets: int) -> str:
    """The method "auto" chooses for a workload of this size."""
    small = n_redset_tables <= AUTO_EXACT_MAX_TABLES and n_scansets <= AUTO_EXACT_MAX_SCANSETS
    return "exact" if small else "ils"


@dataclass(frozen=True)
class MethodPlan:
    """A checked method with its budgets. `budget` is each worker's work
    (None: until the time limit), unless `budgets` gives each listed worker
    its own (in the order of the worker list)."""

    method: str
    budget: int | None
    budgets: list[int] | None
    time_limit: float | None
    seed: int
    kick_fraction: float | None = None
    scanset_kick_share: float | None = None
    patience: int | None = None

    @property
    def engine_method(self) -> _engine.Method:
        return _engine.Method.restarts if self.method == "restarts" else _engine.Method.ils

    def engine_kwargs(self) -> dict[str, Any]:
        """The keyword arguments of _engine.BackgroundSearch and run_worker_set
        after the positional ones (the budget is the positional n_restarts)."""
        kwargs: dict[str, Any] = {"method": self.engine_method, "budgets": self.budgets, "time_limit": self.time_limit}
        if self.engine_method == _engine.Method.ils:
            kwargs["seed"] = self.seed
            for name in ("kick_fraction", "scanset_kick_share", "patience"):
                value = getattr(self, name)
                if value is not None:
                    kwargs[name] = value
        return kwargs


def _count(name: str, value: object) -> int:
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if isinstance(value, bool) or not 0 <= number < _UINT64_LIMIT:
        raise ValueError(f"{name} must be an integer in 0..2**64-1, not {value!r}")
    return number


def _fraction(name: str, value: object) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if not 0.0 <= float(value) <= 1.0:
        raise ValueError(f"{name} must lie in 0..1, not {value!r}")
    return float(value)


def _budget(name: str, value: int | Mapping[int, int]) -> int | dict[int, int]:
    if isinstance(value, Mapping):
        return {_count("worker index", index): _count(f"{name}[{index!r}]", work) for index, work in value.items()}
    return _count(name, value)


def plan_method(
    method: str,
    *,
    restarts: int | Mapping[int, int] | None,
    iterations: int | Mapping[int, int] | None,
    time_limit: float | None,
    seed: int | None,
    kick_fraction: float | None,
    scanset_kick_share: float | None,
    patience: int | None,
    n_redset_tables: int,
    n_scansets: int,
    workers: Iterable[int] | None,
) -> tuple[MethodPlan, Iterable[int] | None]:
    """Checks the method's arguments and resolves "auto" and the defaults.
    Returns the plan and the worker indices (those of a per-worker budget
    when no workers were given)."""
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, METHODS))}, not {method!r}")
    if time_limit is not None:
        if isinstance(time_limit, bool) or not isinstance(time_limit, (int, float)):
            raise TypeError(f"time_limit must be a number of seconds, not {type(time_limit).__name__}")
        if not (time_limit >= 0 and math.isfinite(time_limit)):
            raise ValueError(f"time_limit must be a finite number of seconds >= 0, not {time_limit!r}")
        time_limit = float(time_limit)
    if method == "auto":
        method = auto_method(n_redset_tables, n_scansets)
    if method == "restarts":
        if iterations is not None:
            raise ValueError("iterations counts ILS iterations: method 'restarts' takes restarts=")
        if seed is not None or kick_fraction is not None or scanset_kick_share is not None or patience is not None:
            raise ValueError(
                "seed, kick_fraction, scanset_kick_share and patience are options of ILS: method 'restarts' "
                "draws the specified seeds 1000*worker + restart"
            )
        work = restarts if restarts is not None else (None if time_limit is not None else 1)
    else:
        if restarts is not None:
            raise ValueError(f"restarts counts restarts: method {method!r} takes iterations=")
        work = iterations if iterations is not None else (None if time_limit is not None else default_iterations(n_redset_tables))
    budget = None if work is None else _budget("restarts" if method == "restarts" else "iterations", work)
    budgets: list[int] | None = None
    if isinstance(budget, dict):
        if workers is None:
            workers = sorted(budget)
        else:
            workers = list(workers)
            if set(workers) != set(budget) or len(workers) != len(budget):
                raise ValueError("a budget per worker must name exactly the workers that run")
        budgets = [budget[index] for index in workers]
        budget = 0
    plan = MethodPlan(
        method,
        budget,
        budgets,
        time_limit,
        0 if seed is None else _count("seed", seed),
        None if kick_fraction is None else _fraction("kick_fraction", kick_fraction),
        None if scanset_kick_share is None else _fraction("scanset_kick_share", scanset_kick_share),
        None if patience is None else _count("patience", patience),
    )
    return plan, workers
