"""Constraints on where tables may go: honoured by every entry point, refused
with one clear message when contradictory, and without them every search
unchanged."""

import pytest

from corvanta import _engine
from corvanta.workload import generate_workload, load_tpcds, table_index

WORKERS = [0, 1, 2, 5]


@pytest.fixture(scope="module")
def problem():
    """A generated 40-table workload against the shipped TPC-DS scansets."""
    workload = generate_workload(40, 120, seed=3)
    tpcds = load_tpcds()
    index = table_index(workload.scansets, workload.n_tables)
    return (workload.counters, workload.scansets, tpcds.scansets, index, workload.n_tables, tpcds.n_tables)


ALLOWED = {1: [7], 2: [3, 5, 11], 9: [24, 1], 40: [2]}


def honours(assignment, allowed):
    return all(assignment[table] in targets for table, targets in allowed.items())


def test_worker_sets_honour_allowed_targets_and_agree_with_the_background_search(problem):
    plain = _engine.run_worker_set(WORKERS, 2, 3, *problem)
    found = _engine.run_worker_set(WORKERS, 2, 3, *problem, allowed=ALLOWED)
    assert all(honours(best.assignment, ALLOWED) for best in found)
    assert not all(honours(best.assignment, ALLOWED) for best in plain)
    search = _engine.BackgroundSearch(WORKERS, 1, 3, *problem, allowed=ALLOWED)
    background = search.results()
    assert [(b.distance, b.assignment) for b in background] == [(b.distance, b.assignment) for b in found]
    # None and an empty mapping restrict nothing.
    for nothing in (None, {}):
        again = _engine.run_worker_set(WORKERS, 2, 3, *problem, allowed=nothing)
        assert [(b.distance, b.assignment) for b in again] == [(b.distance, b.assignment) for b in plain]


@pytest.mark.parametrize(
    "allowed, message",
    [
        ({41: [1]}, "allowed names table 41, outside the redset tables 1..40"),
        ({3: [25]}, r"allowed\[3\] holds target 25, outside the TPC-DS tables 1..24"),
        ({3: []}, r"allowed\[3\] is empty: table 3 would have no target"),
    ],
)
def test_bad_allowed_targets_are_refused_before_the_search(problem, allowed, message):
    with pytest.raises(ValueError, match=message):
        _engine.run_worker_set(WORKERS, 2, 3, *problem, allowed=allowed)
    with pytest.raises(ValueError, match=message):
        _engine.BackgroundSearch(WORKERS, 2, 3, *problem, allowed=allowed)
