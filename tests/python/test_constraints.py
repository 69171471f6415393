"""Constraints on where tables may go: honoured by every entry point, refused
with one clear message when contradictory, and without them every search
unchanged."""

import pytest

from corvanta import _engine, solve
from corvanta.constraints import ConstraintError, constraints_by_id, constraints_by_name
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


def total_cost(scansets, counters, assignment, tpcds):
    """The total by definition: each scanset mapped, folded tables counted,
    times its counter, at its nearest TPC-DS scanset."""
    total = 0.0
    for ids, counter in zip(scansets, counters):
        mapped = {assignment[t] for t in ids}
        folded = len(ids) - len(mapped)
        total += counter * min(len(mapped ^ set(s)) + folded for s in tpcds)
    return total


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


TPCH = ["lineitem", "orders", "part", "customer"]
TARGETS = ["store_sales", "item", "customer", "date_dim"]


def test_pins_and_allowed_sets_merge_by_id_and_by_name():
    assert constraints_by_id({1: 2}, {3: [4, 2, 2], 1: [2, 3]}, 5, 4) == {1: [2], 3: [2, 4]}
    assert constraints_by_id([(1, 2), (1, 2)], None, 5, 4) == {1: [2]}
    merged = constraints_by_name(
        {"lineitem": "store_sales"}, {"orders": ["date_dim", "store_sales"], "part": "item"}, TPCH, TARGETS
    )
    assert merged == {1: [1], 2: [1, 4], 3: [2]}


@pytest.mark.parametrize(
    "fixed, allowed, message",
    [
        ({1: 5}, None, r"fixed\[1\] is target 5, outside the target tables 1..4"),
        ({9: 1}, None, "fixed names table 9, outside the workload tables 1..5"),
        (None, {2: [1, 0]}, r"allowed\[2\] holds target 0, outside the target tables 1..4"),
        (None, {2: []}, "the allowed targets of table 2 are empty"),
        ([(1, 2), (1, 3)], None, "table 1 is pinned twice: to 2 and to 3"),
        ({1: 2}, {1: [3, 4]}, r"table 1 is pinned to 2, which its allowed targets \(3, 4\) exclude"),
        (None, [(2, [1]), (2, [3])], "table 2 is given allowed targets twice"),
    ],
)
def test_contradictions_and_ids_out_of_range_are_refused(fixed, allowed, message):
    with pytest.raises(ConstraintError, match=message):
        constraints_by_id(fixed, allowed, 5, 4)


@pytest.mark.parametrize(
    "fixed, allowed, message",
    [
        ({"lineitm": "store_sales"}, None, "fixed names 'lineitm', which is not one of the workload's tables.*"
         "did you mean 'lineitem'"),
        ({"lineitem": "store_sale"}, None, r"fixed\['lineitem'\] names 'store_sale', which is not one of the "
         "tpcds tables.*did you mean 'store_sales'"),
        (None, {"orders": ["item", "warehouse"]}, r"allowed\['orders'\] names 'warehouse'"),
        ({"lineitem": "item"}, {"lineitem": ["customer"]}, "table 'lineitem' is pinned to 'item', which its "
         r"allowed targets \('customer'\) exclude"),
        ([("part", "item"), ("part", "customer")], None, "table 'part' is pinned twice: to 'item' and to 'customer'"),
    ],
)
def test_unknown_names_and_contradictions_by_name_are_refused(fixed, allowed, message):
    with pytest.raises(ConstraintError, match=message):
        constraints_by_name(fixed, allowed, TPCH, TARGETS, "tpcds")


def test_solve_honours_fixed_and_allowed_and_reports_true_costs(problem):
    counters, scansets, tpcds, index, n_tables, n_targets = problem
    fixed = {1: 7, 40: 2}
    allowed = {2: [3, 5, 11], 9: [24, 1], 1: [7, 8]}
    result = solve(scansets, counters, tpcds, n_tables, n_targets, threads=2, restarts=3, workers=WORKERS,
                   fixed=fixed, allowed=allowed)
    merged = {1: [7], 2: [3, 5, 11], 9: [1, 24], 40: [2]}
    native = _engine.run_worker_set(WORKERS, 2, 3, *problem, allowed=merged)
    assert {w: (r.distance, r.assignment) for w, r in result.workers.items()} == {
        w: (b.distance, b.assignment) for w, b in zip(WORKERS, native)
    }
    for worker in result.workers.values():
        assert honours(worker.assignment, merged)
        assert worker.distance == total_cost(scansets, counters, worker.assignment, tpcds)


def test_solve_refuses_contradictions_before_the_search(problem):
    counters, scansets, tpcds, _, n_tables, n_targets = problem
    with pytest.raises(ValueError, match=r"table 3 is pinned to 4, which its allowed targets \(1, 2\) exclude"):
        solve(scansets, counters, tpcds, n_tables, n_targets, fixed={3: 4}, allowed={3: [2, 1]})
