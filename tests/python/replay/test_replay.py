"""Replays on real engines (an embedded DuckDB, a PostgreSQL server of the
test's own) checked against the stream: every statement recorded once, rows
as the engine returns them, written tables neither drained nor grown;
timeouts, the closed loop, --duration, lag, Ctrl-C, a DB-API factory."""

import json
import signal
import sqlite3
import subprocess
import sys
import time

import pyarrow.parquet as pq
import pytest

from corvanta.engines import open_engine
from corvanta.replay import replay

from replay_streams import READS, mixed_stream, write_stream


@pytest.fixture(params=["duckdb", "postgresql"])
def engine_url(request, tmp_path):
    if request.param == "duckdb":
        return f"duckdb://{request.getfixturevalue('duckdb_copy')}"
    return request.getfixturevalue("tpcds_postgres")


def counts(url, sql):
    engine = open_engine(url)
    session = engine.connect()
    try:
        return session.query(sql)
    finally:
        session.close()
        engine.close()


def test_a_replay_records_every_statement_once_with_the_rows_the_engine_returns(engine_url, tmp_path):
    folder = mixed_stream(tmp_path / "stream")
    before = counts(engine_url, "SELECT (SELECT count(*) FROM reason), (SELECT count(*) FROM item)")
    expected = {}
    for n, (sql, _) in enumerate(READS):
        expected[n] = len(counts(engine_url, sql))
    result = replay(folder, engine_url, tmp_path / "out", clients=2)
    table = pq.read_table(result.paths["parquet"]).to_pylist()
    stream = pq.read_table(folder / "stream.parquet").to_pylist()
    assert [row["seq"] for row in table] == [row["seq"] for row in stream]
    assert all(row["error"] is None for row in table), [row["error"] for row in table if row["error"]]
    for row, planned in zip(table, stream):
        assert (row["template"], row["kind"], row["scheduled_s"]) == (planned["template"], planned["kind"], planned["arrival_s"])
        assert row["client"] in (0, 1) and row["latency_s"] >= 0
        wanted = {4: 3, 5: 1}.get(row["template"], expected.get(row["template"]))
        if row["kind"] == "delete":
            wanted = 1  # the one row the insert before it added
        assert row["rows"] == wanted, row
    assert counts(engine_url, "SELECT (SELECT count(*) FROM reason), (SELECT count(*) FROM item)") == before
    summary = json.loads(result.paths["json"].read_text())
    assert summary["statements"] == {"in_stream": len(stream), "dispatched": len(stream), "ran": len(stream), "failed": 0}
    # the timing verdict follows the lag figures (whether the lag stays within
    # the gaps depends on the machine's load, not on the replay's code)
    assert summary["stop_reason"] == "end of stream"
    assert summary["faithful_timing"] is (summary["lag_s"]["p90"] <= summary["median_gap_s"])
    assert set(summary["latency_s"]["by_kind"]) == {"select", "update", "insert", "delete"}
    assert result.paths["png"].stat().st_size > 0 and "| all |" in result.paths["md"].read_text()


SLOW = {
    "duckdb": "SELECT sum(a.range * b.range) FROM range(200000) a, range(200000) b",
    "postgresql": "SELECT pg_sleep(30)",
}


def test_statements_past_the_timeout_are_cancelled_and_recorded_and_the_replay_goes_on(engine_url, tmp_path):
    slow = SLOW["duckdb" if engine_url.startswith("duckdb") else "postgresql"]
    folder = write_stream(
        tmp_path / "stream",
        [(slow, [], []), ("SELECT s_store_sk FROM store", ["store"], []), ("SELECT * FROM no_such_table", ["store"], [])],
        [(0.0, "select", 0), (0.01, "select", 1), (0.02, "select", 2), (0.03, "select", 1)],
    )
    result = replay(folder, engine_url, tmp_path / "out", clients=1, statement_timeout=0.3)
    rows = pq.read_table(result.paths["parquet"]).to_pylist()
    assert [row["seq"] for row in rows] == [0, 1, 2, 3]
    assert rows[0]["error"] == "statement timeout after 0.3 s" and rows[0]["rows"] is None
    assert rows[1]["error"] is None and rows[3]["error"] is None and rows[1]["rows"] == rows[3]["rows"] > 0
    assert "no_such_table" in rows[2]["error"]
    assert {e["message"] for e in result.summary["errors"]} == {rows[0]["error"], rows[2]["error"]}


