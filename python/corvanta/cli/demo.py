"""`corvanta demo`: a generated warehouse workload mapped onto TPC-DS, told in
about twenty lines: what was mapped, how good the answer is against random
assignments, and where the workload's tables went."""

from __future__ import annotations

import argparse
import time
from collections.abc import Callable

from corvanta.mapping import DEFAULT_WORKERS, map_workload
from corvanta.mapping.report import judge_restarts, mapping_lines
from corvanta.workload import generate_workload

__all__ = ["run_demo"]


def run_demo(args: argparse.Namespace, progress: bool, say: Callable[[str], object] = print) -> int:
    """Runs the demo, showing each line with `say`."""
    workload = generate_workload(args.tables, args.scansets, args.seed)
    say(
        f"A generated warehouse workload (seed {args.seed}): {workload.n_tables} tables t1..t{workload.n_tables}, "
        f"{sum(workload.counters):,} queries reading {len(workload.scansets)} distinct sets of tables."
    )
    say(
        "corvanta maps each workload table onto one of the 24 TPC-DS tables (several may share one),\n"
        "so that each query's tables land as close as possible to the tables of some TPC-DS query."
    )
    say(
        f"Searching: {DEFAULT_WORKERS} workers x {args.restarts} random restarts on {args.threads} threads, "
        "each restart climbed to a local optimum ...",
    )
    start = time.perf_counter()
    result = map_workload(workload, "tpcds", threads=args.threads, restarts=args.restarts, progress=progress)
    elapsed = time.perf_counter() - start
    s = result.summary
    say(f"Done in {elapsed:.1f} s. {judge_restarts(result)[0].upper()}{judge_restarts(result)[1:]}.")
    say("")
    say(f"  best distance        {s.best_distance:,.0f}   ({s.mean_distance:.2f} per query)")
    say(f"  random assignments   {s.baseline_mean:,.0f}   (mean of {s.baseline_samples}, seed {s.baseline_seed})")
    say(f"  improvement          {s.below_baseline:.0%} lower than random")
    say(f"  exact matches        {s.exact_share:.1%} of queries land exactly on a TPC-DS query's tables")
    say("")
    say("Distance of a query: TPC-DS tables in exactly one of its mapped tables and its nearest TPC-DS")
    say("query's, plus one per workload table that folded onto a TPC-DS table another already took.")
    say("")
    ranked = sorted(s.tables_per_target.items(), key=lambda item: -item[1])
    used = [f"{name} {n}" for name, n in ranked if n]
    say(f"Workload tables per TPC-DS table ({len(used)} of 24 used):")
    for i in range(0, len(used), 6):
        say("  " + ", ".join(used[i : i + 6]))
    if args.full:
        say("Mapping (TPC-DS table <- workload tables):")
        for line in mapping_lines(result):
            say(line)
    else:
        say("The full mapping: corvanta demo --full")
    return 0
