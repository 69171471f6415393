"""`corvanta.solve`: the search for long runs from Python. The workers search
on native threads while the calling thread waits in short slices with the
interpreter lock released, reports progress, and stops the workers on Ctrl-C
or on any error; the answer does not depend on thread timing."""

from __future__ import annotations

import dataclasses
import operator
import os
import sys
import time
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, TypeAlias

from corvanta import _engine
from corvanta.methods import EXACT_ILS_SHARE, MethodPlan, plan_method
from corvanta.workload import table_index

if TYPE_CHECKING:
    from tqdm import tqdm

__all__ = ["Progress", "SolveResult", "WorkerResult", "merge_workers", "solve"]

# How long the calling thread waits in native code between two looks at
# Python (signals, progress). Ctrl-C is seen within one slice.
WAIT_SLICE = 0.05
# Least time between two progress reports.
REPORT_INTERVAL = 0.25

_UINT64_LIMIT = 2**64

Progress: TypeAlias = "bool | None | tqdm[Any] | Callable[[int, int | None], object]"
"""What `progress` accepts: False or None (no report), True (a tqdm bar on
stderr, closed at the end), an existing tqdm bar (advanced by finished
restarts or iterations, left open), or a callable receiving (work done, work
in total), the total being None when only the time limit ends the search."""


@dataclass(frozen=True)
class WorkerResult:
    """One worker's best local optimum over its restarts or ILS iterations:
    the lowest total it reached and that assignment (workload table id ->
    TPC-DS table id), (inf, {}) when none ended below +infinity; and the
    units of work it finished (`work_done`: restarts or iterations; under a
    time limit a unit cut short is not counted and did not count)."""

    distance: float
    assignment: dict[int, int]
    work_done: int = 0


@dataclass(frozen=True)
class SolveResult:
    """The answer of a search.

    `best_distance` and `assignment` are the lowest total of all workers and
    its assignment; of workers with equal totals the one with the lowest
    worker index gives the assignment (`best_worker`). `workers` holds each
    worker's own best by worker index, in ascending order. With no worker, or
    when no worker ended below +infinity, the answer is (inf, {}) and
    `best_worker` is None.

    `method` names the method that ran ("restarts", "ils" or "exact"; "auto"
    reports its choice). `proven_optimal` is True when no assignment costs
    less (the exact method's proof); `lower_bound` is a total below which no
    assignment lies, where one is known (the exact method's), else None.
    `best_distance` is always the cost of `assignment` summed from scratch."""

    best_distance: float
    assignment: dict[int, int]
    best_worker: int | None
    workers: dict[int, WorkerResult]
    method: str = "restarts"
    proven_optimal: bool = False
    lower_bound: float | None = None

    @property
    def work(self) -> dict[int, int]:
        """Each worker's finished work by worker index: pass it back as
        `restarts=` (method "restarts") or `iterations=` (method "ils") to
        replay a time-limited run exactly."""
        return {index: worker.work_done for index, worker in self.workers.items()}


def merge_workers(workers: Mapping[int, WorkerResult], method: str = "restarts") -> SolveResult:
    """The answer of a set of workers: the strictly lowest distance, ties
    going to the lowest worker index, so the merge order does not matter."""
    ordered = {index: workers[index] for index in sorted(workers)}
    best_index: int | None = None
    best_distance = float("inf")
    for index, worker in ordered.items():
        if worker.distance < best_distance:
            best_index, best_distance = index, worker.distance
    assignment = dict(ordered[best_index].assignment) if best_index is not None else {}
    return SolveResult(best_distance, assignment, best_index, ordered, method)


