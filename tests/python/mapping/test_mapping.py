"""map_workload: the same answer as corvanta.solve on the same ids, told by
name; the plain Python cost agrees with the search's totals; the baseline is
seeded and priced by the same rules."""

import json
import math
import os
import random
import time

import pytest

import corvanta
from corvanta.mapping.cost import random_baseline, total_cost
from corvanta.mapping import map_workload
from corvanta.targets import Target, load_target
from corvanta.workload import Workload, from_scansets, generate_workload

SANITIZED = bool(os.environ.get("CORVANTA_SANITIZER"))


def random_problem(rng):
    """Small problems that reach the awkward cases: repeated ids, empty
    scansets, zero counters, no target scansets, folded tables."""
    n_tables = rng.randint(1, 7)
    n_targets = rng.randint(1, 6)
    scansets = [[rng.randint(1, n_tables) for _ in range(rng.randint(0, 5))] for _ in range(rng.randint(0, 8))]
    counters = [rng.choice([0, 1, 2, 3, 17]) for _ in scansets]
    targets = [sorted({rng.randint(1, n_targets) for _ in range(rng.randint(1, 4))}) for _ in range(rng.randint(0, 5))]
    return scansets, counters, targets, n_tables, n_targets


@pytest.mark.parametrize("seed", range(40))
def test_python_cost_equals_every_workers_total(seed):
    scansets, counters, targets, n_tables, n_targets = random_problem(random.Random(seed))
    result = corvanta.solve(scansets, counters, targets, n_tables, n_targets, threads=2, restarts=3, workers=range(3))
    for worker in result.workers.values():
        if not worker.assignment:  # no restart ended below +infinity
            assert worker.distance == math.inf
            continue
        cost = total_cost(scansets, counters, worker.assignment, targets)
        assert cost == worker.distance or (math.isnan(cost) and math.isnan(worker.distance))


@pytest.mark.parametrize("seed", range(10))
def test_baseline_equals_the_plain_cost_of_the_same_draws(seed):
    scansets, counters, targets, n_tables, n_targets = random_problem(random.Random(seed))
    rng = random.Random(seed)
    totals = []
    for _ in range(7):
        draw = [rng.randint(1, n_targets) for _ in range(n_tables)]
        totals.append(total_cost(scansets, counters, dict(enumerate(draw, start=1)), targets))
    expected = sum(totals) / 7
    got = random_baseline(scansets, counters, n_tables, targets, n_targets, 7, seed)
    assert got == expected or (math.isnan(got) and math.isnan(expected))


def test_map_workload_is_solve_told_by_name():
    workload = generate_workload(12, 40, seed=3)
    workload = from_scansets(workload.scansets, workload.counters, [f"w{i}" for i in range(1, 13)])
    tpch = load_target("tpch")
    result = map_workload(workload, "tpch", threads=2, restarts=20, workers=range(4))
    direct = corvanta.solve(
        workload.scansets, workload.counters, [list(s) for s in tpch.scansets], 12, 8,
        threads=1, restarts=20, workers=range(4),
    )
    assert result.best_distance == direct.best_distance
    assert result.tables == {f"w{t}": tpch.table_name(m) for t, m in direct.assignment.items()}
    assert sum(row.count * row.distance for row in result.scansets) == result.best_distance
    row = result.scansets[0]
    assert row.tables == [f"w{t}" for t in workload.scansets[0]] and row.count == workload.counters[0]
    assert len(row.targets) + row.folded == len(row.tables)
    for query in row.nearest_queries:
        scanset = {tpch.table_name(t) for t in tpch.scansets[tpch.query_names.index(query)]}
        assert len(scanset.symmetric_difference(row.targets)) + row.folded == row.distance

    s = result.summary
    assert s.queries == sum(workload.counters) and s.mean_distance == result.best_distance / s.queries
    assert s.exact_share == sum(r.count for r in result.scansets if r.distance == 0) / s.queries
    assert sum(s.tables_per_target.values()) == 12 and list(s.tables_per_target) == list(tpch.table_names)
    assert (s.workers, s.restarts_per_worker) == (4, 20)
    assert s.workers_at_best == sum(w.distance == result.best_distance for w in direct.workers.values())
    assert s.baseline_mean == random_baseline(workload.scansets, workload.counters, 12, tpch.scansets, 8, 100, 0)
    assert s.baseline_mean > result.best_distance
    data = json.loads(json.dumps(result.to_json(), allow_nan=False))
    assert data["tables"] == result.tables and data["summary"]["baseline"]["seed"] == 0
    assert len(data["scansets"]) == len(workload.scansets)


