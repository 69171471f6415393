"""Benchmark of reading query logs into per-group workloads, side by side
with the columnar engines a user already has: `make bench` (or `python
bench/bench_log_read.py [--rows N] [--distinct-rows N] [--threads N]`).

Two generated logs in the shape of public warehouse logs (instance_id,
database_id numbered within each instance, query_type, arrival_timestamp,
read_table_ids as comma-separated ids, write_table_ids,
execution_duration_ms, feature_fingerprint), each written as CSV and as
Parquet in a temporary folder:

- skewed: ROWS rows (default 10,000,000) over 120 databases (instance,
  database) with Zipf-skewed traffic and 5 to 3,000 tables each, about
  380,000 distinct (database, table list) pairs;
- distinct: DISTINCT_ROWS rows (default 5,000,000), most table lists
  distinct (about 3.6 M of them), the ad-hoc case.

Each is read grouped by (instance_id, database_id) into, per group, every
distinct set of tables read with its number of rows, by:

- corvanta: `from_query_log_groups(path, "read_table_ids",
  group=["instance_id", "database_id"])`, to Workloads;
- DuckDB: one SQL query (group by the raw cell, split, normalise and sort
  only the distinct cells, group again);
- polars: the same plan in polars' lazy API (streaming engine);

each in a child process of its own, so that its CPU time (user + system),
wall time and peak memory (ru_maxrss) are its own. The answers are checked
equal (per group: sorted table ids -> rows). Printed: rows/s of CPU and of
wall, peak memory over the Arrow table of the columns read.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

GROUPS = 120
INSTANCES = 24
# Bumped when the generator changes, so that cached logs of an older shape are not read.
GENERATOR = 1
CACHE = os.path.join(tempfile.gettempdir(), "corvanta-bench-logs")


def generate(folder: str, name: str, rows: int, distinct: bool) -> tuple[str, str]:
    """The log `name` as CSV and Parquet in `folder`, made once: a later run
    of the same size reads the files already there."""
    csv_path = os.path.join(folder, f"{name}-{rows}-v{GENERATOR}.csv")
    parquet_path = os.path.join(folder, f"{name}-{rows}-v{GENERATOR}.parquet")
    if os.path.exists(csv_path) and os.path.exists(parquet_path):
        return csv_path, parquet_path
    import numpy as np
    import pyarrow as pa
    import pyarrow.csv as pacsv
    import pyarrow.parquet as pq

    rng = np.random.default_rng(11)
    # databases: (instance, number within the instance), Zipf traffic
    instance = rng.integers(0, INSTANCES, GROUPS)
    number = np.zeros(GROUPS, dtype=np.int64)
    for g in range(GROUPS):
        number[g] = int((instance[:g] == instance[g]).sum())
    traffic = 1.0 / np.arange(1, GROUPS + 1) ** 1.1
    traffic /= traffic.sum()
    tables = np.unique(np.concatenate([[5, 3000], rng.integers(5, 3001, GROUPS - 2)]))
    tables = rng.choice(tables, GROUPS)
    tables[:2] = (3000, 5)
    per_row = rng.choice(GROUPS, size=rows, p=traffic)
    counts = np.bincount(per_row, minlength=GROUPS)
    sizes_p = np.array([0.25, 0.25, 0.2, 0.12, 0.08, 0.06, 0.04])
    sizes = np.array([1, 2, 3, 4, 5, 6, 8])
    cells = np.empty(rows, dtype=object)
    for g in range(GROUPS):
        n = int(counts[g])
        if n == 0:
            continue
        if distinct:
            k = max(1, int(n * 0.72))
        else:
            k = max(1, min(n, int(5 * n ** 0.62), 80_000))
        popularity = 1.0 / np.arange(1, tables[g] + 1) ** 0.8
        popularity /= popularity.sum()
        size = rng.choice(sizes, size=k, p=sizes_p)
        size = np.minimum(size + (rng.random(k) < (0.4 if distinct else 0)) * 6, tables[g])
        picks = rng.choice(tables[g], size=int(size.sum()), p=popularity) + 1
        lists, at = [], 0
        for s in size:
            lists.append(",".join(map(str, picks[at:at + s])))
            at += s
        lists = np.array(lists, dtype=object)
        if distinct:
            which = np.concatenate([np.arange(k), rng.integers(0, k, n - k)]) if n > k else np.arange(n)
        else:
            w = 1.0 / np.arange(1, k + 1) ** 1.05
            which = rng.choice(k, size=n, p=w / w.sum())
        cells[per_row == g] = lists[rng.permutation(which)]
    kinds = np.array(["select", "insert", "update", "delete", "copy", "vacuum", "ctas"])
    kind = kinds[rng.choice(len(kinds), size=rows, p=[0.72, 0.12, 0.04, 0.02, 0.05, 0.03, 0.02])]
    empty = np.isin(kind, ["copy", "vacuum"])
    cells[empty] = ""
    writes = np.where(np.isin(kind, ["insert", "update", "delete", "copy", "ctas"]),
                      (rng.integers(1, 6, rows)).astype(str), "")
    table = pa.table({
        "instance_id": pa.array(instance[per_row]),
        "database_id": pa.array(number[per_row]),
        "query_id": pa.array(np.arange(rows, dtype=np.int64)),
        "query_type": pa.array(kind),
        "arrival_timestamp": pa.array(np.sort(rng.integers(0, 86_400_000_000, rows)).astype("datetime64[us]")),
        "read_table_ids": pa.array(cells, pa.string()),
        "write_table_ids": pa.array(writes, pa.string()),
        "execution_duration_ms": pa.array(rng.integers(1, 100_000, rows)),
        "feature_fingerprint": pa.array(rng.integers(0, 2**62, rows)),
    })
    # written beside, then renamed: a run cut short leaves no half file to read later
    pacsv.write_csv(table, csv_path + ".part")
    pq.write_table(table, parquet_path + ".part", row_group_size=1 << 20)
    os.replace(csv_path + ".part", csv_path)
    os.replace(parquet_path + ".part", parquet_path)
    return csv_path, parquet_path


CHILD = r"""
import json, resource, sys, time, warnings
def high_water():
    # the peak resident size of this process since exec (ru_maxrss would count the parent's before it)
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))
path, kind, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
start = resource.getrusage(resource.RUSAGE_SELF)
wall = time.perf_counter()
answer = {}
if kind == "corvanta":
    import pyarrow
    pyarrow.set_cpu_count(threads)  # Arrow's pool, sized before any read
    from corvanta.workload import from_query_log_groups
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        groups = from_query_log_groups(path, "read_table_ids", group=["instance_id", "database_id"], threads=threads)
    end = resource.getrusage(resource.RUSAGE_SELF)
    elapsed = time.perf_counter() - wall
    peak = high_water()
    for value, w in groups.items():
        answer[",".join(value)] = sorted((sorted(int(w.table_names[t - 1]) for t in ids), n) for ids, n in zip(w.scansets, w.counters))
