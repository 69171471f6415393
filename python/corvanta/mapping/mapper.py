"""`corvanta.map_workload`: one call from a workload to an answer that speaks
names: the table mapping, each workload scanset with its mapped tables, its
distance and the target queries at that distance, and a summary with a
seeded random-assignment baseline for scale."""

from __future__ import annotations

import functools
import gc
import math
import os
import random
import time
import warnings
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass, field, replace
from functools import cached_property
from typing import TYPE_CHECKING, Any

from corvanta.arguments import as_count, checked, seconds_text
from corvanta.errors import ArgumentError, ArgumentTypeError, ArgumentValueError, SizeWarning, TimeLimitError
from corvanta.mapping.constraint_rules import expand_constraints
from corvanta.mapping.sizes import SizeSummary, plan_sizes, size_summary
from corvanta.search.constraints import constraints_by_name
from corvanta.mapping.cost import random_baseline
from corvanta.search.methods import default_iterations
from corvanta.mapping.placements import NamePolish, Placement, mapping_name_scores, settle_mapping
from corvanta.targets import DEFAULT_TARGET, Target, load_target
from corvanta.workload import Workload
from corvanta.workload.scansets import id_count

if TYPE_CHECKING:
    from corvanta.search.options import IlsOptions

    # The search (and its extension modules) is imported when a mapping
    # runs, so the command line starts quickly.
    from corvanta.search import Progress, SolveResult

__all__ = [
    "DEFAULT_ITERATIONS",
    "DEFAULT_RESTARTS",
    "DEFAULT_TIME_LIMIT",
    "DEFAULT_WORKERS",
    "BASELINE_CELLS",
    "BASELINE_SAMPLES",
    "MappingResult",
    "ScansetMapping",
    "Summary",
    "map_workload",
]

DEFAULT_WORKERS = 8
# Seconds within which the default ILS budget ends (see map_workload).
DEFAULT_TIME_LIMIT = 45.0
"""Workers of a mapping when none are named: a fixed number, so the answer is
the same on every machine whatever its cores (they run on `threads`)."""
DEFAULT_RESTARTS = 500
# Least ILS iterations per worker of a mapping: about the work of
# DEFAULT_RESTARTS restarts on a workload of a few hundred tables.
DEFAULT_ITERATIONS = 2000
"""Restarts per worker (4,000 in all with the default workers); see the
Performance page's restarts of a mapping for how this was chosen."""
BASELINE_SAMPLES = 100
"""Uniformly random assignments averaged for the baseline, at most (see
BASELINE_CELLS)."""
BASELINE_CELLS = 4_000_000
"""Unless `baseline_samples` is given, the baseline prices about this many
scanset entries at most: BASELINE_SAMPLES samples up to some 20,000 scanset
entries (a few thousand tables), fewer beyond, and at least
BASELINE_MIN_SAMPLES. One random total sums over every scanset, so its
spread shrinks as the workload grows and a few samples tell as much at
100,000 tables as a hundred at 1,000; the summary says how many were
drawn."""
BASELINE_MIN_SAMPLES = 2
# Under a time limit, the search leaves time for the work after it (its
# workers' answers collected, the answer's prices, the margins, the
# baseline, the result): POST_SEARCH_SECONDS and POST_SEARCH_CELL_SECONDS
# per scanset entry (measured on a 2-core machine: 0.35 s at 10,000 tables
# and 175,000 entries, 2.4 s at 100,000 tables), or POST_SEARCH_FACTOR times
# the seconds the preparation took when more (a slower machine: both are
# passes over the workload), and at least POST_SEARCH_SHARE of the limit.
POST_SEARCH_SECONDS = 0.1
POST_SEARCH_CELL_SECONDS = 1.4e-6
POST_SEARCH_FACTOR = 2.5
POST_SEARCH_SHARE = 0.05
# The share of that reserve still ahead once the name polish starts.
POLISH_RESERVE_SHARE = 0.6


@dataclass(frozen=True)
class ScansetMapping:
    """One workload scanset: its tables, the target tables they land on, how
    many of its tables folded onto a target table another of them took, its
    count, its distance to the nearest target query and every target query
    at that distance."""

    tables: list[str]
    targets: list[str]
    folded: int
    count: int
    distance: float
    nearest_queries: list[str]


