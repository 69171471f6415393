"""`corvanta.solve`: the search for long runs from Python, on the same core
and with the same workers as find_optimal_bijection, interruptible, with
progress, and with answers that do not depend on thread timing."""

from __future__ import annotations

from collections.abc import Iterable

from corvanta.options import SearchOptions
from corvanta.problem import Problem
from corvanta.progress import Progress, check_progress
from corvanta.results import SolveResult, WorkerResult, merge_workers
from corvanta.run import run_search

__all__ = ["Progress", "SolveResult", "WorkerResult", "merge_workers", "solve"]


def solve(
    redset_scansets: Iterable[Iterable[int]],
    redset_scanset_counters: Iterable[int],
    tpcds_scansets: Iterable[Iterable[int]],
    n_redset_tables: int,
    n_tpcds_tables: int,
    *,
    threads: int | None = None,
    restarts: int = 1,
    workers: Iterable[int] | None = None,
    progress: Progress = False,
    r_table_to_scansets: Iterable[Iterable[int]] | None = None,
) -> SolveResult:
    """Map the workload's tables onto the TPC-DS tables by parallel, seeded
    hill climbing, and return the best assignment found.

    Arguments:
        redset_scansets: the workload's scansets, each a list of table ids in
            1..n_redset_tables.
        redset_scanset_counters: the weight of each scanset (same order).
        tpcds_scansets: the TPC-DS query scansets, lists of TPC-DS table ids.
        n_redset_tables, n_tpcds_tables: the two table counts.
        threads: native threads that run the workers (default: the machine's
            cores, ``os.cpu_count()``).
        restarts: random restarts per worker (default 1).
        workers: the worker indices to run (default ``range(threads)``);
            worker i makes restarts with seeds 1000*i + k, k = 0..restarts-1,
            exactly as thread i of ``find_optimal_bijection`` does.
        progress: False (default) or None for no report; True for a tqdm bar
            of finished restarts on stderr; an existing tqdm bar to advance;
            or a callable called as ``progress(done, total)``. Reports come
            from the calling thread only, at most four times a second, and
            once more when the search has finished.
        r_table_to_scansets: entry t lists the indices of the scansets that
            hold table t; derived from `redset_scansets` when not given.

    Every argument is read once, so generators and other one-shot iterables
    work; the rules for each kind of argument are those of
    `corvanta.arguments` (integers from 0 to 2**64-1, bool and float
    refused; lists read in order, str, bytes and dicts refused).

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
    range, too few counters, a call too large for this machine, ...) and
    TypeError for values of the wrong type, naming the argument and the
    position, before anything large is built and before any worker starts.
    """
    check_progress(progress)
    options = SearchOptions.prepare(threads=threads, restarts=restarts, workers=workers)
    problem = Problem.prepare(
        redset_scansets,
        redset_scanset_counters,
        tpcds_scansets,
        n_redset_tables,
        n_tpcds_tables,
        r_table_to_scansets=r_table_to_scansets,
        size=options.size,
    )
    return run_search(problem, options, progress)
