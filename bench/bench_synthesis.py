"""Benchmark of read statements (`corvanta.synthesis.read_statement`): `make bench`.

1. Synthesis and run time per statement over a table of table sets, on
   DuckDB (2 threads) holding TPC-H and TPC-DS generated at scale factor 0.1
   by DuckDB's extensions (loaded by file path). The sets: every subset of
   TPC-H's 8 tables; for TPC-DS the 66 sets of its real queries, sets with
   folds, of dimensions only, of facts with their returns, of facts sharing
   dimensions, all 24 tables, and 60 seeded random subsets of 1 to 8
   tables. Per set: the first call (the plan, its text, and the text read
   back by the SQL reader, once per set), of it the plan and text alone, a
   later variant (the cached plan rendered with other parameters), and the
   run of five variants (median). Printed: median, 90th percentile and
   maximum over the sets, and the slowest set's run.
2. How often a real query serves a mapped set, and what each source costs:
   generated workloads (`generate_workload`, R tables, 5R scansets) mapped
   onto TPC-DS and TPC-H (restarts, 8 workers x 4 restarts, 2 threads); per
   source (and for real queries first, each way of reading a folded table),
   the share of the distinct mapped sets a real query serves and of the
   executions (scansets weighted by count) it serves, the share of
   executions whose statement reads exactly the mapped set, the total variation distance between the target
   tables' read counts through the mapping and through the statements
   (each execution counting each table it reads once), and the mean run
   time per execution at scale factor 0.1 (each statement's median of three
   runs) over the 40 most executed distinct sets (the share of executions they hold is printed).
"""

from __future__ import annotations

import importlib.util
import itertools
import random
import statistics
import time
from collections import Counter
from pathlib import Path

import duckdb

from corvanta import map_workload
from corvanta.synthesis import read_statement, star
from corvanta.synthesis.real import real_queries
from corvanta.targets import load_schema, load_target
from corvanta.workload import generate_workload

SCALE = 0.1
THREADS = 2
RUN_SAMPLE = 40
CHOICES = [("real-first", "self-join"), ("real-first", "once"), ("synthesized", "self-join"), ("nearest", "self-join")]
WORKLOADS = (("tpcds", 300, 1), ("tpcds", 1000, 2), ("tpch", 100, 3))

TPCDS_FACTS = ["store_sales", "store_returns", "catalog_sales", "catalog_returns", "web_sales", "web_returns", "inventory"]


def connect(benchmark: str) -> duckdb.DuckDBPyConnection:
    spec = importlib.util.find_spec(f"duckdb_extension_{benchmark}")
    root = Path(next(iter(spec.submodule_search_locations)))
    connection = duckdb.connect()
    connection.load_extension(str(next(root.rglob(f"{benchmark}.duckdb_extension"))))
    connection.execute(f"SET threads = {THREADS}")
    connection.execute(f"CALL {'dsdgen' if benchmark == 'tpcds' else 'dbgen'}(sf={SCALE})")
    return connection


def table_of_sets(target: str) -> list[tuple[str, list[str]]]:
    """(kind, tables) of the sets measured for `target`."""
    names = load_target(target).table_names
    if target == "tpch":
        return [("subset", list(t)) for size in range(1, len(names) + 1) for t in itertools.combinations(names, size)]
    dimensions = sorted(set(names) - set(TPCDS_FACTS))
    sets = [("real set", list(s)) for s in sorted({q.reads for q in real_queries(target)})]
    sets += [
        ("fold", ["store_sales", "store_sales", "date_dim"]),
        ("fold", ["date_dim", "date_dim", "date_dim", "item"]),
        ("fold", ["catalog_sales", "catalog_returns", "catalog_returns", "item"]),
        ("dimensions", dimensions),
        ("dimensions", ["customer", "customer_address", "household_demographics", "income_band"]),
        ("fact + returns", ["store_sales", "store_returns"]),
        ("fact + returns", ["web_sales", "web_returns", "date_dim", "web_page", "customer"]),
        ("facts sharing dimensions", ["store_sales", "catalog_sales", "web_sales", "date_dim", "item"]),
        ("all tables", sorted(names)),
    ]
    rng = random.Random(7)
    sets += [("random", rng.sample(sorted(names), rng.randint(1, 8))) for _ in range(60)]
    return sets


def timed(call) -> tuple[float, object]:
    start = time.perf_counter()
    value = call()
    return time.perf_counter() - start, value


def quantiles(values: list[float]) -> str:
    ordered = sorted(values)
    p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
    return f"{statistics.median(ordered) * 1e3:>8.2f} {p90 * 1e3:>8.2f} {ordered[-1] * 1e3:>8.2f}"