elif kind == "duckdb":
    import duckdb
    con = duckdb.connect(config={"threads": threads})
    source = f"read_csv('{path}', all_varchar=true)" if path.endswith(".csv") else f"read_parquet('{path}')"
    rows = con.sql(f'''
        WITH pairs AS (
            SELECT instance_id, database_id, read_table_ids AS k, count(*) AS n FROM {source}
            GROUP BY ALL),
        cells AS (
            SELECT k, list_sort(list_distinct(list_transform(
                list_filter(string_split(k, ','), x -> trim(x) <> ''), x -> CAST(trim(x) AS BIGINT)))) AS ids
            FROM (SELECT DISTINCT k FROM pairs))
        SELECT CAST(instance_id AS VARCHAR) || ',' || CAST(database_id AS VARCHAR) AS g, ids, sum(n)::BIGINT AS n
        FROM pairs JOIN cells USING (k) WHERE len(ids) > 0 GROUP BY ALL''').arrow()
    end = resource.getrusage(resource.RUSAGE_SELF)
    elapsed = time.perf_counter() - wall
    peak = high_water()
    rows = rows.read_all() if hasattr(rows, "read_all") else rows
    for g, ids, n in zip(*(rows.column(c).to_pylist() for c in ("g", "ids", "n"))):
        answer.setdefault(g, []).append((ids, n))
elif kind == "polars":
    import os
    os.environ["POLARS_MAX_THREADS"] = str(threads)  # read when polars is imported
    import polars as pl
    frame = (pl.scan_csv(path, schema_overrides={"read_table_ids": pl.String}) if path.endswith(".csv")
             else pl.scan_parquet(path))
    pairs = frame.group_by("instance_id", "database_id", "read_table_ids").agg(pl.len().alias("n"))
    cells = (pairs.select(pl.col("read_table_ids").unique())
             .with_columns(ids=pl.col("read_table_ids").fill_null("").str.split(",")
                           .list.eval(pl.element().str.strip_chars().filter(pl.element() != "").cast(pl.Int64))
                           .list.unique().list.sort()))
    out = (pairs.join(cells, on="read_table_ids").filter(pl.col("ids").list.len() > 0)
           .group_by("instance_id", "database_id", "ids").agg(pl.col("n").sum())
           .collect(engine="streaming"))
    end = resource.getrusage(resource.RUSAGE_SELF)
    elapsed = time.perf_counter() - wall
    peak = high_water()
    for i, d, ids, n in out.iter_rows():
        answer.setdefault(f"{i},{d}", []).append((ids, n))
