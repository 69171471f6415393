"""`corvanta.solve`: the search for long runs from Python, on the same core
and with the same workers as find_optimal_bijection, interruptible, with
progress, and with answers that do not depend on thread timing."""

from __future__ import annotations

import dataclasses
import re
import time
from collections.abc import Iterable, Mapping

from corvanta.arguments import seconds_text
from corvanta.errors import ArgumentValueError, TimeLimitError
from corvanta.search.options import IlsOptions, SearchOptions, ils_options
from corvanta.search.problem import Problem
from corvanta.search.progress import Progress, check_progress
from corvanta.search.results import SolveResult, WorkerResult, merge_workers
from corvanta.search.run import run_search
from corvanta.workload.scansets import id_count

__all__ = ["IlsOptions", "Progress", "SolveResult", "WorkerResult", "merge_workers", "prepare_search", "solve", "solve_problem"]

# Under a time limit, `solve` keeps from its search's share the work its
# workers' clock does not see: their state built before it starts, the unit
# of work under way when it stops them, and their answers collected into
# Python; SOLVE_RESERVE_SECONDS plus SOLVE_RESERVE_CELL_SECONDS per scanset
# entry (measured on a loaded 2-thread run: 0.16 s at 10,000 tables and
# 200,000 entries, 2.2 s at 100,000 tables and 2 million), or
# SOLVE_RESERVE_FACTOR times the preparation's seconds when more (a slower
# machine: both are passes over the workload).
SOLVE_RESERVE_SECONDS = 0.02
SOLVE_RESERVE_CELL_SECONDS = 1.1e-6
SOLVE_RESERVE_FACTOR = 1.5


