"""`corvanta map` before and around the search: budgets and output paths
checked in the command line's terms before anything is read or searched,
inputs read with a size limit, groups mapped one by one, catalogues and
folded names, file names that are not UTF-8, and Ctrl-C at any moment."""

import json
import os
import random
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import corvanta.mapping
from corvanta.cli import map_command
from corvanta.cli import main

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"
QUERIES = str(EXAMPLES / "queries.sql")
CONSOLE_SCRIPT = Path(sys.executable).with_name("corvanta")


def run(argv, capsys):
    try:
        code = main(argv)
    except SystemExit as exit:
        code = exit.code
    out, err = capsys.readouterr()
    return code, out, err


@pytest.fixture
def no_search(monkeypatch):
    """The search, which a refused command must never reach."""

    def searched(*args, **kwargs):
        raise AssertionError("the search ran")

    monkeypatch.setattr(corvanta.mapping, "map_workload", searched)


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        (["--iterations", "0"], r"--iterations 0 leaves nothing to search with"),
        (["--restarts", "2", "--iterations", "5"], r"--restarts budgets the restarts method and --iterations the ils"),
        (["--method", "restarts", "--iterations", "5"], r"--method restarts takes --restarts"),
        (["--method", "ils", "--restarts", "5"], r"--method ils takes --iterations"),
        (["--json", "{tmp}/same", "--report", "{tmp}/same"], r"--report .*/same is the file of --json too"),
        (["--json", QUERIES], r"--json .*queries.sql is the file of INPUT too"),
        (["--report", "{tmp}/c.json", "--constraints", "{tmp}/c.json"], r"is the file of --constraints too"),
        (["--plot", "{tmp}/map.bmp"], r"cannot write a picture as .bmp; name it .png, .svg, .pdf"),
        (["--json", "{tmp}/missing/r.json"], r"cannot write --json .*r.json: the folder .*missing does not exist"),
        (["--report", "{tmp}"], r"cannot write --report .*: it is a folder"),
        (["--constraints", "{tmp}/c.json"], r'c.json: fixed must be an object of table names'),
        (["--catalog", "{tmp}/c.json"], r"--group, --count and --catalog apply to query logs"),
    ],
)
def test_refused_before_the_search_in_the_command_lines_terms(tmp_path, capsys, no_search, argv, message):
    (tmp_path / "c.json").write_text('{"fixed": []}')
    argv = [arg.replace("{tmp}", str(tmp_path)) for arg in argv]
    code, out, err = run(["map", QUERIES, "--no-progress", *argv], capsys)
    assert code == 2 and len(err.splitlines()) == 1, err
    assert re.search(message, err), err


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        (["--method", "restarts", "--restarts", str(2**32 + 1)], r"--restarts is 4294967297, above the limit of 4294967296 restarts per worker"),
        (["--iterations", str(2**32 + 1)], r"--iterations is 4294967297, above the limit of 4294967296 iterations"),
        (["--threads", "5000", "--iterations", "1"], r"--threads is 5000, above the limit of 4096 threads"),
        (["--fix", "nosuch=store_sales"], r"a pin names 'nosuch', which is not one of the workload's tables"),
        (["--allow", "sales.orders=nosuch"], r"the allowed targets of 'sales.orders' name 'nosuch', which is not one of the tpcds tables"),
        (["--workers", "5:5"], r"--workers 5:5 names no worker"),
        (["--workers", "0:99999999999999999999"], r"names 99999999999999999999 workers; map runs at most"),
        (["--threads", str(2**64)], r"expected a whole number in 0..2\*\*64-1"),
    ],
)
def test_search_limits_named_by_option(capsys, argv, message):
    code, out, err = run(["map", QUERIES, "--no-progress", *argv], capsys)
    assert code == 2 and re.search(message, err), err
    assert not re.search(r"n_\w|map_workload|fixed\b|allowed\[", err), err


