"""What the stream's writes cost on an embedded DuckDB: the setup of every
table's helpers beside the load itself, and each kind of write beside a
plain statement that writes as many rows of the same table by their keys
(the rows a ring window names, as literals: no ring, no sequence).

    python bench/bench_writes.py [--scale 0.1] [--rounds 5]

With --postgresql [URL], the same writes on PostgreSQL instead (a server of
the run's own when no URL is given, started like the tests' one; with a
URL, a user that may create databases): TPC-DS loaded by the load step
twice, into two databases: without the indexes it makes (on the
referencing columns of the foreign keys, on the rings' windows, with the
rings' statistics) and with them; the load's time, and the median
and p95 of one statement of each kind, run by the replay's sessions on the
two databases in turn, on the tables other tables refer to and on the rest.

    python bench/bench_writes.py --postgresql --scale 0.01 [--rounds 5]
"""

from __future__ import annotations

import argparse
import importlib.util
import statistics
import sys
import time
from contextlib import contextmanager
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


@contextmanager
def _postgresql_server(url: str | None):
    """The URL of a database to create others from: `url`, or that of a
    server of the run's own, stopped at the end."""
    if url:
        yield url
        return
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))
    from postgres_server import postgres_server

    with postgres_server() as (own, _):
        yield own


def _timed_writes(sessions: dict, texts: list[tuple[str, str, str]], rounds: int) -> dict:
    """Seconds of each run of each (kind, table, sql), per session, the
    sessions taking turns statement by statement; a kind's rounds all run
    before the next kind's (the deletes take the windows the inserts
    filled)."""
    times: dict = {name: {} for name in sessions}
    for kind in ("update", "insert", "delete"):
        for _ in range(rounds):
            for k, table, sql in texts:
                if k != kind:
                    continue
                for name, session in sessions.items():
                    start = time.perf_counter()
                    session.execute(sql, write=True)
                    times[name].setdefault((kind, table), []).append(time.perf_counter() - start)
    return times


def postgresql(url: str | None, scale: float, rounds: int) -> None:
    import psycopg

    from corvanta.engines import open_engine
    from corvanta.engines.base import transpile
    from corvanta.engines.load import _copy_into_postgresql, foreign_key_indexes, foreign_keys, load, set_up_writes

    tables = sorted(load_schema("tpcds").tables)
    referenced = {parent for _, _, parent, _ in foreign_keys("tpcds")}
    names = {"without": "corvanta_bench_plain", "with": "corvanta_bench_indexed"}
    with _postgresql_server(url) as server, psycopg.connect(server, autocommit=True) as admin:
        version = admin.execute("SHOW server_version").fetchone()[0]
        engines, load_s, setup_s = {}, {}, {}
        try:
            for variant, database in names.items():
                admin.execute(f"DROP DATABASE IF EXISTS {database}")
                admin.execute(f"CREATE DATABASE {database}")
                engine = engines[variant] = open_engine(server.rsplit("/", 1)[0] + "/" + database)
                start = time.perf_counter()
                if variant == "with":
                    load(engine, "tpcds", scale)
                else:
                    _copy_into_postgresql(engine, "tpcds", scale, indexes=False)
                load_s[variant] = time.perf_counter() - start
                start = time.perf_counter()
                if variant == "with":
                    set_up_writes(engine, "tpcds", tables, scale)
                else:  # the helpers alone: no index on the rings, no statistics of them
                    session = engine.connect()
                    for sql in setup_statements("tpcds", tables, scale):
                        session.execute(transpile(sql, "postgres"))
                    session.close()
                setup_s[variant] = time.perf_counter() - start
            texts = [
                (kind, t, transpile(write_statement("tpcds", t, kind).sql, "postgres"))
                for kind in ("update", "insert", "delete")
                for t in tables
            ]
            sessions = {variant: engine.connect() for variant, engine in engines.items()}
            try:
                times = _timed_writes(sessions, texts, rounds)
            finally:
                for session in sessions.values():
                    session.close()
        finally:
            for engine in engines.values():
                engine.close()
            for database in names.values():
                admin.execute(f"DROP DATABASE IF EXISTS {database}")
    made = len(foreign_key_indexes("tpcds"))
    print(f"TPC-DS at scale {scale:g}, PostgreSQL {version}, {len(tables)} tables written, {rounds} rounds, "
          f"{made} indexes on the foreign keys' columns")  # fmt: skip
    for variant in names:
        print(f"load {variant:>7} the indexes {load_s[variant]:6.2f} s, setup of the writes {setup_s[variant]:5.2f} s")
    print(f"{'':25} {'without the indexes':>24}   {'with the indexes':>24}")
    print(f"{'kind':8} {'tables':16} " + f"{'mean ms':>8} {'p50':>7} {'p95':>7}   " * 2 + f"{'mean ratio':>10}")
    for kind in ("update", "insert", "delete"):
        for group in ("referenced", "not referenced"):
            chosen = [t for t in tables if (t in referenced) == (group == "referenced")]
            cells, means = [], []
            for variant in names:
                runs = sorted(x for t in chosen for x in times[variant][(kind, t)])
                means.append(statistics.fmean(runs))
                cells.append(f"{means[-1] * 1e3:8.2f} {statistics.median(runs) * 1e3:7.2f} "
                             f"{runs[int(0.95 * (len(runs) - 1))] * 1e3:7.2f}   ")  # fmt: skip
            print(f"{kind:8} {group:16} {''.join(cells)}{means[0] / means[1]:10.1f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", type=float, default=0.1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--postgresql", nargs="?", const="", default=None, metavar="URL",
                        help="measure on PostgreSQL (a server of the run's own without URL)")  # fmt: skip
    args = parser.parse_args()
    if args.postgresql is not None:
        postgresql(args.postgresql or None, args.scale, args.rounds)
        return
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
