"""The answer of a search: each worker's best, and the merge of workers into
one result with the lowest-index tie rule, so that the answer does not depend
on how the workers were run."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass

__all__ = ["SolveResult", "WorkerResult", "merge_workers"]


@dataclass(frozen=True)
class WorkerResult:
    """One worker's best local optimum over its restarts: the lowest total it
    reached and that restart's assignment (workload table id -> TPC-DS table
    id). (inf, {}) when no restart ended below +infinity."""

    distance: float
    assignment: dict[int, int]


@dataclass(frozen=True)
class SolveResult:
    """The answer of a search.

    `best_distance` and `assignment` are the lowest total of all workers and
    its assignment; of workers with equal totals the one with the lowest
    worker index gives the assignment (`best_worker`). `workers` holds each
    worker's own best by worker index, in ascending order. With no worker, or
    when no worker ended below +infinity, the answer is (inf, {}) and
    `best_worker` is None."""

    best_distance: float
    assignment: dict[int, int]
    best_worker: int | None
    workers: dict[int, WorkerResult]


def merge_workers(workers: Mapping[int, WorkerResult]) -> SolveResult:
    """The answer of a set of workers: the strictly lowest distance, ties
    going to the lowest worker index, so the merge order does not matter."""
    ordered = {index: workers[index] for index in sorted(workers)}
    best_index: int | None = None
    best_distance = float("inf")
    for index, worker in ordered.items():
        if worker.distance < best_distance:
            best_index, best_distance = index, worker.distance
    assignment = dict(ordered[best_index].assignment) if best_index is not None else {}
    return SolveResult(best_distance, assignment, best_index, ordered)
