"""Sizes in a mapping: a tiny star whose size-free optimum puts its fact
table on date_dim, held onto a sales table by its size under every method;
pins winning over the rule; the warning; the rule's classes and scale
factor; constraints by pattern and class across workloads."""

import itertools
import json
import math
import warnings

import pytest

from corvanta.errors import ConstraintError, SizeWarning
from corvanta.mapping import map_workload
from corvanta.mapping.sizes import HEAVY, LIGHT, natural_break, plan_sizes, target_classes
from corvanta.targets import load_target
from corvanta.targets.sizes import load_sizes
from corvanta.workload import from_scansets

TPCDS_FACTS = {"store_sales", "catalog_sales", "web_sales", "store_returns", "catalog_returns", "web_returns", "inventory"}

# The fact t1 read with every pair of four dimensions: on date_dim the pairs
# fall on item and the three sales tables (all six pairs are TPC-DS
# queries with date_dim), distance 0; on a sales table they cannot.
STAR = [[1, a, b] for a, b in itertools.combinations([2, 3, 4, 5], 2)]
STAR_SIZES = {"t1": {"rows": 1e9, "bytes": 1e11}, **{f"t{i}": {"rows": 1e3 * i, "bytes": 1e6 * i} for i in range(2, 6)}}


@pytest.fixture(scope="module")
def star():
    return from_scansets(STAR, [10] * len(STAR))


def quiet_map(*args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SizeWarning)
        return map_workload(*args, baseline_samples=0, **kwargs)


@pytest.mark.parametrize("method", ["exact", "ils", "restarts"])
def test_the_size_rule_moves_the_fact_off_date_dim_under_every_method(star, method):
    free = quiet_map(star, method=method, sizes=STAR_SIZES, size_rule=False)
    assert free.tables["t1"] == "date_dim" and free.best_distance == 0
    assert free.summary.sizes.rule == "off" and free.summary.sizes.heavy_on_light == {"t1": "date_dim"}
    assert free.summary.sizes.weight_on_class < 0.01

    held = map_workload(star, method=method, sizes=STAR_SIZES, baseline_samples=0)
    sizes = held.summary.sizes
    assert held.tables["t1"] in TPCDS_FACTS
    assert all(held.tables[f"t{i}"] not in TPCDS_FACTS for i in range(2, 6))
    assert sizes.rule == "classes" and sizes.heavy == ["t1"] and sizes.heavy_on_light == {}
    assert sizes.weight_on_class == 1.0
    # the price: the size-free optimum beside the size-respecting one
    assert held.summary.unconstrained_distance == 0 < held.best_distance
    if method == "exact":
        assert held.summary.proven_optimal and held.best_distance == 30


def test_a_pin_wins_over_the_rule_and_warns(star):
    with pytest.warns(SizeWarning, match=r"1 heavy table lands on light target tables: t1 -> date_dim"):
        result = map_workload(star, method="exact", sizes=STAR_SIZES, fixed={"t1": "date_dim"}, baseline_samples=0)
    assert result.tables["t1"] == "date_dim"
    # the light tables stay held to light targets
    assert all(result.tables[f"t{i}"] not in TPCDS_FACTS for i in range(2, 6))
    data = result.to_json()["summary"]["sizes"]
    assert data["heavy_on_light"] == {"t1": "date_dim"} and data["rule"] == "classes"


def test_without_sizes_the_mapping_says_it_ignores_them(star):
    from corvanta.mapping.report import markdown_report, summary_lines

    result = map_workload(star, method="exact", baseline_samples=0)
    assert result.summary.sizes.rule == "off" and result.recommended_scale_factor is None
    assert any("ignores them" in line for line in summary_lines(result))
    assert "ignores table sizes" in markdown_report(result) and "date_dim" in markdown_report(result)
    with pytest.raises(ValueError, match="size_rule=True needs the sizes"):
        map_workload(star, size_rule=True)


