"""`corvanta.distributed.solve`: the search of `corvanta.solve` spread over a
Dask distributed cluster. The worker indices are split into shards, each shard
runs as one task, and the shards' per-worker bests are merged with the same
lowest-index tie rule, so the answer equals a one-machine run's exactly.

Dask is an optional dependency (``pip install corvanta[distributed]``); it is
imported only when this module's `solve` runs. Every machine of the cluster
must have the same version of corvanta installed: `check_workers` compares
them with the caller's before any task is sent."""

from __future__ import annotations

import dataclasses
import hashlib
import pickle
import threading
import time
import uuid
import weakref
from collections.abc import Iterable, Mapping, Sequence
from typing import TYPE_CHECKING

from corvanta.arguments import as_count, checked
from corvanta.errors import ArgumentValueError
from corvanta.search.methods import MethodPlan, aligned, plan_method
from corvanta.search.options import IlsOptions, SearchOptions, as_workers, ils_options, worker_count
from corvanta.search.problem import Problem, SearchSize
from corvanta.search.progress import Progress, Reporter, check_progress
from corvanta.search.results import SolveResult, WorkerResult, merge_workers
from corvanta.search.run import SearchCancelled, ended, run_search

if TYPE_CHECKING:
    from distributed import Client, Event

__all__ = ["check_workers", "solve"]

# How often a running shard asks the cluster whether the caller gave up.
CANCEL_CHECK_INTERVAL = 1.0


# One worker's best as plain data: (worker index, distance, assignment, work done).
_ShardRow = tuple[int, float, dict[int, int], int]


# A shard whose share of a time-limited call has less than this many seconds
# left when it starts runs no worker: its workers are reported as not run.
_LEAST_SHARD_SECONDS = 0.05


def check_workers(client: Client) -> None:
    """Refuses a cluster whose Dask workers do not all have the caller's
    version of corvanta installed: one ArgumentValueError naming the workers
    that lack it or have another version. Asks each worker for the version
    installed there with a function of the standard library, so that a
    worker without corvanta answers too (a task of corvanta's would fail to
    load there, again and again)."""
    from importlib.metadata import version

    import corvanta

    ours = corvanta.__version__
    answers = client.run(version, "corvanta", on_error="return")
    lacking = sorted(address for address, answer in answers.items() if isinstance(answer, BaseException))
    other = sorted((address, answer) for address, answer in answers.items() if isinstance(answer, str) and answer != ours)
    problems = []
    if lacking:
        problems.append(f"without corvanta: {', '.join(lacking)}")
    if other:
        problems.append("with another version: " + ", ".join(f"{address} ({found})" for address, found in other))
    if problems:
        raise ArgumentValueError(
            f"the cluster's workers must run corvanta {ours}, as this machine does; workers " + "; workers ".join(problems)
        )


def _solve_shard(
    problem: Problem,
    workers: Sequence[int],
    plan: MethodPlan,
    threads: int,
    cancel_event: str,
    deadline: float | None = None,
) -> list[_ShardRow] | None:
    """The task of one shard, run on a cluster worker: the shard's workers on
    `threads` native threads. Stops early (returning None) once the caller
    has set the Dask event `cancel_event`, or once the cluster no longer
    wants the task (its client closed or cancelled it). `deadline`, a
    wall-clock time (time.time()) set when the call submitted its shards,
    ends a time-limited shard with the call, however long the shard waited
    for a thread: its time limit is what is left of the call's, and a shard
    that starts with (next to) nothing left runs no worker and returns no
    rows."""
    from distributed import Event, get_worker

    if deadline is not None:
        left = deadline - time.time()
        if left < _LEAST_SHARD_SECONDS:
            return []
        if plan.time_limit is not None and left < plan.time_limit:
            plan = dataclasses.replace(plan, time_limit=left)

    event = Event(cancel_event)
    worker = get_worker()
    key = worker.get_current_task()
    next_check = [time.monotonic() + CANCEL_CHECK_INTERVAL]

    def cancelled() -> bool:
        now = time.monotonic()
        if now < next_check[0]:
            return False
        next_check[0] = now + CANCEL_CHECK_INTERVAL
        task = worker.state.tasks.get(key)
        return task is None or task.state == "cancelled" or event.is_set()

    try:
        result = run_search(problem, SearchOptions(workers, threads, plan), cancelled=cancelled)
    except SearchCancelled:
        return None
    finally:
        _return_freed_memory()
    return [
        (index, worker.distance, worker.assignment, worker.work_done) for index, worker in result.workers.items()
    ]