@pytest.mark.parametrize(
    ("n_tables", "n_scansets", "method", "proven"),
    [(10, 30, "exact", True), (40, 150, "ils", False)],
)
def test_map_workload_chooses_its_method_by_default(n_tables, n_scansets, method, proven):
    workload = generate_workload(n_tables, n_scansets, seed=7)
    default = map_workload(workload, threads=2, workers=range(2))
    s = default.summary
    assert (s.method, s.proven_optimal, s.restarts_per_worker) == (method, proven, 0)
    assert (s.lower_bound == default.best_distance) if proven else s.lower_bound is None
    # No fixed budget: ILS searches on until its workers agree on a best
    # that has stood for the larger of 2,000 and 10 iterations per table.
    assert s.work_per_worker == 0 and s.stop_reason in ({"proof"} if proven else {"agreed", "proof"})
    budget = max(2000, 10 * n_tables)
    result = map_workload(workload, threads=2, workers=range(2), iterations=budget)
    assert result.summary.work_per_worker == budget
    # the same search as corvanta.solve's "auto", and its total is the assignment's cost
    direct = corvanta.solve(
        workload.scansets, workload.counters, load_target("tpcds").scansets, n_tables, 24,
        threads=1, workers=range(2), method="auto", iterations=budget,
    )
    assert direct.best_distance == result.best_distance and direct.method == method
    assert total_cost(workload.scansets, workload.counters, direct.assignment, load_target("tpcds").scansets) == \
        result.best_distance
    assert json.loads(json.dumps(result.to_json()))["summary"]["method"] == method


def test_map_workload_passes_search_options_and_refuses_bad_ones():
    workload = from_scansets([["a", "b"], ["b"]], [2, 1])
    result = map_workload(workload, threads=1, restarts=2, r_table_to_scansets=[[], [0], [0, 1]])
    assert set(result.tables) == {"a", "b"}
    with pytest.raises(TypeError):
        map_workload(workload, threads=1, restarts=2, no_such_option=1)
    with pytest.raises(ValueError, match="unknown target"):
        map_workload(workload, "tpcx")
    with pytest.raises(ValueError, match="at least one worker"):
        map_workload(workload, workers=[])


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        (dict(threads=5000, iterations=1), ValueError, r"^threads is 5000, above the limit of 4096 threads$"),
        (dict(threads=0, iterations=1), ValueError, r"^threads must be at least 1"),
        (dict(restarts=2**32 + 1), ValueError, r"^restarts is 4294967297 per worker, above the limit of 4294967296$"),
        (dict(method="ils", iterations=2**32 + 1), ValueError, r"^iterations is 4294967297 per worker, above the limit"),
        (dict(no_such_option=1), TypeError, r"^map_workload\(\) got an unexpected keyword argument 'no_such_option'$"),
        # The limit the caller gave, not the search's share of it rounded to 0.
        (dict(time_limit=0.001), ValueError, r"^the time limit of 0\.001 s (leaves no time|for the whole mapping ended)"),
    ],
)
def test_errors_speak_the_callers_terms(options, error, message):
    workload = from_scansets([["a", "b"], ["b"]], [2, 1])
    with pytest.raises(error, match=message) as raised:
        map_workload(workload, **options)
    assert not any(word in str(raised.value) for word in ("n_threads", "n_iterations_per_thread", "prepare_search"))
    assert "\n" not in str(raised.value) and " 0 s" not in str(raised.value)


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's slowdown leaves a short limit no time for the search")
def test_a_time_limit_bounds_the_whole_mapping_where_the_work_after_the_search_weighs():
    # 20,000 tables: before, the search took 95 % of the limit and the rest
    # (preparing, settling, names, a 100-sample baseline) came on top.
    workload = generate_workload(20000, 100000, seed=1)
    workload = Workload(workload.n_tables, workload.scansets, workload.counters,
                        [f"sales_{k}" if k % 2 else f"store_item_{k}" for k in range(workload.n_tables)])
    started = time.monotonic()
    # 4 s: on a loaded machine a 2 s limit left no time for one iteration.
    result = map_workload(workload, threads=2, method="ils", time_limit=4.0)
    took = time.monotonic() - started
    assert took < 4.0 + 0.7, took
    s = result.summary
    assert s.stop_reason == "time limit" and s.name_ties.on and 2 <= s.baseline_samples < 100
    assert json.loads(json.dumps(result.to_json()))["summary"]["baseline"]["samples"] == s.baseline_samples
    with pytest.raises(ValueError, match=r"^the time limit of 0\.05 s leaves no time for the search: "):
        map_workload(workload, threads=2, method="ils", time_limit=0.05)