for value in answer:
    answer[value] = sorted(answer[value])
import hashlib
digest = hashlib.sha256(json.dumps(sorted(answer.items())).encode()).hexdigest()
print(json.dumps({
    "cpu": end.ru_utime - start.ru_utime + end.ru_stime - start.ru_stime,
    "wall": elapsed,
    "peak": peak,
    "groups": len(answer),
    "pairs": sum(len(v) for v in answer.values()),
    "digest": digest,
}))
"""

IDLE = r"""
import json, sys
kind = sys.argv[1]
if kind == "corvanta":
    import corvanta.workload, pyarrow, duckdb
elif kind == "duckdb":
    import duckdb, pyarrow
else:
    import polars
with open("/proc/self/status") as status:
    print(json.dumps({"peak": next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))}))
"""

READERS = ("corvanta", "duckdb", "polars")


def run(path: str, kind: str, threads: int) -> dict:
    out = subprocess.run([sys.executable, "-c", CHILD, path, kind, str(threads)], check=True,
                         capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def arrow_bytes(path: str) -> int:
    """The Arrow table of the columns read (tables and the two group columns)."""
    import pyarrow.parquet as pq

    return pq.read_table(path, columns=["read_table_ids", "instance_id", "database_id"]).nbytes


def _warm(path: str) -> None:
    """Reads `path` once, so that no reader meets a cold page cache."""
    with open(path, "rb") as file:
        while file.read(64 << 20):
            pass


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10_000_000, help="rows of the skewed log")
    parser.add_argument("--distinct-rows", type=int, default=5_000_000, help="rows of the mostly distinct log")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="threads every reader may use")
    parser.add_argument("--cache", default=CACHE, help="folder of the generated logs, made once (default %(default)s)")
    parser.add_argument("--readers", default=",".join(READERS), help="readers to run, comma-separated")
    args = parser.parse_args()
    readers = args.readers.split(",")
    idle = {kind: json.loads(subprocess.run([sys.executable, "-c", IDLE, kind], check=True, capture_output=True,
                                            text=True).stdout.strip().splitlines()[-1])["peak"] for kind in readers}
    print(f"corvanta log-reading benchmark: {args.threads} threads per reader")
    os.makedirs(args.cache, exist_ok=True)
    folder = args.cache
    for name, rows, distinct in (("skewed", args.rows, False), ("distinct", args.distinct_rows, True)):
        if rows <= 0:
            continue
        start = time.perf_counter()
        paths = generate(folder, name, rows, distinct)
        table = arrow_bytes(paths[1])
        print(f"\n{name} log: {rows:,} rows, generated in {time.perf_counter() - start:.0f} s; Arrow table of "
              f"the columns read {table / 2**20:.0f} MiB")
        print(f"{'file':8} {'reader':9} {'groups':>6} {'distinct pairs':>14} {'CPU s':>7} {'wall s':>7} "
              f"{'M rows/s CPU':>12} {'M rows/s wall':>13} {'peak MiB':>9} {'(peak-idle)/table':>17}")
        print("-" * 112)
        for label, path in zip(("CSV", "Parquet"), paths):
            digests = set()
            _warm(path)  # the file in the page cache before the first reader, as for the others
            for kind in readers:
                f = run(path, kind, args.threads)
                digests.add(f["digest"])
                print(f"{label:8} {kind:9} {f['groups']:>6} {f['pairs']:>14,} {f['cpu']:>7.2f} {f['wall']:>7.2f} "
                      f"{rows / f['cpu'] / 1e6:>12.2f} {rows / f['wall'] / 1e6:>13.2f} {f['peak'] / 2**20:>9.0f} "
                      f"{(f['peak'] - idle[kind]) / table:>17.2f}")
            print(f"{'':8} answers {'equal' if len(digests) == 1 else 'DIFFER'}")
            if len(digests) != 1:
                raise SystemExit(f"the readers' answers differ on {path}")


if __name__ == "__main__":
    main()
