"""Benchmark on planted workloads, whose optimum is known, part of `make bench`.

Planted workloads (bench/planted.py: every workload table a copy of one
TPC-DS table, 5R scansets drawn from the TPC-DS queries) have an optimum of 0;
with noise 0.2 the planted map's cost bounds it from above. Against the 103
TPC-DS query scansets (T = 24), one worker on one thread, under limits of
CPU time (so that other load does not shorten one method's share):

1. Best total after each limit for restarts, ILS without class steps
   (class_interval=0, kicks only) and ILS as it runs by default, with the
   planted map's cost beside them.
2. Time to reach 0 of default ILS (noise 0) per seed: the CPU seconds of the
   first of the budgets 2^k iterations that reaches 0 (each budget a run of
   its own, so this bounds the time to 0 from above by less than a factor 2).
3. Scale: preparation time (arguments checked, problem and evaluator
   tables built), estimated and measured peak memory, and one ILS
   iteration, for generated workloads of R = 10,000 ... 100,000 tables.

Defaults are sized for a session; --full runs the sizes, seeds and limits
the documentation quotes.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time

from corvanta import _engine
from corvanta.targets import load_target
from corvanta.workload import table_index
from corvanta.workload.planted import planted_workload


def arguments(workload, tpcds) -> tuple:
    R = workload.n_tables
    return (workload.counters, workload.scansets, tpcds.scansets, table_index(workload.scansets, R), R, tpcds.n_tables)


def run(args: tuple, method: _engine.Method, seconds: float | None, budget: int | None = None, **options) -> tuple[float, int, float]:
    """(best total, work done, CPU seconds) of worker 0 on one thread."""
    start = time.process_time()
    [best] = _engine.run_worker_set(
        [0], 1, budget, *args, method=method, time_limit=seconds, cpu_time_limit=seconds is not None, **options
    )
    return best.distance, best.work_done, time.process_time() - start


def time_to_zero(args: tuple, limit: float) -> tuple[float | None, int | None]:
    budget = 1
    while True:
        total, _, cpu = run(args, _engine.Method.ils, None, budget)
        if total == 0:
            return cpu, budget
        if cpu > limit:
            return None, None
        budget *= 2


SCALE_CHILD = r"""
import json, resource, sys, time
from corvanta import _engine
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index
R, n = int(sys.argv[1]), int(sys.argv[2])
tpcds = load_target("tpcds")
w = generate_workload(R, n, seed=1)
args = (w.counters, w.scansets, tpcds.scansets, table_index(w.scansets, R), R, tpcds.n_tables)
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
estimate = _engine.search_memory_bytes(1, 1, 1, *args, method=_engine.Method.ils)
t = time.process_time()
_engine.run_worker_set([0], 1, 0, *args, method=_engine.Method.ils)
prepare = time.process_time() - t
t = time.process_time()
[best] = _engine.run_worker_set([0], 1, 3, *args, method=_engine.Method.ils)
three = time.process_time() - t
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps(dict(scansets=len(w.scansets), prepare=prepare, iteration=(three - prepare) / 2,
                      estimate=estimate, measured=peak - base)))
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--full", action="store_true", help="the sizes, seeds and limits the documentation quotes")
    parser.add_argument("--skip-scale", action="store_true")
    options = parser.parse_args()
    sizes = (1000, 2000, 5000, 10000) if options.full else (1000, 2000)
    seeds = (1, 2, 3, 4, 5) if options.full else (1, 2)
    limits = (1.0, 10.0, 60.0) if options.full else (1.0, 10.0)
    scale = ((10000, 50000), (50000, 200000), (100000, 1000000)) if options.full else ((10000, 50000), (50000, 200000))
    tpcds = load_target("tpcds")
    print(f"Planted workloads onto TPC-DS, one worker on one thread (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")

    header = f"{'R':>6} {'noise':>5} {'seed':>4} {'planted':>9} | " + " | ".join(
        f"{'restarts':>9} {'ils-kicks':>9} {'ils':>9} @{limit:g}s" for limit in limits
    )
    print("\n1. Best total against CPU time\n" + header + "\n" + "-" * len(header))
    for R in sizes:
        for noise in (0.0, 0.2):
            if noise and R > 5000:
                continue
            for seed in seeds[:3] if noise else seeds[:1]:
                w = planted_workload(R, tpcds.scansets, seed=seed, noise=noise)
                args = arguments(w, tpcds)
                cells = []
                for limit in limits:
                    r, _, _ = run(args, _engine.Method.restarts, limit)
                    k, _, _ = run(args, _engine.Method.ils, limit, class_interval=0)
                    i, _, _ = run(args, _engine.Method.ils, limit)
                    cells.append(f"{r:>9.0f} {k:>9.0f} {i:>9.0f}      ")
                print(f"{R:>6} {noise:>5} {seed:>4} {w.planted_cost:>9} | " + " | ".join(cells), flush=True)

    print("\n2. Default ILS: CPU seconds to reach 0 (noise 0; budget in iterations)")
    reached = {}
    for R in sizes:
        row = []
        for seed in seeds:
            w = planted_workload(R, tpcds.scansets, seed=seed)
            cpu, budget = time_to_zero(arguments(w, tpcds), limits[-1])
            row.append("   never" if cpu is None else f"{cpu:>6.2f}s ({budget})")
            reached[R] = reached.get(R, 0) + (cpu is not None and cpu <= 10.0)
        print(f"R = {R:>6}: " + "  ".join(row) + f"   -> within 10 s on {reached[R]} of {len(seeds)}", flush=True)

    if options.skip_scale:
        return
    print("\n3. Scale: generated workloads, one ILS worker")
    print(f"{'R':>7} {'scansets':>9} {'prepare':>8} {'iteration':>10} {'estimate MB':>12} {'measured MB':>12}")
    for R, n in scale:
        out = subprocess.run([sys.executable, "-c", SCALE_CHILD, str(R), str(n)], capture_output=True, text=True, check=True)
        f = json.loads(out.stdout)
        print(
            f"{R:>7} {f['scansets']:>9} {f['prepare']:>7.2f}s {f['iteration'] * 1000:>8.1f}ms "
            f"{f['estimate'] / 1e6:>12.0f} {f['measured'] / 1e6:>12.0f}",
            flush=True,
        )


if __name__ == "__main__":
    main()
