"""Workloads with structure and the bounds of the default search: planted
workloads have the optimum their generator promises; ILS's class steps reach
it where restarts and kicks alone stay far above; "auto" never proves without
bound; a time limit gives a result or one clear error, the same every time,
and map_workload runs one worker per thread under it."""

import dataclasses
import random

import pytest

from corvanta.targets import load_target
from corvanta import _engine, map_workload, solve
from corvanta.mapping.cost import total_cost
from corvanta.workload.planted import planted_workload, snowflaked
from corvanta.workload import Workload, table_index

TPCDS = load_target("tpcds")


@pytest.mark.parametrize("noise", [0.0, 0.3])
def test_planted_map_costs_what_the_generator_says(noise):
    w = planted_workload(80, TPCDS.scansets, seed=3, noise=noise)
    assert all(len(set(ids)) == len(ids) for ids in w.scansets)
    assert len({tuple(ids) for ids in w.scansets}) == len(w.scansets)  # equal scansets merged
    assert total_cost(w.scansets, w.counters, w.planted, TPCDS.scansets) == w.planted_cost
    assert (w.planted_cost == 0) == (noise == 0)



def test_snowflaked_pieces_are_read_together_and_the_planted_map_costs_their_folds():
    base = planted_workload(80, TPCDS.scansets, seed=3)
    w = snowflaked(base, TPCDS.scansets, share=0.25, seed=1)
    pieces: dict[int, set[int]] = {}
    for r in range(base.n_tables + 1, w.n_tables + 1):
        # every new table is read exactly where one old table is
        readers = {i for i, ids in enumerate(w.scansets) if r in ids}
        owner = [o for o in range(1, base.n_tables + 1) if {i for i, ids in enumerate(w.scansets) if o in ids} == readers]
        assert owner and w.planted[r] == w.planted[owner[0]]
        pieces.setdefault(owner[0], set()).add(r)
    assert len(pieces) == 20 and all(1 <= len(p) <= 3 for p in pieces.values())
    assert w.planted_cost == total_cost(w.scansets, w.counters, w.planted, TPCDS.scansets) > 0
    folds = sum(c * sum(len(pieces.get(r, ())) for r in ids) for ids, c in zip(base.scansets, base.counters))
    assert w.planted_cost == folds  # each piece folds once onto its table, nearest stays exact

def test_class_steps_reach_the_planted_optimum_where_restarts_and_kicks_do_not():
    w = planted_workload(120, TPCDS.scansets, seed=2)
    args = (w.counters, w.scansets, TPCDS.scansets, table_index(w.scansets, w.n_tables), w.n_tables, TPCDS.n_tables)

    def bests(method, **options):
        return [b.distance for b in _engine.run_worker_set([0, 1], 2, 60, *args, method=method, **options)]

    assert min(bests(_engine.Method.restarts)) > 0
    assert min(bests(_engine.Method.ils, class_interval=0)) > 0
    # The first chain at 0 ends the search: the other keeps the best it had.
    assert min(bests(_engine.Method.ils)) == 0


def random_log(n_tables, n_scansets, seed):
    rng = random.Random(seed)
    scansets = sorted({tuple(sorted(rng.sample(range(1, n_tables + 1), rng.randint(1, 6)))) for _ in range(n_scansets)})
    return [list(s) for s in scansets], [rng.randint(1, 50) for _ in scansets]


def test_auto_gives_up_the_proof_in_bounded_time_with_the_ils_answer():
    # 60 random queries over 20 tables: the branch and bound does not prove
    # this in seconds, and "auto" chooses it.
    scansets, counters = random_log(20, 60, seed=1)
    result = solve(scansets, counters, TPCDS.scansets, 20, TPCDS.n_tables, method="auto", threads=2)
    assert result.method == "exact"
    assert result.best_distance == total_cost(scansets, counters, result.assignment, TPCDS.scansets)
    if not result.proven_optimal:
        assert result.lower_bound is not None and result.lower_bound <= result.best_distance
        ils = solve(scansets, counters, TPCDS.scansets, 20, TPCDS.n_tables, method="ils", threads=2)
        assert (result.best_distance, result.assignment) == (ils.best_distance, ils.assignment)


def test_a_time_limit_of_zero_gives_the_same_clear_error_every_time():
    scansets, counters = random_log(30, 80, seed=2)
    messages = set()
    for _ in range(100):
        with pytest.raises(ValueError) as error:
            solve(scansets, counters, TPCDS.scansets, 30, TPCDS.n_tables, method="ils", time_limit=0)
        messages.add(str(error.value))
    assert messages == {
        "the time limit of 0 s ended the search before any worker finished an iteration: give a longer time limit"
    }