@dataclass(frozen=True)
class Summary:
    """The result at a glance.

    queries: the workload's queries (sum of counts); scansets: its distinct
    scansets. mean_distance: best distance / queries, the weighted mean
    distance of one query. exact_share: the share of queries (by count)
    landing exactly on a target query. tables_per_target: target table ->
    number of workload tables mapped onto it, every target table in id
    order. baseline_mean: the mean total of `baseline_samples` uniformly
    random assignments drawn with random.Random(`baseline_seed`), priced by
    the same rules: a total like best_distance (per query it is
    `baseline_mean_distance`, like mean_distance). workers_at_best: how many workers reached the best
    distance (see the mapping guide on judging restarts). method: the method that
    ran ("restarts", "ils" or "exact"); work_per_worker: the restarts or
    iterations each worker was given (0 when a time limit alone ended the
    search); proven_optimal and lower_bound: the exact method's proof and
    bound (False and None otherwise). constraints: each constrained workload
    table -> the target tables it was allowed (one for a pinned table), in
    workload table order; empty without constraints.
    unconstrained_distance: with constraints, the best distance of a run
    without them, with the same method and budget (None when not run), and
    unconstrained_proven_optimal whether the exact method proved it.
    stop_reason: what ended the search ("budget", "time limit" or "proof",
    as `SolveResult.stop_reason`).
    weight_name: the column the counts came from when they weigh queries
    (`--count`), None when each count is a number of queries.
    interchangeable: the groups of workload tables read by exactly the same
    scansets (the distance cannot tell them apart). name_ties: whether names
    broke ties among assignments of the best distance, the moves and swaps
    that made, and whether the time limit stopped the polish early.
    sizes: how the mapping treats table sizes and how well the scan weight
    landed (`corvanta.mapping.sizes.SizeSummary`); with the size rule on,
    `unconstrained_distance` is the size-free distance. skipped_constraints:
    the tables named by the constraints that this workload does not read,
    left out."""

    queries: int
    scansets: int
    best_distance: float
    mean_distance: float
    exact_share: float
    tables_per_target: dict[str, int]
    baseline_mean: float
    baseline_samples: int
    baseline_seed: int
    workers: int
    restarts_per_worker: int
    workers_at_best: int
    method: str = "restarts"
    work_per_worker: int = 0
    proven_optimal: bool = False
    lower_bound: float | None = None
    constraints: dict[str, list[str]] = field(default_factory=dict)
    unconstrained_distance: float | None = None
    unconstrained_proven_optimal: bool = False
    stop_reason: str = "budget"
    weight_name: str | None = None
    interchangeable: list[list[str]] = field(default_factory=list)
    name_ties: NamePolish = NamePolish()
    sizes: SizeSummary | None = None
    skipped_constraints: list[str] = field(default_factory=list)

    @property
    def constraint_cost(self) -> float | None:
        """What the constraints cost: the best distance with them minus the
        one without (None when no unconstrained run was made). Unless both
        are proven optima, the difference may come out negative when the
        constrained search happened to find the better map."""
        if self.unconstrained_distance is None:
            return None
        return self.best_distance - self.unconstrained_distance

    @property
    def baseline_mean_distance(self) -> float:
        """The baseline per query: baseline_mean / queries, to set beside
        mean_distance (0.0 without queries)."""
        return self.baseline_mean / self.queries if self.queries else 0.0

    @property
    def below_baseline(self) -> float:
        """How far the best distance lies below the baseline, as a share of
        it (0.6 = 60 % lower); 0.0 when the baseline is 0."""
        if not self.baseline_mean or math.isinf(self.baseline_mean):
            return 0.0
        return 1.0 - self.best_distance / self.baseline_mean


