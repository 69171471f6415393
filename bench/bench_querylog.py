"""Benchmark of query-log reading: `make bench` (or `python
bench/bench_querylog.py [ROWS]`).

Generates a log in the shape public warehouse logs use (query id, database
id, user id, arrival time, read_table_ids as a comma-separated string of
integer ids, write_table_ids, execution_duration_ms), ROWS rows (default
10,000,000) over 3 databases with about 3,000 distinct table lists, as CSV
and as Parquet in a temporary folder. Each reading runs in a child process
of its own, so that its CPU time and peak memory (ru_maxrss) are its own.
Printed for CSV and Parquet:

- baseline: a plain pyarrow reader of the same file (read the tables column
  whole, count its distinct values): what any columnar reader pays;
- corvanta: from_query_log with the database picked (--group database_id=1)
  and counts weighted by execution_duration_ms, and without a group (the
  whole log, one workload);
- rows/s of CPU (user + system), peak memory, the ratio of CPU time to the
  baseline's, and peak memory above that of an idle process with corvanta
  and pyarrow imported, over the size of the Arrow table of the columns
  read.

Then SQL: a generated file of SQL_STATEMENTS statements (joins of 2 to 6
schema-qualified tables, about 650 characters each) read by from_sql,
against a baseline of sqlglot parsing the whole text at once (every token of
the text held before the first statement is parsed): CPU time, characters
per second, and peak memory above the idle process over the file's size and
over its largest statement (Python's allocations, tracemalloc).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import time

DEFAULT_ROWS = 10_000_000
SQL_STATEMENTS = 3_000
DISTINCT_LISTS = 3_000
TABLES = 300


def generate(folder: str, rows: int) -> tuple[str, str]:
    import numpy as np
    import pyarrow as pa
    import pyarrow.csv as pacsv
    import pyarrow.parquet as pq

    rng = np.random.default_rng(7)
    lists = []
    for _ in range(DISTINCT_LISTS):
        size = int(rng.choice([1, 2, 3, 4, 5, 6, 8], p=[0.25, 0.25, 0.2, 0.12, 0.08, 0.06, 0.04]))
        ids = rng.choice(TABLES, size=size, replace=False) + 1
        lists.append(",".join(str(i) for i in ids))
    weights = 1.0 / np.arange(1, DISTINCT_LISTS + 1) ** 1.1
    weights /= weights.sum()
    csv_path = os.path.join(folder, "log.csv")
    parquet_path = os.path.join(folder, "log.parquet")
    chunk = 1_000_000
    writer = None
    with open(csv_path, "wb") as csv_file:
        for start in range(0, rows, chunk):
            n = min(chunk, rows - start)
            picks = rng.choice(DISTINCT_LISTS, size=n, p=weights)
            table = pa.table(
                {
                    "query_id": pa.array(np.arange(start, start + n, dtype=np.int64)),
                    "database_id": pa.array(rng.integers(1, 4, size=n)),
                    "user_id": pa.array(rng.integers(1, 200, size=n)),
                    "arrival_timestamp": pa.array(np.arange(start, start + n, dtype=np.int64) * 37),
                    "read_table_ids": pa.DictionaryArray.from_arrays(pa.array(picks.astype(np.int32)), pa.array(lists)).cast(pa.string()),
                    "write_table_ids": pa.array(np.where(rng.random(n) < 0.1, "7", ""), pa.string()),
                    "execution_duration_ms": pa.array(rng.integers(1, 100_000, size=n)),
                }
            )
            pacsv.write_csv(table, csv_file, pacsv.WriteOptions(include_header=start == 0))
            if writer is None:
                writer = pq.ParquetWriter(parquet_path, table.schema)
            writer.write_table(table)
    if writer is not None:
        writer.close()
    return csv_path, parquet_path


def generate_sql(folder: str) -> tuple[str, int]:
    import random

    rng = random.Random(3)
    statements = []
    for i in range(SQL_STATEMENTS):
        k = rng.randint(2, 6)
        tables = [f"s{rng.randint(1, 5)}.t{rng.randint(1, 300)}" for _ in range(k)]
        joins = " ".join(
            f"JOIN {t} AS a{j} ON a{j}.id = a0.id AND a{j}.v > {rng.randint(0, 999)}" for j, t in enumerate(tables[1:], 1)
        )
        columns = ", ".join(f"a{rng.randrange(k)}.c{rng.randint(1, 40)} AS x{m}" for m in range(12))
        where = " AND ".join(
            f"a{rng.randrange(k)}.d{m} BETWEEN '{rng.randint(1, 9999)}' AND '{rng.randint(1, 9999)}'" for m in range(6)
        )
        statements.append(
            f"-- query {i}\nSELECT {columns}, SUM(a0.amount) AS total FROM {tables[0]} AS a0 {joins}\n"
            f"WHERE {where}\nGROUP BY 1, 2, 3 ORDER BY total DESC LIMIT 100;\n"
        )
    path = os.path.join(folder, "queries.sql")
    with open(path, "w") as file:
        file.write("".join(statements))
    return path, max(map(len, statements))


# CPU is measured in one run, memory (the peak of Python's allocations,
# tracemalloc) in another, as tracing slows the reading down.
SQL_CHILD = r"""
import json, resource, sys, time, tracemalloc
path, kind, memory = sys.argv[1], sys.argv[2], sys.argv[3] == "memory"
import sqlglot
from corvanta.workload import from_sql
text = open(path).read()
if memory:
    tracemalloc.start()
