"""Benchmark of stream building: `make bench` (or `python bench/bench_stream.py
[--rows N] [--lists N]`).

Generates a query log in the shape of public warehouse logs (arrival
timestamp with bursts, query type, read_table_ids and write_table_ids as
comma-separated integer ids, feature_fingerprint), ROWS rows (default
1,000,000; `--rows 10000000` for the warehouse-scale run) over 2,000 tables,
with LISTS distinct table lists (default 20,000, Zipf-skewed counts), one to
three fingerprints per list, 10 % writes and a few maintenance rows, as CSV
and as Parquet in a temporary folder, and a mapping of its tables onto
TPC-DS (each table onto a random target table: the mapped sets are many
distinct subsets of TPC-DS's 24 tables, the hard case for making
statements). Each step runs in a child process of its own, so that its CPU
time and peak memory (ru_maxrss) are its own. Printed for CSV and Parquet:

- plain pyarrow: the five columns the stream reads, read whole, the table
  lists' distinct values counted: what any columnar reader pays;
- corvanta map's reader: `from_query_log` of the same file (the tables
  column only);
- the stream's reader: `corvanta.stream.log_rows` over the file: map's
  reader with the writes, the query types and the rows' other columns
  kept, each row's table sets as ids, in the same pass (the five columns);
- corvanta stream: `build_stream` with the mapping given, into a fresh
  folder (the picture left out), on `--threads` worker processes (default
  2; their CPU time is not in the CPU column, which is the parent's: the
  wall time says what the user waits), everything included: reading, statements
  made once per log template, the fidelity figures, the files written;
- rows/s of CPU (user + system of the process itself, imports not
  counted) and of wall time, the wall time against map reader's, and the
  peak memory of the process (its worker processes have their own).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

TABLES = 2_000


def generate(folder: str, rows: int, lists: int) -> tuple[str, str, str]:
    import numpy as np
    import pyarrow as pa
    import pyarrow.csv as pacsv
    import pyarrow.parquet as pq

    from corvanta.targets import load_target

    rng = np.random.default_rng(11)
    cells = []
    for _ in range(lists):
        size = int(rng.choice([1, 2, 3, 4, 5, 6, 8], p=[0.2, 0.25, 0.2, 0.14, 0.1, 0.07, 0.04]))
        ids = rng.choice(TABLES, size=size, replace=False) + 1
        cells.append(",".join(str(i) for i in ids))
    # One to three fingerprints per list: distinct log queries on one set.
    per_list = rng.integers(1, 4, size=lists)
    fp_list = np.repeat(np.arange(lists), per_list)
    fingerprints = [f"fp{i:07d}" for i in range(len(fp_list))]
    first_write = np.array([c.split(",")[0] for c in cells])
    weights = 1.0 / np.arange(1, len(fp_list) + 1) ** 1.05
    weights /= weights.sum()
    csv_path = os.path.join(folder, "log.csv")
    parquet_path = os.path.join(folder, "log.parquet")
    chunk = 1_000_000
    writer = None
    clock = 1_700_000_000_000_000  # microseconds since the epoch
    with open(csv_path, "wb") as csv_file:
        for start in range(0, rows, chunk):
            n = min(chunk, rows - start)
            picks = rng.choice(len(fp_list), size=n, p=weights)
            list_of = fp_list[picks]
            kind = rng.choice(5, size=n, p=[0.89, 0.06, 0.03, 0.01, 0.01])  # select insert update delete vacuum
            # Gaps of about 50 ms, and bursts: one second in twenty is ten times as busy.
            gaps = rng.exponential(50_000, size=n)
            gaps[(np.arange(start, start + n) // 200) % 20 == 0] /= 10
            times = clock + np.cumsum(gaps).astype(np.int64)
            clock = int(times[-1])
            read_cells = np.array(cells, dtype=object)[list_of]
            write_cells = np.where((kind >= 1) & (kind <= 3), first_write[list_of], "")
            read_cells = np.where(kind == 4, "", read_cells)
            table = pa.table(
                {
                    "arrival_timestamp": pa.array(times, pa.timestamp("us")),
                    "query_type": pa.array(np.array(["select", "insert", "update", "delete", "vacuum"])[kind]),
                    "read_table_ids": pa.array(read_cells.tolist(), pa.string()),
                    "write_table_ids": pa.array(write_cells.tolist(), pa.string()),
                    "feature_fingerprint": pa.array(np.array(fingerprints, dtype=object)[picks].tolist(), pa.string()),
                }
            )
            pacsv.write_csv(table, csv_file, pacsv.WriteOptions(include_header=start == 0))
            if writer is None:
                writer = pq.ParquetWriter(parquet_path, table.schema)
            writer.write_table(table)
    if writer is not None:
        writer.close()
    names = list(load_target("tpcds").table_names)
    onto = rng.integers(0, len(names), size=TABLES)
    mapping = {"target": "tpcds", "best_distance": None, "tables": {str(i + 1): names[int(onto[i])] for i in range(TABLES)}}
    mapping_path = os.path.join(folder, "mapping.json")
    with open(mapping_path, "w") as file:
        json.dump(mapping, file)
    return csv_path, parquet_path, mapping_path


CHILD = r"""
import json, resource, sys, time, warnings
path, kind, mapping, out, THREADS = sys.argv[1:5] + [int(sys.argv[5])]
COLUMNS = ["arrival_timestamp", "query_type", "read_table_ids", "write_table_ids", "feature_fingerprint"]
# Imports are not timed.
import numpy, pyarrow.compute, pyarrow.csv, pyarrow.parquet, sqlglot
import corvanta.stream.build, corvanta.stream.fidelity, corvanta.stream.log_rows, corvanta.stream.report
import corvanta.synthesis, corvanta.writes, corvanta.workload, corvanta.workload.sql
start = resource.getrusage(resource.RUSAGE_SELF)
wall = time.perf_counter()
extra = {}
if kind == "baseline":
    import pyarrow.compute as pc
    if path.endswith(".csv"):
        import pyarrow.csv as pacsv
        table = pacsv.read_csv(path, convert_options=pacsv.ConvertOptions(include_columns=COLUMNS))
    else:
        import pyarrow.parquet as pq
        table = pq.read_table(path, columns=COLUMNS)
    extra["distinct"] = len(pc.value_counts(table.column("read_table_ids")))
