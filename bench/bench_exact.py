"""Benchmark of the exact method (branch and bound) on small workloads:
part of `make bench`.

For R = 8, 12, 16, 20 workload tables and a few seeds it generates a
warehouse-like workload of 40 scansets (corvanta.workload.generate_workload)
and maps it onto the 103 real TPC-DS query scansets (T = 24), then prints per
workload:

- restarts: the best of --restarts restarts of the reference search on one
  thread (find_optimal_bijection), its CPU seconds, and how far its best lies
  above the proven optimum: the baseline, measured in the same run;
- exact: the branch and bound from scratch: the optimum, whether it was
  proven within --time-limit, the nodes it visited and its CPU seconds, and
  the ratio of that time to the restarts' time;
- exact + start: the same with the restarts' best as its first upper bound,
  the way a caller with a heuristic answer uses it.

CPU seconds are those of this process (the search runs on a thread of it),
so other load on a shared machine does not count; every ratio compares
figures measured side by side.
"""

from __future__ import annotations

import argparse
import statistics
import time

from corvanta import _engine, find_optimal_bijection
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index

SIZES = (8, 12, 16, 20)
SEEDS = (0, 1, 2)
N_SCANSETS = 40


def cpu_timed(call):
    start = time.process_time()
    value = call()
    return value, time.process_time() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES, help="workload table counts R")
    parser.add_argument("--seeds", type=int, nargs="+", default=SEEDS, help="workload seeds")
    parser.add_argument("--restarts", type=int, default=1000, help="restarts of the baseline search")
    parser.add_argument("--time-limit", type=float, default=120.0, help="seconds per exact run")
    args = parser.parse_args()

    tpcds = load_target("tpcds")
    print(
        f"Exact method: workloads of {N_SCANSETS} scansets onto {len(tpcds.scansets)} TPC-DS scansets "
        f"(T = {tpcds.n_tables}); CPU seconds; baseline: best of {args.restarts} restarts on one thread"
    )
    header = (
        f"{'R':>3} {'seed':>4} | {'restarts':>8} {'s':>6} {'gap':>6} | {'optimum':>8} {'proven':>6} "
        f"{'nodes':>9} {'s':>7} {'/restarts':>9} | {'+start s':>8} {'nodes':>9}"
    )
    print(header)
    print("-" * len(header))
    proof_times: dict[int, list[float]] = {}
    all_proven = True
    for n_tables in args.sizes:
        for seed in args.seeds:
            workload = generate_workload(n_tables, N_SCANSETS, seed=seed)
            problem = (workload.counters, workload.scansets, tpcds.scansets)
            counts = (n_tables, tpcds.n_tables)
            (restarts_best, restarts_map), restarts_s = cpu_timed(
                lambda: find_optimal_bijection(
                    1, args.restarts, *problem, table_index(workload.scansets, n_tables), *counts
                )
            )
            exact, exact_s = cpu_timed(
                lambda: _engine.branch_and_bound(*problem, *counts, time_limit=args.time_limit)
            )
            started, started_s = cpu_timed(
                lambda: _engine.branch_and_bound(
                    *problem, *counts, start=restarts_map, time_limit=args.time_limit
                )
            )
            if started.distance != exact.distance and exact.proven_optimal and started.proven_optimal:
                raise SystemExit(f"R={n_tables} seed={seed}: optima differ: {exact.distance} {started.distance}")
            all_proven &= exact.proven_optimal and started.proven_optimal
            proof_times.setdefault(n_tables, []).append(exact_s)
            gap = (restarts_best - exact.distance) / exact.distance if exact.distance else 0.0
            print(
                f"{n_tables:>3} {seed:>4} | {restarts_best:>8.0f} {restarts_s:>6.2f} {gap:>6.1%} | "
                f"{exact.distance:>8.0f} {str(exact.proven_optimal):>6} {exact.nodes:>9} {exact_s:>7.3f} "
                f"{exact_s / restarts_s:>9.2f} | {started_s:>8.3f} {started.nodes:>9}",
                flush=True,
            )
    print()
    for n_tables, times in proof_times.items():
        print(
            f"R = {n_tables:>2}: exact from scratch, median {statistics.median(times):.3f} s, "
            f"longest {max(times):.3f} s CPU"
        )
    print("every optimum proven" if all_proven else "NOT every optimum proven within the time limit")


if __name__ == "__main__":
    main()
