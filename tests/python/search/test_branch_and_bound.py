"""corvanta._engine.branch_and_bound from Python: the proven optimum of small
problems against brute force over every map, with allowed targets and a
start; a time limit's answer; argument errors; Ctrl-C."""

import _thread
import itertools
import threading

import pytest

from corvanta import _engine
from corvanta.targets import load_target
from corvanta.workload import generate_workload

COUNTERS = [3, 1, 0, 2, 5]
REDSET = [[1, 2], [2, 3, 3], [1], [], [1, 3, 4]]
TPCDS = [[1, 2], [2, 3, 4], [5], [0, 1]]
R, T = 4, 5


def total(assignment, counters=COUNTERS, redset=REDSET, tpcds=TPCDS):
    """The plain pricing: mapped targets once each, every folded id one unit."""
    cost = 0.0
    for counter, ids in zip(counters, redset):
        mapped = {assignment[i] for i in ids}
        surplus = len(ids) - len(mapped)
        cost += counter * min(surplus + len(mapped ^ set(s)) for s in tpcds)
    return cost


def brute_force(allowed):
    choices = [allowed.get(r) or range(1, T + 1) for r in range(1, R + 1)]
    return min(total(dict(enumerate(targets, start=1))) for targets in itertools.product(*choices))


@pytest.mark.parametrize("allowed", [None, {1: [5], 3: [2, 4], 4: []}])
def test_proven_optimum_equals_brute_force(allowed):
    result = _engine.branch_and_bound(COUNTERS, REDSET, TPCDS, R, T, allowed=allowed)
    assert result.proven_optimal
    assert result.distance == result.lower_bound == brute_force(allowed or {})
    assert list(result.assignment) == [1, 2, 3, 4]
    assert result.distance == total(result.assignment)
    for table, targets in (allowed or {}).items():
        assert not targets or result.assignment[table] in targets

    # An optimal start comes back unchanged.
    again = _engine.branch_and_bound(COUNTERS, REDSET, TPCDS, R, T, allowed=allowed, start=result.assignment)
    assert again.assignment == result.assignment


def test_time_limit_returns_the_best_found_with_a_lower_bound():
    tpcds = load_target("tpcds")
    workload = generate_workload(30, 40, seed=0)
    args = (workload.counters, workload.scansets, tpcds.scansets, 30, tpcds.n_tables)
    result = _engine.branch_and_bound(*args, time_limit=0)
    assert not result.proven_optimal
    assert 0 <= result.lower_bound <= result.distance
    assert result.distance == total(result.assignment, workload.counters, workload.scansets, tpcds.scansets)


@pytest.mark.parametrize(
    "change, message",
    [
        ({"redset_scansets": [[1, 9]] * 5}, r"redset_scansets\[0\]\[1\] is table 9"),
        ({"allowed": {7: [1]}}, "allowed names table 7"),
        ({"allowed": {1: [6]}}, r"allowed\[1\] holds target 6"),
        ({"start": {1: 1, 2: 1}}, "start has no target for table 3"),
        ({"time_limit": -1.0}, "time_limit must be"),
        ({"time_limit": float("nan")}, "time_limit must be"),
        ({"redset_scanset_counters": [2**60] * 5}, "below 2\\^53"),
    ],
)
def test_bad_arguments_are_value_errors(change, message):
    args = dict(
        redset_scanset_counters=COUNTERS,
        redset_scansets=REDSET,
        tpcds_scansets=TPCDS,
        n_redset_tables=R,
        n_tpcds_tables=T,
    )
    with pytest.raises(ValueError, match=message):
        _engine.branch_and_bound(**(args | change))


def test_ctrl_c_stops_the_search():
    """A simulated Ctrl-C half a second in comes back as KeyboardInterrupt;
    the time limit only keeps a broken interrupt from hanging the test."""
    tpcds = load_target("tpcds")
    workload = generate_workload(60, 200, seed=1)
    timer = threading.Timer(0.5, _thread.interrupt_main)
    with pytest.raises(KeyboardInterrupt):
        timer.start()
        _engine.branch_and_bound(
            workload.counters, workload.scansets, tpcds.scansets, 60, tpcds.n_tables, time_limit=60
        )
    timer.join()