def test_groups_mapped_here_share_one_time_limit_by_their_size():
    from corvanta.errors import TimeLimitError
    from corvanta.mapping.groups import map_groups

    groups = {"small": generate_workload(20, 40, seed=1), "large": generate_workload(400, 2000, seed=2),
              "middle": generate_workload(100, 400, seed=3)}
    started = time.monotonic()
    results = map_groups(groups, method="ils", threads=1, workers=[0], time_limit=3.0, started=started)
    took = time.monotonic() - started
    # each group alone would have had the 3 s: three of them took 9 s
    assert took < 3.0 + 1.0, took
    assert list(results) == list(groups)
    assert all(r.summary.stop_reason in ("time limit", "proof") for r in results.values())
    # the shares follow the groups' sizes
    work = {value: r.search.work[0] for value, r in results.items()}
    assert work["large"] > 0 and work["middle"] > 0
    # a limit that cannot give every group the least it needs is refused before any search
    many = {k: generate_workload(30, 60, seed=k) for k in range(200)}
    with pytest.raises(TimeLimitError, match=r"^the time limit of 0\.1 s for the whole call leaves \S+ s for 200 groups, "
                       r"which need about \S+ s at least: give a longer time limit, or map fewer groups$"):
        map_groups(many, method="ils", time_limit=0.1)


def test_the_exact_method_says_when_its_walk_has_no_time_within_the_whole_mapping():
    # 10,000 tables: the walk's set-up and the pricing of its answer alone
    # need more than the search's share of 1.5 s.
    workload = generate_workload(10000, 50000, seed=1)
    with pytest.raises(ValueError, match=r"^the time limit of 1\.5 s for the whole mapping was too short \(reading and "
                       r"preparing the workload took \S+ s of it\): the exact method's branch and bound needs about"):
        map_workload(workload, threads=1, method="exact", time_limit=1.5)


def test_the_baseline_is_told_as_a_total_and_per_query():
    workload = generate_workload(12, 40, seed=3)
    result = map_workload(workload, "tpch", threads=1, restarts=2, workers=range(2))
    s, data = result.summary, result.to_json()["summary"]
    assert data["baseline"]["distance"] == s.baseline_mean and data["mean_distance"] == s.mean_distance
    assert data["baseline"]["mean_distance"] == s.baseline_mean_distance == s.baseline_mean / s.queries
    assert s.baseline_samples == 100


@pytest.mark.parametrize(
    ("scansets", "counters", "error", "message"),
    [
        ([[1, 2]], [2.5], TypeError, r"workload.counters\[0\] must be an integer, not 2.5"),
        ([[1], [2]], [1, -3], ValueError, r"workload.counters\[1\] must be an integer in 0..2\*\*64-1, not -3"),
        ([[1, 3]], [1], ValueError, r"workload.scansets\[0\]\[1\] is 3, not a table id in 1..2"),
        ([[1, "2"]], [1], TypeError, r"workload.scansets\[0\]\[1\] is '2'"),
        ([[1]], [1, 1], ValueError, "1 scansets need 1 counters, not 2"),
    ],
)
def test_bad_workload_entries_are_named(scansets, counters, error, message):
    with pytest.raises(error, match=message):
        map_workload(Workload(2, scansets, counters), threads=1, restarts=1)


def test_map_workload_reports_the_true_cost_where_the_restarts_total_rounds():
    # The reference climb keeps a running total; with a counter beyond 2**53
    # it rounds away from the fresh sum (here 2.0 against 3.0). The mapping
    # must report what its tables cost, not raise and not repeat the drift.
    scansets, counters = [[1], [1, 2], [2]], [2**53 + 64, 3, 3]
    tiny = Target("tiny", "tiny", ("a", "b", "c"), ("q1", "q2"), ((1,), (1, 2, 3)))
    options = {"method": "restarts", "restarts": 3, "workers": [0], "threads": 1}
    searched = corvanta.solve(scansets, counters, [[1], [1, 2, 3]], 2, 3, **options)
    assert searched.best_distance != total_cost(scansets, counters, searched.assignment, [[1], [1, 2, 3]])

    result = map_workload(Workload(2, scansets, counters), tiny, baseline_samples=0, **options)
    ids = {name: tiny.table_names.index(target) + 1 for name, target in result.tables.items()}
    true_cost = total_cost(scansets, counters, {1: ids["t1"], 2: ids["t2"]}, [[1], [1, 2, 3]])
    assert result.best_distance == result.summary.best_distance == true_cost == 3.0
