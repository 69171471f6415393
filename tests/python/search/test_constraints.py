"""Constraints on where tables may go: honoured by every entry point, refused
with one clear message when contradictory, and without them every search
unchanged."""

import itertools
import json
import re
from pathlib import Path

import pytest

from corvanta import _engine, map_workload, solve
from corvanta.cli import app as cli
from corvanta.mapping.cost import total_cost
from corvanta.cli.map_command import constraints_of
from corvanta.mapping.report import markdown_report, summary_lines
from corvanta.targets import load_target
from corvanta.workload import from_scansets, from_sql
from corvanta.search.constraints import ConstraintError, constraints_by_id, constraints_by_name
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index

WORKERS = [0, 1, 2, 5]
EXAMPLES = Path(__file__).resolve().parents[3] / "examples"


@pytest.fixture(scope="module")
def problem():
    """A generated 40-table workload against the shipped TPC-DS scansets."""
    workload = generate_workload(40, 120, seed=3)
    tpcds = load_target("tpcds")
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


@pytest.fixture(scope="module")
def tpch_workload():
    """The 22 TPC-H queries as a workload, with TPC-H's table names."""
    tpch = load_target("tpch")
    return from_scansets(tpch.scansets, [1] * len(tpch.scansets), tpch.table_names)


def test_map_workload_honours_names_and_shows_what_they_cost(tpch_workload):
    fixed = {"lineitem": "store_sales"}
    allowed = {"orders": ["store_sales", "catalog_sales", "web_sales"], "part": ["item", "store"]}
    result = map_workload(tpch_workload, threads=2, restarts=20, fixed=fixed, allowed=allowed)
    free = map_workload(tpch_workload, threads=2, restarts=20)
    assert result.tables["lineitem"] == "store_sales"
    assert result.tables["orders"] in allowed["orders"] and result.tables["part"] in allowed["part"]
    tpcds = load_target("tpcds")
    assert result.best_distance == total_cost(
        tpch_workload.scansets, tpch_workload.counters, result.search.assignment, tpcds.scansets
    )
    s = result.summary
    assert s.constraints == {
        "lineitem": ["store_sales"],
        "orders": ["catalog_sales", "store_sales", "web_sales"],  # in target id order
        "part": ["item", "store"],
    }
    assert s.unconstrained_distance == free.best_distance == result.unconstrained.best_distance
    assert s.constraint_cost == result.best_distance - free.best_distance
    lines = summary_lines(result)
    assert "constraints: 3 tables constrained: lineitem -> store_sales; orders -> {catalog_sales, store_sales, " \
        "web_sales}; part -> {item, store}" in lines
    assert any(line.startswith(f"constraints: distance {result.best_distance:,.0f} with them, "
                               f"{free.best_distance:,.0f} without") for line in lines)
    report = markdown_report(result)
    assert "## Constraints" in report and "| lineitem | store_sales | store_sales |" in report
    data = result.to_json()["summary"]["constraints"]
    assert data["unconstrained_distance"] == free.best_distance and data["tables"]["part"] == ["item", "store"]
    # Without constraints nothing changes and nothing more runs.
    assert free.summary.constraints == {} and free.unconstrained is None and "## Constraints" not in markdown_report(free)
    assert not any(line.startswith("constraints:") for line in summary_lines(free))


def test_map_workload_refuses_unknown_names_before_the_search(tpch_workload):
    with pytest.raises(ValueError, match=r"fixed names 'line_item', which is not one of the workload's tables.*"
                                         "did you mean 'lineitem'"):
        map_workload(tpch_workload, restarts=1, fixed={"line_item": "store_sales"})
    with pytest.raises(ValueError, match=r"allowed\['orders'\] names 'orders', which is not one of the tpcds tables"):
        map_workload(tpch_workload, restarts=1, allowed={"orders": ["orders"]})


def test_cli_flags_and_file_give_the_python_constraints(tmp_path):
    path = tmp_path / "constraints.json"
    path.write_text(json.dumps({"fixed": {"lineitem": "store_sales"}, "allowed": {"part": ["item", "store"]}}))
    parser = cli._parser()
    args = parser.parse_args([
        "map", "q.sql", "--constraints", str(path), "--fix", "customer = customer",
        "--allow", "orders=store_sales, catalog_sales,web_sales",
    ])
    fixed, allowed = constraints_of(args)
    tpch, tpcds = load_target("tpch"), load_target("tpcds")
    python = constraints_by_name(
        {"lineitem": "store_sales", "customer": "customer"},
        {"part": ["item", "store"], "orders": ["store_sales", "catalog_sales", "web_sales"]},
        tpch.table_names, tpcds.table_names,
    )
    assert constraints_by_name(fixed, allowed, tpch.table_names, tpcds.table_names) == python