def solve(
    redset_scansets: Iterable[Iterable[int]],
    redset_scanset_counters: Iterable[int],
    tpcds_scansets: Iterable[Iterable[int]],
    n_redset_tables: int,
    n_tpcds_tables: int,
    *,
    threads: int | None = None,
    restarts: int | Mapping[int, int] | None = None,
    workers: Iterable[int] | None = None,
    progress: Progress = False,
    r_table_to_scansets: Iterable[Iterable[int]] | None = None,
    fixed: Mapping[int, int] | Iterable[tuple[int, int]] | None = None,
    allowed: Mapping[int, Iterable[int]] | Iterable[tuple[int, Iterable[int]]] | None = None,
    method: str = "restarts",
    time_limit: float | None = None,
    iterations: int | Mapping[int, int] | None = None,
    ils: IlsOptions | None = None,
    seed: int | None = None,
    kick_fraction: float | None = None,
    scanset_kick_share: float | None = None,
    patience: int | None = None,
) -> SolveResult:
    """Map the workload's tables onto the TPC-DS tables by parallel, seeded
    hill climbing, and return the best assignment found.

    By default (method "restarts", no time limit) this is the reference
    search of ``find_optimal_bijection``, to the bit; the other methods and
    the budgets are described after the arguments.

    Arguments:
        redset_scansets: the workload's scansets, each a list of table ids in
            1..n_redset_tables; or a `corvanta.workload.Scansets` (as a
            workload read from a log file holds them), taken as its arrays.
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
            of finished restarts or iterations on stderr; an existing tqdm
            bar to advance; or a callable called as ``progress(done, total)``
            (total None when only the time limit ends the search). Reports
            come from the calling thread only, at most four times a second,
            and once more when the search has finished.
        r_table_to_scansets: entry t lists the indices of the scansets that
            hold table t; derived from `redset_scansets` when not given.
        fixed: constraints, table id -> target id: the table is pinned there
            and never moves.
        allowed: constraints, table id -> the target ids it may take.
            A table in both must be pinned to one of its allowed targets.
            Every method honours them: starts draw, climbs move and ILS
            kicks go only within the allowed targets, and "exact" proves its
            optimum among the maps that honour them (see the guide on
            constraints for how the draws change). Without them every method
            is unchanged. Contradictions (a table pinned
            twice to different targets, a pin its allowed set excludes, an
            empty allowed set, an id out of range) are refused with a
            ValueError before anything runs. Both also take a list of
            (table, value) pairs.
        method: "restarts" (default), "ils", "exact" or "auto":
            - "restarts": each worker makes seeded random restarts, each
              climbed by steepest descent (the reference search);
            - "ils": each worker runs one chain of iterated local search:
              four trial runs from random starts, R iterations each, then on
              from the best of them; a run is a start climbed by steepest
              descent, then kicks, each followed by a climb, kept when not
              worse and undone otherwise; a fresh start (with its trials)
              after `patience` iterations without a new best; usually far
              lower totals than restarts in the same time;
            - "exact": an ILS run (its budget, or the default iterations,
              within a tenth of the time limit) gives the
              first upper bound of a branch and bound that proves the
              optimum (``proven_optimal``) or, stopped by the time limit,
              returns its best with a ``lower_bound``; for small workloads
              (about 20 tables);
            - "auto": "exact" for workloads of at most 20 tables and 60
              scansets, "ils" otherwise; the result names the choice.
        time_limit: seconds for the whole call; the workers stop when what
            it leaves after the preparation and a reserve for the work
            around their search (building their state, collecting their
            answers) has passed, and keep their best of the work they
            finished. With no work budget, restarts and ILS run until then.
        iterations: ILS iterations per worker (methods "ils", "exact",
            "auto"), or a dict by worker index; default 10 per workload table
            (at least 100), or until the time limit when one is given. An
            iteration is a start with its climb, or a kick with its climbs.
        ils: the options of iterated local search, an `IlsOptions` (seed,
            kick_fraction, scanset_kick_share, patience; see there). The
            same four as keywords of their own are still taken, with a
            DeprecationWarning.

    Budgets and replay. A work budget (`restarts`, `iterations`) gives the
    same answer every time, whatever the thread count or machine load. A
    time-limited run reports each worker's finished work in ``result.work``
    (a restart or iteration cut short is discarded); passing it back as the
    budget (``restarts=result.work`` or ``iterations=result.work``) without
    the time limit replays the run exactly. Workers are taken in order by the
    threads: under a time limit, run as many workers as threads.

    Every argument is read once, so generators and other one-shot iterables
    work; the rules for each kind of argument are those of
    `corvanta.arguments` (integers from 0 to 2**64-1, bool and float
    refused; lists read in order, str, bytes and dicts refused).

    Returns a `SolveResult`: the best distance, its assignment, the worker
    that reached it, every worker's own best by worker index, and what
    stopped the search (`stop_reason`).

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
    range, too few counters, a call too large for this machine, ...) and
    TypeError for values of the wrong type, naming the argument and the
    position, before anything large is built and before any worker starts.
    """
    started = time.monotonic()
    ils = ils_options(
        ils, "solve", seed=seed, kick_fraction=kick_fraction, scanset_kick_share=scanset_kick_share, patience=patience
    )
    problem, options = prepare_search(
        redset_scansets,
        redset_scanset_counters,
        tpcds_scansets,
        n_redset_tables,
        n_tpcds_tables,
        threads=threads,
        restarts=restarts,
        workers=workers,
        progress=progress,
        r_table_to_scansets=r_table_to_scansets,
        fixed=fixed,
        allowed=allowed,
        method=method,
        time_limit=time_limit,
        iterations=iterations,
        ils=ils,
    )
    return _solve_within(problem, options, progress, started)


def _solve_within(problem: Problem, options: SearchOptions, progress: Progress, started: float) -> SolveResult:
    """solve_problem with the time limit of `options` counted from `started`
    (the call's start): the search gets what is left after the preparation
    and the reserve for the work around it; errors name the caller's limit."""
    limit = options.plan.time_limit
    if not limit:
        return solve_problem(problem, options, progress)
    passed = time.monotonic() - started
    cells = id_count(problem.redset_scansets)
    reserve = max(SOLVE_RESERVE_SECONDS + SOLVE_RESERVE_CELL_SECONDS * cells, SOLVE_RESERVE_FACTOR * passed)
    share = limit - passed - reserve
    prepared = f"preparing the workload took {seconds_text(passed)} of it"
    around = f"the work around the search needs about {seconds_text(reserve)} at this size"
    if share <= 0:
        raise TimeLimitError(
            f"the time limit of {seconds_text(limit)} leaves no time for the search: {prepared}, and {around}; "
            "give a longer time limit"
        )
    shared = dataclasses.replace(options, plan=dataclasses.replace(options.plan, time_limit=share))
    try:
        return solve_problem(problem, shared, progress)
    except TimeLimitError as error:
        if shared.for_problem(problem).plan.method == "exact":
            # Its warm start or its walk found no time: its own words say which.
            raise TimeLimitError(f"the time limit of {seconds_text(limit)} was too short ({prepared}): {error}") from None
        unit = options.plan.unit
        raise TimeLimitError(
            f"the time limit of {seconds_text(limit)} ended the search before any worker finished "
            f"{'an' if unit[0] in 'aeiou' else 'a'} {unit} ({prepared}, and {around}): give a longer time limit"
        ) from None