def synthesis_table(connections: dict[str, duckdb.DuckDBPyConnection]) -> None:
    print(f"Synthesized statements at scale factor {SCALE} on DuckDB {duckdb.__version__}, {THREADS} threads")
    print("(ms per statement: median, 90th percentile, maximum over the sets)")
    print(
        f"{'target':<7} {'sets':>5} | {'first call':^26} | {'of it plan + text':^26} | {'later variant':^26}"
        f" | {'run':^26} | slowest run"
    )
    for target, connection in connections.items():
        schema = load_schema(target)
        first, bare, later, runs = [], [], [], []
        slowest = (0.0, "")
        for kind, tables in table_of_sets(target):
            took, _ = timed(lambda: read_statement(target, tables, source="synthesized"))
            first.append(took)
            counts = dict(Counter(tables))
            took, _ = timed(lambda: star.render(schema, star.plan_pieces(schema, counts), 0, 0))
            bare.append(took)
            took, _ = timed(lambda: read_statement(target, tables, source="synthesized", variant=17, seed=3))
            later.append(took)
            times = []
            for variant in range(1, 6):
                sql = read_statement(target, tables, source="synthesized", variant=variant).sql
                took, rows = timed(lambda: connection.execute(sql).fetchall())
                assert len(rows) == 1
                times.append(took)
            run = statistics.median(times)
            runs.append(run)
            if run > slowest[0]:
                slowest = (run, f"{kind}, {len(tables)} tables")
        print(
            f"{target:<7} {len(first):>5} | {quantiles(first)} | {quantiles(bare)} | {quantiles(later)}"
            f" | {quantiles(runs)} |"
            f" {slowest[0] * 1e3:.1f} ms ({slowest[1]})"
        )


def mapped_sets(target: str, n_tables: int, seed: int) -> Counter:
    """Executions per mapped table multiset (sorted (table, reads) pairs) of
    a generated workload mapped onto `target`."""
    workload = generate_workload(n_tables, 5 * n_tables, seed=seed)
    result = map_workload(workload, target, threads=THREADS, workers=range(8), restarts=4)
    names = workload.table_names
    sets: Counter = Counter()
    for ids, count in zip(workload.scansets, workload.counters):
        reads = Counter(result.tables[names[t - 1]] for t in ids)
        sets[tuple(sorted(reads.items()))] += count
    return sets


def access(reads_by_key: dict, sets: Counter) -> Counter:
    counts: Counter = Counter()
    for key, executions in sets.items():
        for table in reads_by_key[key]:
            counts[table] += executions
    return counts


def total_variation(a: Counter, b: Counter) -> float:
    total_a, total_b = sum(a.values()), sum(b.values())
    return 0.5 * sum(abs(a[t] / total_a - b[t] / total_b) for t in set(a) | set(b))


def source_table(connections: dict[str, duckdb.DuckDBPyConnection]) -> None:
    print()
    print("Sources on generated workloads (R tables, 5R scansets; restarts, 8 workers x 4 restarts)")
    print(
        f"{'target':<7} {'R':>5} {'sets':>5} {'source':<12} {'folds':<10} {'real: sets':>10} {'real: execs':>11}"
        f" {'exact: execs':>12} {'access TV':>10} {'run ms/exec':>12}"
    )
    for target, n_tables, seed in WORKLOADS:
        sets = mapped_sets(target, n_tables, seed)
        wanted = {key: tuple(sorted(t for t, _ in key)) for key in sets}
        sample = [key for key, _ in sets.most_common(RUN_SAMPLE)]
        sample_share = sum(sets[k] for k in sample) / sum(sets.values())
        for source, folds in CHOICES:
            statements = {
                key: read_statement(target, [t for t, n in key for _ in range(n)], source=source, folds=folds)
                for key in sets
            }
            served = [key for key, s in statements.items() if s.origin != "synthesized"]
            real = len(served) / len(sets)
            real_runs = sum(sets[k] for k in served) / sum(sets.values())
            exact = sum(n for key, n in sets.items() if statements[key].reads == wanted[key]) / sum(sets.values())
            tv = total_variation(access(wanted, sets), access({k: s.reads for k, s in statements.items()}, sets))
            spent = 0.0
            for key in sample:
                took = statistics.median(
                    timed(lambda: connections[target].execute(statements[key].sql).fetchall())[0] for _ in range(3)
                )
                spent += took * sets[key]
            per_run = spent / sum(sets[k] for k in sample)
            print(
                f"{target:<7} {n_tables:>5} {len(sets):>5} {source:<12} {folds:<10} {real:>10.1%} {real_runs:>11.1%}"
                f" {exact:>12.1%}"
                f" {tv:>10.3f} {per_run * 1e3:>12.1f}"
            )
        print(f"{'':<7} {'':>5} {'':>5} (run times over the {len(sample)} most executed sets: {sample_share:.0%} of executions)")


def main() -> None:
    read_statement("job", ["title"])  # the SQL reader's imports, outside the figures
    connections = {}
    for target in ("tpch", "tpcds"):
        took, connections[target] = timed(lambda: connect(target))
        print(f"generated {target} at scale factor {SCALE} in {took:.1f} s")
    synthesis_table(connections)
    source_table(connections)


if __name__ == "__main__":
    main()
