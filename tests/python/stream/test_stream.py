"""corvanta stream: a generated log of known repetition, bursts, writes and
maintenance rows turned into a stream, each fidelity figure recomputed
plainly from the log and the files written; the reads of every statement;
bad input refused with exit status 2; the folder written whole or not at
all."""

import bisect
import csv
import json
import os
import runpy
from collections import Counter
from datetime import datetime, timedelta
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from corvanta.cli import main
from corvanta.errors import StreamError
from corvanta.stream import build_stream, read_stream

ROOT = Path(__file__).resolve().parents[3]
START = datetime(2024, 3, 1, 9, 0, 0)

# Workload tables onto TPC-H: a and e fold onto lineitem; w is written only
# (no target in the mapping: placed by the stream).
MAPPING = {
    "target": "tpch",
    "best_distance": 3.0,
    "tables": {"a": "lineitem", "b": "orders", "c": "customer", "d": "nation", "e": "lineitem", "s": "supplier"},
    "summary": {"exact_share": 0.75},
}
FOLDS = {"a": "lineitem", "e": "lineitem"}


def _log_rows():
    """(seconds after START, query_type, reads, writes, fingerprint): three
    read fingerprints of 50, 30 and 20 runs (f1 and f2 map onto the same
    target set), a burst of 40 runs of f3 within ten seconds at minute 7,
    loads, an update, rows on no table, a write-only table."""
    rows = []
    t = 0.0
    plan = ["f1"] * 50 + ["f2"] * 30 + ["f4"] * 20
    reads = {"f1": "a,b", "f2": "e,b", "f3": "a,b,c", "f4": "c,d,a,e"}
    for i, fp in enumerate(plan):
        t += 3.0 + (i % 7)
        rows.append((t, "select", reads[fp], "", fp))
        if i % 10 == 3:
            rows.append((t + 0.5, "insert", "s", "b", "load"))
        if i % 25 == 4:
            rows.append((t + 0.25, "vacuum", "", "", ""))
        if i % 33 == 5:
            rows.append((t + 0.75, "insert", "", "w", "audit"))
    for k in range(40):
        rows.append((420.0 + k * 0.25, "select", reads["f3"], "", "f3"))
    rows.append((430.0, "update", "d", "d", "upd"))
    rows.append((431.0, "analyze", "", "", ""))
    return sorted(rows, key=lambda r: r[0])


COLUMNS = ["database_id", "arrival_timestamp", "query_type", "read_table_ids", "write_table_ids", "feature_fingerprint"]


def _cells(row):
    seconds, kind, reads, writes, fp = row
    return ["7", (START + timedelta(seconds=seconds)).strftime("%Y-%m-%d %H:%M:%S.%f"), kind, reads, writes, fp]


