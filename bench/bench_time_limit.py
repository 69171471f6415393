"""Benchmark of time limits that bound the whole call: `make bench`.

For R workload tables (n = 5R scansets, the generator of the engine
benchmark, tables named from warehouse words so that the name polish runs)
mapped onto TPC-DS on 2 threads, it prints the wall time of each call
against its limit on this (possibly shared) machine:

- map_workload(time_limit=L) under each method (restarts, ils, exact), the
  preparation, the search, the settling, the name polish and the baseline
  included; its baseline's sample size;
- corvanta map LOG.parquet --time-limit L (ILS): the command as a user runs
  it, from the process's start, reading the log included;
- solve(time_limit=L) on the same ids (ILS) and the ratio of map_workload's
  wall time to it: the cost of the mapping around its search at equal
  budget (the target is at most 1.3);
- at L = 5 s, the same at an equal work budget: the work each worker of
  that solve finished, replayed by solve and by map_workload without a time
  limit (the same search in both; the name polish then runs to its end),
  and their ratio; at R = 100,000 only with `--full` (the polish alone takes
  minutes there).

A call is within its limit when it ends by L + max(0.1 L, 0.5 s). A limit
too short for the workload's preparation and first unit of work is refused
with TimeLimitError; the line then shows "refused" and how long the refusal
took. By default R = 1,000, 10,000 and 100,000 with L = 1 and 5 s, and
L = 30 s under ILS at R = 1,000 and 10,000; `--full` adds L = 30 s at
R = 100,000 and under every method (about ten minutes more). `--sizes`,
`--limits` and `--calls` pick rows (e.g. `--sizes 10000 --limits 1 5
--calls exact`).
"""

from __future__ import annotations

import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

from corvanta import map_workload, solve
from corvanta.errors import TimeLimitError
from corvanta.targets import load_target
from corvanta.workload import Workload, generate_workload

SIZES = (1000, 10000, 100000)
LIMITS = (1.0, 5.0)
LONG_LIMIT = 30.0
METHODS = ("restarts", "ils", "exact")
# What --calls picks: map_workload under each method, solve (ILS), the
# equal-work pair, the command.
CALLS = (*METHODS, "solve", "equal-work", "command")
THREADS = 2
WORDS = ("sales", "orders", "date", "calendar", "customer", "client", "item", "product", "store", "web", "returns",
         "promo", "stock", "address", "events", "log", "audit", "users")


def named(workload: Workload, seed: int) -> Workload:
    rng = random.Random(seed)
    names = [f"{rng.choice(WORDS)}_{rng.choice(WORDS)}_{k}" for k in range(workload.n_tables)]
    return Workload(workload.n_tables, workload.scansets, workload.counters, names)


def write_log(workload: Workload, path: str) -> None:
    import pyarrow as pa
    import pyarrow.parquet as pq

    names = workload.table_names
    tables = [[names[t - 1] for t in ids] for ids in workload.scansets]
    pq.write_table(pa.table({"tables": tables, "count": workload.counters}), path)


def within(took: float, limit: float) -> str:
    return "yes" if took <= limit + max(0.1 * limit, 0.5) else "NO"


def timed_map(workload: Workload, method: str, limit: float) -> tuple[float, str]:
    start = time.perf_counter()
    try:
        result = map_workload(workload, "tpcds", threads=THREADS, method=method, time_limit=limit)
        note = f"baseline of {result.summary.baseline_samples}, polish stopped: {result.summary.name_ties.stopped}"
    except TimeLimitError:
        note = "refused"
    return time.perf_counter() - start, note


def timed_command(path: str, limit: float) -> tuple[float, str]:
    command = [os.path.join(os.path.dirname(sys.executable), "corvanta"), "map", path, "--count", "count",
               "--method", "ils", "--time-limit", str(limit), "--threads", str(THREADS), "--no-progress"]
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    took = time.perf_counter() - start
    return took, "ok" if done.returncode == 0 else f"status {done.returncode}: {done.stderr.strip()[:90]}"