@dataclass(frozen=True)
class MappingResult:
    """The answer of `map_workload`: `best_distance`, `tables` (workload table
    name -> target table name, in workload table id order), one
    ScansetMapping per workload scanset (in the workload's order), the
    summary, and the underlying search result (ids) with the workload and
    target it maps; with constraints, `unconstrained` is the search result of
    the same search without them (None otherwise). The rows of `scansets` are
    built when first read. `placements` holds each workload table's Placement
    (target, margin, alternatives, the tables interchangeable with it) by
    name. With names breaking ties, `tables` may differ from the search's own
    assignment, at exactly its total."""

    best_distance: float
    tables: dict[str, str]
    summary: Summary
    workload: Workload
    target: Target
    search: SolveResult
    unconstrained: SolveResult | None = None
    prices: tuple[list[float], list[list[int]]] = field(default=([], []), repr=False, compare=False)
    placements: dict[str, Placement] = field(default_factory=dict)
    """Each scanset's distance and the indices of its nearest target queries,
    as the core priced them; `scansets` tells them by name."""

    @property
    def recommended_scale_factor(self) -> float | None:
        """The target's scale factor at which its heavy tables weigh what the
        workload's heavy tables weigh (None without sizes or for a target of
        one size); see `corvanta.mapping.sizes`."""
        sizes = self.summary.sizes
        return None if sizes is None else sizes.recommended_scale_factor

    @cached_property
    def scansets(self) -> list[ScansetMapping]:
        """One ScansetMapping per workload scanset, in the workload's order;
        built by name from `prices` when first read (a caller that needs only
        the tables and the summary does not pay for them)."""
        names, target_names, query_names = self.workload.table_names, self.target.table_names, self.target.query_names
        target_id = {name: k + 1 for k, name in enumerate(target_names)}
        assignment = {t: target_id[self.tables[name]] for t, name in enumerate(names, start=1)}
        rows = []
        for ids, count, distance, queries in zip(self.workload.scansets, self.workload.counters, *self.prices):
            targets = sorted({assignment[t] for t in ids})
            rows.append(
                ScansetMapping(
                    tables=[names[t - 1] for t in ids],
                    targets=[target_names[t - 1] for t in targets],
                    folded=len(ids) - len(targets),
                    count=count,
                    distance=distance,
                    nearest_queries=[query_names[k] for k in queries],
                )
            )
        return rows

    def to_json(self) -> dict[str, Any]:
        """The result as JSON data with names. JSON has no infinity or
        not-a-number: such a distance (counts so large that the total
        overflows) is written as null."""
        summary = self.summary
        return {
            "target": self.target.name,
            "best_distance": _json_number(self.best_distance),
            "tables": dict(self.tables),
            "placements": {name: placement.to_json() for name, placement in self.placements.items()},
            "scansets": [
                {
                    "tables": row.tables,
                    "targets": row.targets,
                    "folded": row.folded,
                    "count": row.count,
                    "distance": _json_number(row.distance),
                    "nearest_queries": row.nearest_queries,
                }
                for row in self.scansets
            ],
            "summary": {
                "queries": summary.queries,
                "scansets": summary.scansets,
                "mean_distance": _json_number(summary.mean_distance),
                "exact_share": summary.exact_share,
                "tables_per_target": dict(summary.tables_per_target),
                "baseline": {
                    "distance": _json_number(summary.baseline_mean),
                    "mean_distance": _json_number(summary.baseline_mean_distance),
                    "samples": summary.baseline_samples,
                    "seed": summary.baseline_seed,
                    "what": "distance: the mean total of uniformly random assignments, beside best_distance; "
                    "mean_distance: the same per query, beside summary.mean_distance",
                },
                "below_baseline": _json_number(summary.below_baseline),
                "workers": summary.workers,
                "restarts_per_worker": summary.restarts_per_worker,
                "workers_at_best": summary.workers_at_best,
                "method": summary.method,
                "work_per_worker": summary.work_per_worker,
                "proven_optimal": summary.proven_optimal,
                "stop_reason": summary.stop_reason,
                "lower_bound": None if summary.lower_bound is None else _json_number(summary.lower_bound),
                "constraints": {
                    "tables": {table: list(targets) for table, targets in summary.constraints.items()},
                    "unconstrained_distance": _optional_json_number(summary.unconstrained_distance),
                    "unconstrained_proven_optimal": summary.unconstrained_proven_optimal,
                    "cost": _optional_json_number(summary.constraint_cost),
                },
                "weight_name": summary.weight_name,
                "interchangeable": [list(group) for group in summary.interchangeable],
                "name_ties": {
                    "on": summary.name_ties.on,
                    "moves": summary.name_ties.moves,
                    "swaps": summary.name_ties.swaps,
                    "stopped": summary.name_ties.stopped,
                },
                "sizes": None if summary.sizes is None else summary.sizes.to_json(),
                "skipped_constraints": list(summary.skipped_constraints),
            },
            "recommended_scale_factor": self.recommended_scale_factor,
        }


