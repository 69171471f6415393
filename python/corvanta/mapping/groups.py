"""Mapping many workloads (the groups of one log) with one call: one after
another here, or each group as a task of a Dask cluster, largest first."""

from __future__ import annotations

import time
import uuid
from collections.abc import Iterator, Mapping
from typing import TYPE_CHECKING, Any

from corvanta.arguments import checked, seconds_text
from corvanta.errors import ArgumentTypeError, TimeLimitError
from corvanta.mapping.mapper import MappingResult, map_workload, post_search_least, start_of
from corvanta.search.progress import Reporter, check_progress
from corvanta.targets import DEFAULT_TARGET, Target
from corvanta.workload import Workload

if TYPE_CHECKING:
    from distributed import Client

__all__ = ["iter_group_mappings", "map_groups"]

# Threads of each group's search on a cluster when the call names none: one
# task per Dask worker thread, as the cluster's own thread count is set.
CLUSTER_THREADS_PER_GROUP = 1

# Each group's share of a time limit mapped here is at least this many times
# the least its mapping needs beside the search, or the call is refused.
LEAST_SHARE_FACTOR = 2.0


def map_groups(
    workloads: Mapping[Any, Workload],
    target: str | Target = DEFAULT_TARGET,
    *,
    client: Client | None = None,
    progress: bool = False,
    **options: Any,
) -> dict[Any, MappingResult]:
    """`map_workload` on each workload of `workloads` (group value ->
    Workload, as `corvanta.workload.from_query_log_groups` returns them),
    with the same `target` and options (the keyword arguments of
    `map_workload`); returns the results by group value, in the order of
    `workloads`.

    client: a (synchronous) ``dask.distributed.Client``. Each group then
    runs as one task of the cluster, largest first (by the size of its
    scansets), each workload sent once; the workers' version of corvanta
    is checked first (`corvanta.distributed.check_workers`). Each task's
    search runs on one thread unless `threads` is given, and the results
    equal the local ones wherever the work budget, not a time limit, ended
    the search (budgets give the same answer on any thread count).
    progress: a bar on stderr counting finished groups.

    time_limit: seconds for the whole call when the groups are mapped here
    (from `started` when given): each group, when its turn comes, takes of
    the time left its share by size among the groups still to map (scanset
    entries and tables), so time a group leaves unused goes to the next
    ones; a limit too short to give every group the least a mapping needs
    is refused before any search. On a cluster the groups run side by side
    and each task has the limit whole."""
    return {value: result for value, result, _ in iter_group_mappings(workloads, target, client, progress, options)}


def iter_group_mappings(
    workloads: Mapping[Any, Workload],
    target: str | Target,
    client: Client | None,
    progress: bool,
    options: Mapping[str, Any],
    per_group: Mapping[Any, Mapping[str, Any]] | None = None,
) -> Iterator[tuple[Any, MappingResult, float]]:
    """(group value, result, seconds its mapping took) for each workload of
    `workloads`, in their order, as `map_groups` maps them. Locally each
    group is mapped when it is asked for; on a cluster every group is
    submitted first. `per_group`: group value -> options of that group's
    mapping alone (its table sizes), over `options`."""
    check_progress(progress)
    for value, workload in workloads.items():
        if not isinstance(workload, Workload):
            raise ArgumentTypeError(f"the workload of group {value!r} must be a Workload, not {type(workload).__name__}")
    if "client" in options:
        raise ArgumentTypeError("client is an argument of map_groups, not of each group's mapping")
    own = {value: dict((per_group or {}).get(value, {})) for value in workloads}
    if client is None:
        yield from _local(workloads, target, progress, dict(options), own)
    else:
        yield from _on_cluster(workloads, target, client, progress, dict(options), own)


def _map_one(workload: Workload, target: str | Target, options: dict[str, Any]) -> tuple[MappingResult, float]:
    """One group's mapping and the seconds it took (the task of a cluster
    worker; the options travel as one dict, clear of Dask's own keywords
    such as `workers`)."""
    start = time.perf_counter()
    result = map_workload(workload, target, **options)
    return result, time.perf_counter() - start


