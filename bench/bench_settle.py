"""Benchmark of settling a mapping's answer: `make bench`.

For R workload tables (n = 5R scansets, the generator of the engine
benchmark) against the 103 TPC-DS query scansets, named from warehouse
words so that names have something to say, it prints medians of wall times
on this (possibly shared) machine:

- search: map_workload's search alone, ILS, 2 workers x 200 iterations;
- margins: `_engine.settle_assignment` without scores: every table's margin
  and alternatives, priced from the evaluator's move prices;
- names: the name scores of every (workload, target) pair in Python;
- polish + margins: settle_assignment with the scores, and the moves and
  swaps the polish made at the same total.
"""

from __future__ import annotations

import random
import statistics
import time

from corvanta.targets import load_target
from corvanta import _engine, solve
from corvanta.mapping.names import name_scores
from corvanta.workload import generate_workload

SIZES = (300, 1000, 3000, 10000)
RUNS = 3
WORDS = ("sales", "orders", "date", "calendar", "customer", "client", "item", "product", "store", "web", "returns",
         "promo", "stock", "address", "events", "log", "audit", "users")


def median_seconds(call) -> tuple[float, object]:
    times, value = [], None
    for _ in range(RUNS):
        start = time.perf_counter()
        value = call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), value


def main() -> None:
    tpcds = load_target("tpcds")
    print(f"{'R':>6} {'search s':>9} {'margins s':>10} {'names s':>8} {'polish+margins s':>17} {'moves':>6} {'swaps':>6}")
    for r in SIZES:
        workload = generate_workload(r, 5 * r, seed=1)
        rng = random.Random(r)
        names = [f"{rng.choice(WORDS)}_{rng.choice(WORDS)}_{k}" for k in range(r)]
        args = (workload.counters, workload.scansets, tpcds.scansets, r, tpcds.n_tables)
        search_s, found = median_seconds(lambda: solve(
            workload.scansets, workload.counters, tpcds.scansets, r, tpcds.n_tables,
            threads=2, workers=range(2), method="ils", iterations=200))
        assignment = found.assignment
        margins_s, _ = median_seconds(lambda: _engine.settle_assignment(*args, assignment))
        names_s, scores = median_seconds(lambda: name_scores(names, tpcds.table_names))
        polish_s, settled = median_seconds(lambda: _engine.settle_assignment(*args, assignment, scores=scores))
        assert settled.total == found.best_distance
        print(f"{r:>6} {search_s:>9.3f} {margins_s:>10.3f} {names_s:>8.3f} {polish_s:>17.3f} "
              f"{settled.polish_moves:>6} {settled.polish_swaps:>6}")


if __name__ == "__main__":
    main()