def _json_number(value: float) -> float | None:
    return value if math.isfinite(value) else None


def _optional_json_number(value: float | None) -> float | None:
    return None if value is None else _json_number(value)


def _collector_paused(function: Callable[..., MappingResult]) -> Callable[..., MappingResult]:
    """`function` with the collector of cycles paused while it runs: a
    mapping builds a few objects per table and scanset (the search's lists,
    the placements, the rows), none in cycles, and at 100,000 tables the
    collector's passes over them would cost a good share of a time limit."""

    @functools.wraps(function)
    def paused(*args: Any, **kwargs: Any) -> MappingResult:
        enabled = gc.isenabled()
        gc.disable()
        try:
            return function(*args, **kwargs)
        finally:
            if enabled:
                gc.enable()

    return paused


@_collector_paused
def map_workload(
    workload: Workload,
    target: str | Target = DEFAULT_TARGET,
    *,
    threads: int | None = None,
    restarts: int | None = None,
    workers: Iterable[int] | None = None,
    progress: Progress = False,
    baseline_samples: int | None = None,
    baseline_seed: int = 0,
    method: str | None = None,
    time_limit: float | None = None,
    iterations: int | None = None,
    fixed: Mapping[str, str] | Iterable[tuple[str, str]] | None = None,
    allowed: Mapping[str, Iterable[str]] | Iterable[tuple[str, Iterable[str]]] | None = None,
    compare_unconstrained: bool = True,
    ils: IlsOptions | None = None,
    name_ties: bool | None = None,
    name_hints: Mapping[str, str] | None = None,
    weight_name: str | None = None,
    sizes: Mapping[str, Any] | None = None,
    size_rule: bool | None = None,
    heavy_above: float | None = None,
    sizes_source: str | None = None,
    skip_absent: bool = False,
    started: float | None = None,
    **options: Any,
) -> MappingResult:
    """Map `workload` onto the target benchmark `target` ("tpcds", "tpch",
    "job" or a Target) with `corvanta.solve`, and describe the answer by
    name.

    method: as for `corvanta.solve`; default "auto" (the exact method for
    workloads of at most 20 tables and 60 scansets, ILS otherwise), or
    "restarts" when only `restarts` is given. threads: native threads
    (default: the machine's cores). restarts: restarts per worker of the
    restarts method (default DEFAULT_RESTARTS). iterations: ILS iterations
    per worker of the other methods (default: the larger of
    DEFAULT_ITERATIONS and 10 per workload table, ended after
    DEFAULT_TIME_LIMIT seconds should it take longer, as it does at
    thousands of tables; the summary then says how much work each worker
    did, which replays the run). time_limit: seconds for the whole call
    (then no default budget applies): the preparation, the search (as for
    `corvanta.solve`, with what is left after a reserve for the rest), the
    settling, the name polish (stopped at the deadline, keeping its moves)
    and the baseline all count against it, and so does whatever ran since
    `started` (a reading of time.monotonic(); default: the call's start,
    the command line passes the moment before it read its input). A limit
    too short for more than the preparation raises TimeLimitError (a
    ValueError) saying so. workers: worker
    indices (default ``range(DEFAULT_WORKERS)``, so the answer does not
    depend on the machine). progress: as for `corvanta.solve`. ils: the ILS
    options, an `IlsOptions`, as for `corvanta.solve` (seed, kick_fraction,
    scanset_kick_share and patience as keywords of their own are still
    taken, with a DeprecationWarning). Further keyword options go to
    `corvanta.solve` unchanged.

    The baseline is the mean total of `baseline_samples` assignments that
    send each workload table to a uniformly random target table, drawn with
    random.Random(`baseline_seed`); by default BASELINE_SAMPLES, fewer on
    large workloads (see BASELINE_CELLS), the summary says how many.

    Constraints, by name: `fixed` pins workload tables to target tables
    ({"lineitem": "store_sales"}); `allowed` lists the target tables a
    workload table may take ({"orders": ["store_sales", "web_sales"]}).
    Both also take lists of (name, value) pairs. Unknown names and
    contradictions (a table pinned twice to different targets, a pin its
    allowed set excludes, an empty set) are refused before any search runs.
    With constraints, and unless `compare_unconstrained` is False, the same
    search runs once more without them, so the summary shows what they
    cost; that doubles the time of the call.

    Ties by name: among assignments of the best distance, names choose.
    After the search, single-table moves and swaps that keep the total
    exactly equal are made while they send tables to target tables whose
    names resemble theirs more (the score of `corvanta.mapping.names`); the
    distance never changes. `name_hints` ({"lineorder": "store_sales"})
    weigh like a perfect name match and are not constraints. On by default
    when the tables have names (not bare numbers or t1, t2, ...) or hints
    are given; `name_ties=False` turns it off, True turns it on.
    weight_name: the column the counts came from when they are weights
    rather than numbers of queries; the summary then speaks of weight.

    Sizes: `sizes` maps workload table names to their sizes (a
    `corvanta.workload.sizes.TableSize` or {"rows": R, "bytes": B}; names
    the workload lacks are ignored). When they are known the size rule of
    `corvanta.mapping.sizes` holds the search by default: heavy tables may
    take only the target's heavy tables, light ones its light ones (a
    table's own pin or allowed set wins); `size_rule=False` only measures,
    True refuses to run without sizes; `heavy_above` is a weight (bytes, or
    rows) above which a table is heavy, in place of the natural break.
    `sizes_source` says where the sizes came from, for the summary. With
    the rule holding and `compare_unconstrained`, the size-free search runs
    too. A heavy table that lands on a light target gives a SizeWarning.
    Names in `fixed` and `allowed` may be patterns and class words
    (`corvanta.mapping.constraint_rules`); `skip_absent` leaves out the
    tables they name that the workload does not read, instead of refusing.

    Raises ValueError or TypeError for a workload entry that is not a table
    id or a whole-number count (naming it, e.g. ``workload.counters[3]``),
    an unknown target, or options `corvanta.solve` refuses."""
    from corvanta.search.driver import prepare_search, solve_problem
    from corvanta.search.options import ils_options

    started = start_of(started)
    if not isinstance(workload, Workload):
        raise ArgumentTypeError(f"workload must be a corvanta.workload.Workload, not {type(workload).__name__}")
    old_ils = {name: options.pop(name) for name in ("seed", "kick_fraction", "scanset_kick_share", "patience") if name in options}
    ils = ils_options(ils, "map_workload", **old_ils)
    _check_options(options)
    # The options the mapping reads itself; the search's own are taken by
    # the search's door, by the same rules.
    time_limit = checked(time_limit=time_limit)["time_limit"]  # type: ignore[assignment]
    samples_given = baseline_samples is not None
    baseline_samples = as_count("baseline_samples", BASELINE_SAMPLES if baseline_samples is None else baseline_samples)
    baseline_seed = as_count("baseline_seed", baseline_seed)
    if len(workload.counters) != len(workload.scansets):
        workload.check()  # names the mismatch
    bench = load_target(target)
    if workers is None and time_limit is not None:
        # Under a time limit the workers beyond the threads would get no time.
        workers = range(as_count("threads", (os.cpu_count() or 1) if threads is None else threads))
    worker_list = list(range(DEFAULT_WORKERS) if workers is None else workers)
    if not worker_list:
        raise ArgumentValueError("map_workload needs at least one worker")
    target_scansets = [list(ids) for ids in bench.scansets]
    if method is None:
        method = "restarts" if restarts is not None else "auto"
    agree_after = 0
    if time_limit is None:
        if method == "restarts" and restarts is None:
            restarts = DEFAULT_RESTARTS
        if method != "restarts" and iterations is None:
            # ILS until its workers agree on a best that has stood for the
            # larger of DEFAULT_ITERATIONS and 10 iterations per table, within
            # DEFAULT_TIME_LIMIT: a small workload searches on while more
            # search still finds lower totals, a large one stops at the
            # limit; the result says each worker's work, to replay it.
            agree_after = max(DEFAULT_ITERATIONS, default_iterations(workload.n_tables))
            time_limit = DEFAULT_TIME_LIMIT
    # Under a time limit the whole call ends by the deadline: what ran before
    # the call's start (`started`), the preparation of each search, the
    # settling, the name polish and the baseline all count against it.
    deadline = None if time_limit is None else started + time_limit
    expanded = expand_constraints(fixed, allowed, workload.table_names, bench, skip_absent)
    constraints = constraints_by_name(
        expanded.fixed, expanded.allowed, workload.table_names, bench.table_names, bench.name
    )
    size_plan = plan_sizes(workload, bench, sizes, size_rule, heavy_above, sizes_source)
    # A table's own constraint replaces the size rule for it.
    held = {**size_plan.allowed(workload, bench), **constraints}
    held = {table: held[table] for table in sorted(held)}
    searches = 2 if held and compare_unconstrained else 1
    cells = id_count(workload.scansets)
    if deadline is not None:
        # What the work after the search needs at this size, known before
        # the preparation and the name scores: a limit below it is refused at once.
        assert time_limit is not None
        least = _post_search_reserve(0.0, time_limit, cells)
        now = time.monotonic()
        if now + least >= deadline:
            raise TimeLimitError(_no_time_left(time_limit, now - started, least))
    # The name scores before the search: a wrong hint is refused before any
    # search runs, and their time (1.3 s at 100,000 tables) counts like the
    # preparation's.
    scores = mapping_name_scores(workload, bench, name_ties, name_hints)
    prepared_seconds = [0.0]

    def search_with(allowed_ids: dict[int, list[int]] | None, left: int) -> tuple[tuple[SolveResult, Any], Any, int]:
        # `left`: the searches still to run, this one included; they share
        # what the deadline leaves after the reserve for the work after them.
        began = time.monotonic()
        try:
            problem, search_options = prepare_search(
                workload.scansets,
                workload.counters,
                target_scansets,
                workload.n_tables,
                bench.n_tables,
                threads=threads,
                restarts=restarts,
                workers=worker_list,
                progress=progress,
                method=method,
                time_limit=time_limit,
                iterations=iterations,
                allowed=allowed_ids,
                ils=ils,
                agree_after=agree_after,
                **options,
            )
        except ArgumentError:
            # The workload's own check names the entry (workload.counters[3]);
            # it runs only when the search's check has refused something.
            workload.check()
            raise
        if deadline is not None:
            assert time_limit is not None
            now = time.monotonic()
            prepared_seconds[0] = max(prepared_seconds[0], now - began)
            later = (left - 1) * prepared_seconds[0] + _post_search_reserve(prepared_seconds[0], time_limit, cells)
            limit = (deadline - now - later) / left
            if limit <= 0:
                raise TimeLimitError(_no_time_left(time_limit, now - started, later))
            plan = replace(search_options.plan, time_limit=limit)
            search_options = replace(search_options, plan=plan)
        searching = time.monotonic()
        try:
            found = solve_problem(problem, search_options, progress)
        except TimeLimitError as error:
            if time_limit is None:
                raise
            if search_options.plan.method == "exact":
                # Its warm start or its walk found no time: its own words say which.
                raise TimeLimitError(
                    f"the time limit of {seconds_text(time_limit)} for the whole mapping was too short (reading and "
                    f"preparing the workload took {seconds_text(searching - started)} of it): "
                    f"{error}"
                ) from None
            unit = "restart" if search_options.plan.method == "restarts" else "iteration"
            raise TimeLimitError(
                f"the time limit of {seconds_text(time_limit)} for the whole mapping ended the search before any "
                f"worker finished {'an' if unit[0] in 'aeiou' else 'a'} {unit} (reading and preparing the "
                f"workload took {seconds_text(searching - started)} of "
                "it): give a longer time limit"
            ) from None
        return _checked_answer(found, problem, workload, allowed_ids or {}), problem, search_options.threads

    (search, prices), problem, threads = search_with(held or None, searches)
    unconstrained = search_with(None, 1)[0][0] if searches == 2 else None
    polish_seconds = None
    if deadline is not None:
        # After the polish: the margins, the prices of the polished answer,
        # the baseline and the result, most of the reserve.
        assert time_limit is not None
        after = POLISH_RESERVE_SHARE * _post_search_reserve(prepared_seconds[0], time_limit, cells)
        polish_seconds = max(0.0, deadline - time.monotonic() - after)
    settled = settle_mapping(
        workload, bench, target_scansets, search.assignment, held, name_ties, name_hints,
        problem=problem.native, polish_seconds=polish_seconds, scores=scores,
    )
    if not (settled.total == search.best_distance or (math.isnan(settled.total) and math.isnan(search.best_distance))):
        raise RuntimeError(f"internal error: the settled total {settled.total!r} is not the search's {search.best_distance!r}")
    if not samples_given:
        baseline_samples = baseline_sample_count(cells)
    assignment = settled.assignment
    if assignment != search.assignment:
        # Names broke a tie: the same total, other scansets' distances.
        prices = problem.native.price(assignment)[1:]
    target_names = bench.table_names
    target_of = [target_names[assignment[t] - 1] for t in range(1, workload.n_tables + 1)]
    distances = prices[0]
    queries_total = sum(workload.counters)
    exact = sum(count for count, distance in zip(workload.counters, distances) if distance == 0)
    per_target = {name: 0 for name in bench.table_names}
    for name in target_of:
        per_target[name] += 1
    budget = restarts if search.method == "restarts" else iterations
    # 0: the time limit ended some worker's budget (see the workers' work).
    ran = [w.work_done for w in search.workers.values() if w.work_done]
    work_per_worker = budget if isinstance(budget, int) and all(done == budget for done in ran) else 0
    summary = Summary(
        queries=queries_total,
        scansets=len(distances),
        best_distance=search.best_distance,
        mean_distance=search.best_distance / queries_total if queries_total else 0.0,
        exact_share=exact / queries_total if queries_total else 0.0,
        tables_per_target=per_target,
        baseline_mean=_baseline(problem, workload, target_scansets, bench, baseline_samples, baseline_seed, threads),
        baseline_samples=baseline_samples,
        baseline_seed=baseline_seed,
        workers=sum(1 for w in search.workers.values() if w.work_done),
        restarts_per_worker=work_per_worker if search.method == "restarts" else 0,
        workers_at_best=sum(1 for w in search.workers.values() if w.distance == search.best_distance),
        method=search.method,
        work_per_worker=work_per_worker,
        proven_optimal=search.proven_optimal,
        lower_bound=search.lower_bound,
        constraints={
            workload.table_name(table): [bench.table_name(t) for t in targets] for table, targets in constraints.items()
        },
        unconstrained_distance=None if unconstrained is None else unconstrained.best_distance,
        unconstrained_proven_optimal=unconstrained is not None and unconstrained.proven_optimal,
        stop_reason=search.stop_reason,
        weight_name=weight_name,
        interchangeable=settled.interchangeable,
        name_ties=settled.polish,
        sizes=size_summary(size_plan, workload, dict(zip(workload.table_names, target_of))),
        skipped_constraints=expanded.skipped,
    )
    if summary.sizes is not None and summary.sizes.heavy_on_light:
        wrong = summary.sizes.heavy_on_light
        shown = ", ".join(f"{table} -> {target}" for table, target in list(wrong.items())[:5])
        more = f" and {len(wrong) - 5} more" if len(wrong) > 5 else ""
        warnings.warn(
            f"{len(wrong)} heavy {'table lands' if len(wrong) == 1 else 'tables land'} on light target tables: "
            f"{shown}{more}",
            SizeWarning,
            stacklevel=2,
        )
    return MappingResult(
        best_distance=search.best_distance,
        tables=dict(zip(workload.table_names, target_of)),
        summary=summary,
        workload=workload,
        target=bench,
        search=search,
        unconstrained=unconstrained,
        prices=prices,
        placements=settled.placements,
    )


