"""The command line: `corvanta solve` reads a JSON problem and writes the
result as JSON, `corvanta demo` runs the demo, and bad input gives one line on
stderr with exit status 2."""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pyarrow.parquet as pq
import pytest

import corvanta.search.driver  # noqa: F401  (the module whose solve_problem a test replaces)
from corvanta import IlsOptions, find_optimal_bijection, solve
from corvanta.cli import app as cli
from corvanta.cli import main
from corvanta.targets import load_target
from corvanta.workload import generate_workload, table_index

SANITIZED = bool(os.environ.get("CORVANTA_SANITIZER"))

TPCDS = load_target("tpcds")
WORKLOAD = generate_workload(6, 12, seed=2)
PROBLEM = {
    "n_threads": 2,
    "n_iterations_per_thread": 2,
    "redset_scanset_counters": WORKLOAD.counters,
    "redset_scansets": WORKLOAD.scansets,
    "tpcds_scansets": TPCDS.scansets,
    "n_redset_tables": WORKLOAD.n_tables,
    "n_tpcds_tables": TPCDS.n_tables,
}
CONSOLE_SCRIPT = Path(sys.executable).with_name("corvanta")


def solve_args(problem):
    """The problem's workload arguments, as corvanta.solve takes them."""
    keys = ("redset_scansets", "redset_scanset_counters", "tpcds_scansets", "n_redset_tables", "n_tpcds_tables")
    return {key: problem[key] for key in keys}


def write(tmp_path, data, name="problem.json"):
    path = tmp_path / name
    path.write_text(data if isinstance(data, str) else json.dumps(data))
    return str(path)


def expected_json(result):
    def dist(d):
        return None if d == float("inf") else d

    return {
        "best_distance": dist(result.best_distance),
        "assignment": {str(k): v for k, v in result.assignment.items()},
        "best_worker": result.best_worker,
        "method": result.method,
        "proven_optimal": result.proven_optimal,
        "lower_bound": None if result.lower_bound is None else dist(result.lower_bound),
        "stop_reason": result.stop_reason,
        "workers": {
            str(i): {
                "distance": dist(w.distance),
                "assignment": {str(k): v for k, v in w.assignment.items()},
                "work_done": w.work_done,
            }
            for i, w in result.workers.items()
        },
    }


def test_solve_prints_the_result_of_the_problems_own_arguments(tmp_path, capsys):
    assert main(["solve", write(tmp_path, PROBLEM)]) == 0
    out = json.loads(capsys.readouterr().out)
    assert out == expected_json(solve(**solve_args(PROBLEM), threads=2, restarts=2))
    spec_distance, _ = find_optimal_bijection(
        2, 2, WORKLOAD.counters, WORKLOAD.scansets, TPCDS.scansets,
        table_index(WORKLOAD.scansets, WORKLOAD.n_tables), WORKLOAD.n_tables, TPCDS.n_tables,
    )
    assert out["best_distance"] == spec_distance
    assert sorted(out["workers"]) == ["0", "1"]


def test_options_override_the_problem_and_output_goes_to_a_file(tmp_path, capsys):
    problem = {k: v for k, v in PROBLEM.items() if k not in ("n_threads", "n_iterations_per_thread")}
    problem["r_table_to_scansets"] = table_index(WORKLOAD.scansets, WORKLOAD.n_tables)
    output = tmp_path / "result.json"
    code = main(
        ["solve", write(tmp_path, problem), "--threads", "1", "--restarts", "1", "--workers", "3:6",
         "--output", str(output), "--no-progress"]
    )
    assert code == 0
    assert capsys.readouterr() == ("", "")
    expected = solve(**solve_args(problem), threads=2, restarts=1, workers=range(3, 6))
    assert json.loads(output.read_text()) == expected_json(expected)


@pytest.mark.parametrize(
    "argv, kwargs",
    [
        (["--method", "ils", "--iterations", "20", "--seed", "3"], dict(method="ils", iterations=20, ils=IlsOptions(seed=3))),
        (["--method", "exact"], dict(method="exact")),
        (["--method", "auto", "--iterations", "30"], dict(method="auto", iterations=30)),
        # the problem's n_iterations_per_thread is a restart count: ILS ignores it
        (["--method", "ils"], dict(method="ils")),
    ],
)
def test_method_options_run_the_method_of_corvanta_solve(tmp_path, capsys, argv, kwargs):
    assert main(["solve", write(tmp_path, PROBLEM), "--no-progress", *argv]) == 0
    out = json.loads(capsys.readouterr().out)
    expected = solve(**solve_args(PROBLEM), threads=2, **kwargs)
    assert out == expected_json(expected)
    assert out["method"] in ("ils", "exact")