def _local(
    workloads: Mapping[Any, Workload],
    target: str | Target,
    progress: bool,
    options: dict[str, Any],
    own: dict[Any, dict[str, Any]],
) -> Iterator[tuple[Any, MappingResult, float]]:
    shares = _time_shares(workloads, options)
    with Reporter(progress, len(workloads), "group") as reporter:
        for done, (value, workload) in enumerate(workloads.items(), start=1):
            result, seconds = _map_one(workload, target, {**options, **own[value], **shares(value)})
            reporter.report(done)
            yield value, result, seconds


def _time_shares(workloads: Mapping[Any, Workload], options: dict[str, Any]) -> Any:
    """The time options of each group's mapping here, one after another:
    under a time limit the whole call ends by its deadline (`started` +
    `time_limit`). Each group, when its turn comes, takes the least its
    mapping needs and, of the time left beyond the least of every group
    still to map, the share of its size (`_weight`) among them, so that
    what a group leaves unused goes to those after it. Refused at once when
    the limit cannot give every group its least."""
    limit = checked(time_limit=options.get("time_limit"))["time_limit"]
    if limit is None or len(workloads) < 2:
        return lambda value: {}
    assert isinstance(limit, float)
    deadline = start_of(options.get("started")) + limit
    weight = {value: _weight(workload) for value, workload in workloads.items()}
    need = {value: LEAST_SHARE_FACTOR * post_search_least(sum(map(len, workload.scansets)))
            for value, workload in workloads.items()}  # fmt: skip
    left = deadline - time.monotonic()
    if left < sum(need.values()):
        raise TimeLimitError(
            f"the time limit of {seconds_text(limit)} for the whole call leaves {seconds_text(max(left, 0.0))} "
            f"for {len(workloads)} groups, which need about {seconds_text(sum(need.values()))} at least: give a "
            "longer time limit, or map fewer groups"
        )
    to_come = [sum(weight.values()), sum(need.values())]

    def shares(value: Any) -> dict[str, Any]:
        # the least of every group still to map kept, the rest shared by size
        now = time.monotonic()
        spare = max(deadline - now - to_come[1], 0.0)
        share = need[value] + spare * weight[value] / to_come[0]
        to_come[0] -= weight[value]
        to_come[1] -= need[value]
        return {"time_limit": share, "started": now}

    return shares


def _weight(workload: Workload) -> int:
    return sum(len(scanset) for scanset in workload.scansets) + workload.n_tables


def _on_cluster(
    workloads: Mapping[Any, Workload],
    target: str | Target,
    client: Client,
    progress: bool,
    options: dict[str, Any],
    own: dict[Any, dict[str, Any]],
) -> Iterator[tuple[Any, MappingResult, float]]:
    from corvanta.search.distributed import check_workers

    check_workers(client)
    options.setdefault("threads", CLUSTER_THREADS_PER_GROUP)
    options["progress"] = False
    values = list(workloads)
    by_size = sorted(range(len(values)), key=lambda k: (-_weight(workloads[values[k]]), k))
    name = f"corvanta-groups-{uuid.uuid4().hex}"
    futures: dict[int, Any] = {}
    try:
        for rank, k in enumerate(by_size):
            futures[k] = client.submit(
                _map_one, workloads[values[k]], target, {**options, **own[values[k]]},
                key=f"{name}-{k}", pure=False, priority=len(values) - rank,
            )  # fmt: skip
        with Reporter(progress, len(values), "group") as reporter:
            from distributed import as_completed

            done: dict[int, tuple[MappingResult, float]] = {}
            position = {future.key: k for k, future in futures.items()}
            next_k = 0
            for future in as_completed(list(futures.values())):
                done[position[future.key]] = future.result()
                reporter.report(len(done))
                while next_k in done:
                    result, seconds = done.pop(next_k)
                    yield values[next_k], result, seconds
                    next_k += 1
    finally:
        pending = [future for future in futures.values() if not future.done()]
        if pending:
            try:
                client.cancel(pending)
            except Exception:  # the connection is gone: nothing left to cancel
                pass