# The keywords map_workload passes on to the search unchanged.
_SEARCH_OPTIONS = ("r_table_to_scansets",)


def _check_options(options: Mapping[str, Any]) -> None:
    """Keywords that neither map_workload nor its search take, refused in
    map_workload's own name."""
    for name in options:
        if name not in _SEARCH_OPTIONS:
            raise TypeError(f"map_workload() got an unexpected keyword argument {name!r}")


def baseline_sample_count(cells: int) -> int:
    """The baseline's samples when none are asked for on a workload of
    `cells` scanset entries: BASELINE_SAMPLES, or as many as price about
    BASELINE_CELLS entries in all, and at least BASELINE_MIN_SAMPLES."""
    if cells * BASELINE_SAMPLES <= BASELINE_CELLS:
        return BASELINE_SAMPLES
    return max(BASELINE_MIN_SAMPLES, BASELINE_CELLS // cells)


def start_of(started: object) -> float:
    """A call's start: `started` (a reading of time.monotonic()), or now."""
    if started is None:
        return time.monotonic()
    if isinstance(started, bool) or not isinstance(started, (int, float)) or not math.isfinite(started):
        raise ArgumentTypeError(f"started must be a reading of time.monotonic(), not {started!r}")
    return float(started)


def post_search_least(cells: int) -> float:
    """Seconds a time-limited mapping of a workload of `cells` scanset
    entries needs at least beside its search, whatever its limit."""
    return POST_SEARCH_SECONDS + POST_SEARCH_CELL_SECONDS * cells


def _no_time_left(time_limit: float, passed: float, later: float) -> str:
    return (
        f"the time limit of {seconds_text(time_limit)} leaves no time for the search: "
        f"{seconds_text(passed)} of it have passed in reading and preparing the workload, "
        f"and the work after the search needs about {seconds_text(later)} more at this size; "
        "give a longer time limit"
    )


def _post_search_reserve(prepared: float, time_limit: float, cells: int) -> float:
    """Seconds kept from a time-limited search for the work after it on a
    workload of `cells` scanset entries whose preparation took `prepared`."""
    return max(
        POST_SEARCH_SHARE * time_limit,
        post_search_least(cells),
        POST_SEARCH_FACTOR * prepared,
    )


def _baseline(
    problem: Any,
    workload: Workload,
    target_scansets: list[list[int]],
    bench: Target,
    samples: int,
    seed: int,
    threads: int,
) -> float:
    """The mean total of `samples` uniformly random assignments drawn with
    random.Random(`seed`), priced natively with the same draws; targets of
    2**32 tables and more are drawn and priced in Python."""
    if samples <= 0:
        return 0.0
    if bench.n_tables >= 2**32:
        return random_baseline(
            workload.scansets, workload.counters, workload.n_tables, target_scansets, bench.n_tables, samples, seed
        )
    state = random.Random(seed).getstate()[1]
    return float(problem.native.random_baseline(list(state), samples, threads))


def _checked_answer(
    search: SolveResult, problem: Any, workload: Workload, allowed: dict[int, list[int]]
) -> tuple[SolveResult, tuple[list[float], list[list[int]]]]:
    """The search's answer, checked, with its prices: it assigns every table,
    honours every constraint, and reports the assignment's cost, priced
    natively in the same pass that prices each scanset. The restarts method
    reports the climb's running total, which counters of 2**53 and more can
    round differently from a fresh sum; the answer then carries the fresh
    sum, so the mapping's total is always the cost of its tables."""
    assignment = search.assignment
    if len(assignment) != workload.n_tables:
        raise ArgumentValueError("the search found no assignment (no restarts were made)")
    broken = [table for table, targets in allowed.items() if assignment[table] not in targets]
    if broken:
        raise RuntimeError(f"internal error: the search moved table {broken[0]} outside its allowed targets")
    checked, distances, nearest = problem.native.price(assignment)
    prices = (distances, nearest)
    if checked == search.best_distance or (math.isnan(checked) and math.isnan(search.best_distance)):
        return search, prices
    if search.method == "restarts":
        return replace(search, best_distance=checked), prices
    raise RuntimeError(
        f"internal error: the search reported {search.best_distance!r} for an assignment that costs {checked!r}"
    )