def test_map_workload_runs_a_worker_per_thread_under_a_time_limit_and_counts_those_that_ran():
    scansets, counters = random_log(40, 120, seed=3)
    workload = Workload(40, scansets, counters)
    result = map_workload(workload, threads=2, time_limit=0.5, method="ils")
    assert sorted(result.search.workers) == [0, 1]
    assert result.summary.workers == sum(1 for w in result.search.workers.values() if w.work_done) >= 1
    assert result.summary.work_per_worker == 0  # the time limit ended the work


@pytest.mark.parametrize("part_steps", [False, True])
def test_part_steps_report_the_plain_cost_of_what_they_return(part_steps):
    # Planted onto JOB, whose classes hold several roles mid-search: every
    # chain's total is the plain cost of its assignment, with or without
    # part steps, and the same on 1 thread and on 2.
    job = load_target("job")
    w = planted_workload(200, job.scansets, seed=2)
    args = (w.counters, w.scansets, job.scansets, table_index(w.scansets, w.n_tables), w.n_tables, job.n_tables)
    runs = [
        _engine.run_worker_set([0, 1], threads, 300, *args, method=_engine.Method.ils, part_steps=part_steps)
        for threads in (1, 2)
    ]
    for best in runs[0]:
        assert best.distance == total_cost(w.scansets, w.counters, best.assignment, job.scansets)
    assert [(b.distance, b.assignment) for b in runs[0]] == [(b.distance, b.assignment) for b in runs[1]]


def two_parts():
    # A planted TPC-DS workload beside a planted TPC-H one on tables of its
    # own, both onto TPC-DS, with Zipf counts (skewed: the light phase runs).
    tpch = load_target("tpch")
    ds = planted_workload(60, TPCDS.scansets, seed=1, zipf=1.3)
    h = planted_workload(60, tpch.scansets, seed=1, zipf=1.3)
    shift = ds.n_tables
    scansets = ds.scansets + [[t + shift for t in ids] for ids in h.scansets]
    return ds, h, scansets, ds.counters + h.counters, ds.n_tables + h.n_tables


def test_parts_that_share_no_scanset_are_searched_apart_and_priced_exactly():
    # With two tables of the second part pinned: each chain's total is the
    # plain cost of its assignment and the sum of its parts' costs, the pins
    # hold, the same on 1 thread and on 2.
    ds, h, scansets, counters, n = two_parts()
    shift = ds.n_tables
    pins = {shift + 1: [3], shift + 2: [5, 7]}
    args = (counters, scansets, TPCDS.scansets, table_index(scansets, n), n, TPCDS.n_tables)
    runs = [
        _engine.run_worker_set([0, 1], threads, 400, *args, method=_engine.Method.ils, allowed=pins)
        for threads in (1, 2)
    ]
    assert [(b.distance, b.assignment) for b in runs[0]] == [(b.distance, b.assignment) for b in runs[1]]
    for best in runs[0]:
        first = {r: best.assignment[r] for r in range(1, shift + 1)}
        second = {r - shift: best.assignment[r] for r in range(shift + 1, n + 1)}
        parts = [
            total_cost(ds.scansets, ds.counters, first, TPCDS.scansets),
            total_cost(h.scansets, h.counters, second, TPCDS.scansets),
        ]
        assert best.distance == total_cost(scansets, counters, best.assignment, TPCDS.scansets) == sum(parts)
        assert all(best.assignment[r] in targets for r, targets in pins.items())


def test_a_time_limited_run_on_two_parts_is_replayed_from_its_work():
    _, _, scansets, counters, n = two_parts()
    problem = dict(
        redset_scansets=scansets,
        redset_scanset_counters=counters,
        tpcds_scansets=TPCDS.scansets,
        n_redset_tables=n,
        n_tpcds_tables=TPCDS.n_tables,
    )
    timed = solve(**problem, threads=3, workers=range(3), method="ils", time_limit=0.5)
    if timed.stop_reason == "proof":
        pytest.skip("reached 0 within the limit: nothing to replay")
    assert timed.stop_reason == "time limit" and all(work > 0 for work in timed.work.values())
    for threads in (1, 3):
        replayed = solve(**problem, threads=threads, method="ils", iterations=timed.work)
        assert replayed == dataclasses.replace(timed, stop_reason="budget")