def _return_freed_memory() -> None:
    """Gives the memory a finished search freed back to the system where the
    C library can (glibc's malloc_trim). A cluster worker lives for many
    searches, each on threads of its own: without this, the allocator keeps
    what each search's threads freed in their arenas, and the worker's
    memory creeps up call after call."""
    import ctypes
    import ctypes.util

    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        trim = libc.malloc_trim
    except (OSError, AttributeError):  # another C library: nothing to trim
        return
    trim.argtypes = [ctypes.c_size_t]
    trim(0)


def _shards(workers: Sequence[int], n_shards: int) -> list[Sequence[int]]:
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
    redset_scansets: Iterable[Iterable[int]],
    redset_scanset_counters: Iterable[int],
    tpcds_scansets: Iterable[Iterable[int]],
    n_redset_tables: int,
    n_tpcds_tables: int,
    *,
    client: Client,
    restarts: int | Mapping[int, int] | None = None,
    workers: Iterable[int] | None = None,
    shards: int | None = None,
    threads_per_shard: int = 1,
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
    """`corvanta.solve` on a Dask distributed cluster.

    The arguments before `client` and `restarts`, `progress`,
    `r_table_to_scansets`, `fixed`, `allowed`, `iterations` and `ils` (and
    the ILS options as keywords of their own, deprecated) mean what they
    mean for `corvanta.solve`. `method` is "restarts" (default) or
    "ils" (one independent chain per worker index: the answer of
    `corvanta.solve` with ``IlsOptions(share_interval=0)``). `time_limit` counts from
    the start of each shard's task; each worker reports its finished work
    (``result.work``) as on one machine, and passing it back as the budget
    replays the run exactly, on any sharding.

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
    inputs, workers and restarts (for ILS: with independent chains), to the bit: each worker's best depends only
    on its index, and the merge keeps the strictly lowest distance with ties
    going to the lowest worker index, whatever the sharding and whichever
    task finishes first.

    The inputs are checked on the calling machine before any task is sent,
    with the checks and messages of `corvanta.solve` for these workers on
    `threads_per_shard` threads; then the cluster's workers are asked for
    their version of corvanta (`check_workers`), and a cluster with workers
    that lack it or run another is refused before any task is sent.
    The checked problem is sent to the cluster once and kept there for the
    next call on the same client with the same problem (the latest problem
    of each client is kept; a new one releases it).

    `time_limit` bounds the whole call: the deadline is set when the shards
    are submitted and shared by all of them, so a shard that waits for a
    thread runs for what is left; shards that start after the deadline run
    no worker, and their workers are missing from ``result.workers`` (the
    call fails when no worker ran at all).
    Ctrl-C, or an error in any task, cancels the remaining tasks; running
    tasks see the cancellation within about a second and stop. When the
    client or the cluster closes during the search, the error that says so
    is raised.
    """
    from distributed import Event, as_completed

    check_progress(progress)
    if method not in ("restarts", "ils"):
        raise ArgumentValueError(f"method must be 'restarts' or 'ils' on a cluster, not {method!r}")
    ils = ils_options(
        ils, "distributed.solve", seed=seed, kick_fraction=kick_fraction, scanset_kick_share=scanset_kick_share,
        patience=patience,
    )  # fmt: skip
    scalars = checked(time_limit=time_limit, **ils.as_kwargs())
    plan, budget_workers = plan_method(
        method,
        restarts=restarts,
        iterations=iterations,
        n_redset_tables=as_count("n_redset_tables", n_redset_tables),
        **scalars,  # type: ignore[arg-type]
    )
    # Shards cannot share their workers' bests: the chains run independently,
    # as on one machine with share_interval=0, whatever the sharding.
    if plan.share_interval:
        raise ArgumentValueError("share_interval: the shards of a cluster cannot share their bests; pass 0 or leave it out")
    plan = dataclasses.replace(plan, share_interval=0 if plan.method == "ils" else None)
    workers = aligned(plan, budget_workers, None if workers is None else as_workers(workers))
    threads_per_shard = as_count("threads_per_shard", threads_per_shard)
    if threads_per_shard == 0:
        raise ArgumentValueError("threads_per_shard must be at least 1")
    cluster_threads = sum(client.nthreads().values())
    if workers is None and cluster_threads == 0:
        raise ArgumentValueError("the cluster has no worker threads yet: pass the worker indices (workers=...)")
    worker_list = as_workers(range(cluster_threads) if workers is None else workers)
    n_workers = worker_count(worker_list)
    n_shards = as_count("shards", cluster_threads or n_workers if shards is None else shards)
    if n_workers and n_shards == 0:
        raise ArgumentValueError("shards must be at least 1")
    # Every check a one-machine run of these workers makes with the threads
    # of one shard, here, before anything is sent.
    problem = Problem.prepare(
        redset_scansets,
        redset_scanset_counters,
        tpcds_scansets,
        n_redset_tables,
        n_tpcds_tables,
        r_table_to_scansets=r_table_to_scansets,
        fixed=fixed,
        allowed=allowed,
        size=SearchSize(n_workers, threads_per_shard, plan.largest_budget),
    )
    if n_workers:
        check_workers(client)
    cut = _shards(worker_list, n_shards)
    budget_of = None if plan.budgets is None else dict(zip(worker_list, plan.budgets, strict=True))

    def shard_plan(shard: Sequence[int]) -> MethodPlan:
        if budget_of is None:
            return plan
        return dataclasses.replace(plan, budgets=[budget_of[index] for index in shard])

    results: dict[int, WorkerResult] = {}
    name = f"corvanta-{uuid.uuid4().hex}"
    cancel: Event | None = None
    futures = []
    with Reporter(progress, plan.total(n_workers), plan.unit) as reporter:
        try:
            cancel = Event(f"{name}-cancel", client=client)
            if cut:
                shared = _scattered(client, problem)
                deadline = None if plan.time_limit is None else time.time() + plan.time_limit
                futures = [
                    client.submit(
                        _solve_shard, shared, shard, shard_plan(shard), threads_per_shard, cancel.name, deadline,
                        key=f"{name}-shard-{k}", pure=False,
                    )
                    for k, shard in enumerate(cut)
                ]
            done = 0
            for future in as_completed(futures):
                rows = _shard_rows(client, future)
                if rows is None:
                    raise RuntimeError("a shard of the search was cancelled")
                for index, distance, assignment, work_done in rows:
                    results[index] = WorkerResult(distance, assignment, work_done)
                    done += work_done
                reporter.report(done)
        except BaseException:
            _cancel_quietly(client, cancel, futures)
            raise
        finally:
            _forget_event(cancel)
    if n_workers and not results:
        raise ArgumentValueError(
            f"no worker of the cluster started within the time limit of {plan.time_limit:g} s: "
            "give more time or fewer shards"
        )
    merged = merge_workers(results, plan.method)
    done = [merged.workers[index].work_done for index in worker_list if index in merged.workers]
    return ended(merged, SearchOptions(worker_list, threads_per_shard, plan), done)


