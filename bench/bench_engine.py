"""Benchmark of the search engines on realistic workloads: `make bench`.

For R = 50 .. 1000 workload tables it generates a warehouse-like workload
(n = 5R scansets, skewed table popularity, heavy-tailed counters) and maps it
onto the 103 real TPC-DS query scansets (T = 24), then prints:

- literal s / fast ms: one restart of worker 0 on one thread, a whole call of
  corvanta._engine.run_worker_set (argument conversion included), in CPU
  seconds of this process (on a shared machine wall time also counts the
  other processes), median of the runs; the literal and the fast engine are
  timed alternately in the same run, on the same workload, and must return
  the same best to the bit;
- literal/fast: the ratio of those medians; where the literal search is too
  slow to run (R above --literal-max-r) its time is extrapolated from the
  growth measured on the smaller R (a power law fitted in log-log), and the
  row says so;
- restarts/s with 1 and with 2 threads: the same 16 single-restart workers
  run by a pool of 1 or 2 threads, and the speed-up of 2 threads over 1;
- peak RSS: the largest resident set of a fresh Python process that builds
  the workload and makes a whole call of find_optimal_bijection with
  2 threads x 4 restarts (the interpreter, the module and the workload
  included);
- the share of a call at R = 1000, 2 threads x 4 restarts, spent before the
  search starts: the same call with n_threads = 0 converts the Python
  arguments, checks them and builds the search data, and runs no worker.

The machine may be shared: timings are medians and every ratio compares
figures measured side by side in the same run.
"""

from __future__ import annotations

import argparse
import json
import math
import multiprocessing
import os
import resource
import statistics
import subprocess
import sys
import time

from corvanta import _engine, find_optimal_bijection
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index

SIZES = (50, 100, 200, 400, 1000)
THROUGHPUT_WORKERS = 16


def problem(n_tables: int):
    tpcds = load_target("tpcds")
    workload = generate_workload(n_tables, 5 * n_tables, seed=n_tables)
    return (
        workload.counters,
        workload.scansets,
        tpcds.scansets,
        table_index(workload.scansets, n_tables),
        n_tables,
        tpcds.n_tables,
    )


def timed(call, clock=time.perf_counter):
    start = clock()
    result = call()
    return clock() - start, result


def one_restart(args, engine):
    found = _engine.run_worker_set([0], 1, 1, *args, engine=engine)[0]
    return found.distance, found.assignment


def measure_engines(args, literal_runs: int, fast_runs: int):
    """Alternating literal and fast runs; medians in seconds."""
    literal_times, fast_times = [], []
    reference = None
    for _ in range(max(literal_runs, 1)):
        if literal_runs:
            seconds, reference = timed(lambda: one_restart(args, _engine.Engine.literal), time.process_time)
            literal_times.append(seconds)
        for _ in range(fast_runs):
            seconds, result = timed(lambda: one_restart(args, _engine.Engine.fast), time.process_time)
            fast_times.append(seconds)
            if reference is not None and result != reference:
                raise SystemExit(f"fast and literal engines disagree at R = {args[4]}")
    return (statistics.median(literal_times) if literal_times else None), statistics.median(fast_times)


def throughput(args, threads: int, runs: int) -> float:
    workers = list(range(THROUGHPUT_WORKERS))
    times = [
        timed(lambda: _engine.run_worker_set(workers, threads, 1, *args, engine=_engine.Engine.fast))[0]
        for _ in range(runs)
    ]
    return THROUGHPUT_WORKERS / statistics.median(times)


def peak_rss_mb(n_tables: int) -> float:
    out = subprocess.run(
        [sys.executable, __file__, "--child-peak-rss", str(n_tables)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)["peak_rss_mb"]


def child_peak_rss(n_tables: int) -> None:
    args = problem(n_tables)
    find_optimal_bijection(2, 4, *args[:4], args[4], args[5])
    peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"peak_rss_mb": peak_kb / 1024}))


def spin(n: int) -> int:
    total = 0
    for i in range(n):
        total += i * i
    return total


def machine_parallelism(runs: int = 3) -> float:
    """Throughput of a CPU-bound loop in 2 processes over 1: what 2 threads
    can get at most on this machine right now (other processes count)."""
    n = 3_000_000
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        pool.map(spin, [1000, 1000])  # start both workers
        one = statistics.median(timed(lambda: pool.map(spin, [n]))[0] for _ in range(runs))
        two = statistics.median(timed(lambda: pool.map(spin, [n, n]))[0] for _ in range(runs))
    return 2 * one / two


