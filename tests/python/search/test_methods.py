"""The methods of corvanta.solve beside the reference restarts: every
reported total is its assignment's cost summed from scratch; a work budget
gives the same answer on any number of threads; a time-limited run replays
exactly from the work it reports; the exact method against brute force;
progress and Ctrl-C for every method; argument errors."""

import dataclasses
import _thread
import itertools
import math
import os
import threading
import time

import pytest

from corvanta import IlsOptions, _engine, find_optimal_bijection, solve
from corvanta.errors import TimeLimitError
from corvanta.search.methods import auto_method
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index
from corvanta.workload.planted import planted_workload

TPCDS = load_target("tpcds")
METHODS = ("restarts", "ils", "exact", "auto")
SANITIZED = bool(os.environ.get("CORVANTA_SANITIZER"))


def workload_problem(n_tables, n_scansets, seed):
    w = generate_workload(n_tables, n_scansets, seed=seed)
    return dict(
        redset_scansets=w.scansets,
        redset_scanset_counters=w.counters,
        tpcds_scansets=TPCDS.scansets,
        n_redset_tables=w.n_tables,
        n_tpcds_tables=TPCDS.n_tables,
    )


@pytest.fixture(scope="module")
def small():
    return workload_problem(7, 14, seed=5)


@pytest.fixture(scope="module")
def medium():
    return workload_problem(60, 300, seed=3)


def cost(problem, assignment):
    """The total of `assignment`, from scratch: each scanset mapped through
    it (a folded table costs one unit), its distance to the nearest TPC-DS
    scanset, times its counter, summed in scanset order."""
    targets = [set(ids) for ids in problem["tpcds_scansets"]]
    total = 0.0
    for ids, counter in zip(problem["redset_scansets"], problem["redset_scanset_counters"], strict=True):
        mapped = {assignment[t] for t in ids}
        folded = len(ids) - len(mapped)
        distance = min((len(mapped ^ s) for s in targets), default=None)
        total += counter * float(folded + distance)
    return total


@pytest.mark.parametrize("method", METHODS)
def test_every_method_reports_the_true_cost_of_its_assignment(medium, small, method):
    for problem in (small, medium):
        budget = dict(restarts=3) if method == "restarts" else dict(iterations=200)
        # The branch and bound cannot prove the medium workload's optimum:
        # stopped, it still returns its best with a lower bound.
        limit = 1.0 if method in ("exact", "auto") else None
        result = solve(**problem, threads=2, method=method, time_limit=limit, **budget)
        assert set(result.assignment) == set(range(1, problem["n_redset_tables"] + 1))
        assert result.best_distance == cost(problem, result.assignment)
        expected = auto_method(problem["n_redset_tables"], len(problem["redset_scansets"])) if method == "auto" else method
        assert result.method == expected
        if result.method == "exact":
            assert result.lower_bound <= result.best_distance
            assert result.proven_optimal == (result.lower_bound == result.best_distance)
        if result.method != "exact":
            for worker in result.workers.values():
                assert worker.distance == cost(problem, worker.assignment)


def test_exact_method_finds_the_optimum_of_brute_force():
    for seed in range(3):
        problem = workload_problem(4, 8, seed=seed)
        problem["tpcds_scansets"] = TPCDS.scansets[:20]
        problem["n_tpcds_tables"] = 9
        problem["tpcds_scansets"] = [[t for t in ids if t <= 9] for ids in problem["tpcds_scansets"]]
        best = min(
            cost(problem, dict(zip(range(1, 5), targets)))
            for targets in itertools.product(range(1, 10), repeat=4)
        )
        result = solve(**problem, threads=1, method="exact")
        assert result.proven_optimal
        assert result.best_distance == best == result.lower_bound
        # restarts on the same problem can miss it, never beat it
        assert solve(**problem, threads=1, restarts=2).best_distance >= best


def test_default_search_is_still_the_reference_one(medium):
    result = solve(**medium, threads=2, restarts=3)
    spec, _ = find_optimal_bijection(
        2, 3, medium["redset_scanset_counters"], medium["redset_scansets"], medium["tpcds_scansets"],
        table_index(medium["redset_scansets"], medium["n_redset_tables"]),
        medium["n_redset_tables"], medium["n_tpcds_tables"],
    )
    assert result.best_distance == spec
    assert result.method == "restarts" and not result.proven_optimal and result.lower_bound is None
    assert result.work == {0: 3, 1: 3}


def test_an_ils_budget_gives_the_same_answer_on_any_number_of_threads(medium):
    results = [
        solve(**medium, threads=threads, workers=[3, 0, 5], method="ils", iterations=150, ils=IlsOptions(seed=7))
        for threads in (1, 2)
    ]
    assert results[0] == results[1]
    assert results[0].work == {0: 150, 3: 150, 5: 150}
    other_seed = solve(**medium, threads=2, workers=[3, 0, 5], method="ils", iterations=150, ils=IlsOptions(seed=8))
    assert other_seed.workers[0].assignment != results[0].workers[0].assignment


