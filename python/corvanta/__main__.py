"""Command line: `python -m corvanta demo`."""

from __future__ import annotations

import argparse
import sys
import time

from corvanta import find_optimal_bijection
from corvanta.workload import generate_workload, load_tpcds, table_index


def run_demo(n_tables: int, n_scansets: int, threads: int, restarts: int, seed: int) -> None:
    tpcds = load_tpcds()
    workload = generate_workload(n_tables, n_scansets, seed)
    print(
        f"workload: {workload.n_tables} tables, {len(workload.scansets)} scansets, "
        f"{sum(workload.counters)} queries; TPC-DS: {tpcds.n_tables} tables, "
        f"{len(tpcds.scansets)} query scansets"
    )
    print(f"searching with {threads} threads x {restarts} restarts ...", flush=True)
    start = time.perf_counter()
    distance, assignment = find_optimal_bijection(
        threads,
        restarts,
        workload.counters,
        workload.scansets,
        tpcds.scansets,
        table_index(workload.scansets, workload.n_tables),
        workload.n_tables,
        tpcds.n_tables,
    )
    elapsed = time.perf_counter() - start
    print(f"best distance: {distance:g}")
    print(f"time: {elapsed:.2f} s")
    print("mapping:")
    for table in sorted(assignment):
        target = assignment[table]
        print(f"  workload table {table:>4} \u2192 {tpcds.table_name(target)} ({target})")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="corvanta")
    commands = parser.add_subparsers(dest="command", required=True)
    demo = commands.add_parser("demo", help="map a generated warehouse workload onto TPC-DS")
    demo.add_argument("--tables", type=int, default=40)
    demo.add_argument("--scansets", type=int, default=200)
    demo.add_argument("--threads", type=int, default=2)
    demo.add_argument("--restarts", type=int, default=2)
    demo.add_argument("--seed", type=int, default=0)
    args = parser.parse_args(argv)
    if args.command == "demo":
        run_demo(args.tables, args.scansets, args.threads, args.restarts, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
