"""The search through the Python module: small exact problems and the
package's workload helpers."""

import math

import pytest

from corvanta import find_optimal_bijection
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index


def test_hand_problem_reaches_zero():
    distance, assignment = find_optimal_bijection(
        2, 4, [5, 1], [[1, 2], [3]], [[1, 2], [3]], [[], [0], [0], [1]], 3, 3
    )
    assert distance == 0.0
    assert sorted(assignment) == [1, 2, 3]
    assert assignment[1] != assignment[2]


def test_empty_call_gives_infinity_and_empty_dict():
    distance, assignment = find_optimal_bijection(0, 0, [], [], [], [], 0, 0)
    assert isinstance(distance, float) and math.isinf(distance) and distance > 0
    assert assignment == {}


def test_tpcds_data_ships_with_the_package():
    tpcds = load_target("tpcds")
    assert tpcds.n_tables == 24
    assert len(tpcds.scansets) == 103
    assert tpcds.table_name(1) == "call_center" and tpcds.table_name(24) == "web_site"
    assert all(1 <= t <= 24 for s in tpcds.scansets for t in s)


def test_generated_workload_is_deterministic_and_realistic():
    a = generate_workload(60, 300, seed=3)
    assert a == generate_workload(60, 300, seed=3)
    assert a != generate_workload(60, 300, seed=4)
    assert len(a.scansets) == 300
    assert len({tuple(s) for s in a.scansets}) == 300  # duplicates merged
    assert all(1 <= t <= 60 for s in a.scansets for t in s)
    small = sum(1 <= len(s) <= 6 for s in a.scansets)
    assert small / len(a.scansets) > 0.8
    assert max(a.counters) > 10 * sorted(a.counters)[len(a.counters) // 2]  # heavy tail


def test_table_index_lists_each_holding_scanset_once():
    assert table_index([[1, 2, 2], [2]], 3) == [[], [0], [0, 1], []]


def test_real_workload_search_returns_a_full_mapping():
    tpcds = load_target("tpcds")
    w = generate_workload(12, 40, seed=1)
    distance, assignment = find_optimal_bijection(
        2, 1, w.counters, w.scansets, tpcds.scansets, table_index(w.scansets, 12), 12, 24
    )
    assert math.isfinite(distance) and distance >= 0
    assert sorted(assignment) == list(range(1, 13))
    assert all(1 <= v <= 24 for v in assignment.values())


@pytest.mark.parametrize("bad", [-1, 2.0, "2"])
def test_bad_thread_count_is_a_type_error(bad):
    with pytest.raises(TypeError):
        find_optimal_bijection(bad, 1, [], [], [], [], 0, 0)


def test_restart_k_plus_1000_of_a_worker_is_restart_k_of_the_next():
    """Worker i's best over 1000 + n restarts is the earlier-wins minimum of
    its first 1000 restarts and worker i + 1's first n."""
    from corvanta import _engine

    w = generate_workload(7, 12, seed=5)
    args = (w.counters, w.scansets, [[1, 2], [2, 3], [4], [1, 5]], table_index(w.scansets, 7), 7, 5)
    (long_run,) = _engine.run_worker_set([2], 1, 1003, *args)
    (first,) = _engine.run_worker_set([2], 1, 1000, *args)
    (nxt,) = _engine.run_worker_set([3], 1, 3, *args)
    expected = first if first.distance <= nxt.distance else nxt
    assert (long_run.distance, long_run.assignment) == (expected.distance, expected.assignment)
