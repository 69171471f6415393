"""The exact method from Python: an ILS run gives the first upper bound, then
the branch and bound proves the optimum (among the maps that honour the
problem's constraints), or, stopped by the time limit, returns its best with
a lower bound."""

from __future__ import annotations

import dataclasses
import time
from typing import SupportsInt

from corvanta import _engine
from corvanta.arguments import seconds_text
from corvanta.errors import TimeLimitError
from corvanta.search.methods import AUTO_EXACT_ILS_FACTOR, AUTO_EXACT_MIN_SECONDS, EXACT_ILS_SHARE, default_iterations
from corvanta.search.options import SearchOptions
from corvanta.search.problem import Problem
from corvanta.search.progress import Progress
from corvanta.search.results import SolveResult
from corvanta.search.run import run_search, wait

__all__ = ["run_exact"]


def run_exact(problem: Problem, options: SearchOptions, progress: Progress = False) -> SolveResult:
    """The exact method on `problem` with the workers and budgets of
    `options` (their ILS run, the warm start, does its budget, or the
    default iterations when only the time limit bounds the search, within
    EXACT_ILS_SHARE of the time limit). Where
    the branch and bound cannot price the workload exactly (totals that could
    reach 2**53) it refuses with ValueError; when "auto" chose the exact
    method, the ILS answer is returned instead."""
    plan = options.plan
    started = time.monotonic()
    # The walk's set-up and the pricing of its answer run away from its
    # clock; the native walk stops that long before its limit, and a limit
    # that leaves it no walk at all is refused (or, under "auto", answered
    # by the ILS run alone).
    fixed = 0.0 if plan.time_limit is None else _engine.proof_fixed_seconds(problem.native)
    if plan.time_limit is not None and not plan.auto and problem.n_redset_tables > 0 and fixed >= plan.time_limit:
        raise TimeLimitError(_no_walk_time(fixed, f"its time limit of {seconds_text(plan.time_limit)}"))
    ils_limit = None if plan.time_limit is None else plan.time_limit * EXACT_ILS_SHARE
    ils_plan = dataclasses.replace(plan, method="ils", time_limit=ils_limit)
    if plan.budget is None and plan.budgets is None:
        # The warm start keeps its own budget: a generous limit must not
        # make a small workload's first bound take a tenth of it.
        ils_plan = dataclasses.replace(ils_plan, budget=default_iterations(problem.n_redset_tables))
    ils = run_search(problem, dataclasses.replace(options, plan=ils_plan), progress)
    start: dict[SupportsInt, SupportsInt] | None = (
        {table: target for table, target in ils.assignment.items()} if ils.assignment else None
    )
    if start is None and plan.time_limit is not None and problem.n_redset_tables > 0:
        # The time limit ended the warm start before any iteration: without
        # a first bound the walk would dive to a leaf before it looks at the
        # clock (half a minute at 10,000 tables).
        raise TimeLimitError(
            f"the exact method's warm start, a tenth of the time limit of {seconds_text(plan.time_limit)}, ended "
            "before any worker finished an ILS iteration: give a longer time limit"
        )
    remaining = None if plan.time_limit is None else max(0.0, plan.time_limit - (time.monotonic() - started))
    if remaining is not None and remaining <= fixed and problem.n_redset_tables > 0:
        if plan.auto:
            return ils
        left = f"the {seconds_text(remaining)} its time limit leaves after the warm start"
        raise TimeLimitError(_no_walk_time(fixed, left))
    proof: _engine.BackgroundProof | None = None
    if plan.auto and remaining is None:
        # "auto" never proves without bound: the branch and bound gets a
        # share of what the ILS run took, and at least a few seconds.
        remaining = max(AUTO_EXACT_MIN_SECONDS, AUTO_EXACT_ILS_FACTOR * (time.monotonic() - started))
    try:
        # The walk runs in the background and is waited for like every
        # search: Ctrl-C stops it within a slice.
        proof = _engine.start_proof(problem.native, start=start, time_limit=remaining)
        wait(proof)
        bound = proof.result()
    except ValueError:
        if plan.auto:
            return ils
        raise
    except BaseException:
        if proof is not None:
            proof.stop()
            proof.join()
        raise
    if plan.auto and not bound.proven_optimal:
        # No proof in its time: the heuristic answer, which a budget
        # reproduces, with the bound the branch and bound reached.
        return dataclasses.replace(ils, method="exact", lower_bound=bound.lower_bound, stop_reason="time limit")
    assignment = dict(sorted(bound.assignment.items()))
    return SolveResult(
        bound.distance,
        assignment,
        ils.best_worker if assignment == ils.assignment else None,
        ils.workers,
        "exact",
        bound.proven_optimal,
        bound.lower_bound,
        "proof" if bound.proven_optimal else "time limit",
    )


def _no_walk_time(fixed: float, left: str) -> str:
    return (
        f"the exact method's branch and bound needs about {seconds_text(fixed)} at this size to set up and to "
        f"price its answer, more than {left}: give a longer time limit (the method is meant for small workloads)"
    )
