"""The wait of a search from Python: the workers search on native threads
while the calling thread waits in short slices with the interpreter lock
released, reports progress, and stops the workers on Ctrl-C, on any error or
when asked to; no search thread outlives the call."""

from __future__ import annotations

import dataclasses
import time
from collections.abc import Callable

from corvanta import _engine
from corvanta.errors import SearchCancelled
from corvanta.search.options import SearchOptions
from corvanta.search.problem import Problem
from corvanta.search.progress import Progress, Reporter
from corvanta.search.results import SolveResult, WorkerResult, merge_workers

__all__ = ["REPORT_INTERVAL", "WAIT_SLICE", "SearchCancelled", "ended", "run_search", "stop_reason", "wait"]

# How long the calling thread waits in native code between two looks at
# Python (signals, progress). Ctrl-C is seen within one slice.
WAIT_SLICE = 0.05
# Least time between two progress reports.
REPORT_INTERVAL = 0.25


def run_search(
    problem: Problem,
    options: SearchOptions,
    progress: Progress = False,
    cancelled: Callable[[], bool] | None = None,
) -> SolveResult:
    """Runs the workers of `options` on `problem` (both checked for this
    search) and returns their merged answer. `cancelled`, when given, is asked
    at every progress look; True stops the search and raises SearchCancelled."""
    # Everything from the start of the search on sits inside the try, so an
    # exception arriving at any point (Ctrl-C included) stops and joins the
    # workers before it propagates: a traceback that keeps this frame alive
    # must not keep a search running.
    search: _engine.BackgroundSearch | None = None
    reporter: Reporter | None = None
    try:
        search = _engine.start_search(
            problem.native, options.workers, options.threads, options.plan.budget, **options.plan.engine_kwargs()
        )
        reporter = Reporter(progress, search.work_total, options.plan.unit)
        wait(search, reporter, cancelled)
        bests = search.results()
        agreed = bool(search.agreed)
        reporter.report(search.work_done)
    except BaseException:
        if search is not None:
            search.stop()
            search.join()
        raise
    finally:
        if reporter is not None:
            reporter.close()

    merged = merge_workers(
        {
            index: WorkerResult(best.distance, dict(sorted(best.assignment.items())), best.work_done)
            for index, best in zip(options.workers, bests, strict=True)
        },
        options.plan.method,
    )
    return ended(merged, options, [best.work_done for best in bests], agreed)


def ended(merged: SolveResult, options: SearchOptions, work_done: list[int], agreed: bool = False) -> SolveResult:
    """The merged answer with what ended the search: a best of 0 is optimal
    (every scanset's cost is a count times a distance, so no total lies
    below 0; reaching it ends the search at once), else the workers'
    agreement, the budget or the time limit."""
    if merged.best_distance == 0.0:
        return dataclasses.replace(merged, proven_optimal=True, lower_bound=0.0, stop_reason="proof")
    return dataclasses.replace(merged, stop_reason="agreed" if agreed else stop_reason(options, work_done))


def wait(search: object, reporter: Reporter | None = None, cancelled: Callable[[], bool] | None = None) -> None:
    """Waits for a search in the background (a BackgroundSearch, or the
    exact method's BackgroundProof) in slices of WAIT_SLICE with the
    interpreter lock released, so that Ctrl-C is seen within a slice;
    reports progress at most every REPORT_INTERVAL, and raises
    SearchCancelled when `cancelled` asks. The caller stops and joins the
    search when this raises."""
    last_report = time.monotonic()
    while not search.wait_for(WAIT_SLICE):  # type: ignore[attr-defined]
        now = time.monotonic()
        if now - last_report >= REPORT_INTERVAL:
            if reporter is not None:
                reporter.report(search.work_done)  # type: ignore[attr-defined]
            last_report = now
            if cancelled is not None and cancelled():
                raise SearchCancelled


def stop_reason(options: SearchOptions, work_done: list[int]) -> str:
    """"budget" when every worker finished its budget, else "time limit"."""
    plan = options.plan
    if plan.time_limit is None:
        return "budget"
    budgets = plan.budgets if plan.budgets is not None else [plan.budget] * len(work_done)
    finished = all(budget is not None and done >= budget for done, budget in zip(work_done, budgets))
    return "budget" if finished else "time limit"
