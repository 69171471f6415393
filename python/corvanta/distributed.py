"""`corvanta.distributed.solve`: the search of `corvanta.solve` spread over a
Dask distributed cluster. The worker indices are split into shards, each shard
runs as one task, and the shards' per-worker bests are merged with the same
lowest-index tie rule, so the answer equals a one-machine run's exactly.

Dask is an optional dependency (``pip install corvanta[distributed]``); it is
imported only when this module's `solve` runs. Every machine of the cluster
must have the same version of corvanta installed."""

from __future__ import annotations

import dataclasses
import time
import uuid
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from corvanta.methods import MethodPlan, plan_method

from corvanta.solve import (
    Progress,
    SearchCancelled,
    SolveResult,
    WorkerResult,
    _check_progress,
    _check_table_ids,
    _count,
    _Reporter,
    _run,
    _worker_indices,
    merge_workers,
)
from corvanta.workload import table_index

if TYPE_CHECKING:
    from distributed import Client

__all__ = ["solve"]

# How often a running shard asks the cluster whether the caller gave up.
CANCEL_CHECK_INTERVAL = 1.0


@dataclass(frozen=True)
class _Problem:
    """The checked inputs, sent once to the cluster and shared by all shards."""

    redset_scansets: list[list[int]]
    redset_scanset_counters: list[int]
    tpcds_scansets: list[list[int]]
    r_table_to_scansets: list[list[int]]
    n_redset_tables: int
    n_tpcds_tables: int


# One worker's best as plain data: (worker index, distance, assignment, work done).
_ShardRow = tuple[int, float, dict[int, int], int]


def _solve_shard(
    problem: _Problem, workers: list[int], plan: MethodPlan, threads: int, cancel_event: str
) -> list[_ShardRow] | None:
    """The task of one shard, run on a cluster worker: the shard's workers on
    `threads` native threads. Stops early (returning None) once the caller
    has set the Dask event `cancel_event`."""
    from distributed import Event

    event = Event(cancel_event)
    next_check = [time.monotonic() + CANCEL_CHECK_INTERVAL]

    def cancelled() -> bool:
        now = time.monotonic()
        if now < next_check[0]:
            return False
        next_check[0] = now + CANCEL_CHECK_INTERVAL
        return event.is_set()

    try:
        result = _run(
            workers,
            threads,
            plan,
            *_problem_args(problem),
            progress=False,
            cancelled=cancelled,
        )
    except SearchCancelled:
        return None
    return [
        (index, worker.distance, worker.assignment, worker.work_done) for index, worker in result.workers.items()
    ]


def _shards(workers: list[int], n_shards: int) -> list[list[int]]:
    """`workers` cut into `n_shards` contiguous runs whose sizes differ by at
    most one, none empty."""
    n_shards = min(n_shards, len(workers))
    size, extra = divmod(len(workers), n_shards) if n_shards else (0, 0)
    shards, start = [], 0
    for k in range(n_shards):
        stop = start + size + (1 if k < extra else 0)
        shards.append(workers[start:stop])
        start = stop
    return shards