def test_the_time_limit_counts_the_reading_of_the_input(capsys, monkeypatch):
    read = map_command.read_inputs

    def slow_read(*args, **kwargs):
        time.sleep(0.3)  # a large log
        return read(*args, **kwargs)

    monkeypatch.setattr(map_command, "read_inputs", slow_read)
    code, out, err = run(["map", QUERIES, "--no-progress", "--time-limit", "0.2"], capsys)
    assert code == 2 and len(err.splitlines()) == 1, err
    passed = re.search(r"the time limit of 0\.2 s leaves no time for the search: (\d+\.\d+) s of it have passed in reading", err)
    assert passed and float(passed.group(1)) >= 0.3, err
    code, out, err = run(["map", QUERIES, "--no-progress", "--time-limit", "1.5", "--method", "ils"], capsys)
    assert code == 0, err


def test_help_states_the_default_time_limit(capsys):
    with pytest.raises(SystemExit):
        main(["map", "--help"])
    assert re.search(r"end\s+after\s+45\s+s", capsys.readouterr().out)


def test_inputs_above_the_size_limit_are_refused(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr(map_command, "MAX_INPUT_BYTES", 10)
    code, _, err = run(["map", QUERIES], capsys)
    assert code == 2 and "is larger than the limit of 10 bytes for a SQL file" in err
    # Devices tell no size: they are read up to the limit (1 GiB for a
    # constraints file) and refused.
    monkeypatch.setattr("corvanta.input_files.MAX_INPUT_BYTES", 1 << 20)
    code, _, err = run(["map", QUERIES, "--constraints", "/dev/zero"], capsys)
    assert code == 2 and "/dev/zero is larger than the limit" in err, err
    code, _, err = run(["map", "/dev/zero", "--format", "csv"], capsys)
    assert code == 2 and "/dev/zero is not a file" in err


def test_each_group_mapped_with_its_own_outputs(tmp_path, capsys):
    log = str(EXAMPLES / "query_log.csv")
    code, out, err = run(["map", log, "--count", "runs", "--iterations", "20", "--threads", "1", "--no-progress"], capsys)
    assert code == 0
    assert "column 'cluster' holds 2 values" in err and "--group cluster=VALUE" in err and "cluster=*" in err
    argv = ["map", log, "--group", "cluster=*", "--count", "runs", "--iterations", "20", "--threads", "1",
            "--json", str(tmp_path / "r.json"), "--report", str(tmp_path / "{group}.md"), "--no-progress"]
    code, out, err = run(argv, capsys)
    assert code == 0, err
    assert "== group cluster=east ==" in out and "== group cluster=west ==" in out and err == ""
    assert sorted(os.listdir(tmp_path)) == ["east.md", "r-cluster-east.json", "r-cluster-west.json", "west.md"]
    east = json.loads((tmp_path / "r-cluster-east.json").read_text())
    assert east["summary"]["queries"] == 120 + 75 + 300 + 40 + 25 + 30 + 12 + 60
    # without a budget or a limit the command says how long the groups may take, and what bounds it
    code, out, err = run(["map", log, "--group", "cluster=*", "--count", "runs", "--no-progress"], capsys)
    assert code == 0 and err == (
        "corvanta: 2 groups to map one after another, each for up to 45 s: --time-limit SECONDS bounds the whole "
        "command\n"
    ), err


def test_groups_of_two_columns_rows_by_type_and_written_tables(tmp_path, capsys):
    log = tmp_path / "log.csv"
    lines = ["instance_id,database_id,query_type,read_table_ids,write_table_ids"]
    for instance in (1, 2):
        for database in (0, 1):
            base = 10 * instance + 3 * database
            lines += [f'{instance},{database},select,"{base},{base + 1}",', f"{instance},{database},insert,{base},{base + 2}",
                      f"{instance},{database},vacuum,,", f'{instance},{database},select,"{base + 1},{base + 2}",']
    log.write_text("\n".join(lines) + "\n")
    common = ["--tables", "read_table_ids", "--iterations", "10", "--threads", "1", "--no-progress"]
    code, out, err = run(["map", str(log), "--group", "database_id=1", *common], capsys)
    assert code == 0, err
    assert "column 'instance_id' holds 2 values within database_id=1" in err
    assert "--group 'instance_id,database_id=*'" in err
    assert "rows by 'query_type': 8 read, 8 kept, 0 left out: select 4, insert 2, vacuum 2; keep some with --kinds" in err
    argv = ["map", str(log), "--group", "instance_id,database_id=*", "--kinds", "select,insert", "--writes",
            "write_table_ids", "--json", str(tmp_path / "r.json"), *common]
    code, out, err = run(argv, capsys)
    assert code == 0, err
    assert "== group instance_id,database_id=2,1 ==" in out and "warning" not in err
    assert "16 read, 12 kept, 4 left out: select 8, insert 4, vacuum 4 (left out)" in err
    written = sorted(name for name in os.listdir(tmp_path) if name.endswith(".json"))
    assert written == [f"r-instance_id-{i}-database_id-{d}.json" for i in (1, 2) for d in (0, 1)]
    one = json.loads((tmp_path / "r-instance_id-2-database_id-1.json").read_text())
    # the written table 25 is one of the workload's: 23,24 / 23+25 / 24,25
    assert one["summary"]["queries"] == 3 and sorted(one["tables"]) == ["23", "24", "25"]


def test_catalogue_folding_and_workers(tmp_path, capsys):
    log = tmp_path / "log.csv"
    log.write_text('database_id,read_table_ids\n1,"1,2"\n1,"2,3"\n1,"[3]"\n1,"ssb.lineorder, 1"\n')
    catalogue = tmp_path / "names.json"
    catalogue.write_text('{"1": "lineorder", "2": "dim.date", "3": "part"}')
    argv = ["map", str(log), "--tables", "read_table_ids", "--catalog", str(catalogue), "--fold-qualified",
            "--workers", "0:2", "--threads", "1", "--iterations", "10", "--json", str(tmp_path / "r.json")]
    code, out, err = run(argv, capsys)
    assert code == 0 and err == "", err
    result = json.loads((tmp_path / "r.json").read_text())
    assert sorted(result["tables"]) == ["date", "lineorder", "part"]
    # Worker 0 reached 0 at once, which ends the search: worker 1 never ran.
    assert result["best_distance"] == 0 and result["summary"]["workers"] == 1


def test_file_names_that_are_not_utf8(tmp_path):
    name = os.fsencode(tmp_path) + b"/caf\xe9.sql"
    with open(name, "w") as file:
        file.write(Path(QUERIES).read_text())
    command = [str(CONSOLE_SCRIPT), "map", name, "--iterations", "20", "--threads", "1",
               "--report", tmp_path / "r.md", "--plot", tmp_path / "p.svg", "--json", tmp_path / "r.json"]
    done = subprocess.run(command, capture_output=True, timeout=300, env={**os.environ, "PYTHONIOENCODING": "utf-8:strict"})
    assert done.returncode == 0, done.stderr
    assert b"workload (caf\\xe9.sql)" in done.stdout
    assert "# corvanta: caf\\xe9.sql mapped onto TPC-DS" in (tmp_path / "r.md").read_text()
    assert b"<svg" in (tmp_path / "p.svg").read_bytes()[:2000]


def test_ctrl_c_at_any_moment_is_one_line_and_status_130():
    """Once the command's start has run its first line (before any module of
    the command line is imported), Ctrl-C gives one line and 130; before
    that, the interpreter itself is still starting, and may swallow the
    interrupt (it reports it and goes on), so the user presses Ctrl-C again."""
    rng = random.Random(1)
    ours = 0
    for delay in [rng.uniform(0.0, 0.4) for _ in range(12)] + [1.0]:
        process = subprocess.Popen(
            [str(CONSOLE_SCRIPT), "map", QUERIES, "--iterations", "100000000", "--no-progress"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        )
        try:
            time.sleep(delay)
            presses = 0
            while True:
                process.send_signal(signal.SIGINT)
                presses += 1
                try:
                    _, err = process.communicate(timeout=10)
                    break
                except subprocess.TimeoutExpired:
                    assert presses < 6, "Ctrl-C pressed six times and the run goes on"
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        if "corvanta: interrupted" in err:
            ours += 1
            assert process.returncode == 130 and err.endswith("corvanta: interrupted\n"), err
            earlier = err[: -len("corvanta: interrupted\n")]
            assert presses > 1 or earlier == "", err
            assert not re.search(r"corvanta/(?!__init__\.py|_start\.py)\w+\.py", earlier), err
        else:
            # Python was still starting, or importing the package to run
            # its start: no frame of the command line's own modules.
            assert not re.search(r"corvanta/(?!__init__\.py|_start\.py)\w+\.py", err), err
    assert ours >= 1


def test_one_constraints_file_and_estimated_sizes_serve_every_group(tmp_path, capsys):
    """Two databases of one fact and three dimensions each, the sizes
    estimated from the bytes scanned: each fact lands on a heavy table, the
    dimensions on light ones; the constraints of the other database are
    skipped with one line; a name no group reads is refused."""
    rows = ["db,tables,mbytes_scanned"]
    for db in ("east", "west"):
        fact, dims = f"{db}.fact_sales", [f"{db}.dim_{d}" for d in ("date", "store", "item")]
        sizes = {fact: 50_000, dims[0]: 2, dims[1]: 1, dims[2]: 5}
        for a in range(3):
            for b in range(a + 1, 3):
                read = [fact, dims[a], dims[b]]
                rows += [f'{db},"{",".join(read)}",{sum(sizes[t] for t in read)}'] * 3
        rows += [f"{db},{d},{sizes[d]}" for d in dims]
    log = tmp_path / "log.csv"
    log.write_text("\n".join(rows) + "\n")
    constraints = tmp_path / "c.json"
    constraints.write_text(json.dumps({"fixed": {"east.dim_date": "date_dim", "west.dim_date": "date_dim"},
                                       "allowed": {"*.dim_store": ["store", "warehouse"]}}))
    argv = ["map", str(log), "--group", "db=*", "--constraints", str(constraints), "--sizes-from", "mbytes_scanned",
            "--method", "exact", "--threads", "1", "--json", str(tmp_path / "r.json"), "--no-progress"]
    code, out, err = run(argv, capsys)
    assert code == 0, err
    assert out.count("constraints: 1 named table is not read here and skipped") == 2
    for db in ("east", "west"):
        result = json.loads((tmp_path / f"r-db-{db}.json").read_text())
        tables = result["tables"]
        assert tables[f"{db}.fact_sales"] in {"store_sales", "catalog_sales", "web_sales", "inventory"}
        assert tables[f"{db}.dim_date"] == "date_dim" and tables[f"{db}.dim_store"] in {"store", "warehouse"}
        assert result["summary"]["sizes"]["rule"] == "classes" and result["summary"]["sizes"]["weight_on_class"] == 1
        assert result["summary"]["skipped_constraints"] == [f"{'west' if db == 'east' else 'east'}.dim_date"]
        assert result["recommended_scale_factor"] > 0
    # one group alone skips the other's names too
    one = ["map", str(log), "--group", "db=west", "--constraints", str(constraints), "--method", "exact",
           "--threads", "1", "--no-progress"]
    code, out, err = run(one, capsys)
    assert code == 0 and "constraints: 1 named table is not read here and skipped" in out, err
    constraints.write_text(json.dumps({"fixed": {"east.dim_dates": "date_dim"}}))
    code, _, err = run(argv, capsys)
    assert code == 2 and "no group reads: 'east.dim_dates'" in err