def prepare_search(
    redset_scansets: Iterable[Iterable[int]],
    redset_scanset_counters: Iterable[int],
    tpcds_scansets: Iterable[Iterable[int]],
    n_redset_tables: int,
    n_tpcds_tables: int,
    *,
    threads: int | None = None,
    restarts: int | Mapping[int, int] | None = None,
    workers: Iterable[int] | None = None,
    progress: Progress = False,
    r_table_to_scansets: Iterable[Iterable[int]] | None = None,
    fixed: Mapping[int, int] | Iterable[tuple[int, int]] | None = None,
    allowed: Mapping[int, Iterable[int]] | Iterable[tuple[int, Iterable[int]]] | None = None,
    method: str = "restarts",
    time_limit: float | None = None,
    iterations: int | Mapping[int, int] | None = None,
    ils: IlsOptions | None = None,
    agree_after: int = 0,
) -> tuple[Problem, SearchOptions]:
    """The arguments of `solve`, each taken and checked once: the problem
    (converted into the extension once) and the options of its search.
    `agree_after`: under a time limit with no budget, the ILS workers end
    once their bests are one total that has stood for this many iterations
    (stop reason "agreed"; 0, the default: only the limit ends them)."""
    check_progress(progress)
    options = SearchOptions.prepare(
        threads=threads,
        restarts=restarts,
        workers=workers,
        n_redset_tables=n_redset_tables,
        method=method,
        time_limit=time_limit,
        iterations=iterations,
        agree_after=agree_after,
        **(ils or IlsOptions()).as_kwargs(),
    )
    try:
        problem = Problem.prepare(
            redset_scansets,
            redset_scanset_counters,
            tpcds_scansets,
            n_redset_tables,
            n_tpcds_tables,
            r_table_to_scansets=r_table_to_scansets,
            fixed=fixed,
            allowed=allowed,
            size=options.size,
        )
    except ArgumentValueError as error:
        raise ArgumentValueError(in_solve_terms(str(error), options.plan.unit)) from None
    return problem, options


def in_solve_terms(message: str, unit: str) -> str:
    """A message of the native checks, which name the arguments of
    find_optimal_bijection (n_threads, n_iterations_per_thread), in the terms
    of `solve` (threads, restarts or iterations per worker); `unit` is
    "restart" or "iteration"."""
    message = re.sub(r"\bn_threads\b", "threads", message)
    return re.sub(
        r"\bn_iterations_per_thread is (\d+), above the limit of (\d+) restarts per thread",
        rf"{unit}s is \1 per worker, above the limit of \2",
        message,
    )


def solve_problem(problem: Problem, options: SearchOptions, progress: Progress = False) -> SolveResult:
    """Runs the method of `options` on `problem`, both checked for this
    search: "auto" is resolved here, "exact" runs ILS and the branch and
    bound, the others the worker set."""
    options = options.for_problem(problem)
    limit = options.plan.time_limit
    if limit == 0:
        raise TimeLimitError(_nothing_finished(options))
    if options.plan.method == "exact":
        from corvanta.search.exact import run_exact

        result = run_exact(problem, options, progress)
    else:
        result = run_search(problem, options, progress)
    if limit is not None and problem.n_redset_tables > 0 and result.workers and not any(w.work_done for w in result.workers.values()):
        # Whether a unit of work ends within a tiny limit is a matter of
        # timing; the answer to "nothing finished" is always this error.
        raise TimeLimitError(_nothing_finished(options))
    return result


def _nothing_finished(options: SearchOptions) -> str:
    unit = options.plan.unit
    return (
        f"the time limit of {seconds_text(options.plan.time_limit or 0.0)} ended the search before any worker finished "
        f"{'an' if unit[0] in 'aeiou' else 'a'} {unit}: give a longer time limit"
    )