def test_cli_map_with_constraints_writes_them_out(tmp_path, capsys):
    out_json = tmp_path / "r.json"
    argv = ["map", str(EXAMPLES / "queries.sql"), "--threads", "1", "--restarts", "10", "--json", str(out_json),
            "--fix", "sales.orders=store_sales", "--allow", "sales.order_lines=store_sales,catalog_sales"]
    assert cli.main(argv) == 0
    out = capsys.readouterr().out
    assert "constraints: 2 tables constrained: sales.order_lines -> {catalog_sales, store_sales}; " \
        "sales.orders -> store_sales" in out
    workload = from_sql((EXAMPLES / "queries.sql").read_text())
    expected = map_workload(workload, threads=1, restarts=10, fixed={"sales.orders": "store_sales"},
                            allowed={"sales.order_lines": ["store_sales", "catalog_sales"]})
    data = json.loads(out_json.read_text())
    assert data["best_distance"] == expected.best_distance
    assert data["tables"]["sales.orders"] == "store_sales"
    assert data["summary"]["constraints"]["unconstrained_distance"] == expected.summary.unconstrained_distance


@pytest.mark.parametrize(
    ("argv", "file", "message"),
    [
        (["--fix", "sales.order=store_sales"], None, "did you mean 'sales.orders'"),
        (["--fix", "sales.orders=store_sales", "--fix", "sales.orders=item"], None,
         "table 'sales.orders' is pinned twice: to 'store_sales' and to 'item'"),
        (["--fix", "sales.orders"], None, "expected TABLE=TARGET"),
        (["--allow", "sales.orders="], None, "the allowed targets of 'sales.orders' are empty"),
        (["--fix", "sales.orders=item", "--allow", "sales.orders=store_sales"], None,
         r"pinned to 'item', which its allowed targets \('store_sales'\) exclude"),
        ([], '{"fixed": {"sales.orders": "item", "sales.orders": "store"}}', "pinned twice"),
        ([], '{"pinned": {}}', "unknown key 'pinned'"),
        ([], '{"allowed": {"sales.orders": "item"}}', r"allowed\['sales.orders'\] must be an array"),
        ([], "[1", "is not valid JSON"),
    ],
)
def test_cli_bad_constraints_are_one_line_and_status_2(tmp_path, capsys, argv, file, message):
    if file is not None:
        (tmp_path / "c.json").write_text(file)
        argv = [*argv, "--constraints", str(tmp_path / "c.json")]
    try:
        code = cli.main(["map", str(EXAMPLES / "queries.sql"), "--restarts", "1", *argv])
    except SystemExit as exit:
        code = exit.code
    err = capsys.readouterr().err.splitlines()
    assert code == 2 and len(err) == 1 and err[0].startswith("corvanta")
    assert re.search(message, err[0]), err[0]


TINY = [
    # (scansets, counters, tpcds scansets, R, T, fixed, allowed); each
    # constrained optimum lies above the unconstrained one (7 > 3, 5 > 3, 11 > 6)
    ([[1, 2], [2, 3], [1, 3, 4], [4]], [3, 1, 2, 5], [[1, 2], [3], [2, 4, 5], [1, 5]], 4, 5, {1: 3}, {2: [4, 5]}),
    ([[1, 1, 2], [3], [2, 3]], [2, 7, 1], [[1], [2, 3], [1, 2, 3]], 3, 3, {2: 1}, {1: [2, 3], 3: [1, 3]}),
    ([[1, 2, 3, 4, 5], [5, 6], [6]], [1, 4, 9], [[1, 2], [2, 3, 4], [4]], 6, 4, {6: 2}, {1: [1, 2], 2: [3], 5: [1, 4]}),
]


def brute_force(scansets, counters, tpcds, n_tables, n_targets, allowed):
    choices = [allowed.get(table, range(1, n_targets + 1)) for table in range(1, n_tables + 1)]
    return min(
        total_cost(scansets, counters, dict(enumerate(targets, 1)), tpcds) for targets in itertools.product(*choices)
    )


@pytest.mark.parametrize("method", ["restarts", "ils", "exact", "auto"])
@pytest.mark.parametrize("case", range(len(TINY)))
def test_every_method_honours_constraints_and_finds_the_allowed_optimum(method, case):
    scansets, counters, tpcds, n_tables, n_targets, fixed, allowed = TINY[case]
    budget = {"restarts": 20} if method == "restarts" else {"iterations": 50}
    result = solve(scansets, counters, tpcds, n_tables, n_targets, threads=2, workers=range(4), method=method,
                   fixed=fixed, allowed=allowed, **budget)
    merged = constraints_by_id(fixed, allowed, n_tables, n_targets)
    assert honours(result.assignment, merged)
    assert result.best_distance == total_cost(scansets, counters, result.assignment, tpcds)
    assert result.best_distance == brute_force(scansets, counters, tpcds, n_tables, n_targets, merged)
    if result.method == "exact":
        assert result.proven_optimal and result.lower_bound == result.best_distance