@pytest.mark.parametrize(
    ("weights", "split"),
    [
        ([1e3, 2e3, 5e3, 1e9, 4e9], 1e9),  # dimensions and facts
        ([10, 1e6, 3e6, 9e6], 1e6),  # one tiny table below the rest
        # a wide crowd of small tables beside a narrow one of large: the break
        # lies between them, not inside the wide one
        ([10 ** (3 + 5 * i / 39) for i in range(40)] + [10 ** (9 + i / 3) for i in range(10)], 1e9),
        ([1e6, 2e6, 5e6], None),  # within a factor of ten: no break
        ([7.0, 7.0], None),
        ([5.0], None),
    ],
)
def test_natural_break(weights, split):
    assert natural_break(weights) == split


# A generated star schema's 53 table sizes (log10 bytes): a crowd of small
# dimensions, more spread up to 10**8.7, a narrow gap, then the facts. The
# deepest valley of their density lies just above the crowd; the classes it
# makes (34 of 53 tables heavy) are far from TPC-DS's own heavy share (7 of
# 24), and held 57 % of the dimensions to TPC-DS fact tables.
CROWDED_DIMENSIONS = [
    3.2, 3.2, 3.3, 3.4, 3.4, 3.5, 3.6, 3.6, 3.7, 3.7, 3.9, 4.0, 4.3, 4.4, 4.4, 4.8, 4.9, 5.0, 5.2, 5.6, 5.7, 5.8,
    5.8, 6.2, 6.3, 6.5, 6.5, 6.6, 6.9, 7.0, 7.1, 7.1, 7.1, 7.3, 7.3, 7.4, 7.4, 7.6, 8.1, 8.2, 8.7, 8.7, 9.3, 9.3,
    9.5, 9.8, 10.0, 10.2, 10.4, 10.5, 10.6, 10.7, 10.7,
]


def test_the_break_weighs_valleys_by_the_targets_heavy_share():
    weights = [10**x for x in CROWDED_DIMENSIONS]
    assert natural_break(weights) == 10**5.2  # the deepest valley alone: inside the dimensions
    assert natural_break(weights, 7 / 24) == 10**8.7
    names = [f"t{i}" for i in range(len(weights))]
    workload = from_scansets([[i] for i in range(1, len(names) + 1)], [1] * len(names), names)
    plan = plan_sizes(workload, load_target("tpcds"), {n: {"bytes": w} for n, w in zip(names, weights)})
    assert plan.active and plan.heavy_above == 10**8.7
    assert [n for n in names if plan.classes[n] == HEAVY] == names[-13:]
    with pytest.raises(ValueError, match="heavy_share"):
        natural_break(weights, 1.0)


# A generated 51-table star's sizes (log10 bytes): ten facts over two and a
# half decades, the widest gaps among them; by sizes alone the break fell
# inside the facts and held 30 % of them to light targets.
SPREAD_DIMENSIONS = [
    3.02, 3.05, 3.05, 3.09, 3.20, 3.24, 3.56, 3.60, 3.86, 3.91, 4.00, 4.31, 4.37, 4.38, 4.43, 4.52, 4.59, 4.65,
    4.66, 4.67, 4.81, 4.89, 4.92, 5.01, 5.26, 5.52, 5.54, 6.42, 6.53, 6.74, 6.85, 6.89, 7.00, 7.14, 7.53, 7.64,
    7.74, 7.88, 7.97, 8.57, 8.62,
]
SPREAD_FACTS = [9.35, 9.38, 9.85, 10.75, 10.76, 11.08, 11.25, 11.57, 11.76, 11.82]