@pytest.fixture
def log_csv(tmp_path):
    path = tmp_path / "log.csv"
    with open(path, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(COLUMNS)
        writer.writerows(_cells(r) for r in _log_rows())
    return path


@pytest.fixture
def log_parquet(tmp_path):
    rows = _log_rows()
    table = pa.table({
        "database_id": pa.array([7] * len(rows), pa.int64()),
        "arrival_timestamp": pa.array([START + timedelta(seconds=r[0]) for r in rows], pa.timestamp("us")),
        "query_type": [r[1] for r in rows],
        "read_table_ids": [r[2] or None for r in rows],
        "write_table_ids": [r[3] or None for r in rows],
        "feature_fingerprint": [r[4] or None for r in rows],
    })  # fmt: skip
    path = tmp_path / "log.parquet"
    pq.write_table(table, path)
    return path


def _ks(a, b):
    a, b = sorted(a), sorted(b)
    return max(
        abs(bisect.bisect_right(a, x) / len(a) - bisect.bisect_right(b, x) / len(b)) for x in a + b
    )


@pytest.mark.parametrize(
    ("a", "b"),
    [
        ([3, 1, 2, 2, 5], [2, 2, 2, 9]),  # ties within and across the samples
        ([-7, -3, -3, 0], [-3, 4]),  # negative gaps
        ([1, 2], [10, 11, 12]),  # disjoint: 1
        ([4], [4, 4]),  # equal: 0
        ([0, 1 << 60], [1 << 60, 1 << 61]),  # past the one-sort path's range: the search path
    ],
)
def test_ks_statistic_of_integers(a, b):
    """Integer gaps (the log's microseconds) take a path of their own; its
    statistic is the plain one, and the same as of the samples as floats."""
    import numpy as np

    from corvanta.stream.fidelity import ks_statistic

    assert ks_statistic(np.array(a), np.array(b)) == ks_statistic(np.array(a, float), np.array(b, float)) == _ks(a, b)


@pytest.mark.parametrize(
    ("fmt", "speed", "start", "duration", "repeat", "variants"),
    [
        ("csv", 1.0, None, None, "log", 1000),
        ("parquet", 4.0, 60.0, 400.0, "log", 1000),
        ("csv", 2.0, None, None, "vary", 1000),
        ("parquet", 1.0, None, None, "vary", 3),
    ],
)
def test_every_fidelity_figure_is_its_plain_recomputation(
    request, tmp_path, monkeypatch, fmt, speed, start, duration, repeat, variants
):
    log = request.getfixturevalue(f"log_{fmt}")
    if variants == 3:
        monkeypatch.setattr("corvanta.stream.build._ROW_GROUP", 7)  # stream.parquet written in many parts
        # the log read in many batches: values seen in earlier batches looked up again
        monkeypatch.setattr("corvanta.workload.log_reader.BATCH_ROWS", 11)
    out = tmp_path / "out"
    result = build_stream(
        log, out, mapping=MAPPING, speed=speed, start=start, duration=duration, repeat=repeat, variants=variants
    )
    stream, templates = read_stream(out)
    stream, templates = stream.to_pylist(), templates.to_pylist()
    figures = json.loads((out / "fidelity.json").read_text())
    assert result.fidelity == figures and result.statements == len(stream)
    rows = _log_rows()
    begin = rows[0][0] + (start or 0.0)  # the window opens this long after the first arrival
    window = [i for i, r in enumerate(rows) if r[0] >= begin and (duration is None or r[0] < begin + duration)]
    tables = dict(MAPPING["tables"], **json.loads((out / "mapping.json").read_text())["stream"]["written_only"])
    assert set(tables) == {"a", "b", "c", "d", "e", "s", "w"}

    # time: order, gaps after the speed factor, each statement's source row
    assert [s["seq"] for s in stream] == list(range(len(stream)))
    for s in stream:
        assert s["source_row"] in window
        assert s["arrival_s"] == pytest.approx((rows[s["source_row"]][0] - begin) / speed, abs=1e-6)
    assert [s["arrival_s"] for s in stream] == sorted(s["arrival_s"] for s in stream)

    # every read statement reads exactly its row's mapped set; writes their mapped table
    for s in stream:
        _, kind, reads, writes, _ = rows[s["source_row"]]
        written = set(writes.split(",")) - {""}
        read = set(reads.split(",")) - {""} - written
        if s["kind"] == "select":
            assert set(s["reads"]) == {tables[t] for t in read}
            assert templates[s["template"]]["reads"] == s["reads"]
        else:
            assert s["writes"] and set(s["writes"]) <= {tables[t] for t in written}
    kept = [i for i in window if rows[i][1] not in ("vacuum", "analyze")]
    assert {s["source_row"] for s in stream} == set(kept)
    assert figures["rows"]["left_out"] == dict(Counter(rows[i][1] for i in window if i not in set(kept)))

    # table access through the mapping against the stream's reads
    log_access = Counter(t for i in window for t in {tables[x] for x in rows[i][2].split(",") if x})
    stream_access = Counter(t for s in stream for t in s["reads"])
    tv = 0.5 * sum(
        abs(log_access[t] / sum(log_access.values()) - stream_access[t] / sum(stream_access.values()))
        for t in set(log_access) | set(stream_access)
    )
    assert figures["table_access_tv"] == pytest.approx(tv)
    assert figures["exact_set_share"] == 1.0

    # repetition: by fingerprint in the log, by statement text in the stream
    fingerprints = Counter(rows[i][4] for i in kept)
    texts = Counter(templates[s["template"]]["sql"] for s in stream)
    assert figures["distinct_share"]["workload"] == pytest.approx(len(fingerprints) / len(kept))
    assert figures["distinct_share"]["stream"] == pytest.approx(len(texts) / len(stream))
    assert figures["top10_share"]["workload"] == pytest.approx(sum(n for _, n in fingerprints.most_common(10)) / len(kept))
    assert figures["top10_share"]["stream"] == pytest.approx(sum(n for _, n in texts.most_common(10)) / len(stream))
    selects = [s for s in stream if s["kind"] == "select"]
    if repeat == "log":
        # distinct fingerprints stay distinct texts, f1 and f2 though one target set
        by_fp = {}
        for s in selects:
            by_fp.setdefault(rows[s["source_row"]][4], set()).add(s["template"])
        assert all(len(ids) == 1 for ids in by_fp.values())
        assert len({next(iter(ids)) for ids in by_fp.values()}) == len(by_fp)
    else:
        # each mapped set's executions take the variants in turn
        by_set = {}
        for s in selects:
            by_set.setdefault(tuple(s["reads"]), []).append(s["template"])
        for runs in by_set.values():
            assert runs == [runs[k % variants] for k in range(len(runs))]
            assert len(set(runs)) == min(len(runs), variants)

    # arrivals: gaps, bursts per minute
    log_times = [(rows[i][0] - begin) / speed for i in window]
    stream_times = [s["arrival_s"] for s in stream]
    gaps = lambda ts: [b - a for a, b in zip(ts, ts[1:])]  # noqa: E731
    assert figures["interarrival_ks"] == pytest.approx(_ks(gaps(log_times), gaps(stream_times)), abs=1e-9)
    minutes = lambda ts: Counter(int(t // 60 + 1e-9) for t in ts)  # noqa: E731
    per = figures["per_minute"]
    assert {m: n for m, n in enumerate(per["workload"]) if n} == dict(minutes(log_times))
    assert {m: n for m, n in enumerate(per["stream"]) if n} == dict(minutes(stream_times))
    if start is None:
        # the burst of 40 in ten seconds stays the busiest minute
        assert per["peak_stream"] >= 40 and per["peak_workload"] >= 40

    assert figures["kinds"]["workload"] == dict(Counter(rows[i][1] for i in window))
    assert figures["kinds"]["stream"] == dict(Counter(s["kind"] for s in stream))
    writes = sum(rows[i][1] in ("insert", "update", "delete") for i in kept)
    assert figures["read_write"]["workload"] == {"read": len(kept) - writes, "write": writes, "write_share": writes / len(kept)}
    stream_writes = sum(s["kind"] != "select" for s in stream)
    assert figures["read_write"]["stream"]["write"] == stream_writes
    assert figures["read_write"]["stream"]["write_share"] == pytest.approx(stream_writes / len(stream))
    assert figures["mapping"]["distance"] == 3.0 and figures["mapping"]["exact_share"] == 0.75
    report = (out / "report.txt").read_text()
    assert "left out" in report and "not faithful" in report


def test_a_stream_per_group_and_the_demo_log(tmp_path):
    demo = ROOT / "python" / "corvanta" / "data" / "demo"
    made = runpy.run_path(str(ROOT / "tools" / "make_demo_log.py"))["demo_files"]()
    for name, data in made.items():
        assert (demo / name).read_bytes() == data, f"{name} is not what tools/make_demo_log.py writes"
    assert sum(len(data) for data in made.values()) < 300_000
    out = tmp_path / "groups"
    status = main([
        "stream", str(demo / "query_log.csv"), "--out", str(out), "--group", "database_id=*",
        "--catalog", str(demo / "catalog.csv"), "--time-limit", "1", "--threads", "2", "--no-progress",
    ])  # fmt: skip
    assert status == 0
    with open(demo / "query_log.csv", newline="") as file:
        rows = list(csv.DictReader(file))
    with open(demo / "catalog.csv", newline="") as file:
        named = dict(csv.reader(file))
    for value in ("1", "2", "3"):
        stream, _ = read_stream(out / value)
        sources = stream.column("source_row").to_pylist()
        assert {rows[i]["database_id"] for i in sources} == {value}
        # every table the group's rows read or write has its target in the stream's mapping
        mapping = json.loads((out / value / "mapping.json").read_text())
        cells = [rows[i][column] for i in sources for column in ("read_table_ids", "write_table_ids")]
        names = {named[n] for cell in cells for n in cell.split(",") if n}
        assert names and names <= set(mapping["tables"])


def _write(path, header, rows):
    with open(path, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(header)
        writer.writerows(rows)
    return path


@pytest.mark.parametrize(
    ("edit", "extra", "message"),
    [
        ("uncovered", [], "does not cover the log: 2 of the 4 tables read have no target: x, y"),
        ("mapping", ["--target", "tpcds"], "maps onto tpch, not onto the target tpcds"),
        ("group", ["--group", "database_id=7"], "maps the group database_id=8, not database_id=7"),
        ("no time", [], "has no column 'arrival_timestamp'"),
        ("no type", [], "has no query-type column (looked for query_type, statement_type,"),
        ("named type", ["--kind-column", "qt"], "has no column 'qt'"),
        ("kinds without type", ["--no-query-type", "--kinds", "select"], "do not go with --no-query-type"),
        ("no fingerprint", ["--fingerprint", "fp"], "has no column 'fp'"),
        ("backwards", [], "row 3: arrival 2024-03-01 09:00:01.000000 comes before 2024-03-01 09:00:05.000000 of row 2"),
        ("not a time", [], "row 2: column 'arrival_timestamp' is 'soon', not a time"),
        ("exists", [], "exists; give another folder, or force"),
        ("search", ["--time-limit", "3"], "search options apply only when the stream maps the log itself"),
        ("scheduler", ["--scheduler", "tcp://127.0.0.1:9"], "--scheduler maps the log's groups on a cluster: it applies only"),
    ],
)
def test_bad_input_is_refused_with_status_2(tmp_path, capsys, edit, extra, message):
    header = list(COLUMNS)
    times = ["2024-03-01 09:00:00", "2024-03-01 09:00:05", "2024-03-01 09:00:06"]
    if edit == "backwards":
        times[2] = "2024-03-01 09:00:01"
    if edit == "not a time":
        times[1] = "soon"
    body = [["7", t, "select", "a,b", "", "f1"] for t in times]
    if edit == "uncovered":
        body[2][3] = "a,x,y"
    for column, what in (("arrival_timestamp", "no time"), ("query_type", "no type")):
        if edit == what:
            at = header.index(column)
            header.pop(at)
            body = [r[:at] + r[at + 1:] for r in body]
    log = _write(tmp_path / "log.csv", header, body)
    mapping = dict(MAPPING, group={"column": "database_id", "value": "8"}) if edit == "group" else MAPPING
    (tmp_path / "map.json").write_text(json.dumps(mapping))
    out = tmp_path / "out"
    if edit == "exists":
        out.mkdir()
    status = main(["stream", str(log), "--mapping", str(tmp_path / "map.json"), "--out", str(out), *extra])
    assert status == 2
    err = " ".join(capsys.readouterr().err.split())
    assert message in err
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["log.csv", "map.json"] + (["out"] if edit == "exists" else []))


def test_the_folder_is_written_whole_or_not_at_all(tmp_path, log_csv):
    out = tmp_path / "out"
    out.mkdir()
    (out / "stale.txt").write_text("old")
    with pytest.raises(StreamError, match="exists"):
        build_stream(log_csv, out, mapping=MAPPING)
    uncovered = dict(MAPPING, tables={"a": "lineitem"})
    # a fault found after the folder was begun leaves the old folder as it was, and nothing else
    with pytest.raises(StreamError, match="does not cover"):
        build_stream(log_csv, out, mapping=uncovered, force=True)
    assert sorted(os.listdir(tmp_path)) == ["log.csv", "out"] and os.listdir(out) == ["stale.txt"]
    result = build_stream(log_csv, out, mapping=MAPPING, force=True)
    assert sorted(os.listdir(tmp_path)) == ["log.csv", "out"]
    assert "stale.txt" not in os.listdir(out)
    assert {"stream.parquet", "templates.parquet", "mapping.json", "fidelity.json", "report.md"} <= set(os.listdir(out))
    assert result.folder == out and read_stream(out)[0].num_rows == result.statements


@pytest.mark.parametrize(
    "times",
    [
        ["2024-03-01 09:00:00", "2024-03-01T09:00:01.5", "2024-03-01 09:00:03"],
        ["2024-03-01T10:00:00+01:00", "2024-03-01T09:00:01.5Z", "2024-03-01T09:00:03+00:00"],
        ["100", "101.5", "103"],
    ],
)
def test_times_as_logs_write_them(tmp_path, times):
    log = _write(tmp_path / "log.csv", COLUMNS, [["7", t, "select", "a", "", "f"] for t in times])
    result = build_stream(log, tmp_path / "out", mapping=MAPPING)
    stream, _ = read_stream(tmp_path / "out")
    assert stream.column("arrival_s").to_pylist() == [0.0, 1.5, 3.0]
    assert result.fidelity["interarrival_ks"] == 0.0


def test_statements_checked_in_worker_processes_are_those_made_here(tmp_path, monkeypatch, log_parquet):
    from corvanta import synthesis

    monkeypatch.setattr("corvanta.stream.build._PARALLEL_PIECES", 2)
    options = dict(mapping=MAPPING, repeat="vary", picture=False, source="synthesized")
    here = build_stream(log_parquet, tmp_path / "here", threads=1, **options)
    # nothing read back yet: the pieces are read back by the workers
    synthesis._rendering.cache_clear()
    synthesis._checked_plan.cache_clear()
    monkeypatch.setattr(synthesis, "_PIECE_READS", {})
    there = build_stream(log_parquet, tmp_path / "there", threads=2, **options)
    assert len(synthesis._PIECE_READS) >= 2
    assert here.templates > 10
    for name in ("stream.parquet", "templates.parquet"):
        assert pq.read_table(tmp_path / "here" / name).equals(pq.read_table(tmp_path / "there" / name))


def test_a_statement_the_reader_finds_reading_another_table_stops_the_stream(tmp_path, monkeypatch, log_csv):
    # the texts are made before they are read back: the check still comes before anything is written
    from corvanta import synthesis
    from corvanta.errors import StatementError
    from corvanta.synthesis import star

    render = star.render

    def faulty(schema, plan, variant, seed):
        sql = render(schema, plan, variant, seed)
        return sql.replace("FROM lineitem AS t0", "FROM lineitem AS t0 JOIN region AS r ON true")

    monkeypatch.setattr(star, "render", faulty)
    monkeypatch.setattr(synthesis, "_PIECE_READS", {})
    caches = (synthesis._rendering, synthesis._checked_plan, synthesis._unchecked_rendering)
    for cache in caches:
        cache.cache_clear()
    try:
        with pytest.raises(StatementError, match="region"):
            build_stream(log_csv, tmp_path / "out", mapping=MAPPING, source="synthesized", picture=False, threads=1)
    finally:
        for cache in caches:
            cache.cache_clear()
    assert os.listdir(tmp_path) == ["log.csv"]


def test_groups_mapped_on_a_cluster_stream_as_mapped_here(tmp_path):
    distributed = pytest.importorskip("distributed")
    demo = ROOT / "python" / "corvanta" / "data" / "demo"
    options = dict(
        group=("database_id", "*"), catalog=demo / "catalog.csv", picture=False, threads=1,
        map_options=dict(iterations=40, workers=range(2), threads=1, name_ties=False),
    )  # fmt: skip
    here = build_stream(demo / "query_log.csv", tmp_path / "here", **options)
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as cluster, distributed.Client(cluster) as client:
        there = build_stream(demo / "query_log.csv", tmp_path / "there", client=client, **options)
    assert list(there.groups) == list(here.groups) == ["1", "3", "2"]  # in order of first appearance
    for value in here.groups:
        mine, theirs = (json.loads((tmp_path / side / value / "mapping.json").read_text()) for side in ("here", "there"))
        assert theirs["tables"] == mine["tables"] and theirs["best_distance"] == mine["best_distance"]
        for name in ("stream.parquet", "templates.parquet"):
            assert pq.read_table(tmp_path / "here" / value / name).equals(pq.read_table(tmp_path / "there" / value / name))


def test_groups_share_a_time_limit_and_stream_as_without_one(tmp_path, monkeypatch):
    import corvanta.mapping.groups as groups

    demo = ROOT / "python" / "corvanta" / "data" / "demo"
    options = dict(group=("database_id", "*"), catalog=demo / "catalog.csv", picture=False, threads=1)
    budget = dict(iterations=40, workers=range(2), threads=1, name_ties=False)
    plain = build_stream(demo / "query_log.csv", tmp_path / "plain", map_options=budget, **options)
    limits = []
    mapped = groups.map_workload

    def recorded(workload, target, **kwargs):
        limits.append(kwargs["time_limit"])
        return mapped(workload, target, **kwargs)

    monkeypatch.setattr(groups, "map_workload", recorded)
    shared = build_stream(demo / "query_log.csv", tmp_path / "shared", map_options={**budget, "time_limit": 60.0},
                          **options)  # fmt: skip
    # the groups divide the one limit (each took the whole 60 s before): the
    # first its share, each later one what is left of it
    assert len(limits) == 3 and limits[0] < 45.0 and all(0 < limit < 60.0 for limit in limits)
    # the budget ended each search first: the streams are the ones made without a limit
    assert list(shared.groups) == list(plain.groups) == ["1", "3", "2"]
    for value in plain.groups:
        mine, theirs = (json.loads((tmp_path / side / value / "mapping.json").read_text()) for side in ("plain", "shared"))
        assert theirs["tables"] == mine["tables"] and theirs["stream"] == mine["stream"]
        for name in ("stream.parquet", "templates.parquet", "report.txt"):
            assert (tmp_path / "plain" / value / name).read_bytes() == (tmp_path / "shared" / value / name).read_bytes()


def test_kinds_and_a_group_of_two_columns(tmp_path, capsys):
    # database 1 of two instances: grouped by database_id alone they would merge
    header = ["instance_id", "database_id", "arrival_timestamp", "query_type", "read_table_ids", "write_table_ids",
              "feature_fingerprint"]  # fmt: skip
    body, expected = [], {"1,1": [], "2,1": []}
    kinds = ["select", " SELECT", "insert", "vacuum", "Select", "delete"]
    for i in range(36):
        instance = 1 + i % 2
        kind = kinds[(i // 2) % len(kinds)]
        reads = ["a,b", "c", "a,b,c", "d", "", "b"][i % 6]
        writes = "b" if kind.strip().lower() in ("insert", "delete") else ""
        stamp = (START + timedelta(seconds=2 * i)).strftime("%Y-%m-%d %H:%M:%S")
        body.append([str(instance), "1", stamp, kind, reads, writes, f"q{i % 5}"])
        if kind.strip().lower() == "select":
            expected[f"{instance},1"].append(i)
    log = _write(tmp_path / "log.csv", header, body)
    (tmp_path / "map.json").write_text(json.dumps(MAPPING))
    out = tmp_path / "out"
    argv = ["stream", str(log), "--mapping", str(tmp_path / "map.json"), "--out", str(out), "--no-progress",
            "--no-picture", "--group", "instance_id,database_id=*", "--kinds", "select"]  # fmt: skip
    assert main(argv) == 0
    err = " ".join(capsys.readouterr().err.split())
    assert "rows by 'query_type': 36 read, 18 kept, 18 left out: select 18, delete 6 (left out)" in err
    for value, folder in (("1,1", "1_1"), ("2,1", "2_1")):
        stream, _ = read_stream(out / folder)
        # every select row of the group and nothing else; reads as the mapping says
        assert stream.column("source_row").to_pylist() == expected[value]
        assert set(stream.column("kind").to_pylist()) == {"select"}
        for row, reads in zip(stream.column("source_row").to_pylist(), stream.column("reads").to_pylist()):
            assert sorted(reads) == sorted(MAPPING["tables"][t] for t in body[row][4].split(",") if t)
    # one group picked by its two values streams as that group of the stream per group
    one = tmp_path / "one"
    argv[argv.index(str(out))] = str(one)
    argv[argv.index("instance_id,database_id=*")] = "instance_id,database_id=2,1"
    assert main(argv) == 0
    assert read_stream(one)[0].equals(read_stream(out / "2_1")[0])
    assert "one after another" not in " ".join(capsys.readouterr().err.split())
    # mapped here without a limit or a budget: the command says how long the groups' searches may take
    argv = ["stream", str(log), "--out", str(tmp_path / "mapped"), "--no-progress", "--no-picture", "--group",
            "instance_id,database_id=*", "--kinds", "select"]  # fmt: skip
    assert main(argv) == 0
    assert ("corvanta: the groups are mapped one after another, each for up to 45 s: --time-limit SECONDS bounds "
            "their searches together") in capsys.readouterr().err  # fmt: skip


def test_the_same_log_streams_to_the_same_bytes_in_any_process(tmp_path):
    import subprocess
    import sys

    demo = ROOT / "python" / "corvanta" / "data" / "demo"
    log = ["--catalog", str(demo / "catalog.csv"), "--group", "database_id=1", "--no-progress"]
    mapping = tmp_path / "mapping.json"
    map_argv = ["map", str(demo / "query_log.csv"), "--tables", "read_table_ids", "--iterations", "20", "--threads", "1"]
    assert main([*map_argv, *log, "--json", str(mapping)]) == 0
    for seed in ("1", "2"):  # string hashing differs between the two processes
        subprocess.run(
            [sys.executable, "-m", "corvanta", "stream", str(demo / "query_log.csv"), "--mapping", str(mapping),
             "--out", str(tmp_path / seed), "--threads", "1", *log],
            check=True, capture_output=True, env={**os.environ, "PYTHONHASHSEED": seed},
        )  # fmt: skip
    for name in ("fidelity.json", "stream.parquet", "templates.parquet", "report.txt"):
        assert (tmp_path / "1" / name).read_bytes() == (tmp_path / "2" / name).read_bytes(), name