def test_closed_loop_ignores_the_arrival_times_and_duration_cuts_the_stream(duckdb_copy, tmp_path):
    url = f"duckdb://{duckdb_copy}?threads=1"
    statements = [(10.0 * k, "select", 0) for k in range(20)]
    folder = write_stream(tmp_path / "stream", [("SELECT s_store_sk FROM store", ["store"], [])], statements)
    closed = replay(folder, url, tmp_path / "closed", clients=3, closed=True)
    rows = pq.read_table(closed.paths["parquet"]).to_pylist()
    assert len(rows) == 20 and rows[-1]["start_s"] < rows[-1]["scheduled_s"]
    assert closed.summary["faithful_timing"] is None and {row["client"] for row in rows} <= {0, 1, 2}
    cut = replay(folder, url, tmp_path / "cut", speed=100.0, duration=0.35)
    assert [row["scheduled_s"] for row in pq.read_table(cut.paths["parquet"]).to_pylist()] == [0.0, 0.1, 0.2, 0.3]
    assert cut.stop_reason == "duration"


def test_a_replay_that_falls_behind_the_schedule_says_so(duckdb_copy, tmp_path):
    slow = "SELECT sum(range) FROM range(30000000)"
    folder = write_stream(tmp_path / "stream", [(slow, [], [])], [(0.001 * k, "select", 0) for k in range(30)])
    result = replay(folder, f"duckdb://{duckdb_copy}", tmp_path / "out", clients=1)
    assert result.summary["faithful_timing"] is False
    assert result.summary["lag_s"]["p90"] > result.summary["median_gap_s"] == pytest.approx(0.001)
    assert any("NOT FAITHFUL" in line for line in result.lines())


def test_any_db_api_connection_factory_is_an_engine(tmp_path):
    database = tmp_path / "small.sqlite"
    with sqlite3.connect(database) as connection:
        connection.execute("CREATE TABLE store (s_store_sk INTEGER)")
        connection.executemany("INSERT INTO store VALUES (?)", [(1,), (2,)])
    templates = [("SELECT s_store_sk FROM store", ["store"], []), ("UPDATE store SET s_store_sk = s_store_sk", ["store"], ["store"])]
    folder = write_stream(tmp_path / "stream", templates, [(0.0, "select", 0), (0.01, "update", 1)])
    result = replay(folder, lambda: sqlite3.connect(database, check_same_thread=False), tmp_path / "out")
    assert [row["rows"] for row in pq.read_table(result.paths["parquet"]).to_pylist()] == [2, 2]


def test_ctrl_c_stops_the_replay_and_leaves_a_valid_results_file(duckdb_copy, tmp_path):
    folder = write_stream(
        tmp_path / "stream", [("SELECT s_store_sk FROM store", ["store"], [])], [(0.01 * k, "select", 0) for k in range(3000)]
    )
    out = tmp_path / "out"
    process = subprocess.Popen(
        [sys.executable, "-m", "corvanta", "replay", str(folder), "--engine", f"duckdb://{duckdb_copy}", "--out", str(out)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )  # fmt: skip
    try:
        assert process.stdout.readline().startswith("replaying 3,000 statements")
        time.sleep(1.5)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=30)
    finally:
        process.kill()
    assert process.returncode == 130, stderr
    rows = pq.read_table(out.with_name("out.parquet")).to_pylist()
    seqs = [row["seq"] for row in rows]
    assert 0 < len(seqs) < 3000 and seqs == list(range(len(seqs)))
    assert json.loads(out.with_name("out.json").read_text())["stop_reason"] == "interrupted"
    assert "stopped: interrupted" in stdout