def solve(
    redset_scansets: Sequence[Sequence[int]],
    redset_scanset_counters: Sequence[int],
    tpcds_scansets: Sequence[Sequence[int]],
    n_redset_tables: int,
    n_tpcds_tables: int,
    *,
    threads: int | None = None,
    restarts: int | Mapping[int, int] | None = None,
    workers: Iterable[int] | None = None,
    progress: Progress = False,
    r_table_to_scansets: Sequence[Sequence[int]] | None = None,
    method: str = "restarts",
    time_limit: float | None = None,
    iterations: int | Mapping[int, int] | None = None,
    seed: int | None = None,
    kick_fraction: float | None = None,
    scanset_kick_share: float | None = None,
    patience: int | None = None,
) -> SolveResult:
    """Map the workload's tables onto the TPC-DS tables by parallel, seeded
    hill climbing, and return the best assignment found.

    By default (method "restarts", no time limit) this is the specified
    search of ``find_optimal_bijection``, to the bit. The other methods and
    the budgets are described after the arguments.

    Arguments:
        redset_scansets: the workload's scansets, each a list of table ids in
            1..n_redset_tables.
        redset_scanset_counters: the weight of each scanset (same order).
        tpcds_scansets: the TPC-DS query scansets, lists of TPC-DS table ids.
        n_redset_tables, n_tpcds_tables: the two table counts.
        threads: native threads that run the workers (default: the machine's
            cores, ``os.cpu_count()``).
        restarts: random restarts per worker (method "restarts"; default 1,
            or until the time limit when one is given); or a dict giving
            each worker index its own count (the workers default to its keys).
        workers: the worker indices to run (default ``range(threads)``);
            worker i makes restarts with seeds 1000*i + k, k = 0..restarts-1,
            exactly as thread i of ``find_optimal_bijection`` does; under
            "ils" it runs the chain seeded by i and `seed`.
        progress: False (default) or None for no report; True for a tqdm bar
            of finished restarts or iterations on stderr; an existing tqdm bar
            to advance; or a callable called as ``progress(done, total)``
            (total None when only the time limit ends the search). Reports
            come from the calling thread only, at most four times a second,
            and once more when the search has finished.
        r_table_to_scansets: entry t lists the indices of the scansets that
            hold table t; derived from `redset_scansets` when not given.
        method: "restarts" (default), "ils", "exact" or "auto":
            - "restarts": each worker makes seeded random restarts, each
              climbed by steepest descent (the specified search);
            - "ils": each worker runs one chain of iterated local search: a
              random start climbed by steepest descent, then kicks, each
              followed by a climb, kept when not worse and undone otherwise,
              and a fresh start after `patience` iterations without a new
              best; usually far lower totals than restarts in the same time;
            - "exact": an ILS run (with a tenth of the time limit) gives the
              first upper bound of a branch and bound that proves the
              optimum (``proven_optimal``) or, stopped by the time limit,
              returns its best with a ``lower_bound``; for small workloads
              (about 20 tables);
            - "auto": "exact" for workloads of at most 20 tables and 60
              scansets, "ils" otherwise; the result names the choice.
        time_limit: seconds for the whole search; the workers stop when it
            has passed and keep their best of the work they finished. With
            no work budget, restarts and ILS run until then.
        iterations: ILS iterations per worker (methods "ils", "exact",
            "auto"), or a dict by worker index; default 10 per workload table
            (at least 100), or until the time limit when one is given. An
            iteration is one climb: the first (and every fresh) start's, or a
            kick's.
        seed: the ILS seed (default 0); with the worker index it fixes each
            chain's draws.
        kick_fraction: the share of the tables that a random kick moves
            (default 0.02, at least one table).
        scanset_kick_share: the share of kicks that pick a workload scanset
            with probability proportional to its cost and move its tables
            onto a random TPC-DS scanset's tables (default 0.5).
        patience: ILS iterations without a new best before a fresh start
            (default 5 per workload table).

    Budgets and replay. A work budget (`restarts`, `iterations`) gives the
    same answer every time, whatever the thread count or machine load. A
    time-limited run reports each worker's finished work in
    ``result.work`` (a restart or iteration cut short is discarded); passing
    it back as the budget (``restarts=result.work`` or
    ``iterations=result.work``) without the time limit replays the run
    exactly.

    Returns a `SolveResult`: the best distance, its assignment, the worker
    that reached it, and every worker's own best by worker index.

    Guarantees. Every worker's best equals that of the worker of the same
    index in ``find_optimal_bijection`` (same seeds, same climb), so for the
    same inputs, threads and restarts the best distance equals
    ``find_optimal_bijection``'s to the bit. Ties between workers go to the
    lowest worker index: the same inputs, workers and restarts always give
    the same result, whatever the number of threads and however the threads
    are timed. (``find_optimal_bijection`` keeps the tied assignment of the
    worker that happens to publish first.) With the default workers the
    answer depends on `threads`; pass `workers` explicitly for an answer
    that is the same on every machine.

    The interpreter lock is released while the workers search, so other
    Python threads run meanwhile. Ctrl-C (KeyboardInterrupt), or an
    exception raised by the progress callable, stops the workers at their
    next candidate table, joins them and is raised again within about a
    tenth of a second; no thread outlives the call.

    Raises ValueError for inputs outside their limits (a table id out of
    range, too few counters, ...) and TypeError for values of the wrong
    type, before any worker starts.
    """
    n_redset_tables = _count("n_redset_tables", n_redset_tables)
    n_tpcds_tables = _count("n_tpcds_tables", n_tpcds_tables)
    threads = _count("threads", (os.cpu_count() or 1) if threads is None else threads)
    plan, workers = plan_method(
        method,
        restarts=restarts,
        iterations=iterations,
        time_limit=time_limit,
        seed=seed,
        kick_fraction=kick_fraction,
        scanset_kick_share=scanset_kick_share,
        patience=patience,
        n_redset_tables=n_redset_tables,
        n_scansets=len(redset_scansets),
        workers=workers,
    )
    worker_list = _worker_indices(range(threads) if workers is None else workers)
    if r_table_to_scansets is None:
        _check_table_ids(redset_scansets, n_redset_tables)
        r_table_to_scansets = table_index([list(ids) for ids in redset_scansets], n_redset_tables)
    _check_progress(progress)
    problem = (
        redset_scansets,
        redset_scanset_counters,
        tpcds_scansets,
        n_redset_tables,
        n_tpcds_tables,
        r_table_to_scansets,
    )
    if plan.method == "exact":
        return _solve_exact(worker_list, threads, plan, problem, progress, auto=method == "auto")
    return _run(worker_list, threads, plan, *problem, progress)


