"""The answer of a search: each worker's best, and the merge of workers into
one result with the lowest-index tie rule, so that the answer does not depend
on how the workers were run."""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass

__all__ = ["STOP_REASONS", "SolveResult", "WorkerResult", "merge_workers"]

STOP_REASONS = ("budget", "time limit", "proof", "agreed")
"""What can end a search, as `SolveResult.stop_reason` names it."""


@dataclass(frozen=True)
class WorkerResult:
    """One worker's best local optimum over its restarts or ILS iterations:
    the lowest total it reached and that assignment (workload table id ->
    TPC-DS table id), (inf, {}) when none ended below +infinity; and the
    units of work it finished (`work_done`: restarts or iterations; under a
    time limit a unit cut short is neither counted nor used)."""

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
    less (the exact method's proof, or a best of 0, below which no total
    lies); `lower_bound` is a total below which no assignment lies, where
    one is known (the exact method's, or 0 for a best of 0), else None.
    `stop_reason` says what ended the search: "budget" (every worker did
    its restarts or iterations), "time limit" (the limit passed first),
    "proof" (the optimum is proven: by the exact method, or by a total of 0,
    which ends the search at once) or "agreed" (the cooperating ILS workers
    held one best long enough, see `agree_after` of `prepare_search`).
    `best_distance` is the cost of `assignment` summed from scratch, except
    under "restarts", which reports the climb's running total as
    `find_optimal_bijection` does: the two agree to the bit while totals
    stay below 2**53 (see the arithmetic limits under Performance)."""

    best_distance: float
    assignment: dict[int, int]
    best_worker: int | None
    workers: dict[int, WorkerResult]
    method: str = "restarts"
    proven_optimal: bool = False
    lower_bound: float | None = None
    stop_reason: str = "budget"

    @property
    def work(self) -> dict[int, int]:
        """Each worker's finished work by worker index: passed back as
        `restarts=` (method "restarts") or `iterations=` (the others), it
        replays a time-limited run exactly."""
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