@pytest.mark.parametrize(
    ("method", "threads", "ils"),
    [
        ("restarts", 2, None),
        # Cooperating chains share their bests every 5 iterations, at
        # points fixed by the work: the replay on 1 and 3 threads is the run.
        ("ils", 3, IlsOptions(share_interval=5)),
        ("ils", 2, IlsOptions(share_interval=0)),
    ],
)
def test_a_time_limited_run_is_replayed_from_its_reported_work(medium, method, threads, ils):
    started = time.monotonic()
    timed = solve(**medium, threads=threads, workers=range(threads), method=method, time_limit=0.4, ils=ils)
    assert time.monotonic() - started < 5
    assert all(work > 0 for work in timed.work.values())
    budget = {"restarts": timed.work} if method == "restarts" else {"iterations": timed.work}
    for replay_threads in sorted({1, threads}):
        replayed = solve(**medium, threads=replay_threads, method=method, ils=ils, **budget)
        assert (timed.stop_reason, replayed.stop_reason) == ("time limit", "budget")
        assert replayed == dataclasses.replace(timed, stop_reason="budget")


@pytest.mark.parametrize("threads", [12, 32])
def test_a_total_of_0_reached_while_threads_still_start_ends_the_search(threads):
    # A chain reaching 0 before the last of many threads has started used to
    # stop the starting, and the chains waited at their sharing point for
    # threads that never came: the call never returned.
    problem = dict(
        redset_scansets=[[1, 2], [1, 3], [2], [3, 4]],
        redset_scanset_counters=[1, 1, 1, 1],
        tpcds_scansets=TPCDS.scansets,
        n_redset_tables=4,
        n_tpcds_tables=TPCDS.n_tables,
    )
    for _ in range(3):
        result = solve(**problem, threads=threads, method="ils", iterations=100)
        assert (result.best_distance, result.stop_reason) == (0.0, "proof")


@pytest.mark.parametrize("target", ["tpch", "job"])
def test_a_total_of_0_ends_the_search_at_once_and_is_optimal(target):
    # A planted workload: every table a copy of a target table, every
    # scanset a copy of a target query; its planted map costs 0.
    bench = load_target(target)
    planted = planted_workload(60, [list(q) for q in bench.scansets], seed=2)
    problem = dict(
        redset_scansets=planted.scansets,
        redset_scanset_counters=planted.counters,
        tpcds_scansets=bench.scansets,
        n_redset_tables=planted.n_tables,
        n_tpcds_tables=bench.n_tables,
    )
    started = time.monotonic()
    result = solve(**problem, threads=2, workers=range(3), method="ils", iterations=10**6, time_limit=60)
    assert time.monotonic() - started < 30
    assert result.best_distance == 0 == cost(problem, result.assignment)
    assert (result.proven_optimal, result.lower_bound, result.stop_reason) == (True, 0.0, "proof")
    assert all(work < 10**6 for work in result.work.values())
    for worker in result.workers.values():
        if worker.work_done:
            assert worker.distance == cost(problem, worker.assignment)


@pytest.mark.parametrize("method", ["ils", "exact", "auto"])
def test_progress_counts_iterations_and_has_no_total_under_a_time_limit(small, method):
    calls = []
    solve(**small, threads=1, workers=[0, 1], method=method, iterations=50, progress=lambda d, t: calls.append((d, t)))
    assert calls[-1] == (100, 100)
    calls.clear()
    result = solve(**small, threads=1, method=method, time_limit=0.3, progress=lambda d, t: calls.append((d, t)))
    # The exact method's warm start keeps its own budget (the default 100
    # iterations for 7 tables) under a time limit; its share of the limit may
    # end it first on a slow machine, and the bar then says so.
    done = sum(result.work.values())
    if method == "ils":
        assert calls[-1] == (done, None)
    else:
        assert calls[-1] == (done, 100) and done <= 100


@pytest.mark.parametrize("method", ["exact", "auto"])
def test_the_warm_start_of_the_exact_method_keeps_its_budget_under_a_generous_limit(small, method):
    # A tenth of the limit was the warm start's: 6 s of a 60 s limit for 7 tables.
    started = time.monotonic()
    result = solve(**small, threads=1, workers=[0], method=method, time_limit=60)
    assert time.monotonic() - started < 5
    assert result.proven_optimal and result.work == {0: 100}


@pytest.fixture(scope="module")
def big():
    return workload_problem(10_000, 50_000, seed=1)


