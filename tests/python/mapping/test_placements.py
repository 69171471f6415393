"""How firm a mapping is: every placement's margin and alternatives against
a brute-force recomputation by the plain-Python cost, with and without
constraints; interchangeable tables on the Star Schema Benchmark, whose
fact and date tables are read by the same queries; names break ties
without ever changing the distance; the placements' JSON."""

import json
import math
import os
import random
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from corvanta.mapping.cost import total_cost
from corvanta.mapping import map_workload
from corvanta.mapping.names import HINT_SCORE, has_names, name_score, name_scores, name_words
from corvanta.mapping.placements import interchangeable_groups, settle
from corvanta.mapping.report import markdown_report, summary_lines
from corvanta.workload import Workload, from_sql

SANITIZED = bool(os.environ.get("CORVANTA_SANITIZER"))

SSB = from_sql((Path(__file__).parent.parent / "data" / "ssb.sql").read_text())


def random_case(rng, constrained):
    n_tables, n_targets = rng.randint(1, 6), rng.randint(1, 5)
    scansets = [[rng.randint(1, n_tables) for _ in range(rng.randint(0, 4))] for _ in range(rng.randint(0, 7))]
    counters = [rng.choice([0, 1, 2, 5]) for _ in scansets]
    targets = [sorted(rng.sample(range(1, n_targets + 1), rng.randint(1, n_targets))) for _ in range(rng.randint(1, 4))]
    allowed = {}
    if constrained:
        for table in rng.sample(range(1, n_tables + 1), rng.randint(1, n_tables)):
            allowed[table] = sorted(rng.sample(range(1, n_targets + 1), rng.randint(1, n_targets)))
    assignment = {t: rng.choice(allowed.get(t, range(1, n_targets + 1))) for t in range(1, n_tables + 1)}
    return scansets, counters, targets, n_tables, n_targets, allowed, assignment


@pytest.mark.parametrize("constrained", [False, True])
def test_margins_are_the_brute_force_rise_of_each_single_move(constrained):
    rng = random.Random(int(constrained))
    for _ in range(150):
        scansets, counters, targets, n_tables, n_targets, allowed, assignment = random_case(rng, constrained)
        names = [f"w{t}" for t in range(1, n_tables + 1)]
        target_names = [f"x{t}" for t in range(1, n_targets + 1)]
        settled = settle(scansets, counters, targets, names, target_names, assignment, allowed)
        total = total_cost(scansets, counters, assignment, targets)
        assert settled.total == total and settled.assignment == assignment
        for table in range(1, n_tables + 1):
            rises = {
                t: total_cost(scansets, counters, {**assignment, table: t}, targets) - total
                for t in allowed.get(table, range(1, n_targets + 1))
                if t != assignment[table]
            }
            placement = settled.placements[f"w{table}"]
            assert placement.target == f"x{assignment[table]}"
            if not rises:
                assert placement.margin is None and placement.alternatives == []
                continue
            least = min(rises.values())
            assert placement.margin == least
            assert placement.alternatives == [f"x{t}" for t, rise in rises.items() if rise == least]


def test_interchangeable_groups_hold_equal_readers_and_multiplicities():
    scansets = [[1, 2, 3], [1, 2], [4, 4, 5], [4, 5, 5], [3]]
    assert interchangeable_groups(scansets, 7) == [[1, 2]]
    assert interchangeable_groups([[1, 2, 3], [2, 1, 3]], 3) == [[1, 2, 3]]


@pytest.fixture(scope="module")
def ssb():
    return {ties: map_workload(SSB, threads=2, name_ties=ties) for ties in (False, None)}


def test_ssb_fact_and_date_tables_are_interchangeable_and_said_to_be(ssb):
    result = ssb[None]
    assert result.summary.proven_optimal and result.best_distance == 3
    assert result.summary.interchangeable == [["date", "lineorder"]]
    assert result.placements["lineorder"].interchangeable_with == ["date"]
    assert result.placements["date"].interchangeable_with == ["lineorder"]
    assert all(not p.interchangeable_with for t, p in result.placements.items() if t not in ("date", "lineorder"))
    sentence = (
        "date and lineorder are read by the same queries: the distance cannot tell them apart; "
        "pin one with --fix to choose"
    )
    assert f"interchangeable: {sentence}" in summary_lines(result)
    assert f"- {sentence}." in markdown_report(result)