start = resource.getrusage(resource.RUSAGE_SELF)
if kind == "baseline":
    done = len(sqlglot.parse(text))
else:
    done = len(from_sql(text).scansets)
end = resource.getrusage(resource.RUSAGE_SELF)
print(json.dumps({"cpu": end.ru_utime - start.ru_utime + end.ru_stime - start.ru_stime,
                  "grown": tracemalloc.get_traced_memory()[1] if memory else 0}))
"""

CHILD = r"""
import json, resource, sys, time, warnings
path, kind = sys.argv[1], sys.argv[2]
start = resource.getrusage(resource.RUSAGE_SELF)
wall = time.perf_counter()
if kind == "baseline":
    import pyarrow as pa, pyarrow.compute as pc
    if path.endswith(".csv"):
        import pyarrow.csv as pacsv
        table = pacsv.read_csv(path, convert_options=pacsv.ConvertOptions(include_columns=["read_table_ids"]))
    else:
        import pyarrow.parquet as pq
        table = pq.read_table(path, columns=["read_table_ids"])
    distinct = len(pc.value_counts(table.column("read_table_ids")))
else:
    from corvanta.workload import from_query_log
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if kind == "group":
            w = from_query_log(path, "read_table_ids", "execution_duration_ms", "database_id", "1")
        else:
            w = from_query_log(path, "read_table_ids")
    distinct = len(w.scansets)
end = resource.getrusage(resource.RUSAGE_SELF)
print(json.dumps({
    "cpu": end.ru_utime - start.ru_utime + end.ru_stime - start.ru_stime,
    "wall": time.perf_counter() - wall,
    "peak": end.ru_maxrss * 1024,
    "distinct": distinct,
}))
"""

IDLE = r"""
import json, resource
import corvanta.workload, pyarrow, pyarrow.csv, pyarrow.parquet, pyarrow.compute
print(json.dumps({"peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
"""


def run(path: str, kind: str) -> dict[str, float]:
    out = subprocess.run([sys.executable, "-c", CHILD, path, kind], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def arrow_bytes(path: str) -> int:
    """The size of the Arrow table of the columns corvanta reads."""
    import pyarrow.parquet as pq

    columns = ["read_table_ids", "database_id", "execution_duration_ms"]
    return pq.read_table(path, columns=columns).nbytes


def main() -> None:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_ROWS
    with tempfile.TemporaryDirectory(prefix="corvanta-bench-") as folder:
        start = time.perf_counter()
        csv_path, parquet_path = generate(folder, rows)
        made = time.perf_counter() - start
        idle = json.loads(subprocess.run([sys.executable, "-c", IDLE], check=True, capture_output=True, text=True).stdout)
        table = arrow_bytes(parquet_path)
        print(f"corvanta query-log benchmark: {rows:,} rows, {DISTINCT_LISTS:,} distinct table lists, 3 databases")
        print(
            f"generated in {made:.0f} s: CSV {os.path.getsize(csv_path) / 2**20:.0f} MiB, Parquet "
            f"{os.path.getsize(parquet_path) / 2**20:.0f} MiB; Arrow table of the columns read "
            f"{table / 2**20:.0f} MiB; a process with corvanta and pyarrow imported peaks at "
            f"{idle['peak'] / 2**20:.0f} MiB\n"
        )
        print(f"{'file':8} {'reader':22} {'CPU s':>7} {'wall s':>7} {'rows/s of CPU':>14} {'x baseline CPU':>15} "
              f"{'peak MiB':>9} {'(peak-idle)/table':>18}")
        print("-" * 107)
        for label, path in (("CSV", csv_path), ("Parquet", parquet_path)):
            base = run(path, "baseline")
            for kind, name in (("baseline", "plain pyarrow"), ("group", "corvanta, one database"),
                               ("whole", "corvanta, whole log")):
                figures = base if kind == "baseline" else run(path, kind)
                print(
                    f"{label:8} {name:22} {figures['cpu']:>7.2f} {figures['wall']:>7.2f} "
                    f"{rows / figures['cpu']:>14,.0f} {figures['cpu'] / base['cpu']:>15.2f} "
                    f"{figures['peak'] / 2**20:>9.0f} {(figures['peak'] - idle['peak']) / table:>18.2f}"
                )
        sql_path, largest = generate_sql(folder)
        size = os.path.getsize(sql_path)
        print(f"\nSQL: {SQL_STATEMENTS:,} statements, {size / 2**20:.1f} MiB, the largest {largest:,} characters")
        print(f"{'reader':26} {'CPU s':>7} {'chars/s of CPU':>15} {'x baseline CPU':>15} {'memory MiB':>11} "
              f"{'memory/file':>12} {'memory/largest':>15}")
        print("-" * 107)
        base = None
        for kind, name in (("baseline", "sqlglot.parse, whole text"), ("corvanta", "from_sql")):
            figures = {}
            for what in ("cpu", "memory"):
                out = subprocess.run([sys.executable, "-c", SQL_CHILD, sql_path, kind, what], check=True,
                                     capture_output=True, text=True)
                figures[what] = json.loads(out.stdout)
            figures = {"cpu": figures["cpu"]["cpu"], "grown": figures["memory"]["grown"]}
            base = base or figures
            grown = figures["grown"]
            print(f"{name:26} {figures['cpu']:>7.2f} {size / figures['cpu']:>15,.0f} "
                  f"{figures['cpu'] / base['cpu']:>15.2f} {grown / 2**20:>11.1f} {grown / size:>12.2f} "
                  f"{grown / largest:>15.0f}")


if __name__ == "__main__":
    main()