def _solve_exact(
    worker_list: list[int],
    threads: int,
    plan: MethodPlan,
    problem: tuple,
    progress: Progress,
    auto: bool,
) -> SolveResult:
    """The exact method: ILS for a first upper bound, then the branch and
    bound with the time that is left."""
    started = time.monotonic()
    ils_limit = None if plan.time_limit is None else plan.time_limit * EXACT_ILS_SHARE
    ils = _run(worker_list, threads, dataclasses.replace(plan, method="ils", time_limit=ils_limit), *problem, progress)
    redset_scansets, counters, tpcds_scansets, n_redset_tables, n_tpcds_tables, _ = problem
    remaining = None if plan.time_limit is None else max(0.0, plan.time_limit - (time.monotonic() - started))
    try:
        bound = _engine.branch_and_bound(
            counters,
            redset_scansets,
            tpcds_scansets,
            n_redset_tables,
            n_tpcds_tables,
            start=ils.assignment or None,
            time_limit=remaining,
        )
    except ValueError:
        # Workloads whose totals the branch and bound cannot price exactly:
        # "auto" keeps the ILS answer.
        if auto:
            return ils
        raise
    assignment = dict(sorted(bound.assignment.items()))
    best_worker = ils.best_worker if assignment == ils.assignment else None
    return SolveResult(
        bound.distance,
        assignment,
        best_worker,
        ils.workers,
        "exact",
        bound.proven_optimal,
        bound.lower_bound,
    )


