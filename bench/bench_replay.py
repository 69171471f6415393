"""Benchmark of the replay driver: `make bench` (or `python bench/bench_replay.py`).

Three figures, each measured in this run:

- dispatch rate: the driver against an engine that does nothing (a session
  whose execute returns at once), closed loop, on 1, 2 and 4 clients:
  statements dispatched per second, in all and per client;
- overhead on DuckDB: the same 3,000 short statements (about 1 ms each:
  the hard case, where the driver's own cost weighs most) on TPC-DS at
  scale 0.01, run by the replay (closed loop, 1 client) and by a plain
  loop of cursor.execute + fetchall on one cursor of the same database; the
  ratio of wall times, best of 3 each (goal: 1.1 or below);
- open-loop timing error at 1,000 statements/s: 5,000 statements 1 ms apart
  on the do-nothing engine, 4 clients: start - scheduled, p50 and p99;
- keeping to the log's timing: the demo log's first 30 minutes streamed at
  90x, 270x and 900x and replayed open loop on 4 clients on TPC-DS at scale
  0.01 in DuckDB, with DuckDB on 2 threads and on all cores: statements/s, latency p50 and p99, lag p90 against the
  median gap between arrivals, and the verdict.
"""

from __future__ import annotations

import shutil
import tempfile
import time
from pathlib import Path

from corvanta.engines import open_engine
from corvanta.engines.base import Engine, Session
from corvanta.engines.load import load
from corvanta.replay.dispatch import dispatch
from corvanta.replay.summary import percentiles


class _Nothing(Session):
    def execute(self, sql: str, *, write: bool = False) -> int:
        return 0


class NothingEngine(Engine):
    """An engine whose statements take no time: the driver's cost alone."""

    name = "nothing"
    where = "an engine that does nothing"

    def connect(self) -> Session:
        return _Nothing()

    def tables(self) -> set[str]:
        return set()


STATEMENTS = [
    "SELECT i_item_sk, i_current_price FROM item WHERE i_item_sk BETWEEN {k} AND {k} + 5",
    "SELECT count(*) FROM store_sales WHERE ss_item_sk = {k}",
    "SELECT d_date FROM date_dim WHERE d_date_sk = 2451545 + {k}",
    "SELECT c_customer_sk FROM customer WHERE c_customer_sk = {k}",
]


def dispatch_rate() -> None:
    n = 60_000
    print("dispatch rate, engine that does nothing, closed loop, 60,000 statements")
    print(f"{'clients':>8} {'statements/s':>14} {'per client':>12}")
    for clients in (1, 2, 4):
        result = dispatch(NothingEngine(), [0.0] * n, ["SELECT 1"] * n, [False] * n, clients=clients, closed=True)
        rate = len(result.records) / result.wall_s
        print(f"{clients:>8} {rate:>14,.0f} {rate / clients:>12,.0f}")


def duckdb_overhead(folder: Path) -> None:
    path = folder / "tpcds.duckdb"
    engine = open_engine(f"duckdb://{path}")
    load(engine, "tpcds", 0.01)
    texts = [STATEMENTS[k % len(STATEMENTS)].format(k=k % 170 + 1) for k in range(3000)]
    direct, replayed = [], []

    def plain() -> None:
        cursor = engine.database.cursor()
        start = time.perf_counter()
        for sql in texts:
            cursor.execute(sql)
            cursor.fetchall()
        direct.append(time.perf_counter() - start)
        cursor.close()

    def driver() -> None:
        result = dispatch(engine, [0.0] * len(texts), texts, [False] * len(texts), clients=1, closed=True)
        assert all(record[5] is None for record in result.records)
        replayed.append(result.wall_s)

    for round in range(3):  # in turn, each first in some rounds
        for run in (plain, driver) if round % 2 == 0 else (driver, plain):
            run()
    engine.close()
    print()
    print("overhead on DuckDB, 3,000 short statements on TPC-DS at scale 0.01, 1 client, best of 3, run in turn")
    print(f"  plain loop     {min(direct):7.3f} s  ({len(texts) / min(direct):,.0f} statements/s)")
    print(f"  replay driver  {min(replayed):7.3f} s  ({len(texts) / min(replayed):,.0f} statements/s)")
    print(f"  ratio          {min(replayed) / min(direct):7.3f}  (goal: 1.1 or below)")


def timing_error() -> None:
    n = 5000
    result = dispatch(NothingEngine(), [k / 1000 for k in range(n)], ["SELECT 1"] * n, [False] * n, clients=4)
    error = percentiles([start - seq / 1000 for seq, _, start, *_ in result.records], (("p50", 0.5), ("p99", 0.99)))
    print()
    print("open-loop timing error at 1,000 statements/s (5,000 statements, 4 clients, engine that does nothing)")
    print(f"  start - scheduled: p50 {error['p50'] * 1e3:.3f} ms, p99 {error['p99'] * 1e3:.3f} ms, max {error['max'] * 1e3:.3f} ms")


def keeping_time(folder: Path) -> None:
    from corvanta.cli.demo import DEMO_WINDOW_S, demo_files
    from corvanta.mapping import map_workload
    from corvanta.replay import replay
    from corvanta.stream import build_stream
    from corvanta.workload import from_query_log, read_catalog

    log, catalog = demo_files()
    names = read_catalog(catalog)
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mapping = map_workload(from_query_log(log, "read_table_ids", table_names=names), threads=2).to_json()
    database = folder / "timing.duckdb"
    engine = open_engine(f"duckdb://{database}")
    load(engine, "tpcds", 0.01)
    engine.close()
    print()
    print("keeping to the log's timing: the demo log's first 30 minutes, TPC-DS at scale 0.01 in DuckDB, 4 clients, open loop")
    print(f"{'speed':>6} {'threads':>7} {'statements':>10} {'per s':>7} {'p50 ms':>7} {'p99 ms':>7} {'lag p90 ms':>10} {'gap ms':>7}  verdict")
    runs = [(speed, threads) for speed in (90.0, 270.0, 900.0) for threads in (2, None)]
    for speed, threads in runs:
        stream = folder / f"stream-{speed:g}"
        if not stream.exists():
            build_stream(log, stream, mapping=mapping, catalog=names, duration=DEMO_WINDOW_S, speed=speed,
                         threads=2, picture=False)  # fmt: skip
        url = f"duckdb://{database}" + (f"?threads={threads}" if threads else "")
        out = folder / f"replay-{speed:g}-{threads}"
        summary = replay(stream, url, out, clients=4, plot=False).summary
        latency, lag = summary["latency_s"]["overall"], summary["lag_s"]
        verdict = "kept to the timing" if summary["faithful_timing"] else "NOT FAITHFUL"
        print(
            f"{speed:>5g}x {threads or 'all':>7} {summary['statements']['ran']:>10,} {summary['throughput_per_s']:>7.1f} "
            f"{latency['p50'] * 1e3:>7.1f} {latency['p99'] * 1e3:>7.1f} {lag['p90'] * 1e3:>10.1f} "
            f"{summary['median_gap_s'] * 1e3:>7.1f}  {verdict}"
        )


def main() -> None:
    dispatch_rate()
    folder = Path(tempfile.mkdtemp(prefix="corvanta-bench-replay-"))
    try:
        duckdb_overhead(folder)
        timing_error()
        keeping_time(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
