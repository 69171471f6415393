"""corvanta on a local Dask cluster of worker processes: a worker's memory
over repeated calls with one problem, a time-limited call with more shards
than cluster threads against its limit, and groups mapped as tasks on 1 and
3 workers against the local run (same answers, wall time).

    python bench/bench_cluster.py [--tables 50000] [--calls 100] [--groups 200]
"""

from __future__ import annotations

import argparse
import time

import psutil
from distributed import Client, LocalCluster

from corvanta.mapping.groups import map_groups
from corvanta.search import distributed as corvanta_distributed
from corvanta.targets import load_target
from corvanta.workload import generate_workload

TPCDS = load_target("tpcds")


def worker_rss_mb(client: Client) -> list[float]:
    return [rss / 2**20 for rss in client.run(lambda: psutil.Process().memory_info().rss).values()]


def memory_over_calls(tables: int, calls: int) -> None:
    w = generate_workload(tables, 2 * tables, seed=1)
    args = (w.scansets, w.counters, TPCDS.scansets, w.n_tables, TPCDS.n_tables)
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=True, dashboard_address=":0") as cluster:
        with Client(cluster) as client:
            corvanta_distributed.solve(*args, client=client, method="ils", iterations=1, workers=range(2))
            start = worker_rss_mb(client)[0]
            rows = []
            began = time.perf_counter()
            for call in range(1, calls + 1):
                corvanta_distributed.solve(*args, client=client, method="ils", iterations=1, workers=range(2))
                if call in (1, calls // 4, calls // 2, calls):
                    rows.append((call, worker_rss_mb(client)[0]))
            seconds = time.perf_counter() - began
    print(f"\n## A cluster worker's memory over {calls} calls, R = {tables:,} (one problem, ILS 1 iteration x 2 workers)")
    print("| calls | worker RSS (MB) | growth since the first call (MB) |")
    print("|---:|---:|---:|")
    print(f"| 0 | {start:.1f} | 0 |")
    for call, rss in rows:
        print(f"| {call} | {rss:.1f} | {rss - start:+.1f} |")
    print(f"({seconds / calls:.3f} s per call)")


def deadline_with_waiting_shards(limit: float) -> None:
    w = generate_workload(2000, 6000, seed=2)
    args = (w.scansets, w.counters, TPCDS.scansets, w.n_tables, TPCDS.n_tables)
    print(f"\n## A time-limited call whose shards outnumber the cluster's threads (limit {limit:g} s, 2 threads)")
    print("| shards | wall (s) | wall / limit | workers that ran |")
    print("|---:|---:|---:|---:|")
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        with Client(cluster) as client:
            corvanta_distributed.solve(*args, client=client, method="ils", iterations=1, workers=range(2))
            for shards in (2, 6, 12):
                began = time.perf_counter()
                result = corvanta_distributed.solve(
                    *args, client=client, method="ils", time_limit=limit, workers=range(shards), shards=shards
                )
                wall = time.perf_counter() - began
                print(f"| {shards} | {wall:.2f} | {wall / limit:.2f} | {len(result.workers)} of {shards} |")


def groups_on_workers(n_groups: int) -> None:
    groups = {f"db{k}": generate_workload(20 + (k * 37) % 160, 3 * (20 + (k * 37) % 160), seed=k) for k in range(n_groups)}
    options = dict(iterations=300, name_ties=False, threads=1)
    began = time.perf_counter()
    local = map_groups(groups, **options)
    local_wall = time.perf_counter() - began
    print(f"\n## {n_groups} groups (20-180 tables each), ILS 300 iterations x 8 workers per group")
    print("| where | wall (s) | speed-up over local | same answers as local |")
    print("|---|---:|---:|---|")
    print(f"| local, one process | {local_wall:.1f} | 1.00 | - |")
    for n_workers in (1, 3):
        with LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
            with Client(cluster) as client:
                began = time.perf_counter()
                remote = map_groups(groups, client=client, **options)
                wall = time.perf_counter() - began
        same = all(
            (remote[v].best_distance, remote[v].tables) == (local[v].best_distance, local[v].tables) for v in groups
        )
        print(f"| cluster, {n_workers} worker process(es) | {wall:.1f} | {local_wall / wall:.2f} | {same} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tables", type=int, default=50_000)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--groups", type=int, default=200)
    parser.add_argument("--limit", type=float, default=4.0)
    args = parser.parse_args()
    memory_over_calls(args.tables, args.calls)
    deadline_with_waiting_shards(args.limit)
    groups_on_workers(args.groups)


if __name__ == "__main__":
    main()