def write_heavy_log(path, rows=600):
    """A log whose writes outnumber its deletes many times over (as loads
    do): inserts into a fact and a dimension, updates of a dimension, a few
    deletes, and reads between them."""
    import csv
    from datetime import datetime, timedelta

    start = datetime(2024, 3, 4, 8, 0, 0)
    cycle = [
        ("insert", "sales,items", "sales"), ("insert", "days", "days"), ("select", "sales,days", ""),
        ("update", "items", "items"), ("insert", "sales", "sales"), ("select", "items,sales", ""),
        ("insert", "days", "days"), ("delete", "sales", "sales"), ("insert", "sales", "sales"), ("copy", "", "items"),
    ]  # fmt: skip
    with open(path, "w", newline="") as file:
        out = csv.writer(file)
        out.writerow(["arrival_timestamp", "query_type", "read_table_ids", "write_table_ids", "feature_fingerprint"])
        for i in range(rows):
            kind, reads, writes = cycle[i % len(cycle)]
            out.writerow([(start + timedelta(milliseconds=3 * i)).isoformat(sep=" "), kind, reads, writes, i % len(cycle)])
    return path


def test_the_streams_writes_leave_every_written_table_neither_drained_nor_grown_past_its_ring(engine_url, tmp_path):
    from corvanta.stream import build_stream
    from corvanta.writes import RING_SLOTS, WINDOW_ROWS

    mapping = {"target": "tpcds", "tables": {"sales": "store_sales", "items": "item", "days": "date_dim"}}
    made = build_stream(write_heavy_log(tmp_path / "log.csv"), tmp_path / "stream", mapping=mapping, picture=False)
    written = ["store_sales", "item", "date_dim"]
    inserts = {name: 0 for name in written}
    for row in pq.read_table(tmp_path / "stream" / "stream.parquet").to_pylist():
        if row["kind"] == "insert":
            for name in row["writes"]:
                inserts[name] += 1
    assert inserts["store_sales"] * WINDOW_ROWS > RING_SLOTS  # more rows inserted than a ring holds: it wraps

    def sizes():
        return dict(zip(written, counts(engine_url, "SELECT " + ", ".join(f"(SELECT count(*) FROM {t})" for t in written))[0]))

    loaded = sizes()
    for run in ("first", "second"):  # the second replay goes on with the first one's rings
        result = replay(made.folder, engine_url, tmp_path / run, clients=4, load=True, scale=0.01, plot=False)
        rows = pq.read_table(result.paths["parquet"]).to_pylist()
        assert len(rows) == made.statements
        assert [row["error"] for row in rows if row["error"]] == []
        assert any(row["kind"] == "insert" and row["rows"] for row in rows)
        now = sizes()
        for name in written:
            assert loaded[name] <= now[name] <= loaded[name] + RING_SLOTS, (run, name, loaded[name], now[name])
    assert now["store_sales"] > loaded["store_sales"]


def test_postgresql_is_loaded_with_the_targets_keys_and_foreign_keys(tpcds_postgres):
    from corvanta.engines.load import foreign_keys
    from corvanta.targets import load_schema

    kinds = dict(counts(tpcds_postgres, "SELECT constraint_type, count(*) FROM information_schema.table_constraints "
                                        "WHERE table_schema = 'public' AND table_name NOT LIKE 'corvanta%' "
                                        "AND constraint_type IN ('PRIMARY KEY', 'FOREIGN KEY') GROUP BY 1"))  # fmt: skip
    keyed = sum(1 for table in load_schema("tpcds").tables.values() if table.primary_key)
    assert kinds == {"PRIMARY KEY": keyed, "FOREIGN KEY": len(foreign_keys("tpcds"))}
    assert len(foreign_keys("tpcds")) > 100