def conversion_share(args, runs: int):
    full = statistics.median(timed(lambda: find_optimal_bijection(2, 4, *args))[0] for _ in range(runs))
    setup = statistics.median(timed(lambda: find_optimal_bijection(0, 4, *args))[0] for _ in range(runs))
    return setup, full


def fit_growth(points):
    """Least squares of log(time) on log(R): (coefficient, exponent)."""
    xs = [math.log(r) for r, _ in points]
    ys = [math.log(t) for _, t in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return math.exp(my - slope * mx), slope


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Benchmark of the literal and fast search engines.")
    parser.add_argument("--sizes", type=int, nargs="+", default=list(SIZES), help="values of R")
    parser.add_argument("--literal-max-r", type=int, default=200, help="largest R at which the literal search runs")
    parser.add_argument("--literal-runs", type=int, default=3, help="literal runs per R (median)")
    parser.add_argument("--fast-runs", type=int, default=5, help="fast runs per literal run (median)")
    parser.add_argument("--child-peak-rss", type=int, help=argparse.SUPPRESS)
    options = parser.parse_args(argv)
    if options.child_peak_rss is not None:
        child_peak_rss(options.child_peak_rss)
        return 0

    print(
        f"corvanta engine benchmark: n = 5R workload scansets against the 103 TPC-DS query scansets (T = 24); "
        f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores"
    )
    rows = []
    measured = []
    parallelism = []
    for n_tables in options.sizes:
        args = problem(n_tables)
        literal_runs = options.literal_runs if n_tables <= options.literal_max_r else 0
        fast_runs = options.fast_runs if literal_runs else 2 * options.fast_runs + 1
        literal, fast = measure_engines(args, literal_runs, fast_runs)
        if literal is not None:
            measured.append((n_tables, literal))
        one = throughput(args, 1, 3)
        two = throughput(args, 2, 3)
        parallelism.append(machine_parallelism())
        rows.append([n_tables, literal, fast, one, two, peak_rss_mb(n_tables)])
        print(f"  measured R = {n_tables}", file=sys.stderr, flush=True)

    coefficient, exponent = fit_growth(measured) if len(measured) >= 2 else (None, None)
    header = (
        f"{'R':>5} {'literal s':>14} {'fast ms':>9} {'literal/fast':>14} "
        f"{'1 thread /s':>12} {'2 threads /s':>13} {'2T/1T':>6} {'peak RSS MB':>12}"
    )
    print()
    print(header)
    print("-" * len(header))
    for n_tables, literal, fast, one, two, rss in rows:
        mark = ""
        if literal is None and coefficient is not None:
            literal, mark = coefficient * n_tables**exponent, "*"
        literal_text = f"{literal:.2f}{mark}" if literal is not None else "-"
        ratio_text = f"{literal / fast:,.0f}x{mark}" if literal is not None else "-"
        print(
            f"{n_tables:>5} {literal_text:>14} {fast * 1e3:>9.2f} {ratio_text:>14} "
            f"{one:>12.1f} {two:>13.1f} {two / one:>6.2f} {rss:>12.1f}"
        )
    print()
    print("literal s, fast ms: one restart on one thread, a whole call (conversion included), CPU time, medians;")
    print("literal and fast timed alternately in this run, same results checked.")
    if coefficient is not None:
        fitted = ", ".join(str(r) for r, _ in measured)
        print(f"* extrapolated, not measured: literal time fitted as {coefficient:.3g} * R^{exponent:.2f} s on R = {fitted}.")
    print(f"restarts/s: {THROUGHPUT_WORKERS} single-restart workers on a pool of 1 or 2 threads, wall time.")
    print(
        "machine: 2 processes running a CPU-bound loop got "
        + ", ".join(f"{x:.2f}" for x in parallelism)
        + "x the throughput of one, measured next to each row's 2T/1T (2.00 on an idle 2-core machine)."
    )
    print("peak RSS: a fresh process building the workload and calling find_optimal_bijection(2 threads x 4 restarts).")

    largest = max(options.sizes)
    setup, full = conversion_share(problem(largest), 5)
    print(
        f"argument conversion and set-up (the call with n_threads = 0) at R = {largest}, 2 threads x 4 restarts: "
        f"{setup * 1e3:.2f} ms of a {full * 1e3:.1f} ms call ({100 * setup / full:.1f} %)"
    )
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
