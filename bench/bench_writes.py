"""What the stream's writes cost on an embedded DuckDB: the setup of every
table's helpers beside the load itself, and each kind of write beside a
plain statement that writes as many rows of the same table by their keys
(the rows a ring window names, as literals: no ring, no sequence).

    python bench/bench_writes.py [--scale 0.1] [--rounds 5]
"""

from __future__ import annotations

import argparse
import importlib.util
import statistics
import time
from pathlib import Path

import duckdb

from corvanta.targets.schema import load_schema
from corvanta.writes import WINDOW_ROWS, setup_statements, write_statement
from corvanta.writes.statements import plan


def _connect(scale: float) -> tuple[duckdb.DuckDBPyConnection, float]:
    spec = importlib.util.find_spec("duckdb_extension_tpcds")
    if spec is None or not spec.submodule_search_locations:
        raise SystemExit("bench_writes needs duckdb-extension-tpcds")
    extension = next(Path(next(iter(spec.submodule_search_locations))).rglob("tpcds.duckdb_extension"))
    connection = duckdb.connect()
    connection.execute("SET threads = 2")
    connection.execute("SET enable_progress_bar = false")
    connection.load_extension(str(extension))
    start = time.perf_counter()
    connection.execute(f"CALL dsdgen(sf = {scale}, keys = true)")
    return connection, time.perf_counter() - start


def _literal(value: object) -> str:
    return f"'{value}'" if isinstance(value, str) else str(value)


def _plain(connection: duckdb.DuckDBPyConnection, table: str, kind: str) -> str:
    """The baseline: the same rows by literal keys."""
    p = plan("tpcds", table)
    keys = ", ".join(p.key)
    if kind == "update":
        column = p.rules.updates[0].columns[0]
        rows = connection.execute(f"SELECT {', '.join('ring_of_' + c for c in p.key)} FROM corvanta_{table}_ring "
                                  f"WHERE ring_window = 0").fetchall()  # fmt: skip
        where = " OR ".join("(" + " AND ".join(f"{c} = {_literal(v)}" for c, v in zip(p.key, row)) + ")" for row in rows)
        return f"UPDATE {table} SET {column} = {column} WHERE {where or 'false'}"
    rows = connection.execute(f"SELECT {keys} FROM corvanta_{table}_ring WHERE ring_window = 0").fetchall()
    where = " OR ".join("(" + " AND ".join(f"{c} = {_literal(v)}" for c, v in zip(p.key, row)) + ")" for row in rows)
    if kind == "delete":
        return f"DELETE FROM {table} WHERE {where or 'false'}"
    columns = ", ".join(p.columns)
    return f"INSERT INTO {table} ({columns}) SELECT {columns} FROM corvanta_{table}_ring WHERE ring_window = 0 AND ({where or 'false'})"


def _timed(connection: duckdb.DuckDBPyConnection, texts: list[str], rounds: int) -> float:
    """Median seconds of one statement."""
    times = []
    for _ in range(rounds):
        for text in texts:
            start = time.perf_counter()
            connection.execute(text)
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", type=float, default=0.1)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    connection, load_s = _connect(args.scale)
    tables = sorted(load_schema("tpcds").tables)
    start = time.perf_counter()
    for sql in setup_statements("tpcds", tables, args.scale):
        connection.execute(sql)
    setup_s = time.perf_counter() - start
    print(f"TPC-DS at scale {args.scale:g}, DuckDB {duckdb.__version__}, 2 threads, {len(tables)} tables written")
    print(f"load {load_s:.2f} s, setup of the writes {setup_s:.2f} s ({setup_s / load_s:.0%} of the load)")
    print(f"{'kind':8} {'writes ms':>10} {'plain ms':>9} {'ratio':>6}   (median of one statement, <= {WINDOW_ROWS} rows)")
    for kind in ("update", "insert", "delete"):  # plain inserts first need the ring's rows out
        ours = _timed(connection, [write_statement("tpcds", t, kind).sql for t in tables], args.rounds)
        if kind == "insert":
            for t in tables:  # the plain insert adds window 0's rows: make room
                connection.execute(_plain(connection, t, "delete"))
        plain = _timed(connection, [_plain(connection, t, kind) for t in tables], 1 if kind != "update" else args.rounds)
        print(f"{kind:8} {ours * 1000:10.2f} {plain * 1000:9.2f} {ours / plain:6.2f}")


if __name__ == "__main__":
    main()