def test_the_table_sets_choose_the_break_that_gives_each_query_one_heavy_table():
    dims, facts = [10**x for x in SPREAD_DIMENSIONS], [10**x for x in SPREAD_FACTS]
    assert natural_break(dims + facts, 7 / 24) == 10**10.75
    # each fact read with four dimensions
    reads = [[f, *(dims[(4 * i + j) % len(dims)] for j in range(4))] for i, f in enumerate(facts)]
    assert natural_break(dims + facts, 7 / 24, reads) == 10**9.35
    # the same through the workload's table sets; tables read alone do not count
    names = [f"d{i}" for i in range(len(dims))] + [f"f{i}" for i in range(len(facts))]
    index = {w: k for k, w in enumerate(dims + facts, 1)}
    sets = [[index[w] for w in ws] for ws in reads] + [[k] for k in range(1, len(names) + 1)]
    workload = from_scansets(sets, [1] * len(sets), names)
    plan = plan_sizes(workload, load_target("tpcds"), {n: {"bytes": w} for n, w in zip(names, dims + facts)})
    assert [n for n in names if plan.classes[n] == HEAVY] == names[-10:]


def test_tables_of_weight_0_count_as_light_in_the_classes_shares():
    # an estimate's sizes: most dimensions taken as 0, the rest and the facts;
    # the share of the sized tables above 0 alone made ten facts of 22 too
    # many for TPC-DS's 7 of 24, and the break fell inside the facts
    dims = [5.2, 5.4, 5.5, 5.8, 5.8, 6.0, 6.4, 6.4, 6.9, 7.7, 7.8, 8.2]
    facts = [9.3, 9.5, 9.6, 9.6, 9.9, 10.9, 11.4, 11.4, 11.5, 11.8]
    weights = [10**x for x in dims + facts]
    assert natural_break(weights, 7 / 24) == 10**10.9
    assert natural_break(weights, 7 / 24, zeros=40) == 10**9.3
    names = [f"t{i}" for i in range(len(weights) + 40)]
    workload = from_scansets([[i] for i in range(1, len(names) + 1)], [1] * len(names), names)
    plan = plan_sizes(workload, load_target("tpcds"), {n: {"bytes": w} for n, w in zip(names, weights + [0.0] * 40)})
    assert plan.heavy_above == 10**9.3


def test_one_outlying_table_is_not_a_class_of_its_own():
    # an estimate of one byte beside 200 dimensions and 50 facts: the empty
    # gap above it made every other table heavy
    dims = [10 ** (3 + 5 * i / 199) for i in range(200)]
    facts = [10 ** (9 + 3 * i / 49) for i in range(50)]
    assert natural_break([1.0, *dims, *facts], 7 / 24) == 1e9


def test_no_break_holds_nothing_and_heavy_above_replaces_it(star):
    even = {f"t{i}": {"bytes": 1e6 * i} for i in range(1, 6)}
    result = quiet_map(star, method="exact", sizes=even)
    assert result.summary.sizes.rule == "off" and "no break" in result.summary.sizes.note
    assert result.best_distance == 0 and result.summary.unconstrained_distance is None
    split = quiet_map(star, method="exact", sizes=even, heavy_above=5e6)
    assert split.summary.sizes.heavy == ["t5"] and split.tables["t5"] in TPCDS_FACTS


def test_target_classes_and_the_recommended_scale_factor(star):
    assert {n for n, c in target_classes(load_target("tpcds")).items() if c == HEAVY} == TPCDS_FACTS
    assert {n for n, c in target_classes(load_target("tpch")).items() if c == HEAVY} == {
        "lineitem", "orders", "partsupp", "customer", "part"}
    job = target_classes(load_target("job"))
    assert job["cast_info"] == HEAVY and job["kind_type"] == LIGHT

    result = map_workload(star, method="exact", sizes=STAR_SIZES, baseline_samples=0)
    sf = result.recommended_scale_factor
    heavy = sum(s.bytes for name, s in load_sizes("tpcds").at(sf).items() if name in TPCDS_FACTS)
    # two significant digits: within 5 % of the workload's 1e11 heavy bytes
    assert math.isclose(heavy, 1e11, rel_tol=0.06)
    assert json.loads(json.dumps(result.to_json()))["recommended_scale_factor"] == sf
    # rows alone compare with the target's rows
    rows = {name: {"rows": size["rows"]} for name, size in STAR_SIZES.items()}
    by_rows = map_workload(star, method="exact", sizes=rows, baseline_samples=0)
    assert by_rows.summary.sizes.unit == "rows" and by_rows.tables["t1"] in TPCDS_FACTS
    fact_rows = sum(s.rows for name, s in load_sizes("tpcds").at(by_rows.recommended_scale_factor).items()
                    if name in TPCDS_FACTS)
    assert math.isclose(fact_rows, 1e9, rel_tol=0.06)
    # one size: no scale factor
    assert map_workload(star, "job", method="exact", sizes=STAR_SIZES, baseline_samples=0).recommended_scale_factor is None