def solve(
    redset_scansets: Sequence[Sequence[int]],
    redset_scanset_counters: Sequence[int],
    tpcds_scansets: Sequence[Sequence[int]],
    n_redset_tables: int,
    n_tpcds_tables: int,
    *,
    client: Client,
    restarts: int | Mapping[int, int] | None = None,
    workers: Iterable[int] | None = None,
    shards: int | None = None,
    threads_per_shard: int = 1,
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
    """`corvanta.solve` on a Dask distributed cluster.

    The arguments before `client` and `restarts`, `progress`,
    `r_table_to_scansets`, `iterations`, `seed` and the ILS options mean what
    they mean for `corvanta.solve`. `method` is "restarts" (default) or
    "ils" (one independent chain per worker index); `time_limit` counts from
    the start of each shard's task, and each worker reports its finished
    work (``result.work``) as on one machine, so a time-limited run replays
    exactly from it, on any sharding.

    Arguments:
        client: a (synchronous) ``dask.distributed.Client`` of the cluster.
        workers: the worker indices to run (default: ``range(n)`` with n the
            number of threads of the cluster's Dask workers).
        shards: how many tasks the workers are split into (default: one per
            Dask worker thread, or one per worker index while the cluster has
            no workers; never more than one per worker index). Each shard is
            a contiguous run of the worker indices.
        threads_per_shard: native threads each task runs its workers on
            (default 1, matching one task per Dask worker thread).
        progress: as for `corvanta.solve`; counts the restarts of finished
            shards, reported from the calling thread as shards finish.

    Returns the `SolveResult` that ``corvanta.solve`` returns for the same
    inputs, workers and restarts, to the bit: each worker's best depends only
    on its index, and the merge keeps the strictly lowest distance with ties
    going to the lowest worker index, whatever the sharding and whichever
    task finishes first.

    The inputs are checked on the calling machine before any task is sent.
    Ctrl-C, or an error in any task, cancels the remaining tasks; running
    tasks see the cancellation within about a second and stop.
    """
    from distributed import Event, as_completed

    n_redset_tables = _count("n_redset_tables", n_redset_tables)
    n_tpcds_tables = _count("n_tpcds_tables", n_tpcds_tables)
    if method not in ("restarts", "ils"):
        raise ValueError(f"method must be 'restarts' or 'ils' on a cluster, not {method!r}")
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
    threads_per_shard = _count("threads_per_shard", threads_per_shard)
    if threads_per_shard == 0:
        raise ValueError("threads_per_shard must be at least 1")
    cluster_threads = sum(client.nthreads().values())
    if workers is None and cluster_threads == 0:
        raise ValueError("the cluster has no worker threads yet: pass the worker indices (workers=...)")
    worker_list = _worker_indices(range(cluster_threads) if workers is None else workers)
    if shards is None:
        shards = cluster_threads or len(worker_list)
    n_shards = _count("shards", shards)
    if worker_list and n_shards == 0:
        raise ValueError("shards must be at least 1")
    if r_table_to_scansets is None:
        _check_table_ids(redset_scansets, n_redset_tables)
        r_table_to_scansets = table_index([list(ids) for ids in redset_scansets], n_redset_tables)
    _check_progress(progress)

    problem = _Problem(
        [list(ids) for ids in redset_scansets],
        list(redset_scanset_counters),
        [list(ids) for ids in tpcds_scansets],
        [list(ids) for ids in r_table_to_scansets],
        n_redset_tables,
        n_tpcds_tables,
    )
    # The same checks a one-machine run makes, here, before anything is sent.
    _run([], 1, dataclasses.replace(plan, budgets=None), *_problem_args(problem), progress=False)

    results: dict[int, WorkerResult] = {}
    cut = _shards(worker_list, n_shards)
    budget_of = dict(zip(worker_list, plan.budgets, strict=True)) if plan.budgets is not None else None

    def shard_plan(shard: list[int]) -> MethodPlan:
        if budget_of is None:
            return plan
        return dataclasses.replace(plan, budgets=[budget_of[index] for index in shard])

    if plan.budgets is not None:
        total: int | None = sum(plan.budgets)
    elif plan.budget is None:
        total = None
    else:
        total = len(worker_list) * plan.budget
    reporter = _Reporter(progress, total, "restart" if plan.method == "restarts" else "iteration")
    name = f"corvanta-{uuid.uuid4().hex}"
    cancel = Event(f"{name}-cancel", client=client)
    futures = []
    try:
        if cut:
            shared = client.scatter(problem, broadcast=True, hash=False)
            futures = [
                client.submit(
                    _solve_shard, shared, shard, shard_plan(shard), threads_per_shard, cancel.name,
                    key=f"{name}-shard-{k}", pure=False,
                )
                for k, shard in enumerate(cut)
            ]
        done = 0
        for future in as_completed(futures):
            rows = future.result()
            if rows is None:
                raise RuntimeError("a shard of the search was cancelled")
            for index, distance, assignment, work_done in rows:
                results[index] = WorkerResult(distance, assignment, work_done)
                done += work_done
            reporter.report(done)
    except BaseException:
        cancel.set()
        client.cancel(futures)
        raise
    finally:
        reporter.close()
    return merge_workers(results, plan.method)


def _problem_args(problem: _Problem) -> tuple:
    """`problem` as the positional arguments of `_run` after the first three."""
    return (
        problem.redset_scansets,
        problem.redset_scanset_counters,
        problem.tpcds_scansets,
        problem.n_redset_tables,
        problem.n_tpcds_tables,
        problem.r_table_to_scansets,
    )
