"""Benchmark of the default ILS across workload families, part of `make bench`.

1. Planted workloads (optimum 0: every table a copy of a target table,
   every scanset a copy of a target query) with uniform counts and with
   Zipf counts (exponent 1.3, capped at 10^5), onto TPC-DS, TPC-H and JOB:
   the best total of the default search on 2 threads (2 workers) under a
   wall-time limit, beside the planted cost, with the seconds it took (a
   total of 0 ends the search at once) and what stopped it.
2. Threads by work budget: k cooperating workers x N iterations against
   one worker with k*N iterations (a generated workload, a planted one with
   Zipf counts, and with --full a generated one of 10,000 tables), and by
   wall time (1, 2, 4 workers on as many threads for the same seconds), on
   the generated workload.
3. The light phase on skewed counters: the best total without it
   (light_work=0) and with it, at equal wall time.
4. Snowflaked and mixed sources onto TPC-DS: planted workloads with a
   tenth of their tables each split into 2-4 tables always read together
   (against the planted map's total, which folds the pieces: an upper bound
   on the optimum), and a planted TPC-DS workload beside a planted TPC-H
   one on tables of its own (no scanset reads both, so the optimum is the
   sum of the parts' optima: against the sum of the bests the same search
   finds for each part alone in half the time, so that both use the same
   seconds in all).

Defaults are sized for a session; --full runs more sizes and seeds.
"""

from __future__ import annotations

import argparse
import os
import time

from corvanta import IlsOptions, _engine, solve
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index
from corvanta.workload.planted import Planted, planted_workload, snowflaked


def search(workload, bench, workers: int, **options):
    started = time.monotonic()
    result = solve(
        workload.scansets,
        workload.counters,
        bench.scansets,
        workload.n_tables,
        bench.n_tables,
        threads=workers,
        workers=range(workers),
        method="ils",
        **options,
    )
    return result, time.monotonic() - started


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--full", action="store_true", help="more sizes, seeds and longer limits")
    parser.add_argument("--limit", type=float, default=None, help="seconds per planted search")
    parser.add_argument(
        "--sections", default="1,2,3,4", help="the numbered sections to run, comma-separated (default: all)"
    )
    parser.add_argument("--sizes", default=None, help="planted sizes R, comma-separated (default: 1000; --full 1000,5000)")
    parser.add_argument("--seeds", default=None, help="planted seeds, comma-separated (default: 0; --full 0,1,2)")
    parser.add_argument(
        "--targets", default="tpcds,tpch,job", help="section 1's targets, comma-separated (default: tpcds,tpch,job)"
    )
    parser.add_argument(
        "--counts", default="uniform,zipf", help="the counts of sections 1 and 4, comma-separated (default: uniform,zipf)"
    )
    options = parser.parse_args()
    sections = {int(part) for part in options.sections.split(",") if part.strip()}
    sizes = numbers(options.sizes) if options.sizes else ((1000, 5000) if options.full else (1000,))
    seeds = numbers(options.seeds) if options.seeds else ((0, 1, 2) if options.full else (0,))
    limit = options.limit or (30.0 if options.full else 10.0)
    print(f"Workload families, default ILS (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")

    targets = [part.strip() for part in options.targets.split(",") if part.strip()]
    kinds = {part.strip() for part in options.counts.split(",") if part.strip()}
    zipfs = [zipf for name, zipf in (("uniform", None), ("zipf", 1.3)) if name in kinds]
    if 1 in sections:
        planted_section(targets, zipfs, sizes, seeds, limit)
    tpcds = load_target("tpcds")
    R = 2000
    w = generate_workload(R, 5 * R, seed=1)
    if 2 in sections:
        threads_section(w, tpcds, options.full)
    if 3 in sections:
        light_section(w, tpcds, options.full)
    if 4 in sections:
        sources_section(tpcds, zipfs, sizes, seeds, limit)


def numbers(text: str) -> tuple[int, ...]:
    return tuple(int(part) for part in text.split(",") if part.strip())


def planted_section(targets, zipfs, sizes, seeds, limit: float) -> None:
    print(f"\n1. Planted workloads, 2 workers on 2 threads, at most {limit:g} s each")
    print(f"{'target':>6} {'counts':>8} {'R':>6} {'seed':>4} {'planted':>8} {'best':>12} {'seconds':>8}  stopped by")
    for target in targets:
        bench = load_target(target)
        queries = [list(q) for q in bench.scansets]
        for zipf in zipfs:
            for R in sizes:
                for seed in seeds:
                    w = planted_workload(R, queries, seed=seed, zipf=zipf)
                    result, seconds = search(w, bench, 2, time_limit=limit)
                    counts = "uniform" if zipf is None else f"zipf {zipf:g}"
                    print(
                        f"{target:>6} {counts:>8} {R:>6} {seed:>4} {w.planted_cost:>8} {result.best_distance:>12,.0f} "
                        f"{seconds:>8.1f}  {result.stop_reason}",
                        flush=True,
                    )