def test_names_break_the_ssb_tie_at_the_same_distance(ssb):
    plain, named = ssb[False], ssb[None]
    assert named.best_distance == plain.best_distance == 3
    assert plain.tables["lineorder"] != "store_sales"  # the search alone puts the fact table elsewhere
    assert named.tables["lineorder"] == "store_sales"
    assert named.summary.name_ties.on and named.summary.name_ties.swaps == 1
    assert not plain.summary.name_ties.on and plain.tables == {
        table: plain.target.table_name(t) for table, t in zip(SSB.table_names, plain.search.assignment.values())
    }
    ids = {name: k for k, name in enumerate(named.target.table_names, start=1)}
    polished = {t: ids[named.tables[name]] for t, name in enumerate(SSB.table_names, start=1)}
    assert total_cost(SSB.scansets, SSB.counters, polished, named.target.scansets) == 3


def test_a_hint_chooses_among_ties_but_never_against_the_distance():
    # customer and part are tied between inventory and store (margin 0).
    hinted = map_workload(SSB, threads=2, name_hints={"part": "store", "supplier": "web_site"})
    assert hinted.best_distance == 3
    assert hinted.tables["part"] == "store"
    assert hinted.tables["supplier"] != "web_site"  # not at the same distance
    with pytest.raises(ValueError, match="name_hints names 'parts', which is not one of the workload's tables"):
        map_workload(SSB, threads=2, name_hints={"parts": "item"})


@pytest.mark.parametrize("seed", range(12))
def test_the_name_polish_never_changes_the_distance(seed):
    rng = random.Random(seed)
    words = ["sales", "date", "customer", "item", "store", "web", "returns", "promo", "client", "day"]
    n_tables = rng.randint(3, 9)
    names = [f"{rng.choice(words)}_{rng.choice(words)}_{t}" for t in range(n_tables)]
    scansets = [sorted(rng.sample(range(1, n_tables + 1), rng.randint(1, 3))) for _ in range(rng.randint(2, 10))]
    workload = Workload(n_tables, scansets, [rng.randint(1, 5) for _ in scansets], names)
    kwargs = dict(threads=1, workers=range(2), method="ils", iterations=30)
    plain = map_workload(workload, name_ties=False, **kwargs)
    named = map_workload(workload, **kwargs)
    assert named.best_distance == plain.best_distance
    scores = dict(zip(names, name_scores(names, named.target.table_names)))
    index = {name: k for k, name in enumerate(named.target.table_names)}
    score = lambda tables: sum(scores[t][index[m]] for t, m in tables.items())  # noqa: E731
    assert score(named.tables) >= score(plain.tables)
    assert (named.tables != plain.tables) == bool(named.summary.name_ties.moves + named.summary.name_ties.swaps)


@pytest.mark.parametrize(
    ("workload_name", "target_name", "score"),
    [
        ("lineorder", "store_sales", 67),
        ("dw.sales.FactOrders", "store_sales", 67),
        ("dim_calendar", "date_dim", 100),
        ("DimCustomer", "customer", 100),
        ("customer", "customer_address", 67),
        ("products", "item", 100),
        ("customer", "item", 0),
        ("t12", "item", 0),
    ],
)
def test_name_scores(workload_name, target_name, score):
    assert name_score(workload_name, target_name) == score


def test_names_words_and_numeric_ids():
    assert name_words("ssb.LineOrder_2") == {"line", "sale"}
    assert name_words("fact_tbl") == frozenset()
    assert not has_names(["t1", "t2", "17"]) and has_names(["t1", "orders"])
    assert name_scores(["a", "b"], ["x", "y"], {"b": "x"}) == [[0, 0], [HINT_SCORE, 0]]
    numbered = map_workload(Workload(2, [[1, 2]], [1]), threads=1, method="exact")
    assert not numbered.summary.name_ties.on


def test_placements_in_json_round_trip(ssb):
    data = json.loads(json.dumps(ssb[None].to_json(), allow_nan=False))
    placements = data["placements"]
    assert list(placements) == SSB.table_names
    for name, entry in placements.items():
        assert set(entry) == {"target", "margin", "alternatives", "interchangeable_with"}
        p = ssb[None].placements[name]
        assert (entry["target"], entry["margin"], entry["alternatives"], entry["interchangeable_with"]) == (
            p.target, p.margin, p.alternatives, p.interchangeable_with)
        assert entry["target"] == data["tables"][name]
    assert data["summary"]["interchangeable"] == [["date", "lineorder"]]
    pinned = map_workload(SSB, threads=2, fixed={"supplier": "item"}, compare_unconstrained=False)
    entry = pinned.to_json()["placements"]["supplier"]
    assert entry["margin"] is None and entry["alternatives"] == [] and entry["target"] == "item"
    assert not math.isnan(pinned.best_distance)