elif kind == "map":
    from corvanta.workload import from_query_log
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        extra["distinct"] = len(from_query_log(path, "read_table_ids").scansets)
elif kind == "reader":
    from corvanta.stream.log_rows import LogColumns, log_rows
    columns = LogColumns(reads="read_table_ids", writes="write_table_ids", arrival="arrival_timestamp",
                         kind="query_type", fingerprint="feature_fingerprint")
    state, batch = log_rows(path, columns)
    extra["rows"] = len(batch.source_row)
    extra["distinct"] = len(state.table_sets)
else:
    from corvanta.stream import build_stream
    result = build_stream(path, out, mapping=mapping, picture=False, threads=THREADS)
    import pyarrow.parquet as pq
    texts = pq.read_table(out + "/templates.parquet", columns=["kind", "reads"]).to_pylist()
    extra["sets"] = len({tuple(t["reads"]) for t in texts if t["kind"] == "select"})
    extra["exact"], extra["real"] = result.fidelity["exact_set_share"], result.fidelity["real_query_share"]
    extra.update(statements=result.statements, templates=result.templates,
                 seconds=result.fidelity["options"]["stream_seconds"],
                 tv=result.fidelity["table_access_tv"], distinct=result.fidelity["distinct_share"])
end = resource.getrusage(resource.RUSAGE_SELF)
print(json.dumps({
    "cpu": end.ru_utime - start.ru_utime + end.ru_stime - start.ru_stime,
    "wall": time.perf_counter() - wall,
    "peak": end.ru_maxrss * 1024,
    **extra,
}))
"""

IDLE = r"""
import json, resource
import corvanta.stream, corvanta.workload, pyarrow, pyarrow.csv, pyarrow.parquet, pyarrow.compute, numpy
print(json.dumps({"peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
"""


def run(path: str, kind: str, mapping: str, out: str, threads: int) -> dict:
    done = subprocess.run([sys.executable, "-c", CHILD, path, kind, mapping, out, str(threads)], capture_output=True,
                          text=True)  # fmt: skip
    if done.returncode:
        raise SystemExit(f"{kind} on {path} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the log (default 1,000,000)")
    parser.add_argument("--lists", type=int, default=20_000, help="distinct table lists (default 20,000)")
    parser.add_argument("--threads", type=int, default=2, help="the stream's worker processes (default 2)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="corvanta-bench-") as folder:
        start = time.perf_counter()
        csv_path, parquet_path, mapping = generate(folder, args.rows, args.lists)
        made = time.perf_counter() - start
        idle = json.loads(subprocess.run([sys.executable, "-c", IDLE], check=True, capture_output=True, text=True).stdout)
        print(
            f"corvanta stream benchmark: {args.rows:,} rows, {args.lists:,} distinct table lists over {TABLES:,} "
            f"tables, mapped onto TPC-DS; the stream made with {args.threads} worker processes"
        )
        print(
            f"generated in {made:.0f} s: CSV {os.path.getsize(csv_path) / 2**20:.0f} MiB, Parquet "
            f"{os.path.getsize(parquet_path) / 2**20:.0f} MiB; a process with corvanta, pyarrow and numpy "
            f"imported peaks at {idle['peak'] / 2**20:.0f} MiB\n"
        )
        print(f"{'file':8} {'step':24} {'CPU s':>7} {'wall s':>7} {'rows/s of CPU':>14} {'rows/s of wall':>15} "
              f"{'wall x map':>11} {'peak MiB':>9}")  # fmt: skip
        print("-" * 102)
        streamed = {}
        for label, path in (("CSV", csv_path), ("Parquet", parquet_path)):
            figures = {}
            for kind, name in (("baseline", "plain pyarrow"), ("map", "corvanta map's reader"),
                               ("reader", "the stream's reader"), ("stream", "corvanta stream")):  # fmt: skip
                out = os.path.join(folder, f"stream-{label}")
                figures[kind] = run(path, kind, mapping, out, args.threads)
                f = figures[kind]
                print(
                    f"{label:8} {name:24} {f['cpu']:>7.2f} {f['wall']:>7.2f} {args.rows / f['cpu']:>14,.0f} "
                    f"{args.rows / f['wall']:>15,.0f} "
                    + (f"{f['wall'] / figures['map']['wall']:>11.2f}" if "map" in figures else f"{'':>11}")
                    + f" {f['peak'] / 2**20:>9.0f}"
                )
            streamed[label] = figures["stream"]
        s = streamed["Parquet"]
        print(
            f"\nthe stream: {s['statements']:,} statements, {s['templates']:,} statement texts over {s['sets']:,} "
            f"distinct read sets (exact set {s['exact']:.1%}, real queries {s['real']:.1%} of reads), "
            f"{s['seconds'] / 3600:.1f} h of arrivals; table access TV {s['tv']:.4f}; distinct share log "
            f"{s['distinct']['workload']:.4f}, stream {s['distinct']['stream']:.4f}"
        )


if __name__ == "__main__":
    main()