def test_patterns_classes_and_absent_tables_in_constraints():
    names = ["sales.fact_orders", "sales.fact_returns", "sales.dim_date", "sales.dim_store"]
    workload = from_scansets([[1, 3, 4], [2, 3], [1, 2, 3]], [5, 3, 2], names)
    fixed = {"sales.dim_date": "date_dim", "other.fact_x": "store_sales"}
    allowed = [("*.fact_*", ["@heavy"]), ("*.dim_*", ["*_dim", "store"]), ("sales.fact_returns", ["*_returns"])]
    with pytest.raises(ConstraintError, match="other.fact_x"):
        map_workload(workload, method="exact", fixed=fixed, allowed=allowed)
    result = map_workload(workload, method="exact", fixed=fixed, allowed=allowed, skip_absent=True, baseline_samples=0)
    c = result.summary.constraints
    assert c["sales.dim_date"] == ["date_dim"]  # the pin beats the pattern
    assert c["sales.fact_returns"] == ["catalog_returns", "store_returns", "web_returns"]  # exact beats pattern
    assert set(c["sales.fact_orders"]) == TPCDS_FACTS
    assert c["sales.dim_store"] == ["date_dim", "store", "time_dim"]
    assert result.summary.skipped_constraints == ["other.fact_x"]
    with pytest.raises(ConstraintError, match=r"the pattern '\*_nothing' matches no tpcds table"):
        map_workload(workload, allowed={"*.fact_*": ["*_nothing"]})


def test_the_summary_counts_many_constraints_in_one_short_line():
    from corvanta.mapping.report import markdown_report, summary_lines

    names = [f"db.fact_{i}" for i in range(40)] + ["db.dim_a"]
    workload = from_scansets([[i, 41] for i in range(1, 41)], [1] * 40, names)
    result = map_workload(workload, allowed={"*.fact_*": ["@heavy"]}, iterations=50, baseline_samples=0)
    [line] = [line for line in summary_lines(result) if "tables constrained" in line]
    assert len(line) < 120 and "40 tables constrained" in line
    assert "| db.fact_39 |" in markdown_report(result)


def test_the_picture_orders_targets_by_size_heavy_first(star, tmp_path, monkeypatch):
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    from corvanta.mapping.plot import plot_mapping

    drawn = []
    savefig = Figure.savefig
    monkeypatch.setattr(Figure, "savefig", lambda figure, *a, **k: (drawn.append(figure), savefig(figure, *a, **k)))
    plot_mapping(map_workload(star, method="exact", sizes=STAR_SIZES, baseline_samples=0), tmp_path / "p.png")
    shares = next(ax for ax in drawn[0].axes if ax.get_label() == "shares")
    ticks = shares.get_xticklabels()
    names = [t.get_text() for t in ticks]
    assert set(names[:7]) == TPCDS_FACTS and names[0] == "store_sales" and names.index("date_dim") > 7
    assert {t.get_color() for t in ticks[:7]} == {"darkred"} and "darkred" not in {t.get_color() for t in ticks[7:]}
