"""Benchmark of the mapping path against the search inside it: `make bench`.

For R workload tables (n = 5R scansets, the generator of the engine
benchmark) mapped onto TPC-DS with the restarts method, 8 workers x 1
restart, it prints medians of wall times on this (possibly shared) machine,
the three calls taken in turn in each of RUNS rounds so that a change of
load falls on all of them, and the medians of the per-round ratios:

- solve: corvanta.solve on the same ids with the same workers and threads;
- map_workload: the whole call (the search, the answer's total checked, each
  scanset's distance and nearest queries, the 100-sample random baseline);
- ratio: map_workload / solve, measured in the same run (the target is at
  most 1.3 at R = 1,000);
- with rows: map_workload and then reading every scanset's row by name
  (`result.scansets`, built when first read, as --json and --report do),
  and its ratio to solve;
- time_limit: a map_workload call with time_limit=1 under the ILS method,
  its wall time against the limit.
"""

from __future__ import annotations

import statistics
import time

from corvanta import map_workload, solve
from corvanta.targets import load_target
from corvanta.workload import generate_workload

SIZES = (300, 1000, 3000)
RUNS = 7
WORKERS = range(8)
THREADS = 2


def seconds(call) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main() -> None:
    tpcds = load_target("tpcds")
    print(f"Mapping path: R tables, 5R scansets onto TPC-DS; restarts, 8 workers x 1 restart, {THREADS} threads")
    print(f"{'R':>6} {'solve s':>9} {'map_workload s':>15} {'ratio':>7} {'with rows s':>12} {'ratio':>7}")
    for n_tables in SIZES:
        workload = generate_workload(n_tables, 5 * n_tables, seed=1)
        args = (workload.scansets, workload.counters, tpcds.scansets, workload.n_tables, tpcds.n_tables)
        rounds = []
        for _ in range(RUNS):
            searched = seconds(lambda: solve(*args, threads=THREADS, workers=WORKERS, restarts=1))
            mapped = seconds(lambda: map_workload(workload, "tpcds", threads=THREADS, workers=WORKERS, restarts=1))
            with_rows = seconds(
                lambda: map_workload(workload, "tpcds", threads=THREADS, workers=WORKERS, restarts=1).scansets
            )
            rounds.append((searched, mapped, with_rows))
        searched, mapped, with_rows = (statistics.median(column) for column in zip(*rounds))
        ratio = statistics.median(m / s for s, m, _ in rounds)
        rows_ratio = statistics.median(r / s for s, _, r in rounds)
        print(
            f"{n_tables:>6} {searched:>9.3f} {mapped:>15.3f} {ratio:>7.2f}"
            f" {with_rows:>12.3f} {rows_ratio:>7.2f}"
        )

    workload = generate_workload(1000, 5000, seed=1)
    start = time.perf_counter()
    map_workload(workload, "tpcds", threads=THREADS, method="ils", time_limit=1.0)
    took = time.perf_counter() - start
    print(f"time_limit=1 s (ILS, R = 1,000): the whole map_workload call took {took:.3f} s")


if __name__ == "__main__":
    main()