def threads_section(w, tpcds, full: bool) -> None:
    R = w.n_tables
    n = 2000 if full else 400
    print(f"\n2. Threads on a generated workload (R = {R}, {len(w.scansets)} scansets)")
    print("By work budget: k workers x N iterations (cooperating, one thread each) against 1 worker x k*N")
    print(f"{'workload':>24} {'k':>3} {'N':>6} {'k workers':>12} {'1 worker':>12} {'change':>8}")
    cases = [(f"generated R={R}", w, n)]
    cases.append(("planted zipf 1.3 R=1000", planted_workload(1000, [list(q) for q in tpcds.scansets], seed=1, zipf=1.3), 400))
    if full:
        cases.append(("generated R=10000", generate_workload(10000, 50000, seed=1), 300))
    for name, workload, budget in cases:
        for k in (2, 4):
            many, _ = search(workload, tpcds, k, iterations=budget)
            one, _ = search(workload, tpcds, 1, iterations=k * budget)
            change = (many.best_distance - one.best_distance) / one.best_distance if one.best_distance else 0.0
            print(
                f"{name:>24} {k:>3} {budget:>6} {many.best_distance:>12,.0f} {one.best_distance:>12,.0f} {change:>+8.2%}",
                flush=True,
            )
    seconds = 20.0 if full else 5.0
    print(f"By wall time: k workers on k threads for {seconds:g} s")
    print(f"{'k':>3} {'best':>12} {'iterations per worker':>22}")
    for k in (1, 2, 4):
        result, _ = search(w, tpcds, k, time_limit=seconds)
        work = sorted(result.work.values())
        print(f"{k:>3} {result.best_distance:>12,.0f} {work[0]:>10,}..{work[-1]:<10,}", flush=True)
    independent, _ = search(w, tpcds, 4, time_limit=seconds, ils=IlsOptions(share_interval=0))
    print(f"  4 independent chains (share_interval=0): {independent.best_distance:,.0f}")


def light_section(w, tpcds, full: bool) -> None:
    light_seconds = 20.0 if full else 10.0
    print(f"\n3. The light phase on skewed counters: 2 workers on 2 threads for {light_seconds:g} s, without it and with it")
    print(f"{'workload':>28} {'without':>12} {'with':>12}")
    cases = [
        ("generated R=2000", w),
        ("planted zipf 1.3 R=1000", planted_workload(1000, [list(q) for q in tpcds.scansets], seed=1, zipf=1.3)),
    ]
    if full:
        cases += [
            ("generated R=10000", generate_workload(10000, 50000, seed=1)),
            ("planted zipf 1.3 R=5000", planted_workload(5000, [list(q) for q in tpcds.scansets], seed=1, zipf=1.3)),
        ]
    for name, workload in cases:
        args = (
            workload.counters, workload.scansets, tpcds.scansets, table_index(workload.scansets, workload.n_tables),
            workload.n_tables, tpcds.n_tables,
        )  # fmt: skip
        row = []
        for light in (0, None):
            bests = _engine.run_worker_set(
                [0, 1], 2, None, *args, method=_engine.Method.ils, time_limit=light_seconds, light_work=light
            )
            row.append(min(best.distance for best in bests))
        print(f"{name:>28} {row[0]:>12,.0f} {row[1]:>12,.0f}", flush=True)


def sources_section(tpcds, zipfs, sizes, seeds, limit: float) -> None:
    print(f"\n4. Snowflaked and mixed sources onto TPC-DS, 2 workers on 2 threads, at most {limit:g} s each")
    print(f"{'workload':>30} {'against':>12} {'best':>12} {'change':>8} {'seconds':>8}  stopped by")
    tpch = load_target("tpch")
    for zipf in zipfs:
        counts = "uniform" if zipf is None else f"zipf {zipf:g}"
        for R in sizes:
            for seed in seeds:
                base = planted_workload(R, [list(q) for q in tpcds.scansets], seed=seed, zipf=zipf)
                w = snowflaked(base, [list(q) for q in tpcds.scansets], share=0.1, seed=seed)
                result, seconds = search(w, tpcds, 2, time_limit=limit)
                report(f"snowflaked {counts} R={w.n_tables} s{seed}", w.planted_cost, result, seconds)
                # mixed: half TPC-DS copies, half TPC-H copies on tables of their own
                ds = planted_workload(R // 2, [list(q) for q in tpcds.scansets], seed=seed, zipf=zipf)
                h = planted_workload(R // 2, [list(q) for q in tpch.scansets], seed=seed, zipf=zipf)
                shift = ds.n_tables
                mixed = Planted(
                    ds.n_tables + h.n_tables,
                    ds.scansets + [[t + shift for t in ids] for ids in h.scansets],
                    ds.counters + h.counters,
                    {},
                    0,
                )
                parts = [search(part, tpcds, 2, time_limit=limit / 2)[0].best_distance for part in (ds, h)]
                result, seconds = search(mixed, tpcds, 2, time_limit=limit)
                report(f"mixed {counts} R={mixed.n_tables} s{seed}", sum(parts), result, seconds)


def report(name: str, against: float, result, seconds: float) -> None:
    change = f"{(result.best_distance - against) / against:+.1%}" if against else ("0" if result.best_distance == 0 else "inf")
    print(
        f"{name:>30} {against:>12,.0f} {result.best_distance:>12,.0f} {change:>8} {seconds:>8.1f}  {result.stop_reason}",
        flush=True,
    )


if __name__ == "__main__":
    main()