# Each foreign key of the database, with whether some index of its table
# leads with the key's referencing columns (in any order): the lookup a
# delete of a referenced row makes, by index rather than by a scan.
UNINDEXED_FOREIGN_KEYS = """
SELECT c.conrelid::regclass::text, c.conname FROM pg_constraint AS c
WHERE c.contype = 'f' AND NOT EXISTS (
  SELECT 1 FROM pg_index AS i
  WHERE i.indrelid = c.conrelid AND i.indnatts >= cardinality(c.conkey)
    AND (SELECT array_agg(k ORDER BY k) FROM unnest((i.indkey::int2[])[0:cardinality(c.conkey) - 1]) AS k)
      = (SELECT array_agg(k ORDER BY k) FROM unnest(c.conkey) AS k))
"""


def test_postgresql_is_loaded_with_an_index_on_every_foreign_keys_columns_and_on_the_rings(tpcds_postgres):
    from corvanta.engines.load import foreign_key_indexes, set_up_writes

    assert counts(tpcds_postgres, "SELECT count(*) FROM pg_constraint WHERE contype = 'f'")[0][0] > 100
    assert counts(tpcds_postgres, UNINDEXED_FOREIGN_KEYS) == []
    # one index per key, none where the primary key (or a longer key's index) already serves
    made = {name for (name,) in counts(tpcds_postgres, "SELECT indexname FROM pg_indexes WHERE schemaname = 'public'")}
    assert {name for name, _, _ in foreign_key_indexes("tpcds")} <= made
    assert "store_returns_sr_item_sk_idx" not in made  # sr_item_sk leads the primary key
    engine = open_engine(tpcds_postgres)
    try:
        rings = set_up_writes(engine, "tpcds", ["item", "web_returns"], 0.01)
    finally:
        engine.close()
    indexed = dict(counts(tpcds_postgres, "SELECT tablename, indexdef FROM pg_indexes WHERE tablename LIKE 'corvanta%ring'"))
    for ring in ("corvanta_item_ring", "corvanta_web_returns_ring"):
        assert ring in rings and "(ring_window)" in indexed[ring]
    analyzed = counts(tpcds_postgres, "SELECT relname, reltuples FROM pg_class WHERE relname LIKE 'corvanta_%_ring'")
    assert all(tuples > 0 for _, tuples in analyzed)  # the planner knows the rings' sizes


def test_without_an_engine_the_stream_replays_on_the_duckdb_file_beside_it(duckdb_copy, tmp_path):
    folder = write_stream(tmp_path / "my-stream", [("SELECT s_store_sk FROM store", ["store"], [])], [(0.0, "select", 0)])
    duckdb_copy.rename(tmp_path / "my-stream.tpcds.duckdb")
    result = replay(folder)
    assert result.summary["engine"] == f"DuckDB database {tmp_path / 'my-stream.tpcds.duckdb'}"
    assert result.paths["parquet"] == folder / "replay.parquet" and result.summary["statements"]["failed"] == 0


def test_every_statement_of_the_demo_logs_stream_runs_on_both_engines(engine_url, tmp_path):
    from corvanta.cli.demo import demo_files
    from corvanta.stream import build_stream
    from corvanta.workload import read_catalog

    log, catalog = demo_files()
    made = build_stream(
        log, tmp_path / "stream", catalog=read_catalog(catalog), duration=3600, picture=False,
        map_options={"threads": 2},
    )  # fmt: skip
    result = replay(made.folder, engine_url, tmp_path / "out", clients=2, closed=True, plot=False)
    rows = pq.read_table(result.paths["parquet"]).to_pylist()
    assert len(rows) == made.statements and {row["kind"] for row in rows} == {"select", "insert", "update", "delete"}
    assert {row["error"] for row in rows} == {None}