@pytest.mark.skipif(SANITIZED, reason="a sanitizer's slowdown leaves a short limit no time for the search")
def test_a_time_limited_run_reports_the_work_that_replays_it(tmp_path, capsys):
    base = ["solve", write(tmp_path, PROBLEM), "--method", "ils", "--threads", "1", "--workers", "0:1"]
    assert main([*base, "--time-limit", "0.2"]) == 0
    timed = json.loads(capsys.readouterr().out)
    work = timed["workers"]["0"]["work_done"]
    assert work > 0
    assert main([*base, "--iterations", str(work)]) == 0
    assert json.loads(capsys.readouterr().out) == dict(timed, stop_reason="budget")
    assert timed["stop_reason"] == "time limit"


def test_the_time_limit_counts_the_reading_of_the_problem(tmp_path, capsys, monkeypatch):
    import time

    load = cli.load_problem
    monkeypatch.setattr(cli, "load_problem", lambda path: (time.sleep(0.3), load(path))[1])  # a large problem
    code = main(["solve", write(tmp_path, PROBLEM), "--method", "ils", "--threads", "1", "--time-limit", "0.2"])
    err = capsys.readouterr().err
    assert code == 2 and len(err.splitlines()) == 1, err
    passed = re.search(r"the time limit of 0\.2 s leaves no time for the search: (\d+\.\d+) s of it have passed", err)
    assert passed and float(passed.group(1)) >= 0.3, err


def test_nothing_found_is_written_as_null(tmp_path, capsys):
    assert main(["solve", write(tmp_path, PROBLEM), "--workers", "0:0"]) == 0
    out = json.loads(capsys.readouterr().out)
    assert out == {
        "best_distance": None, "assignment": {}, "best_worker": None,
        "method": "restarts", "proven_optimal": False, "lower_bound": None, "stop_reason": "budget",
        "workers": {},
    }
    # A worker whose every restart stays at +infinity: no TPC-DS scanset,
    # and a counter of 2 doubles the largest finite distance.
    problem = dict(PROBLEM, redset_scansets=[[1]], redset_scanset_counters=[2], tpcds_scansets=[], n_redset_tables=1)
    assert main(["solve", write(tmp_path, problem), "--workers", "0:1"]) == 0
    out = json.loads(capsys.readouterr().out)
    assert out["best_distance"] is None and out["best_worker"] is None
    assert out["workers"] == {"0": {"distance": None, "assignment": {}, "work_done": 2}}


@pytest.mark.parametrize(
    "problem, argv, message",
    [
        ("{", [], "not valid JSON"),
        ("[]", [], "must be a JSON object"),
        ({**PROBLEM, "redset_scansets": None}, [], "redset_scansets must be an array"),
        ({k: v for k, v in PROBLEM.items() if k != "tpcds_scansets"}, [], "missing key 'tpcds_scansets'"),
        ({**PROBLEM, "n_threds": 2}, [], "unknown key 'n_threds'"),
        ({**PROBLEM, "n_redset_tables": -1}, [], "n_redset_tables must be an integer"),
        ({**PROBLEM, "redset_scanset_counters": [1.5]}, [], r"redset_scanset_counters\[0\]"),
        ({**PROBLEM, "tpcds_scansets": [[1, "2"]]}, [], r"tpcds_scansets\[0\]\[1\]"),
        ({**PROBLEM, "redset_scansets": [[1, 99]]}, [], r"redset_scansets\[0\]\[1\] is table 99, outside 1..6"),
        ('{"n_redset_tables": 1' + "0" * 5000 + "}", [], r"problem\.json cannot be read: .*digits"),
        ({**PROBLEM, "n_redset_tables": 2**64}, [], "n_redset_tables"),
        (PROBLEM, ["--workers", "5"], "expected A:B"),
        (PROBLEM, ["--workers", "4:2"], "A <= B"),
        (PROBLEM, ["--threads", "-1"], "--threads"),
        (PROBLEM, ["--threads", "0", "--workers", "0:2"], "at least one thread"),
        (PROBLEM, ["--restarts", "x"], "--restarts"),
        (PROBLEM, ["--bogus"], "unrecognized arguments"),
        (PROBLEM, ["--method", "annealing"], "invalid choice"),
        (PROBLEM, ["--time-limit", "-1"], "--time-limit"),
        (PROBLEM, ["--time-limit", "inf"], "--time-limit"),
        (PROBLEM, ["--method", "ils", "--restarts", "3"], "takes iterations="),
        (PROBLEM, ["--iterations", "3"], "takes restarts="),
    ],
)
def test_bad_input_is_one_line_on_stderr_and_status_2(tmp_path, capsys, problem, argv, message):
    try:
        code = main(["solve", write(tmp_path, problem), *argv])
    except SystemExit as exit:  # usage errors leave through argparse
        code = exit.code
    captured = capsys.readouterr()
    assert code == 2
    assert captured.out == ""
    lines = captured.err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("corvanta")
    assert re.search(message, lines[0]), lines[0]