# The problem each client last sent, kept on the cluster so that the next
# call with the same problem sends nothing: (digest of the pickled problem,
# its future). One per client; the client's own lifetime ends the entry.
_SENT: weakref.WeakKeyDictionary[Client, tuple[bytes, object]] = weakref.WeakKeyDictionary()
_SENT_LOCK = threading.Lock()


def _scattered(client: Client, problem: Problem) -> object:
    """A future of `problem` on every worker of the cluster, sent only when
    it is not the problem this client sent last."""
    digest = hashlib.blake2b(pickle.dumps(problem, protocol=pickle.HIGHEST_PROTOCOL), digest_size=20).digest()
    with _SENT_LOCK:
        sent = _SENT.get(client)
        if sent is not None and sent[0] == digest and getattr(sent[1], "status", "") == "finished":
            return sent[1]
    future = client.scatter(problem, broadcast=True, hash=False)
    with _SENT_LOCK:
        _SENT[client] = (digest, future)  # the previous future is released with its entry
    return future


def _forget_event(event: Event | None) -> None:
    """Drops the scheduler's state of a call's cancel event (best effort:
    the cluster may be gone)."""
    if event is None:
        return
    try:
        event.clear()
    except Exception:  # the connection is gone: nothing is left to drop
        pass


# A finished shard's rows are fetched in waits that start at this many
# seconds and double: a client that closes just as a fetch starts can leave
# an unbounded wait hanging for good, so between waits the client is asked
# whether it is still open (doubling, so that rows slower to arrive than one
# wait are not asked for again and again).
_FIRST_FETCH_WAIT = 1.0


def _shard_rows(client: Client, future):
    """The rows of a finished shard (or the error it ended with); a
    ClosedClientError once the client has closed."""
    from distributed.client import ClosedClientError

    wait = _FIRST_FETCH_WAIT
    while True:
        try:
            return future.result(timeout=wait)
        except TimeoutError:
            if future.status == "error":
                raise  # the shard's own error
            if client.status in ("closing", "closed"):
                raise ClosedClientError("the Dask client closed while the search's results were fetched") from None
            wait *= 2


def _cancel_quietly(client: Client, cancel: Event | None, futures: list) -> None:
    """Cancels the shards after a failure, as far as the client still can: a
    client or cluster that has closed must not hide the error that stopped
    the search."""
    try:
        if cancel is not None:
            cancel.set()
        client.cancel(futures)
    except Exception:  # the connection is gone: nothing left to cancel
        pass