def timed_solve(workload: Workload, **budget: object) -> tuple[float, dict[int, int] | None]:
    """The wall time of solve and its work, None when it was refused."""
    tpcds = load_target("tpcds")
    start = time.perf_counter()
    try:
        result = solve(workload.scansets, workload.counters, tpcds.scansets, workload.n_tables, tpcds.n_tables,
                       threads=THREADS, workers=range(THREADS), method="ils", **budget)
    except TimeLimitError:
        return time.perf_counter() - start, None
    return time.perf_counter() - start, result.work


def equal_work(workload: Workload, work: dict[int, int]) -> tuple[float, float]:
    searched, _ = timed_solve(workload, iterations=work)
    start = time.perf_counter()
    map_workload(workload, "tpcds", threads=THREADS, workers=range(THREADS), method="ils", iterations=work)
    return searched, time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--full", action="store_true", help="also L = 30 s at R = 100,000 and under every method")
    parser.add_argument("--sizes", type=int, nargs="+", default=list(SIZES), metavar="R", help="workload tables")
    parser.add_argument("--limits", type=float, nargs="+", metavar="L",
                        help="time limits in seconds (default: 1 and 5, and 30 as told above)")
    parser.add_argument("--calls", nargs="+", choices=CALLS, default=list(CALLS), help="the calls to time")
    args = parser.parse_args()
    full, calls = args.full, set(args.calls)
    print(f"Time limits: R tables, 5R scansets onto TPC-DS, named tables, {THREADS} threads; "
          "within = by L + max(0.1 L, 0.5 s)")
    print(f"{'R':>7} {'L s':>5} {'call':>22} {'wall s':>8} {'within':>7}  note")
    with tempfile.TemporaryDirectory() as folder:
        for n_tables in args.sizes:
            workload = named(generate_workload(n_tables, 5 * n_tables, seed=1), n_tables)
            log = os.path.join(folder, f"log-{n_tables}.parquet")
            if "command" in calls:
                write_log(workload, log)
            limits = list(LIMITS)
            if full or n_tables < 100000:
                limits.append(LONG_LIMIT)
            for limit in args.limits or limits:
                methods = METHODS if limit < LONG_LIMIT or full else ("ils",)
                for method in methods:
                    mapped = None
                    if method in calls:
                        took, note = timed_map(workload, method, limit)
                        print(f"{n_tables:>7} {limit:>5g} {'map_workload ' + method:>22} {took:>8.2f} "
                              f"{within(took, limit) if note != 'refused' else '':>7}  {note}", flush=True)
                        mapped = took if note != "refused" else None
                    if method == "ils" and calls & {"solve", "equal-work"}:
                        searched, work = timed_solve(workload, time_limit=limit)
                        if work is None:
                            print(f"{n_tables:>7} {limit:>5g} {'solve ils':>22} {searched:>8.2f} {'':>7}  refused",
                                  flush=True)
                        else:
                            ratio = f"map_workload / solve = {mapped / searched:.2f}" if mapped else ""
                            print(f"{n_tables:>7} {limit:>5g} {'solve ils':>22} {searched:>8.2f} "
                                  f"{within(searched, limit):>7}  {ratio}", flush=True)
                        if ("equal-work" in calls and work is not None and limit == 5.0
                                and (full or n_tables < 100000)):
                            replay, mapped_replay = equal_work(workload, work)
                            shown = "+".join(str(w) for w in work.values())
                            print(f"{n_tables:>7} {'':>5} {'equal work, solve':>22} {replay:>8.2f} {'':>7}  "
                                  f"iterations {shown}", flush=True)
                            print(f"{n_tables:>7} {'':>5} {'equal work, map':>22} {mapped_replay:>8.2f} {'':>7}  "
                                  f"map_workload / solve = {mapped_replay / replay:.2f}", flush=True)
                if "command" not in calls:
                    continue
                took, note = timed_command(log, limit)
                print(f"{n_tables:>7} {limit:>5g} {'corvanta map (ils)':>22} {took:>8.2f} "
                      f"{within(took, limit) if note == 'ok' else '':>7}  {note}", flush=True)


if __name__ == "__main__":
    main()
