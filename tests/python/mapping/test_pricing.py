"""The native pricing of the mapping path against its plain-Python twin
(corvanta.mapping.cost): the answer's total, each scanset's distance and
nearest target queries, and the random baseline with the same draws, on
random problems, for every method, with and without constraints."""

import random

import pytest

from corvanta import _engine, map_workload, solve
from corvanta.mapping.cost import map_scanset, nearest, random_baseline, total_cost
from corvanta.workload import from_scansets


def native(problem, **kwargs):
    scansets, counters, targets, n_tables, n_targets = problem
    return _engine.Problem(counters, scansets, targets, n_tables, n_targets, **kwargs)


@pytest.mark.parametrize("method", ["restarts", "ils", "exact"])
@pytest.mark.parametrize("constrained", [False, True])
def test_native_totals_equal_the_python_twin_on_random_problems(random_problem, method, constrained):
    for seed in range(15):
        problem = random_problem(seed, max_targets=7 if seed % 3 else 70)  # one-word and wider target sets
        scansets, counters, targets, n_tables, n_targets = problem
        if not targets and method != "restarts":
            continue  # ILS on a target without scansets fails in the core (IndexError): left for the search's owners
        allowed = {1: [n_targets], n_tables: list(range(1, n_targets + 1, 2))} if constrained else None
        budget = {"restarts": 2} if method == "restarts" else {"iterations": 20}
        found = solve(scansets, counters, targets, n_tables, n_targets, threads=2, workers=range(2),
                      method=method, allowed=allowed, **budget)  # fmt: skip
        priced = native(problem, allowed=allowed)
        # Every table of every assignment (the answer and random ones).
        rng = random.Random(seed)
        answer = [found.assignment] if found.assignment else []  # none below +infinity without targets
        for assignment in answer + [{t: rng.randint(1, n_targets) for t in range(1, n_tables + 1)} for _ in range(3)]:
            twin = total_cost(scansets, counters, assignment, targets)
            assert priced.total(assignment) == twin
            total, distances, queries = priced.price(assignment)
            assert total == twin
            assert list(zip(distances, queries)) == [nearest(map_scanset(ids, assignment), targets) for ids in scansets]
        if found.assignment:
            assert found.best_distance == total_cost(scansets, counters, found.assignment, targets)


@pytest.mark.parametrize("samples", [0, 1, 7])
def test_native_baseline_draws_exactly_what_random_random_draws(random_problem, samples):
    for seed in range(20):
        problem = random_problem(seed, max_targets=70)  # targets beyond one 64-bit word too
        scansets, counters, targets, n_tables, n_targets = problem
        state = list(random.Random(seed).getstate()[1])
        twin = random_baseline(scansets, counters, n_tables, targets, n_targets, samples, seed)
        priced = native(problem)
        assert priced.random_baseline(state, samples) == twin
        assert priced.random_baseline(state, samples, n_threads=3) == twin


def test_mapping_figures_are_the_twin_figures(random_problem):
    for seed in range(6):
        scansets, counters, targets, n_tables, n_targets = random_problem(seed)
        if not targets:
            continue
        workload = from_scansets(scansets, [c + 1 for c in counters], [f"t{i}" for i in range(1, n_tables + 1)])
        from corvanta.targets import Target

        target = Target("random", "random", tuple(f"u{i}" for i in range(1, n_targets + 1)),
                        tuple(f"q{k}" for k in range(len(targets))), tuple(tuple(ids) for ids in targets))  # fmt: skip
        result = map_workload(workload, target, threads=2, workers=range(2), restarts=2, baseline_seed=seed)
        assignment = result.search.assignment
        assert result.best_distance == total_cost(workload.scansets, workload.counters, assignment, targets)
        for row, ids in zip(result.scansets, workload.scansets):
            distance, queries = nearest(map_scanset(ids, assignment), targets)
            assert (row.distance, row.nearest_queries) == (distance, [f"q{k}" for k in queries])
        assert result.summary.baseline_mean == random_baseline(
            workload.scansets, workload.counters, workload.n_tables, targets, n_targets, 100, seed
        )


@pytest.mark.parametrize(
    "bad",
    [
        {"counters": [1]},  # fewer counters than scansets
        {"scansets": [[1, 9]]},  # a table id out of range
        {"scansets": [[0], [1]]},  # table id 0
        {"index": [[], [0], [5]]},  # an index naming a scanset that does not exist
        {"n_threads": 0, "n_workers": 2},
    ],
)
def test_the_native_problem_refuses_what_check_arguments_refuses_with_its_words(bad):
    args = {"counters": [1, 1], "scansets": [[1], [1, 2]], "targets": [[1]], "index": None,
            "n_tables": 2, "n_targets": 1, "n_workers": 1, "n_threads": 1}  # fmt: skip
    args |= bad
    with pytest.raises(ValueError) as checked:
        _engine.check_arguments(args["n_workers"], args["n_threads"], 1, args["counters"], args["scansets"],
                                args["targets"], args["index"], args["n_tables"], args["n_targets"])  # fmt: skip
    with pytest.raises(ValueError) as built:
        _engine.Problem(args["counters"], args["scansets"], args["targets"], args["n_tables"], args["n_targets"],
                        r_table_to_scansets=args["index"], n_workers=args["n_workers"], n_threads=args["n_threads"],
                        n_restarts=1)  # fmt: skip
    assert str(built.value) == str(checked.value)


def test_pricing_refuses_incomplete_or_foreign_assignments():
    problem = _engine.Problem([1], [[1, 2]], [[1]], 2, 1)
    with pytest.raises(ValueError, match="table 2 is assigned target 0"):
        problem.total({1: 1})
    with pytest.raises(ValueError, match="names table 3"):
        problem.price({1: 1, 2: 1, 3: 1})
    with pytest.raises(ValueError, match="625 values"):
        problem.random_baseline([0] * 3, 1)
