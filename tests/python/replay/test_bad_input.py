"""Bad input to `corvanta replay`: one line on stderr, exit status 2, and no
statement run (no results written)."""

import time

import pytest

from corvanta.cli import main

from replay_streams import PASSWORD, write_stream

STORE = [("SELECT s_store_sk FROM store", ["store"], [])]


def run(argv):
    """main's exit status, usage errors (SystemExit) included."""
    try:
        return main(argv)
    except SystemExit as stop:
        return stop.code


def stream(tmp_path):
    return write_stream(tmp_path / "stream", STORE, [(0.0, "select", 0), (0.1, "select", 0)])


def damage(kind):
    def apply(folder):
        if kind == "no templates":
            (folder / "templates.parquet").unlink()
        elif kind == "not parquet":
            (folder / "stream.parquet").write_bytes(b"PAR1 this is not a parquet file")
        elif kind == "backwards":
            write_stream(folder, STORE, [(1.0, "select", 0), (0.5, "select", 0)])
        elif kind == "unknown template":
            write_stream(folder, STORE, [(0.0, "select", 3)])
        elif kind == "unknown kind":
            write_stream(folder, STORE, [(0.0, "merge", 0)])

    return apply


@pytest.mark.parametrize(
    ("kind", "message"),
    [
        ("no templates", "not a complete stream: templates.parquet is missing"),
        ("not parquet", "stream.parquet: cannot be read as Parquet"),
        ("backwards", "arrival_s goes backwards at seq 1"),
        ("unknown template", "seq 0 names template 3, which templates.parquet lacks"),
        ("unknown kind", "seq 0 has kind 'merge'"),
    ],
)
def test_an_incomplete_or_corrupt_stream_is_refused_before_any_statement(tmp_path, capsys, kind, message):
    folder = stream(tmp_path)
    damage(kind)(folder)
    assert run(["replay", str(folder), "--engine", f"duckdb://{tmp_path / 'x.duckdb'}", "--out", str(tmp_path / "r")]) == 2
    err = capsys.readouterr().err
    assert message in err and len(err.splitlines()) == 1
    assert not list(tmp_path.glob("r.*")) and not (tmp_path / "x.duckdb").exists()


@pytest.mark.parametrize(
    ("extra", "message"),
    [
        (["--load", "--scale", "0"], "expected a number above 0, not '0'"),
        (["--load", "--scale", "-1"], "expected a number above 0, not '-1'"),
        (["--load", "--scale", "nan"], "expected a number above 0, not 'nan'"),
        (["--load"], "--load needs --scale SF"),
        (["--clients", "0"], "--clients must be at least 1"),
        ([], "lacks tables the stream needs: store (--load --scale SF creates them)"),
    ],
)
def test_bad_options_and_a_database_without_the_tables_are_refused(tmp_path, capsys, extra, message):
    folder = stream(tmp_path)
    assert run(["replay", str(folder), "--engine", f"duckdb://{tmp_path / 'x.duckdb'}", "--out", str(tmp_path / "r"), *extra]) == 2
    err = capsys.readouterr().err
    assert message in err and len(err.splitlines()) == 1
    assert not list(tmp_path.glob("r.*"))


@pytest.mark.parametrize(
    ("query", "message"),
    [("?no_such_setting=1", "not recognized: no_such_setting"), ("?threads", "are not NAME=VALUE pairs")],
)
def test_duckdb_settings_it_does_not_know_are_refused_before_a_file_is_made(tmp_path, capsys, query, message):
    folder = stream(tmp_path)
    assert run(["replay", str(folder), "--engine", f"duckdb://{tmp_path / 'x.duckdb'}{query}"]) == 2
    err = capsys.readouterr().err
    assert message in err and len(err.splitlines()) == 1 and not (tmp_path / "x.duckdb").exists()


def test_existing_results_are_refused_unless_forced(tmp_path, duckdb_copy, capsys):
    folder = stream(tmp_path)
    (tmp_path / "r.md").write_text("kept")
    argv = ["replay", str(folder), "--engine", f"duckdb://{duckdb_copy}", "--out", str(tmp_path / "r.parquet")]
    assert run(argv) == 2
    assert f"{tmp_path / 'r.md'} exists" in capsys.readouterr().err
    assert (tmp_path / "r.md").read_text() == "kept"
    assert run([*argv, "--force"]) == 0
    assert (tmp_path / "r.parquet").exists() and (tmp_path / "r.md").read_text() != "kept"


def test_job_data_is_not_generated_and_the_message_says_how_to_bring_it(tmp_path, capsys):
    folder = write_stream(tmp_path / "stream", [("SELECT * FROM title", ["title"], [])], [(0.0, "select", 0)], target="job")
    assert run(["replay", str(folder), "--engine", f"duckdb://{tmp_path / 'x.duckdb'}", "--load", "--scale", "1"]) == 2
    assert "load an existing copy of its 21 tables" in capsys.readouterr().err


def test_an_unreachable_server_and_a_wrong_password_are_one_line_naming_host_and_port(tmp_path, capsys, postgres_server):
    url, port = postgres_server
    folder = stream(tmp_path)
    wrong = url.replace(PASSWORD, "not-the-password")
    closed_port = port + 1 if port < 65535 else port - 1
    for engine, reason in [(wrong, "password authentication failed"), (f"postgresql://u:{PASSWORD}@127.0.0.1:{closed_port}/db", "")]:
        start = time.monotonic()
        assert run(["replay", str(folder), "--engine", engine, "--out", str(tmp_path / "r")]) == 2
        assert time.monotonic() - start < 30  # the connect timeout bounds it
        err = capsys.readouterr().err
        host = f"127.0.0.1:{port if engine == wrong else closed_port}"
        assert f"cannot connect to PostgreSQL at {host}" in err and reason in err, err
        assert len(err.splitlines()) == 1 and PASSWORD not in err and "not-the-password" not in err
