"""How many restarts a mapping needs: `make bench` (after the engine
benchmark), or `python bench/bench_restarts.py`.

For real query sets mapped onto each other (the TPC-H and Join Order
Benchmark queries onto TPC-DS, the TPC-DS queries onto TPC-H and JOB) and
two generated warehouse workloads, it runs `corvanta.map_workload`'s search
with its default 8 workers at growing restarts per worker and prints the
best distance, how many of the 8 workers reached it, and the wall time on
the machine's threads. The default restarts of map_workload should sit where
the best distance stops falling on these rows; the workers-at-best column is
the signal a user sees (one worker of 8 at the best: a rare find, and more
restarts may find a lower distance).
Each row also gives the seeded random-assignment baseline for scale.
"""

from __future__ import annotations

import os
import time

from corvanta.mapping.cost import random_baseline
from corvanta.mapping import DEFAULT_RESTARTS, DEFAULT_WORKERS
from corvanta.search import solve
from corvanta.targets import load_target
from corvanta.workload import generate_workload

RESTARTS = (10, 30, 100, 250, 500, 1000, 2000)


def main() -> None:
    cases = [
        ("TPC-H -> TPC-DS", load_target("tpch").as_workload(), "tpcds", RESTARTS),
        ("JOB -> TPC-DS", load_target("job").as_workload(), "tpcds", RESTARTS),
        ("TPC-DS -> JOB", load_target("tpcds").as_workload(), "job", RESTARTS),
        ("TPC-DS -> TPC-H", load_target("tpcds").as_workload(), "tpch", RESTARTS),
        ("generated R=50", generate_workload(50, 250, seed=1), "tpcds", RESTARTS),
        ("generated R=200", generate_workload(200, 1000, seed=2), "tpcds", RESTARTS[:5]),
    ]
    threads = os.cpu_count() or 1
    print(
        f"corvanta restarts benchmark: {DEFAULT_WORKERS} workers on {threads} threads; "
        f"map_workload's default is {DEFAULT_RESTARTS} restarts per worker"
    )
    print()
    header = f"{'workload -> target':<18} {'R':>4} {'restarts':>9} {'total':>7} {'best':>8} {'at best':>8} " \
             f"{'baseline':>9} {'wall s':>7}"
    print(header)
    print("-" * len(header))
    for name, workload, target_name, restarts_list in cases:
        target = load_target(target_name)
        scansets = [list(ids) for ids in target.scansets]
        baseline = random_baseline(
            workload.scansets, workload.counters, workload.n_tables, scansets, target.n_tables, 100, 0
        )
        for restarts in restarts_list:
            start = time.perf_counter()
            result = solve(
                workload.scansets, workload.counters, scansets, workload.n_tables, target.n_tables,
                threads=threads, restarts=restarts, workers=range(DEFAULT_WORKERS),
            )
            wall = time.perf_counter() - start
            at_best = sum(w.distance == result.best_distance for w in result.workers.values())
            print(
                f"{name:<18} {workload.n_tables:>4} {restarts:>9} {restarts * DEFAULT_WORKERS:>7} "
                f"{result.best_distance:>8g} {at_best:>5} of {DEFAULT_WORKERS} {baseline:>9.1f} {wall:>7.2f}",
                flush=True,
            )
        print()
    print("best: the lowest total of all workers; at best: workers whose own best equals it;")
    print("baseline: mean total of 100 uniformly random assignments (seed 0).")


if __name__ == "__main__":
    main()