def test_missing_problem_file_and_unwritable_output(tmp_path, capsys):
    assert main(["solve", str(tmp_path / "absent.json")]) == 2
    assert "cannot read" in capsys.readouterr().err
    assert main(["solve", write(tmp_path, PROBLEM), "--output", str(tmp_path / "no" / "r.json")]) == 2
    assert "cannot write" in capsys.readouterr().err


def test_problem_files_above_the_size_limit_are_refused_unread(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr(cli, "MAX_PROBLEM_BYTES", 1000)
    big = write(tmp_path, {**PROBLEM, "tpcds_scansets": TPCDS.scansets * 10})
    for path in (big, "/dev/zero"):  # a file that tells its size, and one that never ends
        assert main(["solve", path]) == 2
        assert capsys.readouterr().err == f"corvanta: error: {path} is larger than the limit of 1000 bytes for a problem\n"


def test_internal_faults_are_not_reported_as_bad_input(tmp_path, monkeypatch):
    def broken(*args, **kwargs):
        raise IndexError("list index out of range")

    monkeypatch.setattr(sys.modules["corvanta.search.driver"], "solve_problem", broken)
    with pytest.raises(IndexError):
        main(["solve", write(tmp_path, PROBLEM)])


def test_ctrl_c_during_start_up_is_one_line_and_status_130(capsys, monkeypatch):
    def interrupted():
        raise KeyboardInterrupt

    monkeypatch.setattr(cli, "_parser", interrupted)
    assert main(["demo"]) == 130
    assert capsys.readouterr() == ("", "corvanta: interrupted\n")
    # The rest of the start-up (the search and its extension modules) is
    # imported inside main, where Ctrl-C is caught.
    code = "import sys, corvanta.cli; print(sorted(m for m in sys.modules if m.startswith(('corvanta.', 'tqdm'))))"
    loaded = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert loaded.strip() == "['corvanta._paths', 'corvanta.arguments', 'corvanta.cli', 'corvanta.cli.app', 'corvanta.cli.options', 'corvanta.cli.values', 'corvanta.errors']"


def close_stdout():
    os.close(1)


@pytest.mark.parametrize(
    "command, closed, message",
    [
        ("solve", False, "cannot write the result to stdout: No space left on device"),
        ("solve", True, "cannot write the result: stdout is closed"),
        ("demo", False, "cannot write the result to stdout: No space left on device"),
        ("demo", True, "cannot show the demo: stdout is closed"),
        ("map", False, "cannot write the result to stdout: No space left on device"),
        ("map", True, "cannot show the mapping: stdout is closed"),
    ],
)
def test_unwritable_stdout_is_one_line_and_status_1(tmp_path, command, closed, message):
    argv = {
        "solve": ["solve", write(tmp_path, PROBLEM)],
        "demo": ["demo", "--seconds", "1"],
        "map": ["map", str(Path(__file__).resolve().parents[3] / "examples" / "queries.sql")],
    }[command] + ([] if command == "demo" else ["--restarts", "1"])
    with open("/dev/full", "w") as full:
        run = subprocess.run(
            [sys.executable, "-m", "corvanta", *argv],
            stdout=full, stderr=subprocess.PIPE, text=True, timeout=120,
            preexec_fn=close_stdout if closed else None,
        )
    assert (run.returncode, run.stderr) == (1, f"corvanta: error: {message}\n")


@pytest.mark.parametrize("command", [[str(CONSOLE_SCRIPT)], [sys.executable, "-m", "corvanta"]])
def test_console_script_and_module_run_the_command_line(tmp_path, command):
    good = subprocess.run(
        [*command, "solve", write(tmp_path, PROBLEM), "--restarts", "1"],
        capture_output=True, text=True, timeout=120,
    )
    assert good.returncode == 0, good.stderr
    assert json.loads(good.stdout)["best_distance"] >= 0
    assert good.stderr == ""  # not a terminal: no progress bar

    bad = subprocess.run(
        [*command, "solve", write(tmp_path, {**PROBLEM, "redset_scansets": [[0]]}, "bad.json")],
        capture_output=True, text=True, timeout=120,
    )
    assert bad.returncode == 2
    assert "Traceback" not in bad.stderr and len(bad.stderr.splitlines()) == 1


def test_demo_runs_the_whole_road_on_one_screen(tmp_path):
    keep = tmp_path / "demo"
    out = subprocess.run(
        [sys.executable, "-m", "corvanta", "demo", "--seconds", "3", "--keep", str(keep)],
        capture_output=True, text=True, check=True, timeout=300,
    ).stdout
    lines = out.splitlines()
    assert len(lines) <= 40, out
    steps = [line.split(" ")[0] for line in lines if re.match(r"\d\. ", line)]
    assert steps == ["1.", "2.", "3."]
    assert re.search(r"1\. map onto TPC-DS, default method \(ils: ", out)
    assert re.search(r"distance [\d.]+ tables per query; [\d.]+% of queries land exactly", out)
    assert re.search(r"table access against the log through the mapping: total variation [\d.]+", out)
    streamed = int(re.search(r"2\. stream: .*: ([\d,]+) statements", out).group(1).replace(",", ""))
    assert re.search(rf"statements: {streamed:,} of {streamed:,} dispatched, {streamed:,} ran, 0 failed", out)
    assert "corvanta map LOG.csv" in out and "corvanta replay my-stream --load --scale 1" in out
    results = pq.read_table(keep / "replay.parquet").to_pylist()
    assert [row["seq"] for row in results] == list(range(streamed))
    assert max(row["scheduled_s"] for row in results) < 3
    assert all((keep / name).is_file() for name in ("replay.json", "replay.md", "replay.png", "tpcds.duckdb"))


def test_solve_defaults_to_the_shipped_tpcds_data(tmp_path, capsys):
    assert main(["solve", write(tmp_path, PROBLEM)]) == 0
    explicit = json.loads(capsys.readouterr().out)
    problem = {k: v for k, v in PROBLEM.items() if k not in ("tpcds_scansets", "n_tpcds_tables")}
    assert main(["solve", write(tmp_path, problem)]) == 0
    assert json.loads(capsys.readouterr().out) == explicit


EXAMPLES = Path(__file__).resolve().parents[3] / "examples"


def test_map_sql_file_prints_summary_and_mapping_by_name(capsys):
    from corvanta.mapping import map_workload
    from corvanta.workload import from_sql

    assert main(["map", str(EXAMPLES / "queries.sql"), "--threads", "1", "--restarts", "20"]) == 0
    out = capsys.readouterr().out
    workload = from_sql((EXAMPLES / "queries.sql").read_text())
    expected = map_workload(workload, threads=1, restarts=20)
    assert f"best distance: {expected.best_distance:,.0f} = " in out
    mapping = out.split("mapping (target table <- workload tables):\n")[1].splitlines()
    mapping = [line for line in mapping if " <- " in line]  # then what the marks mean
    for target in set(expected.tables.values()):
        tables = sorted(t for t, m in expected.tables.items() if m == target)
        assert any(line.split(" <- ")[0].strip() == target and line.split(" <- ")[1].replace("*", "").replace("=", "") == ", ".join(tables)
                   for line in mapping)
    # One line per target table used, not one per scanset.
    assert len(mapping) == len(set(expected.tables.values()))


@pytest.mark.parametrize(
    "argv, kwargs",
    [([], {}), (["--method", "ils", "--iterations", "50"], dict(method="ils", iterations=50))],
)
def test_map_runs_auto_by_default_and_takes_the_method_options(capsys, argv, kwargs):
    from corvanta.mapping import map_workload
    from corvanta.workload import from_sql

    assert main(["map", str(EXAMPLES / "queries.sql"), "--threads", "1", *argv]) == 0
    out = capsys.readouterr().out
    expected = map_workload(from_sql((EXAMPLES / "queries.sql").read_text()), threads=1, **kwargs)
    assert f"best distance: {expected.best_distance:,.0f} = " in out
    assert f"search: {expected.summary.method}: " in out
    assert expected.summary.method == kwargs.get("method", "exact")  # the example workload is small


def test_map_csv_log_with_group_count_and_every_output(tmp_path, capsys):
    pytest.importorskip("matplotlib")
    out_json, report, plot = tmp_path / "r.json", tmp_path / "r.md", tmp_path / "pics" / "r.png"
    plot.parent.mkdir()
    argv = [
        "map", str(EXAMPLES / "query_log.csv"), "--count", "runs", "--group", "cluster=east", "--target", "tpch",
        "--threads", "1", "--restarts", "20", "--json", str(out_json), "--report", str(report), "--plot", str(plot),
    ]
    assert main(argv) == 0
    assert "target: TPC-H (tpch), 8 tables, 22 queries" in capsys.readouterr().out
    data = json.loads(out_json.read_text())
    assert set(data["tables"]) == {"customers", "days", "order_lines", "orders", "products", "stock", "warehouses"}
    assert set(data["tables"].values()) <= set(json.loads(
        (Path(__file__).resolve().parents[3] / "python/corvanta/data/tpch_tables.json").read_text())["tables"])
    assert data["summary"]["queries"] == 120 + 75 + 300 + 40 + 25 + 30 + 12 + 60
    assert sum(row["count"] * row["distance"] for row in data["scansets"]) == data["best_distance"]
    text = report.read_text()
    assert text.startswith("# corvanta: query_log.csv mapped onto TPC-H")
    assert "](pics/r.png)" in text and "## Table mapping" in text
    assert plot.read_bytes()[:4] == b"\x89PNG"


@pytest.mark.parametrize(
    ("content", "name", "argv", "message"),
    [
        ("SELECT * FROM a;\nSELECT * FROM (b", "w.sql", [], r"statement 2 \(SQL text 1, line 2\)"),
        ("SELECT 1", "w.sql", [], "no statement of the input reads a table"),
        ("SELECT * FROM a", "w.sql", ["--group", "db=1"], "apply to query logs"),
        ("tables\na\n", "w.csv", ["--count", "n"], r"has no column 'n' \(its columns: 'tables'\)"),
        ("tables,n\na,2.5\n", "w.csv", ["--count", "n"], r"w.csv, line 2: count 'n' is '2.5'; a count is written as a whole number"),
        ("db,tables\n1,a\n2,b\n", "w.csv", ["--group", "db=3"], "no row with db = '3'"),
        ("db,tables\n1,a\n2,b\n", "w.csv", ["--group", "db"], r"holds 2 groups in column 'db': '1' \(1 row\), '2' \(1 row\); pick one"),
        ("tables\na\n", "w.csv", ["--group", "=1"], "expected COLUMN=VALUE"),
        ("tables\na\n", "w.log", [], "cannot tell the format"),
        ("tables\na\n", "w.csv", ["--target", "tpcx"], "invalid choice"),
    ],
)
def test_map_bad_input_is_one_line_and_status_2(tmp_path, capsys, content, name, argv, message):
    path = tmp_path / name
    path.write_text(content)
    try:
        code = main(["map", str(path), "--restarts", "1", *argv])
    except SystemExit as exit:
        code = exit.code
    err = capsys.readouterr().err.splitlines()
    assert code == 2 and len(err) == 1 and err[0].startswith("corvanta")
    assert re.search(message, err[0]), err[0]


def test_map_reports_statements_reading_no_table(tmp_path, capsys):
    path = tmp_path / "w.sql"
    path.write_text("SET search_path = s;\nSELECT * FROM a JOIN b ON a.k = b.k;\nSELECT 1;")
    assert main(["map", str(path), "--threads", "1", "--restarts", "1"]) == 0
    err = capsys.readouterr().err
    assert "corvanta: warning:" in err and "2 statements read no table" in err


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        (["stream", "log.csv", "--out", "o", "--speed", "0"], "argument --speed: expected a number above 0, not '0'"),
        (["stream", "log.csv", "--out", "o", "--speed", "fast"], "argument --speed: expected a number, not 'fast'"),
        (["stream", "log.csv", "--out", "o", "--duration", "0"], "argument --duration: expected a number of seconds above 0, not '0'"),
        (["replay", "d", "--speed", "inf"], "argument --speed: expected a number above 0, not 'inf'"),
        (["replay", "d", "--statement-timeout", "x"], "argument --statement-timeout: expected a number, not 'x'"),
        (["map", "q.sql", "--heavy-above", "-5"], "argument --heavy-above: expected a number above 0, not '-5'"),
    ],
)
def test_numbers_of_every_command_are_refused_by_one_rule(capsys, argv, message):
    with pytest.raises(SystemExit) as stop:
        main(argv)
    err = capsys.readouterr().err
    assert stop.value.code == 2 and message in err, err