@st.composite
def constrained_problems(draw):
    n_tables, n_targets = draw(st.integers(2, 6)), draw(st.integers(2, 5))
    table = st.integers(1, n_tables)
    scansets = draw(st.lists(st.lists(table, min_size=1, max_size=4), min_size=1, max_size=6))
    counters = draw(st.lists(st.integers(0, 3), min_size=len(scansets), max_size=len(scansets)))
    targets = draw(st.lists(st.lists(st.integers(1, n_targets), min_size=1, max_size=3, unique=True), min_size=1, max_size=4))
    target_set = st.lists(st.integers(1, n_targets), min_size=1, max_size=n_targets, unique=True)
    allowed = draw(st.dictionaries(table, target_set.map(sorted), max_size=n_tables))
    assignment = {t: draw(st.sampled_from(allowed.get(t, range(1, n_targets + 1)))) for t in range(1, n_tables + 1)}
    return scansets, counters, [sorted(ids) for ids in targets], n_tables, n_targets, allowed, assignment


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(constrained_problems())
def test_every_claimed_swap_keeps_the_constraints_and_the_total(problem):
    # A pinned table and a restricted one read by the same queries were once
    # claimed swappable although the constraints forbid it.
    scansets, counters, targets, n_tables, n_targets, allowed, assignment = problem
    names = [f"w{t}" for t in range(1, n_tables + 1)]
    settled = settle(scansets, counters, targets, names, [f"x{t}" for t in range(1, n_targets + 1)], assignment, allowed)
    groups = [[int(name[1:]) for name in group] for group in settled.interchangeable]
    assert groups == interchangeable_groups(scansets, n_tables, allowed, n_targets)
    total = total_cost(scansets, counters, assignment, targets)
    for group in groups:
        for a in group:
            assert settled.placements[f"w{a}"].interchangeable_with == [f"w{b}" for b in group if b != a]
            for b in group:
                swapped = {**assignment, a: assignment[b], b: assignment[a]}
                assert all(swapped[t] in allowed.get(t, range(1, n_targets + 1)) for t in (a, b))
                assert total_cost(scansets, counters, swapped, targets) == total


def test_a_pinned_table_is_never_interchangeable():
    # 1 and 2 are read by the same scansets; 1 is pinned, 2 and 3 restricted alike.
    scansets = [[1, 2, 3], [1, 2, 3]]
    assert interchangeable_groups(scansets, 3) == [[1, 2, 3]]
    assert interchangeable_groups(scansets, 3, {1: [2]}) == [[2, 3]]
    assert interchangeable_groups(scansets, 3, {1: [2], 2: [1, 2]}) == []
    assert interchangeable_groups(scansets, 3, {1: [2], 2: [1, 2], 3: [2, 1]}) == [[2, 3]]


def _named_problem(n_tables, seed=1):
    from corvanta.targets import load_target
    from corvanta.workload import generate_workload

    workload = generate_workload(n_tables, 5 * n_tables, seed=seed)
    rng = random.Random(seed)
    words = ["sales", "date", "customer", "item", "store", "web", "returns", "promo", "client", "day", "orders"]
    names = [f"{rng.choice(words)}_{rng.choice(words)}_{t}" for t in range(n_tables)]
    tpcds = load_target("tpcds")
    assignment = {t: rng.randint(1, tpcds.n_tables) for t in range(1, n_tables + 1)}
    scores = name_scores(names, tpcds.table_names)
    return workload, names, tpcds, assignment, scores


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's slowdown leaves a short limit no time for the search")
def test_the_name_polish_ends_at_its_deadline_and_keeps_the_total():
    workload, names, tpcds, assignment, scores = _named_problem(3000)
    args = (workload.scansets, workload.counters, tpcds.scansets, names, tpcds.table_names, assignment)
    full = settle(*args, scores=scores)
    cut = settle(*args, scores=scores, polish_seconds=0.0)
    assert not full.polish.stopped and cut.polish.stopped
    assert cut.total == full.total == total_cost(workload.scansets, workload.counters, assignment, tpcds.scansets)
    assert cut.polish.moves + cut.polish.swaps < full.polish.moves + full.polish.swaps
    assert len(cut.placements) == 3000  # the margins are priced still
    result = map_workload(Workload(3000, workload.scansets, workload.counters, names), threads=2, method="ils",
                          time_limit=0.6)
    assert result.to_json()["summary"]["name_ties"]["stopped"] == result.summary.name_ties.stopped


def test_ctrl_c_gives_the_settling_up_quickly():
    import signal
    import threading
    import time

    workload, names, tpcds, assignment, scores = _named_problem(20000)
    timer = threading.Timer(0.3, lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGINT))
    started = time.monotonic()
    timer.start()
    finished = []
    with pytest.raises(KeyboardInterrupt):
        settle(workload.scansets, workload.counters, tpcds.scansets, names, tpcds.table_names, assignment,
               scores=scores)
        finished.append(True)  # the polish of 20,000 tables takes seconds: it must not end first
        time.sleep(5)
    assert not finished and time.monotonic() - started < 1.5
