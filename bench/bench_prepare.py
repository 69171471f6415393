"""Benchmark of the Python layer's preparation of a call: `make bench`.

For R workload tables (n = 5R scansets, the generator of the engine
benchmark) against the 103 TPC-DS query scansets it prints, as medians of
wall times on this (possibly shared) machine:

- prepare: corvanta.solve's work before the search starts: each argument
  taken once into lists (corvanta.arguments), the native argument check with
  its size bounds, and the derived table index (Problem.prepare);
- native set-up: find_optimal_bijection with n_threads = 0 on the same
  problem, given the table index: the binding's conversion and the search's
  checks and data, the baseline of what any call pays before it searches;
- solve: a whole corvanta.solve call, 2 threads x 2 restarts;
- prepare / solve: the share of the whole call that preparation takes.
"""

from __future__ import annotations

import statistics
import time

from corvanta import find_optimal_bijection, solve
from corvanta.search.options import SearchOptions
from corvanta.search.problem import Problem, table_index
from corvanta.targets import load_target
from corvanta.workload import generate_workload

SIZES = (300, 1000, 3000, 10000)
RUNS = 5


def median_seconds(call) -> float:
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    tpcds = load_target("tpcds")
    print("corvanta preparation benchmark: n = 5R workload scansets against the 103 TPC-DS query scansets\n")
    print(f"{'R':>6} {'prepare ms':>11} {'native set-up ms':>17} {'solve ms':>10} {'prepare/solve':>14}")
    print("-" * 62)
    for n_tables in SIZES:
        w = generate_workload(n_tables, 5 * n_tables, seed=n_tables)
        args = (w.scansets, w.counters, tpcds.scansets, w.n_tables, tpcds.n_tables)
        options = SearchOptions.prepare(threads=2, restarts=2)
        prepare = median_seconds(lambda: Problem.prepare(*args, size=options.size))
        index = table_index(w.scansets, w.n_tables)
        native = median_seconds(
            lambda: find_optimal_bijection(
                0, 0, w.counters, w.scansets, tpcds.scansets, index, w.n_tables, tpcds.n_tables
            )
        )
        whole = median_seconds(lambda: solve(*args, threads=2, restarts=2))
        print(
            f"{n_tables:>6} {prepare * 1e3:>11.1f} {native * 1e3:>17.1f} {whole * 1e3:>10.1f} "
            f"{100 * prepare / whole:>13.1f}%"
        )


if __name__ == "__main__":
    main()