class SearchCancelled(Exception):
    """Raised by `_run` when its `cancelled` check asked it to stop."""


def _run(
    worker_list: list[int],
    threads: int,
    plan: MethodPlan,
    redset_scansets: Sequence[Sequence[int]],
    redset_scanset_counters: Sequence[int],
    tpcds_scansets: Sequence[Sequence[int]],
    n_redset_tables: int,
    n_tpcds_tables: int,
    r_table_to_scansets: Sequence[Sequence[int]],
    progress: Progress,
    cancelled: Callable[[], bool] | None = None,
) -> SolveResult:
    """Runs the search on checked arguments. `cancelled`, when given, is asked
    at every progress look; True stops the search and raises SearchCancelled."""
    # Everything from the start of the search on sits inside the try, so an
    # exception arriving at any point (Ctrl-C included) stops and joins the
    # workers before it propagates: a traceback that keeps this frame alive
    # must not keep a search running.
    search: _engine.BackgroundSearch | None = None
    reporter: _Reporter | None = None
    try:
        search = _engine.BackgroundSearch(
            worker_list,
            threads,
            plan.budget,
            redset_scanset_counters,
            redset_scansets,
            tpcds_scansets,
            r_table_to_scansets,
            n_redset_tables,
            n_tpcds_tables,
            **plan.engine_kwargs(),
        )
        reporter = _Reporter(progress, search.work_total, "restart" if plan.method == "restarts" else "iteration")
        last_report = time.monotonic()
        while not search.wait_for(WAIT_SLICE):
            now = time.monotonic()
            if now - last_report >= REPORT_INTERVAL:
                reporter.report(search.work_done)
                last_report = now
                if cancelled is not None and cancelled():
                    raise SearchCancelled
        bests = search.results()
        reporter.report(search.work_done)
    except BaseException:
        if search is not None:
            search.stop()
            search.join()
        raise
    finally:
        if reporter is not None:
            reporter.close()

    return merge_workers(
        {
            index: WorkerResult(best.distance, dict(sorted(best.assignment.items())), best.work_done)
            for index, best in zip(worker_list, bests, strict=True)
        },
        plan.method,
    )


def _count(name: str, value: object) -> int:
    """A non-negative integer below 2**64."""
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if isinstance(value, bool) or not 0 <= number < _UINT64_LIMIT:
        raise ValueError(f"{name} must be an integer in 0..2**64-1, not {value!r}")
    return number


def _worker_indices(workers: Iterable[int]) -> list[int]:
    indices = [_count("worker index", index) for index in workers]
    if len(set(indices)) != len(indices):
        raise ValueError("worker indices must be distinct")
    return indices


def _check_table_ids(redset_scansets: Sequence[Sequence[int]], n_redset_tables: int) -> None:
    """Every id must name a workload table before the table index is built."""
    for k, ids in enumerate(redset_scansets):
        for j, table in enumerate(ids):
            try:
                number = operator.index(table)
            except TypeError:
                raise TypeError(
                    f"redset_scansets[{k}][{j}] must be an integer, not {type(table).__name__}"
                ) from None
            if isinstance(table, bool) or not 1 <= number <= n_redset_tables:
                raise ValueError(
                    f"redset_scansets[{k}][{j}] is {table!r}, not a table id in 1..{n_redset_tables}"
                )


def _is_bar(progress: object) -> bool:
    return hasattr(progress, "update") and hasattr(progress, "total")


def _check_progress(progress: object) -> None:
    if progress is None or isinstance(progress, bool) or _is_bar(progress) or callable(progress):
        return
    raise TypeError(
        "progress must be a bool, None, a tqdm bar or a callable taking (done, total), "
        f"not {type(progress).__name__}"
    )


class _Reporter:
    """Sends the count of finished restarts or iterations to the chosen
    `progress`; `total` is None when only a time limit ends the search."""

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
            self._bar.close()
