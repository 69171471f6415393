"""Benchmark of the search methods: best distance against time for the
reference restarts and for iterated local search (ILS), part of `make bench`.

For R = 200 and R = 1000 workload tables and three seeds each it generates a
warehouse-like workload (n = 5R scansets, corvanta.workload.generate_workload)
and maps it onto the 103 real TPC-DS query scansets (T = 24). Each method runs
one worker on one thread under a limit of 1 s and of 10 s of CPU time
(corvanta._engine.run_worker_set with time_limit and cpu_time_limit, so that
other load on a shared machine does not shorten one method's share; restarts
run until the time is up), and the table prints the best distance of each
run, the CPU seconds the process spent on it, and:

- ils/restarts at 10 s: how far ILS's best lies below the restarts' best
  (target: at least 5 % below on at least 5 of the 6 workloads);
- ils 1 s <= restarts 10 s: whether ILS within 1 s is at least as good as
  the restarts within 10 s (target: on at least 4 of the 6).

Then, for the same workloads at the long limit, ILS as it runs by default
(with class steps) against ILS with kicks only (class_interval=0), each the
mean best of three chains (workers 0, 1, 2): class steps find the roles of
tables in structured workloads (bench_planted.py) and must cost nothing
here (target: the mean within +1 % of kicks only on every workload).

Every figure is measured in this run; the targets' verdicts are printed last.
"""

from __future__ import annotations

import argparse
import os
import time

from corvanta import _engine
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index

SIZES = (200, 1000)
SEEDS = (1, 2, 3)
LIMITS = (1.0, 10.0)


def generated_arguments(n_tables: int, seed: int, tpcds) -> tuple:
    """The positional search arguments of the generated workload of
    `n_tables` tables (5R scansets) onto `tpcds`."""
    workload = generate_workload(n_tables, 5 * n_tables, seed=seed)
    return (
        workload.counters,
        workload.scansets,
        tpcds.scansets,
        table_index(workload.scansets, n_tables),
        n_tables,
        tpcds.n_tables,
    )


def run(args: tuple, method: _engine.Method, seconds: float, worker: int = 0, **options) -> tuple[float, int, float]:
    """(best distance, work done, CPU seconds) of one worker for `seconds`."""
    start = time.process_time()
    [best] = _engine.run_worker_set(
        [worker], 1, None, *args, method=method, time_limit=seconds, cpu_time_limit=True, **options
    )
    return best.distance, best.work_done, time.process_time() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=SIZES, help="workload table counts R")
    parser.add_argument("--seeds", type=int, nargs="+", default=SEEDS, help="workload seeds")
    parser.add_argument("--limits", type=float, nargs=2, default=LIMITS, help="the short and the long time limit")
    parser.add_argument("--classes-only", action="store_true", help="only the class-step comparison")
    options = parser.parse_args()
    if options.classes_only:
        compare_class_steps(options)
        return
    short, long = options.limits

    tpcds = load_target("tpcds")
    print(
        f"Methods: restarts vs ILS, one worker on one thread, best distance after {short:g} s and {long:g} s of CPU "
        f"(load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)"
    )
    header = (
        f"{'R':>5} {'seed':>4} | {'restarts ' + f'{short:g}s':>12} {'cpu':>5} {f'{long:g}s':>9} {'cpu':>5} | "
        f"{'ils ' + f'{short:g}s':>9} {'cpu':>5} {f'{long:g}s':>9} {'cpu':>5} {'iters':>7} | "
        f"{'ils/restarts':>12} {'ils short<=restarts long':>24}"
    )
    print(header)
    print("-" * len(header))
    below_5 = 0
    early = 0
    cells = 0
    for n_tables in options.sizes:
        for seed in options.seeds:
            args = generated_arguments(n_tables, seed, tpcds)
            r_short, _, r_short_cpu = run(args, _engine.Method.restarts, short)
            i_short, _, i_short_cpu = run(args, _engine.Method.ils, short)
            r_long, _, r_long_cpu = run(args, _engine.Method.restarts, long)
            i_long, i_iters, i_long_cpu = run(args, _engine.Method.ils, long)
            ratio = i_long / r_long
            cells += 1
            below_5 += ratio <= 0.95
            early += i_short <= r_long
            print(
                f"{n_tables:>5} {seed:>4} | {r_short:>12.0f} {r_short_cpu:>5.1f} {r_long:>9.0f} {r_long_cpu:>5.1f} | "
                f"{i_short:>9.0f} {i_short_cpu:>5.1f} {i_long:>9.0f} {i_long_cpu:>5.1f} {i_iters:>7} | "
                f"{(ratio - 1) * 100:>+11.1f}% {'yes' if i_short <= r_long else 'no':>24}",
                flush=True,
            )
    print(
        f"ILS at least 5 % below restarts at {long:g} s: {below_5} of {cells} workloads "
        f"(target: 5 of 6) -> {'met' if below_5 >= 5 * cells / 6 else 'not met'}"
    )
    print(
        f"ILS within {short:g} s at least as good as restarts within {long:g} s: {early} of {cells} "
        f"(target: 4 of 6) -> {'met' if early >= 4 * cells / 6 else 'not met'}"
    )
    compare_class_steps(options)


def compare_class_steps(options: argparse.Namespace) -> None:
    long = options.limits[1]
    tpcds = load_target("tpcds")
    print(f"\nILS with class steps against kicks only, mean best of workers 0, 1, 2 at {long:g} s of CPU each")
    header = f"{'R':>5} {'seed':>4} | {'kicks only':>10} | {'class steps':>11} | {'change':>7}"
    print(header + "\n" + "-" * len(header))
    within = cells = 0
    for n_tables in options.sizes:
        for seed in options.seeds:
            args = generated_arguments(n_tables, seed, tpcds)
            kicks = sum(run(args, _engine.Method.ils, long, w, class_interval=0)[0] for w in range(3)) / 3
            steps = sum(run(args, _engine.Method.ils, long, w)[0] for w in range(3)) / 3
            change = steps / kicks - 1
            cells += 1
            within += change <= 0.01
            print(f"{n_tables:>5} {seed:>4} | {kicks:>10.0f} | {steps:>11.0f} | {change * 100:>+6.1f}%", flush=True)
    print(f"class steps within +1 % of kicks only: {within} of {cells} (target: all) -> {'met' if within == cells else 'not met'}")


if __name__ == "__main__":
    main()