def test_a_limit_that_the_work_around_the_search_takes_whole_is_refused_in_the_callers_terms(big):
    # 10,000 tables: building the workers' state and collecting their
    # answers take some 0.2 s that their own clock does not see.
    calls = []
    with pytest.raises(TimeLimitError, match=r"^the time limit of 0\.15 s leaves no time for the search: preparing the "
                       r"workload took \S+ s of it, and the work around the search needs about \S+ s at this size; "
                       r"give a longer time limit$"):
        solve(**big, threads=1, workers=[0], method="ils", time_limit=0.15, progress=lambda d, t: calls.append(d))
    assert calls == []


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's slowdown makes the preparation alone take the limit")
def test_the_exact_method_refuses_a_limit_its_walks_set_up_alone_would_pass(big):
    # At 10,000 tables the walk's set-up and the pricing of its answer take
    # seconds away from its clock: a 1 s limit is refused before the warm
    # start runs (no progress reported), not answered seconds late.
    calls = []
    with pytest.raises(TimeLimitError, match=r"^the time limit of 1 s was too short \(preparing the workload took \S+ s "
                       r"of it\): the exact method's branch and bound needs about \S+ s at this size to set up and to "
                       r"price its answer, more than its time limit of \S+ s: give a longer time limit"):
        solve(**big, threads=1, workers=[0], method="exact", time_limit=1, progress=lambda d, t: calls.append(d))
    assert calls == []
    # On the workloads the method is for, the set-up takes no share of the limit.
    from corvanta.search.driver import prepare_search

    problem, _ = prepare_search(**workload_problem(20, 60, seed=1), threads=1)
    assert _engine.proof_fixed_seconds(problem.native) < 1e-3


def search_threads():
    """The native threads of this process that the search started, by name."""
    count = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                count += comm.read().strip() == "corvanta-search"
        except FileNotFoundError:  # the thread ended meanwhile
            pass
    return count


@pytest.mark.parametrize("method", METHODS)
def test_ctrl_c_stops_every_method_promptly(method):
    problem = workload_problem(150, 1200, seed=11) if method != "exact" else workload_problem(40, 120, seed=2)
    interrupted_at = []

    def interrupt():
        time.sleep(0.5)
        interrupted_at.append(time.monotonic())
        _thread.interrupt_main()

    budget = {"restarts": 10**6} if method == "restarts" else {"time_limit": 600}
    thread = threading.Thread(target=interrupt)
    with pytest.raises(KeyboardInterrupt):
        thread.start()
        solve(**problem, threads=2, method=method, **budget)
    latency = time.monotonic() - interrupted_at[0]
    thread.join()
    assert latency < 1.0
    assert search_threads() == 0


@pytest.mark.parametrize(
    "change, error, message",
    [
        (dict(method="annealing"), ValueError, "method must be one of"),
        (dict(method="ils", restarts=3), ValueError, "takes iterations="),
        (dict(iterations=3), ValueError, "takes restarts="),
        (dict(ils=IlsOptions(seed=1)), ValueError, "options of ILS"),
        (dict(time_limit=-1), ValueError, "time_limit"),
        (dict(time_limit=math.nan), ValueError, "time_limit"),
        (dict(time_limit="1"), TypeError, "time_limit"),
        (dict(method="ils", ils=IlsOptions(kick_fraction=2)), ValueError, "kick_fraction"),
        (dict(method="ils", iterations={0: 5, 1: 5}, workers=[0, 2]), ValueError, "exactly the workers"),
    ],
)
def test_bad_method_arguments_are_refused(small, change, error, message):
    with pytest.raises(error, match=message):
        solve(**small, threads=1, **change)


def test_ils_options_come_grouped_and_the_old_keywords_still_work_with_a_warning(small):
    grouped = solve(**small, threads=1, workers=[0, 1], method="ils", iterations=30, ils=IlsOptions(seed=4, patience=7))
    with pytest.warns(DeprecationWarning, match=r"solve\(seed=, patience=\) is deprecated; pass ils=IlsOptions"):
        old = solve(**small, threads=1, workers=[0, 1], method="ils", iterations=30, seed=4, patience=7)
    assert old == grouped
    with pytest.raises(ValueError, match="seed: pass the ILS options in ils=IlsOptions"):
        solve(**small, threads=1, method="ils", ils=IlsOptions(), seed=4)
    with pytest.raises(TypeError, match="ils must be a corvanta.search.IlsOptions, not dict"):
        solve(**small, threads=1, method="ils", ils={"seed": 4})


@pytest.mark.parametrize(
    ("size", "method", "options", "reason"),
    [
        ("small", "restarts", {"restarts": 2}, "budget"),
        ("small", "ils", {"iterations": 20}, "budget"),
        ("small", "ils", {"iterations": 10**9, "time_limit": 0.2}, "time limit"),
        ("small", "exact", {"iterations": 20}, "proof"),
        # 60 tables: far beyond what the branch and bound proves in 0.3 s
        ("medium", "exact", {"iterations": 20, "time_limit": 0.3}, "time limit"),
    ],
)
def test_results_say_what_stopped_the_search(request, size, method, options, reason):
    result = solve(**request.getfixturevalue(size), threads=1, workers=[0], method=method, **options)
    assert result.stop_reason == reason
    assert result.proven_optimal == (reason == "proof")
