"""The default method against the reference restarts at equal time, part of
`make bench`.

On every kind of workload the tool meets (generated warehouse workloads
without roles, planted workloads with roles and a known optimum, and the real
benchmark query sets mapped onto each other), each method runs one worker on
one thread for the same CPU time (_engine.run_worker_set with a CPU-time
limit, so that other load on a shared machine does not shorten one method's
share; the exact method, which "auto" picks for small workloads, runs through
`corvanta.solve` with that time limit in wall time) and the table prints each
best total:

- restarts: the reference search;
- ils-kicks: ILS with kicks only (class_interval=0), as it ran before class
  steps;
- auto: what map_workload runs by default ("exact" for at most 20 tables
  and 60 scansets, else ILS with class steps).

The verdict line counts the workloads where auto ended above restarts
(target: none).
"""

from __future__ import annotations

import argparse
import os

from corvanta import _engine, solve
from corvanta.search.methods import auto_method
from corvanta.workload.planted import planted_workload
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index


def cases():
    tpcds = load_target("tpcds")
    yield "generated R=200", generate_workload(200, 1000, seed=1), tpcds
    yield "generated R=1000", generate_workload(1000, 5000, seed=2), tpcds
    yield "planted R=1000", planted_workload(1000, tpcds.scansets, seed=1), tpcds
    yield "planted R=2000 noise 0.2", planted_workload(2000, tpcds.scansets, seed=1, noise=0.2), tpcds
    for source, target in (("job", "tpcds"), ("tpcds", "job"), ("job", "job"), ("tpch", "tpcds"), ("tpcds", "tpch")):
        yield f"{source} -> {target}", load_target(source).as_workload(), load_target(target)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=10.0)
    options = parser.parse_args()
    seconds = options.seconds
    print(f"Methods at {seconds:g} s, one worker on one thread (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
    header = f"{'workload -> target':<26} {'R':>5} {'restarts':>10} {'ils-kicks':>10} {'auto':>10} {'auto chose':>10}"
    print(header + "\n" + "-" * len(header))
    worse = 0
    for name, w, target in cases():
        scansets = [list(ids) for ids in target.scansets]
        args = (w.counters, w.scansets, scansets, table_index(w.scansets, w.n_tables), w.n_tables, target.n_tables)

        def worker(method: _engine.Method, **options) -> float:
            [best] = _engine.run_worker_set(
                [0], 1, None, *args, method=method, time_limit=seconds, cpu_time_limit=True, **options
            )
            return best.distance

        restarts = worker(_engine.Method.restarts)
        kicks = worker(_engine.Method.ils, class_interval=0)
        chose = auto_method(w.n_tables, len(w.scansets))
        if chose == "ils":
            auto = worker(_engine.Method.ils)
        else:
            auto = solve(
                w.scansets, w.counters, scansets, w.n_tables, target.n_tables,
                method="auto", threads=1, workers=[0], time_limit=seconds,
            ).best_distance
        worse += auto > restarts
        print(f"{name:<26} {w.n_tables:>5} {restarts:>10.0f} {kicks:>10.0f} {auto:>10.0f} {chose:>10}", flush=True)
    print(f"auto above restarts on {worse} workloads (target: none) -> {'met' if worse == 0 else 'not met'}")


if __name__ == "__main__":
    main()
